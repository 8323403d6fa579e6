// Updates in the running program, installed as a user unpacks it: a copy of the build in its own folder, a signed
// feed on a loopback TLS peer. The day's check shows the banner, Help > "Check for Updates" the dialog; the release
// is downloaded, verified, put in place, and after a normal quit the old program starts the new "ovrin" and stays
// until it has said that it came up. A release that ends first is swapped back out, and the old program runs again.
#include "app/platform/SigV4Signer.h"
#include "app/platform/WatchedStart.h"
#include "tests/maintenance/UpdateFeed.h"
#include "tests/plugins/catalogue/ZipFixture.h"
#include "tests/support/FileTree.h"
#include "tests/support/HttpServerSuite.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> namesOf(const std::map<std::string, std::string>& tree) {
    std::vector<std::string> names;
    for (const auto& entry : tree) names.push_back(entry.first);
    return names;
}

// The release's "ovrin": a script that writes its parent's process id and its arguments, one a line, beside
// itself, then tells the program that started it that it has come up, as the real program does once it has drawn.
constexpr const char* kReleaseProgram = "#!/bin/sh\n"
                                        "out=\"$(dirname \"$0\")/restarted.txt\"\n"
                                        "echo \"$PPID\" > \"$out\"\n"
                                        "for a in \"$@\"; do echo \"$a\" >> \"$out\"; done\n"
                                        "echo started >&3\n";

class UpdateProgramGlTest : public test::WithTlsServer<::testing::Test> {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        // The installed copy: the program (a hard link when the file system allows), the build's assets with the
        // peer's CA as the bundle the checker trusts, the portable marker and a data folder the update must keep.
        const char* bin = std::getenv("OVRIN_BINARY_DIR");
        const fs::path build = bin ? bin : ".";
        fs::create_directories(install);
        std::error_code linked;
        fs::create_hard_link(build / "ovrin", install / "ovrin", linked);
        if (linked) fs::copy_file(build / "ovrin", install / "ovrin");
        fs::copy(build / "assets", install / "assets", fs::copy_options::recursive);
        fs::copy_file(server_->caBundle(), install / "assets" / "cacert.pem", fs::copy_options::overwrite_existing);
        test::writeFile(install / "portable", "");
        fs::create_directories(install / "ovrin-data");
        test::writeFile(install / "ovrin-data" / "keep.txt", "mine");
        program.setExecutable(install / "ovrin");
    }

    // Publishes a release archive and a manifest signed by a test key offering it as 0.31 (critical when
    // minVersion is set), and points the program's settings at them.
    void publish(const std::string& minVersion = {}, const std::string& releaseProgram = kReleaseProgram) {
        const fs::path zip = dir.path() / "release.zip";
        test::writeZip(zip, {{"entries",
                              {{{"name", "ovrin"}, {"text", releaseProgram}},
                               {{"name", "assets/release.txt"}, {"text", "0.31"}}}}});
        const std::string archive = test::readFile(zip);
        test::writeFile(server_->root() / (name + ".zip"), archive);
        nlohmann::json manifest =
            test::manifestFor("0.31", server_->baseUrl() + "/files/" + name + ".zip", http::sha256Hex(archive));
        if (!minVersion.empty()) manifest["min_version"] = minVersion;
        const std::string body = manifest.dump();
        test::writeFile(server_->root() / (name + ".json"), body);
        test::writeFile(server_->root() / (name + ".json.sig"), key.sign(body));
        test::writeFile(program.config() / "settings.json",
                        nlohmann::json{{"updates.signing_public_key", key.publicKeyBase64()},
                                       {"updates.manifest_url", server_->baseUrl() + "/files/" + name + ".json"}}
                            .dump());
    }
    std::string path(const char* file) const { return (dir.path() / file).string(); }
    std::string log() const { return test::readFile(program.config() / "logs" / "ovrin.log"); }

    test::TempDir dir{"ovrin-update-program"};
    fs::path install = dir.path() / "install";
    test::ReleaseKey key;
    test::ProgramUnderTest program{dir.path(), dir.path() / "home"};
    // Every test has its own names on the suite's peer (a case of a table is named "Test/Case").
    std::string name = fileName(::testing::UnitTest::GetInstance()->current_test_info()->name());

private:
    static std::string fileName(std::string text) {
        std::replace(text.begin(), text.end(), '/', '-');
        return text;
    }
};

TEST_F(UpdateProgramGlTest, TheReleaseIsInstalledAndStartedByTheOldProgramAfterANormalQuit) {
    publish();
    program.setArguments({"--keep-me", "two words"});
    program.start("wait 3\nwaituntil 60000 shows Ovrin v0.31 is available.\nwaitms 500\ndrawn " + path("banner") +
                  "\nclickon Help\nwaituntil 30000 shows Check for Updates\nclickon Check for Updates\n"
                  "waituntil 60000 shows Ovrin v0.31 is available!\nwaitms 500\ndrawn " + path("dialog") + "\n"
                  "clickon Download & Install\nwaituntil 120000 shows Update downloaded and verified.\nwaitms 500\n"
                  "drawn " + path("ready") + "\nclickon Restart Ovrin Now\nwaituntil 120000 log Ovrin shutting down\n"
                  "waitms 60000\n");
    const pid_t pid = program.pid();
    ASSERT_GT(pid, 0);
    // The program closes itself, starts the release and ends once the release has said that it came up.
    const int status = program.waitForExit(240000);
    ASSERT_EQ(status, 0) << program.log();

    const std::string banner = test::readFile(path("banner"));
    EXPECT_TRUE(holds(banner, "Ovrin v0.31 is available.")) << banner;
    EXPECT_FALSE(holds(banner, "critical")) << banner;
    const std::string dialog = test::readFile(path("dialog"));
    for (const char* text : {"Ovrin v0.31 is available!", "Download & Install", "Close"})
        EXPECT_TRUE(holds(dialog, text)) << text << "\n" << dialog;
    const std::string ready = test::readFile(path("ready"));
    for (const char* text : {"Update downloaded and verified.", "Restart Ovrin Now", "Later"})
        EXPECT_TRUE(holds(ready, text)) << text << "\n" << ready;

    // The script ran as the program's child, with its arguments.
    std::istringstream lines(test::readFile(install / "restarted.txt"));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    EXPECT_EQ(got, (std::vector<std::string>{std::to_string(pid), "--keep-me", "two words"}));

    const std::string l = log();
    // A normal quit first, then the new program.
    ASSERT_TRUE(holds(l, "Ovrin shutting down")) << l;
    ASSERT_TRUE(holds(l, "Starting the updated program")) << l;
    EXPECT_LT(l.find("Ovrin shutting down"), l.find("Starting the updated program")) << l;
    EXPECT_TRUE(holds(l, "The updated program has started")) << l;
    test::expectScriptRanClean(l);
    EXPECT_TRUE(fs::exists(program.config() / "window-state.json")) << "the window's state is saved by the quit";

    // The release is in place and the user's entries stay. The previous release is kept beside them: the new
    // program (this script) never marked itself good.
    EXPECT_EQ(test::readFile(install / "ovrin"), kReleaseProgram);
    EXPECT_EQ(test::readFile(install / "assets" / "release.txt"), "0.31");
    EXPECT_TRUE(fs::exists(install / "portable"));
    EXPECT_EQ(test::readFile(install / "ovrin-data" / "keep.txt"), "mine");
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(install)) {
        const std::string entryName = entry.path().filename().string();
        if (entryName.rfind(".ovrin-update-", 0) == 0) kept.push_back(entry.path());
        EXPECT_FALSE(holds(entryName, "journal")) << "journal left: " << entryName;
    }
    ASSERT_EQ(kept.size(), 1u);
    const char* bin = std::getenv("OVRIN_BINARY_DIR");
    EXPECT_EQ(fs::file_size(kept[0] / "release" / "ovrin"), fs::file_size(fs::path(bin ? bin : ".") / "ovrin"));
    EXPECT_TRUE(fs::exists(kept[0] / "release" / "assets" / "cacert.pem"));
}

// A release that fails before its own start-up code could run: the old program, still watching, swaps it back out
// at once and takes over its own process again, and the next start's banner tells the user.
struct FailedReleaseCase {
    const char* name;
    const char* program;          // the release's "ovrin"
    const char* why;              // how the log names the failure
    const char* startDeadlineMs = "";  // the old program's wait for word of the start ("": a minute)
};

void PrintTo(const FailedReleaseCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateRollbackGlTest : public UpdateProgramGlTest, public ::testing::WithParamInterface<FailedReleaseCase> {};

TEST_P(UpdateRollbackGlTest, ThePreviousReleaseIsPutBackAndStartsAgain) {
    const FailedReleaseCase& c = GetParam();
    const test::ScopedEnv deadline("OVRIN_UITEST_RELEASE_START_MS", c.startDeadlineMs);
    publish({}, c.program);
    const auto before = test::readTree(install);
    program.start("wait 3\nwaituntil 60000 shows Ovrin v0.31 is available.\nclickon Help\n"
                  "waituntil 30000 shows Check for Updates\nclickon Check for Updates\n"
                  "waituntil 60000 shows Download & Install\nclickon Download & Install\n"
                  "waituntil 120000 shows Restart Ovrin Now\nclickon Restart Ovrin Now\n"
                  "waituntil 120000 log Ovrin shutting down\nwaitms 60000\n");
    // The script is read once at the start: the previous release, started again in this process, reads this one.
    ASSERT_TRUE(program.waitForLog("AppUiTest: loaded", 60000)) << program.log();
    test::writeFile(dir.path() / "script.txt", "wait 3\nwaituntil 60000 drawn The update installed last time\n"
                                               "waitms 500\ndrawn " + path("returned") + "\nquit\n");
    ASSERT_EQ(program.waitForExit(240000), 0) << program.log();

    const std::string l = log();
    const std::string failed = std::string("The new release failed to start (") + c.why;
    ASSERT_TRUE(holds(l, failed)) << l;
    EXPECT_TRUE(holds(l, "); Ovrin 0.30 was put back.")) << l;
    // The old program ran again after the failure and quit normally.
    const size_t again = l.find("Ovrin starting", l.find(failed));
    ASSERT_NE(again, std::string::npos) << l;
    EXPECT_NE(l.find("Ovrin shutting down", again), std::string::npos) << l;
    test::expectScriptRanClean(l);
    EXPECT_TRUE(holds(test::readFile(path("returned")),
                      "The update installed last time stopped before it had started, so Ovrin went back"))
        << test::readFile(path("returned"));
    // Byte for byte the install it was, with nothing of the update left beside it, once the note has been shown.
    const auto after = test::readTree(install);
    EXPECT_EQ(namesOf(after), namesOf(before));
    EXPECT_TRUE(after == before) << "a file's bytes differ";
}

INSTANTIATE_TEST_SUITE_P(
    Releases, UpdateRollbackGlTest,
    ::testing::Values(FailedReleaseCase{"ExitsAtOnce", "#!/bin/sh\nexit 3\n", "exit status 3"},
                      FailedReleaseCase{"Crashes", "#!/bin/sh\nkill -SEGV $$\n", "killed by signal 11"},
                      FailedReleaseCase{"Aborts", "#!/bin/sh\nkill -ABRT $$\n", "killed by signal 6"},
                      FailedReleaseCase{"IsNoProgram", "\x7f" "ELF broken\n", "Could not start "},
                      // Hung before its first frame: ended at the deadline, as one that exits.
                      FailedReleaseCase{"NeverSaysItStarted", "#!/bin/sh\nexec sleep 600\n",
                                        "it had not said it had started after 4 s, so it was ended", "4000"}),
    [](const auto& info) { return std::string(info.param.name); });

// The real program, started as the old release starts the new one, tells its starter once its loop has drawn.
TEST(WatchedProgramGlTest, TheProgramSaysItCameUpOnceItsWindowIsDrawn) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    test::TempDir dir("ovrin-watched-program");
    fs::create_directories(dir / "config");
    test::writeFile(dir / "script.txt", "wait 3\nwaitms 120000\nquit\n");
    const test::ScopedEnv config("OVRIN_CONFIG_DIR", (dir / "config").string());
    const test::ScopedEnv script("OVRIN_UITEST", (dir / "script.txt").string());
    const test::ScopedEnv sound("SDL_AUDIODRIVER", "dummy");
    const char* bin = std::getenv("OVRIN_BINARY_DIR");
    std::string program = (fs::path(bin ? bin : ".") / "ovrin").string();
    char* argv[] = {program.data(), nullptr};
    const WatchedStart start = startAndWatch(program, argv, 60000);
    ::kill(start.pid, SIGTERM);
    ::waitpid(start.pid, nullptr, 0);
    EXPECT_EQ(start.outcome, WatchedStart::Outcome::Started) << watchedStartFailure(start);
    const std::string l = test::readFile(dir / "config" / "logs" / "ovrin.log");
    EXPECT_TRUE(holds(l, "AppUiTest: loaded")) << l;
}

// A release every older version must take: the banner and the dialog say so, in the alert colours.
TEST_F(UpdateProgramGlTest, AReleaseNamingThisVersionTooOldIsCritical) {
    publish("0.31");
    ASSERT_EQ(program.run("wait 3\nwaituntil 60000 drawn A critical update is available\nwaitms 500\ndrawn " +
                          path("banner") + "\nclickon Help\nwaituntil 30000 shows Check for Updates\n"
                          "clickon Check for Updates\nwaituntil 60000 drawn Critical update: Ovrin v0.31\nwaitms 500\n"
                          "drawn " + path("dialog") + "\nclickon Close\nwaituntil 30000 not shows Download & Install\n"
                          "quit\n"),
              0)
        << program.log();
    const std::string banner = test::readFile(path("banner"));
    EXPECT_TRUE(holds(banner, "A critical update is available — please update to Ovrin v0.31.")) << banner;
    const std::string dialog = test::readFile(path("dialog"));
    // The title is wider than the dialog: it wraps, whole, rather than being cut.
    EXPECT_TRUE(holds(dialog, "Critical update: Ovrin v0.31 is")) << dialog;
    EXPECT_TRUE(holds(dialog, "required!")) << dialog;
    EXPECT_FALSE(holds(dialog, "require…")) << dialog;
    // Nothing was fetched or put in place.
    EXPECT_FALSE(fs::exists(install / "restarted.txt"));
    EXPECT_FALSE(fs::exists(install / "assets" / "release.txt"));
    test::expectScriptRanClean(log());
}

} // namespace
} // namespace ovrin
