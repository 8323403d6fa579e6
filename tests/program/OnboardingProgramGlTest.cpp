// The first start of the real program under an X server of its own, with a fresh configuration and HOME: the
// first-run wizard greets, imports ~/.ssh/config and a PuTTY session, tells of the agent, opens a first session and
// hands over to the tour; later starts leave it closed unless it was dismissed; the Help menu reopens the wizard,
// walks the tour beside the window's areas and shows the credits. Screenshots go to "onboarding-screens" in the
// test's working folder.
#include "tests/connections/SqliteFixture.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ovrin {
namespace {

using test::queryOne;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Box {
    float x = 0, y = 0, w = 0, h = 0;
    float right() const { return x + w; }
    float bottom() const { return y + h; }
};

// The window of the process as the X server shows it: RGBA rows, top first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

std::optional<Picture> grabWindow(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return std::nullopt;
    std::optional<Picture> picture;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d, window, &attributes) && attributes.width > 0 && attributes.height > 0) {
        if (XImage* image = XGetImage(d, window, 0, 0, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)) {
            picture.emplace();
            picture->width = attributes.width;
            picture->height = attributes.height;
            picture->rgba.reserve(static_cast<size_t>(attributes.width) * static_cast<size_t>(attributes.height) * 4);
            for (int y = 0; y < attributes.height; ++y)
                for (int x = 0; x < attributes.width; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    picture->rgba.insert(picture->rgba.end(),
                                         {static_cast<uint8_t>((pixel >> 16) & 0xff),
                                          static_cast<uint8_t>((pixel >> 8) & 0xff), static_cast<uint8_t>(pixel & 0xff),
                                          255});
                }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(d);
    return picture;
}

// Pixels of the logo's blue-to-violet tile inside the box: strong blue, red well above the theme's greys and the
// accent's, little green.
int logoTilePixels(const Picture& picture, const Box& box) {
    int count = 0;
    for (int y = std::max(0, static_cast<int>(box.y)); y < std::min(picture.height, static_cast<int>(box.bottom())); ++y)
        for (int x = std::max(0, static_cast<int>(box.x)); x < std::min(picture.width, static_cast<int>(box.right()));
             ++x) {
            const uint8_t* p = &picture.rgba[(static_cast<size_t>(y) * static_cast<size_t>(picture.width) +
                                              static_cast<size_t>(x)) * 4];
            if (p[2] > 200 && p[0] > 80 && p[1] < 150 && p[2] - p[1] > 80) ++count;
        }
    return count;
}

std::vector<std::string> readLines(const fs::path& file) {
    std::istringstream in(test::readFile(file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool holdsLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// The box of the first drawn text holding `text`, from a "textboxes" dump.
std::optional<Box> boxOf(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.find(text, tab) == std::string::npos) continue;
        Box box;
        std::istringstream(line.substr(0, tab)) >> box.x >> box.y >> box.w >> box.h;
        return box;
    }
    return std::nullopt;
}

// The window's named parts from an "areas" dump; a hidden one is missing.
std::map<std::string, Box> areasOf(const std::vector<std::string>& lines) {
    std::map<std::string, Box> areas;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string name;
        Box box;
        if (in >> name >> box.x >> box.y >> box.w >> box.h) areas[name] = box;
    }
    return areas;
}

bool waitForFile(const fs::path& file, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::error_code ec;
    while (Clock::now() < deadline) {
        if (fs::exists(file, ec)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The Help menu's entries under the default 1280 x 800 window: the title at x 157, rows 39 px apart from y 53 and a
// separator of 11 px after "Show Tour" and after "Generate Support Bundle".
std::string helpEntry(int y) { return "move 157 14\nclick 157 14\nwaitms 500\nmove 220 " + std::to_string(y) +
                                      "\nclick 220 " + std::to_string(y) + "\n"; }
constexpr int kWelcomeWizardY = 53, kShowTourY = 92, kCreditsY = 181;

class OnboardingProgramGlTest : public test::SshdTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::startOwnDisplay(own_));
        if (IsSkipped()) return;
        test::SshdTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        fs::create_directories(home / ".ssh");
        fs::create_directories(shots);
        // Nothing of the machine running the tests: PuTTY's sessions come from HOME, no agent unless a test starts
        // one.
        for (const char* name : {"PUTTYSESSIONS", "PUTTYDIR", "XDG_CONFIG_HOME", "SSH_AUTH_SOCK"})
            environment_.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
        environment_.push_back(std::make_unique<test::ScopedEnv>("OVRIN_UITEST_FIRST_RUN", "1"));
    }
    void TearDown() override {
        if (agent_) agent_->stop();
        test::SshdTest::TearDown();
    }

    // Nine hosts: the fixture's server, a host behind a jump host, the jump host and six more.
    void writeSshConfig() {
        std::string config = "Host fixture\n  HostName " + server->host() + "\n  Port " + std::to_string(server->port()) +
                             "\n  User " + server->user() + "\n  IdentityFile " + server->userKey().string() + "\n";
        config += "Host bastion\n  HostName 10.0.0.1\n  User jump\n";
        config += "Host inner\n  HostName 10.0.0.2\n  ProxyJump bastion\n";
        for (int i = 1; i <= 6; ++i)
            config += "Host web" + std::to_string(i) + "\n  HostName 10.0.1." + std::to_string(i) + "\n";
        test::writeFile(home / ".ssh/config", config);
    }
    void writePuttySession() {
        fs::create_directories(home / ".putty/sessions");
        test::writeFile(home / ".putty/sessions/My%20Server",
                        "Protocol=ssh\nHostName=putty.example\nUserName=admin\nPortNumber=2200\n");
    }
    // An ssh-agent holding the fixture's key, as SSH_AUTH_SOCK.
    void startAgent() {
        const fs::path socket = dir.path() / "agent.sock";
        agent_ = std::make_unique<test::Subprocess>(std::vector<std::string>{"ssh-agent", "-D", "-a", socket.string()},
                                                    true);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        int status = 2;
        while (Clock::now() < deadline && status == 2) {
            status = test::runCommand({"env", "SSH_AUTH_SOCK=" + socket.string(), "ssh-add", "-l"});
            if (status == 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(status, 2) << "ssh-agent did not start";
        ASSERT_EQ(test::runCommand({"env", "SSH_AUTH_SOCK=" + socket.string(), "ssh-add", "-q", server->userKey().string()}), 0);
        environment_.push_back(std::make_unique<test::ScopedEnv>("SSH_AUTH_SOCK", socket.string()));
    }

    // Script lines that dump what the window shows as `name`, then hold until the test has taken its screenshot.
    std::string snapshot(const std::string& name) const {
        const fs::path at = dir.path() / name;
        return "dump areas " + at.string() + ".areas\ndrawn " + at.string() + ".drawn\ndump textboxes " +
               at.string() + ".boxes\nwaituntil 60000 file " + at.string() + ".go\n";
    }
    // Follows a started program through its snapshots: each one's screenshot is saved, then the script goes on.
    std::map<std::string, Picture> follow(test::ProgramUnderTest& program, const std::vector<std::string>& names) {
        std::map<std::string, Picture> pictures;
        const unsigned long window = test::windowOfProcess(program.pid(), 60000);
        EXPECT_NE(window, 0ul) << "no window";
        for (const std::string& name : names) {
            const fs::path at = dir.path() / name;
            if (!waitForFile(at.string() + ".boxes", 180000)) {
                ADD_FAILURE() << "the script never reached " << name << "\n" << program.log();
                break;
            }
            if (window != 0) {
                if (std::optional<Picture> picture = grabWindow(window)) {
                    const fs::path file = shots / (name + ".png");
                    stbi_write_png(file.c_str(), picture->width, picture->height, 4, picture->rgba.data(),
                                   picture->width * 4);
                    pictures[name] = std::move(*picture);
                }
            }
            test::writeFile(at.string() + ".go", "");
        }
        return pictures;
    }
    void finish(test::ProgramUnderTest& program) {
        const int status = program.waitForExit(180000);
        if (status == -1) program.stop();
        EXPECT_EQ(status, 0) << program.log();
        const std::string log = program.log();
        EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
        EXPECT_EQ(log.find("nothing shows that text"), std::string::npos) << log;
    }
    std::vector<std::string> lines(const std::string& name, const std::string& kind) const {
        return readLines(dir.path() / (name + "." + kind));
    }
    nlohmann::json storedSettings(const test::ProgramUnderTest& program) const {
        return nlohmann::json::parse(test::readFile(program.config() / "settings.json"));
    }

    test::TempDir dir{"ovrin-onboarding"};
    fs::path home = dir.path() / "home";
    fs::path shots = fs::current_path() / "onboarding-screens";

private:
    test::OwnDisplay own_;
    std::vector<std::unique_ptr<test::ScopedEnv>> environment_;
    std::unique_ptr<test::Subprocess> agent_;
};

// A first start with nine hosts, an agent and a PuTTY session: the wizard is on the first frame with its logo,
// "Import All" saves the nine hosts that the sidebar then lists, the agent is named, the PuTTY page imports its
// session through the connections pane's importer, and a quick connect to the fixture opens a connected tab,
// completes the first run and starts the tour beside the sidebar.
TEST_F(OnboardingProgramGlTest, AFirstStartImportsConnectsAndHandsOverToTheTour) {
    writeSshConfig();
    writePuttySession();
    startAgent();
    if (HasFatalFailure()) return;
    test::ProgramUnderTest program(dir.path(), home);
    const std::string target = server->user() + "@" + server->host() + ":" + std::to_string(server->port());
    program.start("metrics\ndrawn " + (dir.path() / "first.drawn").string() + "\n" +
                  "waituntil 30000 shows Get Started\nwaitms 500\n" + snapshot("welcome") +
                  "clickon Get Started\nwaituntil 30000 shows Found 9 host(s) in ~/.ssh/config\n" +
                  snapshot("import") + "clickon Import All\n"
                  "waituntil 30000 shows SSH agent detected: System ssh-agent ($SSH_AUTH_SOCK)\n"
                  "clickon Next\nwaituntil 30000 shows Import PuTTY Sessions\nclickon Review & Import...\n"
                  "waituntil 30000 shows Import 1 Selected\nclickon Import 1 Selected\n"
                  "waituntil 30000 not shows Import 1 Selected\nwaituntil 30000 shows Import PuTTY Sessions\n"
                  "clickon Next\nwaituntil 30000 shows Quick Connect\ntext " + target +
                  "\nkey enter\nwaituntil 120000 connected\nwaituntil 30000 shows Step 1 of 4\nwaitms 500\n" +
                  snapshot("connected") + "quit\n");
    const std::map<std::string, Picture> pictures = follow(program, {"welcome", "import", "connected"});
    finish(program);

    const auto first = readLines(dir.path() / "first.drawn");
    EXPECT_TRUE(holdsLine(first, "Welcome to Ovrin")) << "the first frame shows the wizard";
    // The logo stands above the greeting, at most 300 x 100 pixels.
    const std::optional<Box> greeting = boxOf(lines("welcome", "boxes"), "Welcome to Ovrin");
    ASSERT_TRUE(greeting);
    const Box above{greeting->x + greeting->w / 2 - 160, greeting->y - 130, 320, 130};
    ASSERT_TRUE(pictures.count("welcome"));
    EXPECT_GT(logoTilePixels(pictures.at("welcome"), above), 1500) << "see " << (shots / "welcome.png");

    const auto import = lines("import", "drawn");
    for (const char* alias : {"fixture", "bastion", "inner", "web1", "web2", "web3"})
        EXPECT_TRUE(holdsLine(import, alias)) << alias;
    EXPECT_FALSE(holdsLine(import, "web4"));
    EXPECT_TRUE(holdsLine(import, "... and 3 more"));

    const fs::path db = program.config() / "connections.db";
    EXPECT_EQ(queryOne(db, "SELECT count(*) FROM connection_profiles WHERE name IN ('fixture', 'bastion', 'inner',"
                           " 'web1', 'web2', 'web3', 'web4', 'web5', 'web6')"),
              "9");
    EXPECT_EQ(queryOne(db, "SELECT port || ' ' || auth_method FROM connection_profiles WHERE name = 'web1'"),
              "22 agent");
    EXPECT_EQ(queryOne(db, "SELECT instr(jump_host_raw, '10.0.0.1') > 0 FROM connection_profiles WHERE name = 'inner'"),
              "1");
    EXPECT_EQ(queryOne(db, "SELECT hostname || ':' || port FROM connection_profiles WHERE name = 'My Server'"),
              "putty.example:2200");
    // The sidebar lists the imported hosts without a restart.
    const auto connected = lines("connected", "drawn");
    EXPECT_TRUE(holdsLine(connected, "fixture")) << "the sidebar lists the import";
    EXPECT_TRUE(holdsLine(connected, "inner"));

    EXPECT_EQ(storedSettings(program).value("general.first_run_completed", false), true);
    const auto areas = areasOf(lines("connected", "areas"));
    const std::optional<Box> card = boxOf(lines("connected", "boxes"), "Step 1 of 4");
    ASSERT_TRUE(card);
    ASSERT_TRUE(areas.count("sidebar"));
    EXPECT_GE(card->x, areas.at("sidebar").right() - 1) << "the card stands beside the sidebar";
    EXPECT_LT(card->x, areas.at("sidebar").right() + 80);
    const std::string log = program.log();
    EXPECT_NE(log.find("SSH: Connected to " + server->user() + "@" + server->host()), std::string::npos) << log;
}

// "Review & Import..." says on the wizard's page what it imported, and the sidebar beneath the wizard lists the
// hosts at once; "Import All" afterwards finds them saved, says so and stays on the page.
TEST_F(OnboardingProgramGlTest, TheReviewSaysWhatItImportedAndTheSidebarShowsItBeneathTheWizard) {
    test::writeFile(home / ".ssh/config", "Host alpha-box\n  HostName 10.0.0.5\nHost beta-box\n  HostName 10.0.0.6\n");
    test::ProgramUnderTest program(dir.path(), home);
    const fs::path beneath = dir.path() / "beneath.drawn";
    program.start("waituntil 30000 shows Get Started\nclickon Get Started\n"
                  "waituntil 30000 shows Found 2 host(s) in ~/.ssh/config\nclickon Review & Import...\n"
                  "waituntil 30000 shows Import 2 Selected\nclickon Import 2 Selected\n"
                  "waituntil 30000 shows Imported 2 connections from ~/.ssh/config.\nwaitms 500\ndrawn " +
                  beneath.string() + "\nclickon Import All\n"
                  "waituntil 30000 shows All 2 hosts are already imported.\n"
                  "waituntil 5000 shows Found 2 host(s) in ~/.ssh/config\nquit\n");
    finish(program);
    // The page lists the aliases as bullet lines; the sidebar's rows draw them alone.
    const auto drawn = readLines(beneath);
    const auto drawnAlone = [&](const char* text) { return std::find(drawn.begin(), drawn.end(), text) != drawn.end(); };
    EXPECT_TRUE(drawnAlone("alpha-box")) << "the sidebar lists the import while the wizard is open";
    EXPECT_TRUE(drawnAlone("beta-box"));
    EXPECT_FALSE(holdsLine(drawn, "No connections yet."));
    EXPECT_EQ(queryOne(program.config() / "connections.db", "SELECT count(*) FROM connection_profiles"), "2")
        << "the second import wrote nothing";
}

// Once finished, even by skipping every page to "Finish" without an agent (whose page is then left out), the
// wizard stays closed at the next start; dismissed with Escape it comes back.
TEST_F(OnboardingProgramGlTest, ItOpensUntilFinishedOnceAndComesBackAfterEscape) {
    writeSshConfig();
    {
        test::ProgramUnderTest program(dir.path() / "finished", home);
        std::string out;
        ASSERT_EQ(program.run("waituntil 30000 shows Get Started\nclickon Get Started\n"
                              "waituntil 30000 shows Import SSH Config\nclickon Skip\n"
                              "waituntil 30000 shows Import PuTTY Sessions\nclickon Next\n"
                              "waituntil 30000 shows Quick Connect\nclickon Finish\n"
                              "waituntil 30000 shows Step 1 of 4\nclickon Skip Tour\nwaituntil 30000 nolayer\n"
                              "wait 1\nquit\n",
                              &out),
                  0)
            << out;
        EXPECT_EQ(program.log().find("gave up"), std::string::npos) << program.log();
        EXPECT_EQ(storedSettings(program).value("general.first_run_completed", false), true);
        ASSERT_EQ(program.run("wait 2\ndrawn " + (dir.path() / "second.drawn").string() + "\nquit\n", &out), 0) << out;
        const auto second = readLines(dir.path() / "second.drawn");
        EXPECT_FALSE(second.empty());
        EXPECT_FALSE(holdsLine(second, "Welcome to Ovrin")) << "no wizard at the next start";
    }
    test::ProgramUnderTest program(dir.path() / "escaped", home);
    std::string out;
    ASSERT_EQ(program.run("waituntil 30000 shows Get Started\nkey esc\nwaituntil 30000 nolayer\nwait 1\nquit\n", &out),
              0)
        << out;
    EXPECT_NE(storedSettings(program).value("general.first_run_completed", false), true);
    ASSERT_EQ(program.run("waituntil 30000 shows Get Started\nwait 1\nquit\n", &out), 0) << out;
    EXPECT_EQ(program.log().find("gave up"), std::string::npos) << "the wizard is back\n" << program.log();
}

// From the Help menu of a program past its first run: "Welcome Wizard" opens the wizard again with the quick
// connect field empty, "Show Tour" shows four cards, each beside its area, and "Credits" shows a licence and hands
// a website to xdg-open.
TEST_F(OnboardingProgramGlTest, TheHelpMenuReopensTheWizardWalksTheTourAndShowsTheCredits) {
    std::filesystem::create_directories(dir.path() / "bin");
    const fs::path opened = dir.path() / "opened.txt";
    const fs::path fakeOpen = dir.path() / "bin/xdg-open";
    test::writeFile(fakeOpen, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + opened.string() + "\n");
    fs::permissions(fakeOpen, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    test::ScopedEnv pathWithFake("PATH", (dir.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    test::ScopedEnv completed("OVRIN_UITEST_FIRST_RUN", std::nullopt);

    test::ProgramUnderTest program(dir.path(), home);
    std::string script = "wait 2\n" + helpEntry(kWelcomeWizardY) +
                         "waituntil 30000 shows Get Started\nclickon Get Started\n"
                         "waituntil 30000 shows No hosts found in ~/.ssh/config\nclickon Next\n"
                         "waituntil 30000 shows Import PuTTY Sessions\nclickon Next\n"
                         "waituntil 30000 shows Quick Connect\ntext someone@nowhere.example\nwaitms 300\nkey esc\n"
                         "waituntil 30000 nolayer\nwaitms 500\n" +
                         helpEntry(kWelcomeWizardY) +
                         "waituntil 30000 shows Get Started\nclickon Get Started\n"
                         "waituntil 30000 shows No hosts found in ~/.ssh/config\nclickon Next\n"
                         "waituntil 30000 shows Import PuTTY Sessions\nclickon Next\n"
                         "waituntil 30000 shows Quick Connect\nwaitms 300\ndrawn " +
                         (dir.path() / "again.drawn").string() + "\nkey esc\nwaituntil 30000 nolayer\nwaitms 500\n" +
                         helpEntry(kShowTourY);
    std::vector<std::string> names;
    for (int step = 1; step <= 4; ++step) {
        const std::string name = "tour" + std::to_string(step);
        names.push_back(name);
        script += "waituntil 30000 shows Step " + std::to_string(step) + " of 4\nwaitms 500\n" + snapshot(name) +
                  (step < 4 ? "clickon Next\n" : "clickon Finish\nwaituntil 30000 nolayer\nwaitms 500\n");
    }
    const fs::path creditsCut = dir.path() / "credits.clipped", licenseCut = dir.path() / "license.clipped";
    script += helpEntry(kCreditsY) + "waituntil 30000 shows License\nwaitms 500\ndump clipped " +
              creditsCut.string() + "\n" + snapshot("credits") +
              "clickon License\nwaituntil 30000 drawn Copyright\nwaitms 500\ndump clipped " + licenseCut.string() +
              "\n" + snapshot("license") +
              "key esc\nwaitms 800\nclickon Website\nwaituntil 30000 file " + opened.string() + "\nwait 1\nquit\n";
    names.insert(names.end(), {"credits", "license"});
    program.start(script);
    follow(program, names);
    finish(program);

    const auto again = readLines(dir.path() / "again.drawn");
    EXPECT_TRUE(holdsLine(again, "user@hostname:port")) << "the field is empty: its placeholder shows";
    EXPECT_FALSE(holdsLine(again, "someone@nowhere.example"));

    const char* titles[] = {"Connections, Tunnels & Keys", "Terminal", "Activity Log", "Settings"};
    const char* areaNames[] = {"sidebar", "tabarea", "activitylog", "menufile"};
    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE("step " + std::to_string(step) + ", see " + (shots / (names[step - 1] + ".png")).string());
        const auto boxes = lines(names[step - 1], "boxes");
        const auto areas = areasOf(lines(names[step - 1], "areas"));
        const std::optional<Box> card = boxOf(boxes, "Step " + std::to_string(step) + " of 4");
        ASSERT_TRUE(card);
        EXPECT_TRUE(boxOf(boxes, titles[step - 1]));
        ASSERT_TRUE(areas.count(areaNames[step - 1]));
        // Beside its area: the card, from its step line down to its box, comes within a small gap of the area.
        const std::optional<Box> box = boxOf(boxes, "Don't show again");
        ASSERT_TRUE(box);
        const Box area = areas.at(areaNames[step - 1]);
        // The card's padding is 18 px around its texts.
        const Box cardBox{card->x - 18, card->y - 18, 320, box->bottom() + 18 - (card->y - 18)};
        const float gap = 24;
        EXPECT_TRUE(cardBox.x < area.right() + gap && cardBox.right() > area.x - gap &&
                    cardBox.y < area.bottom() + gap && cardBox.bottom() > area.y - gap)
            << "card from " << card->x << "," << card->y << " to " << box->bottom() << "; area " << area.x << ","
            << area.y << " " << area.w << "x" << area.h;
    }

    const auto license = lines("license", "drawn");
    EXPECT_TRUE(holdsLine(license, "Copyright")) << "see " << (shots / "license.png");
    // No text of the credits or of a licence runs past an edge: a long licence line wraps.
    EXPECT_EQ(test::readFile(creditsCut), "") << "see " << (shots / "credits.png");
    EXPECT_EQ(test::readFile(licenseCut), "") << "see " << (shots / "license.png");
    const auto openedLines = readLines(opened);
    ASSERT_EQ(openedLines.size(), 2u) << test::readFile(opened);
    EXPECT_EQ(openedLines[0], "1") << "one argument";
    EXPECT_EQ(openedLines[1].rfind("https://", 0), 0u) << openedLines[1];
}

} // namespace
} // namespace ovrin
