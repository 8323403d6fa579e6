/*
 * Checks how links, files and programs are launched by letting the code start a fake opener and
 * reading back the arguments it received. SetUp writes the script into a temporary folder and puts
 * that folder first in PATH; a test then calls a launch function and recorded() polls for the
 * script's output file. Refusals are checked through the captured log and the absence of that
 * file.
 */
#include "app/platform/Launch.h"

#include "tests/support/CapturedLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// A stand-in "xdg-open" first in PATH that records each argument on a line of its own.
class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path script = dir_ / "bin" / "xdg-open";
        fs::create_directories(script.parent_path());
        // The script writes to a temporary name and renames it, so recorded() cannot see a
        // half-written list. It needs mv, which is why PATH keeps the system folders.
        test::writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                                "mv \"$0.args.tmp\" \"$0.args\"\n");
        fs::permissions(script, fs::perms(0755));
        path_.emplace("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
    }

    // The recorded arguments, waiting a bounded time for the detached opener to finish.
    std::string recorded(int timeoutMs = 5000) const {
        const fs::path file = dir_ / "bin" / "xdg-open.args";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The marker tells an opener that never ran from one that ran without arguments and left
        // an empty file.
        return fs::exists(file) ? test::readFile(file) : std::string("<not run>");
    }

    // Declared before path_, so it is destroyed after it and the folder outlives the PATH entry.
    test::TempDir dir_{"ovrin-launch"};
    std::optional<test::ScopedEnv> path_;
};

TEST_F(LaunchTest, UrlReachesTheOpenerAsOneArgument) {
    // A shell would split or expand this text; one unchanged output line shows that none
    // interpreted it.
    openUrl("https://example.com/a b\";touch /tmp/x;'$(id)");
    EXPECT_EQ(recorded(), "https://example.com/a b\";touch /tmp/x;'$(id)\n");
}

TEST_F(LaunchTest, OnlyWebAndMailLinksAreOpened) {
    test::CapturedLog log;
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "-h", "", "/usr/bin/xterm"}) openUrl(url);
    // This must precede the accepted link, whose output file would remain and end the wait at
    // once.
    EXPECT_EQ(recorded(300), "<not run>");
    EXPECT_EQ(log.messages().size(), 5u);
    EXPECT_EQ(log.messages()[0], "Refusing to open URL with an unsupported scheme: file:///etc/passwd");

    openUrl("MAILTO:someone@example.com?subject=Hi");
    EXPECT_EQ(recorded(), "MAILTO:someone@example.com?subject=Hi\n");
}

TEST_F(LaunchTest, OpenPathPassesAnAbsolutePathAndRefusesMissingOnes) {
    test::CapturedLog log;
    EXPECT_FALSE(openPath((dir_ / "missing.txt").string()));
    EXPECT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(recorded(300), "<not run>");

    // The relative name starts with a dash, which an opener could read as an option; the absolute
    // path prevents that. The working directory belongs to the whole process, so it is restored
    // before the checks.
    const fs::path oldCwd = fs::current_path();
    fs::current_path(dir_.path());
    test::writeFile(dir_ / "-n file.txt", "x");
    const bool opened = openPath("-n file.txt");
    fs::current_path(oldCwd);
    EXPECT_TRUE(opened);
    EXPECT_EQ(recorded(), (dir_ / "-n file.txt").string() + "\n");
}

TEST_F(LaunchTest, SpawnProcessStartsProgramsFromPathAndReportsMissingOnes) {
    EXPECT_TRUE(spawnProcess("xdg-open", {"one two", ""}));
    // The empty second argument must survive as a blank line.
    EXPECT_EQ(recorded(), "one two\n\n");

    test::CapturedLog log;
    EXPECT_FALSE(spawnProcess("ovrin-no-such-program", {}));
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "Failed to start 'ovrin-no-such-program': No such file or directory");
}

} // namespace
} // namespace ovrin
