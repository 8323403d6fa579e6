/*
 * Replaces an installed plug-in folder and checks the outcome when the process dies midway, when a
 * rename fails and when the disk is full. For the kill cases a forked child installs over an
 * existing version and freezes itself in a swap hook; the parent kills it, runs
 * recoverInterruptedSwaps on the staging folder and compares the resulting tree with both
 * versions. Parent and child work on the same folders on disk, which the fixture places under a
 * temporary home through environment variables set before the first install.
 */
#include "plugins/catalogue/PackageInstaller.h"
#include "plugins/catalogue/PackageSwap.h"

#include "tests/plugins/catalogue/ZipFixture.h"
#include "tests/support/FileTree.h"
#include "tests/support/PrivateTmpfs.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>

#include <sys/wait.h>
#include <unistd.h>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::pluginScript;
using test::readFile;
using test::readTree;
using test::ScopedEnv;
using test::TempDir;
using test::writeFile;
using test::writeZip;

// The extra file has another name in each version, so a tree that mixes two versions can be told
// from either whole one.
json package(const std::string& version, const std::string& extraFile) {
    return {{"entries",
             {{{"name", "myplug/plugin.lua"}, {"text", pluginScript("myplug", version)}},
              {{"name", "myplug/" + extraFile}, {"text", version}}}}};
}

struct KillCase {
    const char* name;
    // Handed to setSwapHooks: true selects the path with a journal and two renames, false the
    // single exchange.
    bool twoRenames;
    SwapStep step;
    bool newInPlace;  // after recovery: the new version (else the old one)
};

class PackageSwapKillTest : public ::testing::TestWithParam<KillCase> {
protected:
    // Both variables hold paths below home_, which works because home_ is declared before them and
    // so is built first.
    PackageSwapKillTest()
        : configEnv_("OVRIN_CONFIG_DIR", (home_.path() / "config").string()),
          tmpEnv_("TMPDIR", (home_.path() / "tmp").string()) {
        fs::create_directories(home_.path() / "config" / "plugins");
        fs::create_directories(home_.path() / "tmp");
    }
    fs::path plugins() const { return home_.path() / "config" / "plugins"; }
    fs::path staging() const { return home_.path() / "config" / "staging"; }

    TempDir home_{"ovrin-swap"};
    ScopedEnv configEnv_;
    ScopedEnv tmpEnv_;
};

// A child installs version 2 over version 1 and stops itself at the chosen step; it is killed there, and the next
// start's recovery runs: the plug-in is whole, the old one or the new one, never missing or mixed.
TEST_P(PackageSwapKillTest, AnInstallKilledAtAnyStepLeavesOneWholeVersion) {
    const KillCase& c = GetParam();
    const fs::path v1 = home_.path() / "v1.zip";
    const fs::path v2 = home_.path() / "v2.zip";
    writeZip(v1, package("1.0.0", "old-only.txt"));
    writeZip(v2, package("2.0.0", "new-only.txt"));
    ASSERT_EQ(installPackage(PackageKind::Plugin, v1.string(), "myplug", "myplug"), "");
    const auto oldTree = readTree(plugins() / "myplug");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set after the fork, so the hooks exist only in the child's memory and the parent's
        // install at the end runs without them.
        setSwapHooks({[&c](SwapStep s) {
                          // SIGSTOP cannot be caught or ignored, so the child freezes exactly here
                          // and the parent needs no timing to find it at the step.
                          if (s == c.step) ::raise(SIGSTOP);
                      },
                      c.twoRenames});
        // A child that gets past the install leaves through _exit, which skips the destructors and
        // the rest of the test run; both belong to the parent.
        const std::string error = installPackage(PackageKind::Plugin, v2.string(), "myplug", "myplug");
        ::_exit(error.empty() ? 0 : 1);
    }
    int status = 0;
    // WUNTRACED makes waitpid return for a stopped child as well as for an ended one; the next
    // check tells the two apart.
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the child never reached the step";
    ::kill(child, SIGKILL);
    // The second wait makes sure the child is gone before recovery touches the folders.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    recoverInterruptedSwaps(staging().string());
    const auto now = readTree(plugins() / "myplug");
    if (c.newInPlace) {
        // plugin.lua is in both versions, so its text is checked too: file names alone would not
        // show an old script left in the new folder.
        EXPECT_EQ(now.at("new-only.txt"), "2.0.0");
        EXPECT_EQ(now.count("old-only.txt"), 0u);
        EXPECT_EQ(now.at("plugin.lua"), pluginScript("myplug", "2.0.0"));
    } else {
        EXPECT_EQ(now, oldTree);
    }
    EXPECT_TRUE(fs::is_empty(staging())) << "the next start leaves nothing in staging";
    // And the next install goes through as usual.
    EXPECT_EQ(installPackage(PackageKind::Plugin, v2.string(), "myplug", "myplug"), "");
    EXPECT_EQ(readFile(plugins() / "myplug" / "new-only.txt"), "2.0.0");
}

// Swapped is the turning point: a kill before it gives the old version back, from it on the new
// one stays. In renames_old_moved_aside the old folder has left its place and the new one has not
// arrived, so recovery has to restore 1.0.0.
INSTANTIATE_TEST_SUITE_P(
    PackageSwap, PackageSwapKillTest,
    ::testing::Values(KillCase{"exchange_staged", false, SwapStep::Staged, false},
                      KillCase{"exchange_swapped", false, SwapStep::Swapped, true},
                      KillCase{"exchange_old_removed", false, SwapStep::OldRemoved, true},
                      KillCase{"renames_staged", true, SwapStep::Staged, false},
                      KillCase{"renames_journal_written", true, SwapStep::JournalWritten, false},
                      KillCase{"renames_old_moved_aside", true, SwapStep::OldMovedAside, false},
                      KillCase{"renames_swapped", true, SwapStep::Swapped, true},
                      KillCase{"renames_journal_removed", true, SwapStep::JournalRemoved, true},
                      KillCase{"renames_old_removed", true, SwapStep::OldRemoved, true}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// The journal path's own failure: the new folder cannot be moved in, and the old one is back at once.
TEST(PackageSwap, AFailedSecondRenamePutsTheOldFolderBack) {
    TempDir home{"ovrin-swap-fail"};
    const fs::path staging = home.path() / "staging";
    fs::create_directories(staging);
    fs::create_directories(home.path() / "dest");
    writeFile(home.path() / "dest" / "a.txt", "old");
    // No step callback, only the two-rename path; staging/missing does not exist, so the second
    // rename has nothing to move.
    setSwapHooks({{}, true});
    const std::string error =
        swapIntoPlace((staging / "missing").string(), (home.path() / "dest").string(), staging.string(), "plugin");
    // Puts the default hooks back before the checks, so that later tests in this process do not
    // inherit the two-rename path.
    setSwapHooks({});
    EXPECT_THAT(error, ::testing::StartsWith("Could not move the new plugin into place: "));
    EXPECT_EQ(readFile(home.path() / "dest" / "a.txt"), "old");
    EXPECT_TRUE(fs::is_empty(staging));
}

// A full disk is named in the sentence, not only the file that could not be written.
TEST(PackageInstallerFullDisk, ExtractionOnAFullDiskSaysSo) {
    // The test runs twice: the outer run gets null here and reaches the macro at the end, which
    // starts this same test in a child that has the small tmpfs.
    if (const char* dir = test::smallTmpfsOfChild()) {
        TempDir home{"ovrin-full"};
        ScopedEnv config("OVRIN_CONFIG_DIR", (fs::path(dir) / "config").string());
        fs::create_directories(fs::path(dir) / "config" / "plugins");
        const fs::path zip = home.path() / "big.zip";
        // data.bin unpacks to 4 MiB, more than the 1m file system can hold, while the small
        // plugin.lua fits.
        writeZip(zip, {{"entries",
                        {{{"name", "myplug/plugin.lua"}, {"text", pluginScript("myplug")}},
                         {{"name", "myplug/data.bin"}, {"zeros", 4 * 1024 * 1024}}}}});
        EXPECT_EQ(installPackage(PackageKind::Plugin, zip.string(), "myplug", "myplug"),
                  "Failed to extract: myplug/data.bin (no space left on the disk)");
        EXPECT_FALSE(fs::exists(fs::path(dir) / "config" / "plugins" / "myplug"));
        return;
    }
    // The second argument has to match this test's suite and name, or the child runs something
    // else.
    OVRIN_EXPECT_CHILD_PASSED_ON_SMALL_TMPFS("1m", "PackageInstallerFullDisk.ExtractionOnAFullDiskSaysSo");
}

} // namespace
} // namespace ovrin
