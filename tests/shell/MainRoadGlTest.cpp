// The whole road of a session, as a user walks it: a saved profile double-clicked in the sidebar, the remote
// shell on screen, typed keys reaching it. The program runs as its own process under the test's X server.
#include "connections/ConnectionDb.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace ovrin {
namespace {

class MainRoadGlTest : public test::SshdTest {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        test::SshdTest::SetUp();
        if (HasFatalFailure()) return;
        const char* bin = std::getenv("OVRIN_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        program = std::string(bin) + "/ovrin";
        config = dir.path() / "config";
        home = dir.path() / "home";
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(home / ".ssh");
        ConnectionDb db((config / "connections.db").string());
        db.createProfile(roadProfile());
    }
    virtual ConnectionProfile roadProfile() const {
        ConnectionProfile p;
        p.name = "road";
        p.hostname = server->host();
        p.port = server->port();
        p.username = server->user();
        p.authMethod = "key";
        p.keyPath = server->userKey().string();
        return p;
    }

    int runScript(const std::string& text, std::string* out) {
        test::writeFile(dir.path() / "script.txt", text);
        test::ScopedEnv s1("OVRIN_CONFIG_DIR", config.string());
        test::ScopedEnv s2("OVRIN_UITEST", (dir.path() / "script.txt").string());
        test::ScopedEnv s3("HOME", home.string());
        test::ScopedEnv s4("SDL_AUDIODRIVER", "dummy");
        return test::runCommand({program}, out);
    }
    std::string log() const { return test::readFile(config / "logs" / "ovrin.log"); }

    test::TempDir dir{"ovrin-road"};
    std::filesystem::path config, home;
    std::string program;
};

// The first row of the sidebar's list, in the default 1280 x 800 window, below the menu strip.
constexpr const char* kOpenFirstProfile = "move 120 196\nclick 120 196\nclick 120 196\n";

TEST_F(MainRoadGlTest, DoubleClickedProfileConnectsAndTypedCommandRunsRemotely) {
    const auto marker = dir.path() / "marker.txt";
    std::string out;
    // A login shell can take many seconds to start on a busy machine: the script waits for the states it needs.
    const int status = runScript(std::string("wait 5\n") + kOpenFirstProfile +
                                     "waituntil 120000 connected\n"
                                     "click 800 300\n"
                                     "text echo ovrin-$((6*7)) > " + marker.string() + ".part && mv " +
                                     marker.string() + ".part " + marker.string() + "\n"
                                     "key enter\n"
                                     "waituntil 120000 file " + marker.string() + "\n"
                                     "quit\n",
                                 &out);
    ASSERT_EQ(status, 0) << out;
    const std::string l = log();
    EXPECT_NE(l.find("SSH: Connected to " + server->user() + "@" + server->host() + ":" +
                     std::to_string(server->port()) + " (pane 1)"),
              std::string::npos)
        << l;
    ASSERT_TRUE(std::filesystem::exists(marker)) << l;
    EXPECT_EQ(test::readFile(marker), "ovrin-42\n");
    // The open tab is remembered for the next start.
    EXPECT_NE(test::readFile(config / "window-state.json").find("\"profileId\""), std::string::npos);
}

// Counts pixels of one exact colour in a binary PPM picture.
int countPixels(const std::string& ppm, uint8_t r, uint8_t g, uint8_t b) {
    std::istringstream in(ppm);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P6" || max != 255) return -1;
    int n = 0;
    for (int i = 0; i < w * h; ++i) {
        char px[3];
        if (!in.read(px, 3)) break;
        if (static_cast<uint8_t>(px[0]) == r && static_cast<uint8_t>(px[1]) == g && static_cast<uint8_t>(px[2]) == b)
            ++n;
    }
    return n;
}

// The picture is of the whole screen, so the program gets an X server of its own: no other test's window can cover it.
TEST_F(MainRoadGlTest, ColouredOutputIsPaintedInTheTerminalArea) {
    if (const std::string tool = test::XServer::missingTool(false); !tool.empty()) GTEST_SKIP() << tool << " missing";
    std::string error;
    const auto x = test::XServer::start(false, error);
    ASSERT_TRUE(x) << error;
    test::ScopedEnv display("DISPLAY", x->display());
    std::string blocks;
    for (int i = 0; i < 6; ++i) blocks += "\\e[41m" + std::string(40, ' ') + "\\e[0m.\\r\\n";
    const std::string text = std::string("wait 5\n") + kOpenFirstProfile + "waituntil 120000 connected\nfeed " + blocks +
                             "\nshow\nwait 3\ncmd screenshot.now\nwaitms 5000\nquit\n";
    test::writeFile(dir.path() / "script.txt", text);
    test::ScopedEnv s1("OVRIN_CONFIG_DIR", config.string());
    test::ScopedEnv s2("OVRIN_UITEST", (dir.path() / "script.txt").string());
    test::ScopedEnv s3("HOME", home.string());
    test::ScopedEnv s4("SDL_AUDIODRIVER", "dummy");
    test::Subprocess p({program}, true);
    std::string line;
    bool fed = false;
    while (!fed && p.readLine(line, 180000)) fed = line.find("cmd 'screenshot.now'") != std::string::npos;
    ASSERT_TRUE(fed) << log();
    // A few frames after the feed, then the picture; the program's output keeps draining meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    while (std::chrono::steady_clock::now() < until) p.readLine(line, 50);
    const auto shot = std::filesystem::path(std::getenv("OVRIN_BINARY_DIR")) / "main-road-terminal.ppm";
    std::string out;
    ASSERT_EQ(test::runCommand({"import", "-window", "root", "-depth", "8", shot.string()}, &out), 0) << out;
    while (p.readLine(line, 10000)) {
    }
    // The default scheme's red background (#cc0000), 6 rows of 40 cells: far more than a stray pixel.
    EXPECT_GT(countPixels(test::readFile(shot), 0xcc, 0x00, 0x00), 6 * 40 * 20) << shot;
}

// The screen text a "screen" line wrote, its rows joined: a sentence longer than a row is found whole.
std::string joinedScreen(const std::filesystem::path& file) {
    std::string text = test::readFile(file);
    std::erase(text, '\n');
    return text;
}

// "SHA256:..." of a public key file, as the system's ssh-keygen prints it.
std::string fingerprintOf(const std::filesystem::path& pub) {
    std::string out;
    test::runCommand({"ssh-keygen", "-l", "-E", "sha256", "-f", pub.string()}, &out);
    const auto at = out.find("SHA256:");
    return at == std::string::npos ? out : out.substr(at, out.find(' ', at) - at);
}

TEST_F(MainRoadGlTest, AChangedHostKeyIsExplainedOnThePaneWithBothFingerprintsAndTheRemedy) {
    const auto impostor = server->generateKey("ed25519", "impostor", false);
    std::string pub = test::readFile(impostor.string() + ".pub");
    pub = pub.substr(0, pub.find(' ', pub.find(' ') + 1));
    const std::string entry = "[" + server->host() + "]:" + std::to_string(server->port());
    test::writeFile(home / ".ssh" / "known_hosts", entry + " " + pub + "\n");
    const auto screen = dir.path() / "screen.txt";
    std::string out;
    ASSERT_EQ(runScript(std::string("wait 5\n") + kOpenFirstProfile +
                            "waituntil 60000 log SSH: connection failed for pane\nwait 10\nscreen " + screen.string() +
                            "\nquit\n",
                        &out),
              0)
        << out;
    const std::string shown = joinedScreen(screen);
    ASSERT_NE(shown.find("has changed"), std::string::npos) << shown << "\n" << log();
    EXPECT_EQ(shown.find("HOSTKEY"), std::string::npos) << shown;
    EXPECT_NE(shown.find(fingerprintOf(impostor.string() + ".pub")), std::string::npos) << shown;
    EXPECT_NE(shown.find(fingerprintOf(server->hostPublicKey())), std::string::npos) << shown;
    EXPECT_NE(shown.find((home / ".ssh" / "known_hosts").string()), std::string::npos) << shown;
    // The advice wraps at spaces, so the command may be cut where its space was.
    std::string unspaced = shown;
    std::erase(unspaced, ' ');
    EXPECT_NE(unspaced.find("ssh-keygen-R\"" + entry + "\""), std::string::npos) << shown;
    EXPECT_EQ(test::readFile(home / ".ssh" / "known_hosts"), entry + " " + pub + "\n") << "the file is left alone";
}

// Two clicks on the same cell select the word under them: the copy is that word and the picture shows it.
// The program gets an X server of its own, so no other test's window takes the clipboard meanwhile.
TEST_F(MainRoadGlTest, ADoubleClickShowsTheWordItCopied) {
    if (const std::string tool = test::XServer::missingTool(false); !tool.empty()) GTEST_SKIP() << tool << " missing";
    if (!test::onPath("xclip") || !test::onPath("import")) GTEST_SKIP() << "xclip and ImageMagick's import are needed";
    std::string error;
    const auto x = test::XServer::start(false, error);
    ASSERT_TRUE(x) << error;
    test::ScopedEnv display("DISPLAY", x->display());
    // Rows full of one word's letters: wherever the clicks land, the row under them is a single word.
    std::string rows = "\\e[2J\\e[H";
    for (int i = 0; i < 40; ++i) rows += std::string(300, 'w');
    const auto before = dir.path() / "before.ppm", after = dir.path() / "after.ppm";
    // The program waits for the test to have taken each picture (and read the clipboard, whose owner it is) before
    // it goes on: on a loaded machine a screenshot can take seconds.
    const auto shotBefore = dir.path() / "shot-before.done", shotAfter = dir.path() / "shot-after.done";
    test::writeFile(dir.path() / "script.txt",
                    std::string("wait 5\n") + kOpenFirstProfile + "waituntil 60000 log SSH: Connected to\nwait 10\nfeed " +
                        rows + "\nwait 10\ncmd shot.before\nwaituntil 120000 file " + shotBefore.string() +
                        "\nclick 800 300\nclick 800 300\nwait 10\ncmd shot.after\nwaituntil 120000 file " +
                        shotAfter.string() + "\nquit\n");
    test::ScopedEnv s1("OVRIN_CONFIG_DIR", config.string());
    test::ScopedEnv s2("OVRIN_UITEST", (dir.path() / "script.txt").string());
    test::ScopedEnv s3("HOME", home.string());
    test::ScopedEnv s4("SDL_AUDIODRIVER", "dummy");
    test::Subprocess p({program}, true);
    std::string line, copied, shotError;
    const auto shoot = [&](const std::filesystem::path& file) {
        std::string msg;
        if (test::runCommand({"import", "-display", x->display(), "-window", "root", "-depth", "8", file.string()},
                             &msg) != 0)
            shotError += msg;
    };
    while (p.readLine(line, 60000)) {
        if (line.find("'shot.before'") != std::string::npos) {
            shoot(before);
            test::writeFile(shotBefore, "");
        }
        if (line.find("'shot.after'") == std::string::npos) continue;
        shoot(after);
        test::runCommand({"xclip", "-display", x->display(), "-selection", "clipboard", "-o"}, &copied);
        test::writeFile(shotAfter, "");
    }
    ASSERT_EQ(shotError, "");
    ASSERT_GE(copied.size(), 20u) << "a whole row's word: " << copied << "\n" << log();
    EXPECT_EQ(copied.find_first_not_of('w'), std::string::npos) << copied;
    // The highlight covers the copied row: far more pixels change than the cursor's one cell.
    const std::string a = test::readFile(before), b = test::readFile(after);
    ASSERT_EQ(a.size(), b.size());
    size_t changed = 0;
    for (size_t i = 0; i + 2 < a.size(); i += 3) changed += a.compare(i, 3, b, i, 3) != 0;
    EXPECT_GT(changed, copied.size() * 40) << "pixels changed by the highlight";
}

// A paste of 5 MB reaches the remote side byte for byte. The text comes from another program on the clipboard,
// which hands a selection this large over in increments.
TEST_F(MainRoadGlTest, AFiveMegabytePasteArrivesByteExact) {
    if (const std::string tool = test::XServer::missingTool(false); !tool.empty()) GTEST_SKIP() << tool << " missing";
    if (!test::onPath("xclip")) GTEST_SKIP() << "xclip is not installed (scripts/install-deps.sh --with-tests)";
    std::string error;
    const auto x = test::XServer::start(false, error);
    ASSERT_TRUE(x) << error;
    test::ScopedEnv display("DISPLAY", x->display());
    // Lines short enough for the remote terminal's line discipline, of characters it takes as they are.
    const char* alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
    std::string text;
    uint32_t seed = 12345;
    while (text.size() < 5u * 1000 * 1000) {
        for (int i = 0; i < 76; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += alphabet[(seed >> 16) % 64];
        }
        text += '\n';
    }
    const auto source = dir.path() / "paste.txt", received = dir.path() / "received.txt";
    test::writeFile(source, text);
    test::Subprocess clip({"xclip", "-display", x->display(), "-quiet", "-selection", "clipboard", "-i",
                           source.string()},
                          false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string targets;
    while (std::chrono::steady_clock::now() < until &&
           test::runCommand({"xclip", "-display", x->display(), "-selection", "clipboard", "-o", "-t", "TARGETS"},
                            &targets) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string size = std::to_string(text.size());
    std::string out;
    ASSERT_EQ(runScript(std::string("wait 5\n") + kOpenFirstProfile +
                            "waituntil 60000 log SSH: Connected to\nwait 10\nclick 800 300\n"
                            "text stty -echo; echo go-$((6*7)); head -c " + size + " > " + received.string() +
                            "; stty echo; echo done-$((6*7))\nkey enter\n"
                            "waituntil 60000 screen go-42\ncmd terminal.paste\nwaituntil 90000 screen done-42\nquit\n",
                        &out),
              0)
        << out;
    std::error_code ec;
    const std::string l = log();
    ASSERT_EQ(std::filesystem::file_size(received, ec), text.size()) << l;
    std::string want, got;
    test::runCommand({"sha256sum", source.string()}, &want);
    test::runCommand({"sha256sum", received.string()}, &got);
    EXPECT_EQ(got.substr(0, 64), want.substr(0, 64));
}

constexpr const char* kPasswordUser = test::SshdServer::kPasswordUser;
constexpr const char* kPassword = test::SshdServer::kPassword;

// A profile that logs in with a password only, against the fixture's password account.
class PasswordRoadGlTest : public MainRoadGlTest {
protected:
    test::SshdServer::Options options() const override {
        test::SshdServer::Options o;
        o.passwordAuth = true;
        return o;
    }
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        std::string error;
        if (!test::SshdServer::ensurePasswordUser(kPasswordUser, kPassword, error))
            GTEST_SKIP() << "password logins need a local account with a known password: " << error;
        MainRoadGlTest::SetUp();
    }
    ConnectionProfile roadProfile() const override {
        ConnectionProfile p = MainRoadGlTest::roadProfile();
        p.username = kPasswordUser;
        p.authMethod = "password";
        p.keyPath.clear();
        return p;
    }
};

TEST_F(PasswordRoadGlTest, AWrongThenTheRightPasswordConnectsAndThePaneShowsTheRejection) {
    const auto afterWrong = dir.path() / "wrong.txt", afterRight = dir.path() / "right.txt";
    std::string out;
    ASSERT_EQ(runScript(std::string("wait 5\n") + kOpenFirstProfile +
                            "waituntil 60000 log asking for the password of\nwait 10\n"
                            "text not-" + kPassword + "\nkey enter\n"
                            "waituntil 60000 log asking for the password of\nwait 10\n"
                            "screen " + afterWrong.string() + "\n"
                            "text " + kPassword + "\nkey enter\n"
                            "waituntil 60000 log SSH: Connected to\nwait 10\n"
                            "screen " + afterRight.string() + "\nquit\n",
                        &out),
              0)
        << out;
    const std::string wrong = joinedScreen(afterWrong);
    EXPECT_NE(wrong.find("Password required for " + std::string(kPasswordUser) + "@"), std::string::npos) << wrong;
    EXPECT_NE(wrong.find("The password for " + std::string(kPasswordUser) + "@" + server->host() +
                         " was rejected by the server."),
              std::string::npos)
        << wrong;
    EXPECT_EQ(wrong.find("Key authentication failed"), std::string::npos) << wrong;
    const std::string l = log();
    EXPECT_NE(l.find("SSH: Connected to " + std::string(kPasswordUser) + "@"), std::string::npos) << l;
    EXPECT_EQ(joinedScreen(afterRight).find("reconnected"), std::string::npos) << "a first login is no reconnect";
    const std::string sshd = test::readFile(server->logFile());
    EXPECT_NE(sshd.find("Failed password for " + std::string(kPasswordUser)), std::string::npos) << sshd;
    EXPECT_NE(sshd.find("Accepted password for " + std::string(kPasswordUser)), std::string::npos) << sshd;
}

} // namespace
} // namespace ovrin
