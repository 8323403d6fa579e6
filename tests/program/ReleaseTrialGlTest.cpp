// The first starts of a release the installer put in place, as a user installs it: a copy of the build in its own
// folder, a release archive of the same program with a marker in its assets, staged and swapped in by the real
// installer. A release that ends badly before it has run for its trial is rolled back at the next start; one that
// quit cleanly or ran the trial out is kept; and a start that finds a swap cut short goes on as the release it
// restored.
#include "maintenance/SelfUpdate.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

fs::path buildDir() {
    const char* bin = std::getenv("OVRIN_BINARY_DIR");
    return bin ? bin : ".";
}

// The release: the build's program and assets, with "release.txt" in the assets to tell it from the install.
// Made once for the suite: the program is large. Stored, not compressed.
const fs::path& releaseArchive() {
    static const std::unique_ptr<test::TempDir> dir = std::make_unique<test::TempDir>("ovrin-release-trial");
    static const fs::path archive = [] {
        const fs::path out = dir->path() / "release.zip";
        const std::string script =
            "import os, sys, zipfile\n"
            "out, program, assets = sys.argv[1:4]\n"
            "with zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED) as z:\n"
            "    i = zipfile.ZipInfo('ovrin')\n"
            "    i.external_attr = 0o100755 << 16\n"
            "    z.writestr(i, open(program, 'rb').read())\n"
            "    for root, dirs, files in os.walk(assets):\n"
            "        for f in files:\n"
            "            p = os.path.join(root, f)\n"
            "            z.write(p, os.path.join('assets', os.path.relpath(p, assets)))\n"
            "    z.writestr('assets/release.txt', '0.31')\n";
        std::string output;
        const int rc = test::runCommand({"python3", "-c", script, out.string(), (buildDir() / "ovrin").string(),
                                         (buildDir() / "assets").string()},
                                        &output);
        EXPECT_EQ(rc, 0) << output;
        return out;
    }();
    return archive;
}

// How the release's first start ends.
enum class FirstStart {
    CrashesSixSecondsIn,  // SIGSEGV from outside, six seconds after its window came up: the handler's crash file
    KilledBeforeItsTrial, // SIGKILL a few seconds in: no crash file, an unexpected end
    QuitsCleanly,         // its script quits after a few seconds
    RunsItsTrialOut,      // the trial (shortened to 3 s here) runs out, then it is killed
};

struct TrialCase {
    const char* name;
    FirstStart firstStart;
    bool keptAfter;         // the next start runs the release (else the previous one is back)
    const char* nextOffer;  // the crash-report question the next start asks, or "" for none
};

void PrintTo(const TrialCase& c, std::ostream* os) { *os << c.name; }

class ReleaseTrialGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        fs::create_directories(install);
        std::error_code linked;
        fs::create_hard_link(buildDir() / "ovrin", install / "ovrin", linked);
        if (linked) fs::copy_file(buildDir() / "ovrin", install / "ovrin");
        fs::copy(buildDir() / "assets", install / "assets", fs::copy_options::recursive);
        test::writeFile(install / "portable", "");
        program.setExecutable(install / "ovrin");
        installedInode = inodeOf(install / "ovrin");
    }
    void TearDown() override { SelfUpdate::interruptSwapAfterForTesting(0); }

    static ino_t inodeOf(const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    // Stages the release and swaps it in, as "Restart Ovrin Now" does before the program closes.
    std::string putReleaseInPlace() {
        SelfUpdate::InstallInfo info = SelfUpdate::describeInstall((install / "ovrin").string());
        EXPECT_EQ(info.kind, SelfUpdate::InstallKind::Portable);
        info.archivePath = releaseArchive().string();
        const SelfUpdate::StageResult staged = SelfUpdate::stageUpdate(info);
        EXPECT_EQ(staged.error, "");
        return SelfUpdate::applyPortableUpdate(info, staged.stagingDir);
    }
    bool releaseInPlace() const { return fs::exists(install / "assets" / "release.txt"); }
    int stagingFolders() const {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(install))
            n += entry.path().filename().string().rfind(".ovrin-update-", 0) == 0 ? 1 : 0;
        return n;
    }
    std::string path(const char* name) const { return (dir.path() / name).string(); }
    std::string log() const { return test::readFile(program.config() / "logs" / "ovrin.log"); }

    // Waits for the started program's window to come up, then `ms` more.
    void runFor(int ms) {
        ASSERT_TRUE(program.waitForLog("AppUiTest: loaded", 60000)) << program.log();
        ::usleep(static_cast<useconds_t>(ms) * 1000);
    }

    test::TempDir dir{"ovrin-release-trial"};
    fs::path install = dir.path() / "install";
    test::ProgramUnderTest program{dir.path(), dir.path() / "home"};
    ino_t installedInode = 0;
};

class ReleaseTrialEndGlTest : public ReleaseTrialGlTest, public ::testing::WithParamInterface<TrialCase> {};

TEST_P(ReleaseTrialEndGlTest, TheNextStartKeepsOrRollsBackTheRelease) {
    const TrialCase& c = GetParam();
    ASSERT_EQ(putReleaseInPlace(), "");
    ASSERT_TRUE(releaseInPlace());
    const test::ScopedEnv trial("OVRIN_UITEST_RELEASE_TRIAL_MS",
                                c.firstStart == FirstStart::RunsItsTrialOut ? "3000" : "");
    switch (c.firstStart) {
    case FirstStart::CrashesSixSecondsIn:
        program.start("wait 3\nwaitms 600000\n");
        ASSERT_NO_FATAL_FAILURE(runFor(6000));
        ::kill(program.pid(), SIGSEGV);
        EXPECT_EQ(program.waitForExit(60000), 128 + SIGSEGV);
        break;
    case FirstStart::KilledBeforeItsTrial:
        program.start("wait 3\nwaitms 600000\n");
        ASSERT_NO_FATAL_FAILURE(runFor(2000));
        ::kill(program.pid(), SIGKILL);
        EXPECT_EQ(program.waitForExit(60000), 128 + SIGKILL);
        break;
    case FirstStart::QuitsCleanly:
        ASSERT_EQ(program.run("wait 3\nwaitms 2000\nquit\n"), 0) << program.log();
        break;
    case FirstStart::RunsItsTrialOut:
        program.start("wait 3\nwaitms 600000\n");
        ASSERT_TRUE(program.waitForLog("SelfUpdate: the new release has run for 3 s; it is kept", 60000))
            << program.log();
        ::kill(program.pid(), SIGKILL);
        EXPECT_EQ(program.waitForExit(60000), 128 + SIGKILL);
        break;
    }
    EXPECT_TRUE(holds(log(), "SelfUpdate: first start of the new release")) << log();

    // The next start: the same program file, whatever it now holds.
    const std::string offer = c.nextOffer;
    const std::string script = offer.empty() ? "wait 3\nwaitms 1000\nquit\n"
                                             : "wait 3\nwaituntil 60000 shows " + offer + "\nwaitms 500\ndrawn " +
                                                   path("offer") + "\nclickon Not now\nwaitms 500\nquit\n";
    ASSERT_EQ(program.run(script), 0) << log();
    const std::string l = log();
    EXPECT_EQ(releaseInPlace(), c.keptAfter) << l;
    EXPECT_EQ(stagingFolders(), 0) << "nothing of the update is left beside the install";
    EXPECT_EQ(holds(l, "returning to the previous one"), !c.keptAfter) << l;
    const std::string shown = offer.empty() ? "" : test::readFile(path("offer"));
    if (!c.keptAfter) {
        EXPECT_EQ(inodeOf(install / "ovrin"), installedInode) << "the previous program is back";
        EXPECT_TRUE(holds(l, "Starting the installed program again")) << l;
        EXPECT_TRUE(holds(shown, "The update installed last time stopped before it had run for half a minute"))
            << shown;
    }
    if (!offer.empty()) EXPECT_TRUE(holds(shown, offer)) << shown;
    EXPECT_FALSE(holds(l, "Fatal error")) << l;
}

INSTANTIATE_TEST_SUITE_P(
    FirstStarts, ReleaseTrialEndGlTest,
    ::testing::Values(
        TrialCase{"CrashesSixSecondsIn", FirstStart::CrashesSixSecondsIn, false, "Ovrin tripped over its own laces."},
        TrialCase{"KilledBeforeItsTrial", FirstStart::KilledBeforeItsTrial, false,
                  "Ovrin ended unexpectedly last time"},
        TrialCase{"QuitsCleanlyBeforeItsTrial", FirstStart::QuitsCleanly, true, ""},
        TrialCase{"RunsItsTrialOut", FirstStart::RunsItsTrialOut, true, "Ovrin ended unexpectedly last time"}),
    [](const auto& info) { return std::string(info.param.name); });

// Killed after the swap exchanged "ovrin" and before its journal said it was done: the next start is the new
// program, which restores the previous release's files and then goes on as that release, from the restored file,
// instead of running on over the other release's assets.
TEST_F(ReleaseTrialGlTest, AStartThatRestoresACutSwapGoesOnAsTheRestoredRelease) {
    SelfUpdate::interruptSwapAfterForTesting(2);  // "assets", then "ovrin": the last step
    ASSERT_EQ(putReleaseInPlace(), "Update interrupted (test)");
    SelfUpdate::interruptSwapAfterForTesting(0);
    ASSERT_TRUE(releaseInPlace()) << "the new program and its assets are in place, the journal not done";
    ASSERT_NE(inodeOf(install / "ovrin"), installedInode);

    program.start("wait 3\nwaitms 600000\n");
    ASSERT_TRUE(program.waitForLog("AppUiTest: loaded", 60000)) << program.log();
    // The same process, now running the restored file.
    std::error_code ec;
    const fs::path running = fs::read_symlink("/proc/" + std::to_string(program.pid()) + "/exe", ec);
    EXPECT_EQ(running, install / "ovrin") << ec.message();
    EXPECT_EQ(inodeOf("/proc/" + std::to_string(program.pid()) + "/exe"), installedInode);
    program.stop();

    const std::string l = log();
    EXPECT_TRUE(holds(l, "an update was cut short; restoring the previous version")) << l;
    EXPECT_TRUE(holds(l, "Starting the installed program again")) << l;
    EXPECT_FALSE(holds(l, "Fatal error")) << l;
    EXPECT_FALSE(releaseInPlace());
    EXPECT_EQ(stagingFolders(), 0);
}

} // namespace
} // namespace ovrin
