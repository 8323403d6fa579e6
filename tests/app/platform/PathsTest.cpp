/*
 * Checks how the program picks its configuration, asset and UI test folders, using real files in a
 * temporary tree. ConfigDirTest clears the environment and moves into a scratch working directory,
 * and AssetPathTest builds on it because the working directory is also an asset candidate. Most
 * tests call detail functions that take the executable's folder as an argument, so a made-up one
 * can be given. Several add sources from the weakest to the strongest while leaving the earlier
 * ones in place, which makes the order of the steps part of the check.
 */
#include "app/platform/Paths.h"

#include "tests/support/CapturedLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// Returns the permission bits with setuid, setgid and sticky, but without the file type, so the
// result compares directly with 0700. stat follows symbolic links. If it fails, the test is marked
// failed and the mode is 0.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Clears every variable the search reads and runs in a scratch working directory.
class ConfigDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldCwd_ = fs::current_path();
        fs::create_directories(dir_ / "cwd");
        fs::create_directories(dir_ / "exe");
        // Relative results such as .ovrin and assets/... land here, not in the folder the tests
        // were started from.
        fs::current_path(dir_ / "cwd");
    }
    // Leaves the scratch directory before dir_ is destroyed, since TearDown runs ahead of the
    // members' destructors.
    void TearDown() override { fs::current_path(oldCwd_); }

    std::string exeDir() const { return (dir_ / "exe").string(); }

    test::TempDir dir_{"ovrin-paths"};
    test::ScopedEnv config_{"OVRIN_CONFIG_DIR", std::nullopt};
    test::ScopedEnv xdg_{"XDG_CONFIG_HOME", std::nullopt};
    test::ScopedEnv home_{"HOME", std::nullopt};
    test::ScopedEnv localAppData_{"LOCALAPPDATA", std::nullopt};

private:
    fs::path oldCwd_;
};

// Each step sets a stronger source and keeps the weaker ones, so a changed result proves
// precedence: HOME, then XDG_CONFIG_HOME, then the portable marker, then OVRIN_CONFIG_DIR.
TEST_F(ConfigDirTest, SearchOrder) {
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    EXPECT_EQ(detail::configDirFor(exeDir()), (dir_ / "home").string() + "/.config/ovrin");
    ::setenv("XDG_CONFIG_HOME", (dir_ / "xdg").c_str(), 1);
    EXPECT_EQ(detail::configDirFor(exeDir()), (dir_ / "xdg").string() + "/ovrin");
    ::setenv("LOCALAPPDATA", (dir_ / "local").c_str(), 1);  // a Windows folder: no meaning here
    EXPECT_EQ(detail::configDirFor(exeDir()), (dir_ / "xdg").string() + "/ovrin");
    test::writeFile(dir_ / "exe" / "portable", "");
    EXPECT_EQ(detail::configDirFor(exeDir()), (dir_ / "exe" / "ovrin-data").string());
    const std::string explicitDir = (dir_ / "explicit" / "deeper").string();
    ::setenv("OVRIN_CONFIG_DIR", explicitDir.c_str(), 1);
    EXPECT_EQ(detail::configDirFor(exeDir()), explicitDir);

    // The test made none of these folders itself; the lookups created them, missing parents
    // included, with access for the owner only.
    for (const char* d : {"home/.config/ovrin", "xdg/ovrin", "exe/ovrin-data", "explicit/deeper"}) {
        EXPECT_TRUE(fs::is_directory(dir_ / d)) << d;
        EXPECT_EQ(modeOf(dir_ / d), 0700u) << d;
    }
}

TEST_F(ConfigDirTest, PortableMarkerMayBeAFolderAndEmptyOrRelativeVariablesAreIgnored) {
    fs::create_directories(dir_ / "exe" / "portable");
    EXPECT_EQ(detail::configDirFor(exeDir()), (dir_ / "exe" / "ovrin-data").string());
    // The marker has to go, or it would still outrank what the next step checks.
    fs::remove(dir_ / "exe" / "portable");

    ::setenv("OVRIN_CONFIG_DIR", "", 1);
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    // HOME is unset by the fixture, so with the other two ignored only the fallback in the working
    // directory remains, returned as a relative path.
    EXPECT_EQ(detail::configDirFor(exeDir()), ".ovrin");
    EXPECT_TRUE(fs::is_directory(dir_ / "cwd" / ".ovrin"));
}

// The mode 0700 is for folders the lookup creates; one that was already there at 0750 is left
// alone. A regular file blocks the lookup both as a parent of the folder and in the folder's own
// place.
TEST_F(ConfigDirTest, ExistingFolderKeepsItsModeAndBlockedFolderThrows) {
    fs::create_directories(dir_ / "shared");
    fs::permissions(dir_ / "shared", fs::perms(0750));
    ::setenv("OVRIN_CONFIG_DIR", (dir_ / "shared").c_str(), 1);
    EXPECT_EQ(detail::configDirFor(exeDir()), (dir_ / "shared").string());
    EXPECT_EQ(modeOf(dir_ / "shared"), 0750u);

    test::writeFile(dir_ / "blocker", "");
    ::setenv("OVRIN_CONFIG_DIR", (dir_ / "blocker" / "cfg").c_str(), 1);
    EXPECT_THROW(detail::configDirFor(exeDir()), fs::filesystem_error);
    ::setenv("OVRIN_CONFIG_DIR", (dir_ / "blocker").c_str(), 1);
    EXPECT_THROW(detail::configDirFor(exeDir()), fs::filesystem_error);
}

// These functions take no executable folder, so the test steers them with OVRIN_CONFIG_DIR, the
// strongest source.
TEST_F(ConfigDirTest, SubFoldersAreCreatedInsideTheConfigDir) {
    ::setenv("OVRIN_CONFIG_DIR", (dir_ / "cfg").c_str(), 1);
    EXPECT_EQ(pluginsDir(), (dir_ / "cfg").string() + "/plugins");
    EXPECT_EQ(pluginDataDir(), (dir_ / "cfg").string() + "/plugin-data");
    EXPECT_EQ(screensaversDir(), (dir_ / "cfg").string() + "/screensavers");
    for (const char* d : {"plugins", "plugin-data", "screensavers"}) EXPECT_TRUE(fs::is_directory(dir_ / "cfg" / d));

    // The earlier call succeeded, so the throw shows that the folder is looked at again on each
    // call.
    fs::remove_all(dir_ / "cfg" / "plugins");
    test::writeFile(dir_ / "cfg" / "plugins", "");
    EXPECT_THROW(pluginsDir(), fs::filesystem_error);
}

TEST(PathsTest, ExecutableDirIsTheRunningBinarysFolder) {
    const std::string dir = executableDir();
    ASSERT_FALSE(dir.empty());
    // glibc takes this name from the last part of argv[0], so the folder must hold a file with the
    // name the test was started under.
    EXPECT_TRUE(fs::exists(fs::path(dir) / program_invocation_short_name)) << dir;
}

class AssetPathTest : public ConfigDirTest {
protected:
    // <tmp>/prefix/bin is the executable's folder; <tmp>/prefix/share/ovrin/assets the installed assets.
    void SetUp() override {
        // The base must run first: it enters dir_/cwd, where files put under cwd/assets are found.
        ConfigDirTest::SetUp();
        fs::create_directories(dir_ / "prefix" / "bin");
    }
    std::string bin() const { return (dir_ / "prefix" / "bin").string(); }
    // Writes a one-byte asset at rel below where, itself relative to the temporary tree, creating
    // the folders in between.
    void put(const std::string& where, const std::string& rel) {
        fs::create_directories((dir_ / where / rel).parent_path());
        test::writeFile(dir_ / where / rel, "x");
    }
};

// Candidates are added from last choice to first, each beating those already there. The form of
// the result differs too: relative for the working directory, canonical for the installed copy,
// and the plain joined path beside the executable.
TEST_F(AssetPathTest, PrefersExeFolderThenInstalledThenWorkingDirectory) {
    put("cwd/assets", "icons/a.png");
    EXPECT_EQ(detail::resolveAssetPathFrom(bin(), "icons/a.png"), "assets/icons/a.png");

    put("prefix/share/ovrin/assets", "icons/a.png");
    const std::string installed = detail::resolveAssetPathFrom(bin(), "icons/a.png");
    EXPECT_EQ(installed, fs::canonical(dir_ / "prefix/share/ovrin/assets/icons/a.png").string());
    EXPECT_EQ(installed.find(".."), std::string::npos);

    put("prefix/bin/assets", "icons/a.png");
    EXPECT_EQ(detail::resolveAssetPathFrom(bin(), "icons/a.png"), bin() + "/assets/icons/a.png");

    fs::create_directories(dir_ / "prefix/bin/assets/themes/dark");  // folders count too
    EXPECT_EQ(detail::resolveAssetPathFrom(bin(), "themes/dark"), bin() + "/assets/themes/dark");
}

TEST_F(AssetPathTest, TrustedAssetsComeOnlyFromTheInstall) {
    // A CA bundle in the folder the program was started from decides nothing.
    put("cwd/assets", "cacert.pem");
    // The general search accepts the copy in the working directory; the installed-only search
    // below must not.
    EXPECT_EQ(detail::findAssetPathFrom(bin(), "cacert.pem"), "assets/cacert.pem");
    EXPECT_EQ(detail::findInstalledAssetPathFrom(bin(), "cacert.pem"), std::nullopt);
    // An empty executable folder finds nothing either, although assets/cacert.pem exists under the
    // working directory.
    EXPECT_EQ(detail::findInstalledAssetPathFrom("", "cacert.pem"), std::nullopt);

    fs::create_directories(dir_ / "prefix/bin/assets/cacert.pem");  // a folder of that name is not a bundle
    EXPECT_EQ(detail::findInstalledAssetPathFrom(bin(), "cacert.pem"), std::nullopt);

    // The folder named cacert.pem is still beside the executable, so the search has to pass over
    // it and go on to the installed file.
    put("prefix/share/ovrin/assets", "cacert.pem");
    EXPECT_EQ(detail::findInstalledAssetPathFrom(bin(), "cacert.pem"),
              fs::canonical(dir_ / "prefix/share/ovrin/assets/cacert.pem").string());
}

TEST_F(AssetPathTest, MissingAssetWarnsEachTimeAndReturnsTheExeCandidate) {
    test::CapturedLog log;
    // A miss still returns a path, so the return value alone does not tell a caller that the file
    // is absent; the warning does.
    EXPECT_EQ(detail::resolveAssetPathFrom(bin(), "sounds/none.wav"), bin() + "/assets/sounds/none.wav");
    EXPECT_EQ(detail::resolveAssetPathFrom(bin(), "sounds/none.wav"), bin() + "/assets/sounds/none.wav");
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Asset not found: sounds/none.wav (searched exe dir, FHS, CWD)");
}

class UiTestDirTest : public ::testing::Test {
protected:
    test::TempDir dir_{"ovrin-uitest-parent"};
};

TEST_F(UiTestDirTest, UsesThePrivateRuntimeFolder) {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir_.path().string());
    std::string error;
    const auto d = uiTestConfigDir(error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(*d, (dir_ / "ovrin-uitest").string());
    EXPECT_EQ(modeOf(*d), 0700u);
    EXPECT_EQ(uiTestConfigDir(error), d);  // the same folder again on the next run
}

// The temporary folder may be shared between users, so the effective user id is part of the name;
// the runtime folder's variant goes without it.
TEST_F(UiTestDirTest, FallsBackToAPerUserTemporaryFolder) {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    test::ScopedEnv tmp("TMPDIR", dir_.path().string());
    std::string error;
    const auto d = uiTestConfigDir(error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(*d, (dir_ / ("ovrin-uitest-" + std::to_string(::geteuid()))).string());
    EXPECT_EQ(modeOf(*d), 0700u);
}

TEST_F(UiTestDirTest, RefusesAPlantedFolder) {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    test::ScopedEnv tmp("TMPDIR", dir_.path().string());
    const fs::path planted = dir_ / ("ovrin-uitest-" + std::to_string(::geteuid()));
    std::string error;

    fs::create_directories(dir_ / "elsewhere");
    // The link leads to a real directory and is refused all the same, so the check has to look at
    // the link itself and not at its target.
    fs::create_symlink(dir_ / "elsewhere", planted);
    EXPECT_FALSE(uiTestConfigDir(error));
    EXPECT_NE(error.find("is not a directory; refusing to use it."), std::string::npos) << error;
    fs::remove(planted);

    fs::create_directories(planted);
    // Set explicitly because the umask would normally strip write access for others at creation.
    // The folder belongs to the current user, so its mode is the reason for the refusal.
    fs::permissions(planted, fs::perms(0777));
    EXPECT_FALSE(uiTestConfigDir(error));
    EXPECT_NE(error.find("is writable by other users"), std::string::npos) << error;
}

} // namespace
} // namespace ovrin
