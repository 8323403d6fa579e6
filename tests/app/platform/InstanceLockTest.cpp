#include "app/platform/InstanceLock.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using State = InstanceLock::State;

// The first program holds the folder; a second finds it busy and learns the holder's process id; once the first
// has gone, the folder is free again.
TEST(InstanceLock, OneProgramPerConfigurationFolder) {
    test::TempDir dir;
    const std::string config = (dir.path() / "config").string();
    std::optional<InstanceLock> first = lockConfigFolder(config);
    ASSERT_EQ(first->state, State::Held) << first->detail;
    struct stat st {};
    ASSERT_EQ(::stat((config + "/ovrin.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const InstanceLock second = lockConfigFolder(config);
    EXPECT_EQ(second.state, State::Busy);
    EXPECT_EQ(second.detail, std::to_string(::getpid()));
    EXPECT_EQ(instanceBusyMessage(config, second),
              "Ovrin is already running with the configuration folder " + config + " (process " +
                  std::to_string(::getpid()) + "). Use the open window, or quit it first.");

    // Another folder is another program's.
    EXPECT_EQ(lockConfigFolder((dir.path() / "other").string()).state, State::Held);

    first.reset();
    EXPECT_EQ(lockConfigFolder(config).state, State::Held);
}

// A lock file that cannot be made, or is a link planted in the folder, leaves the program running without the
// lock, and the link's target untouched.
TEST(InstanceLock, AFolderWithoutALockFileRunsWithoutIt) {
    test::TempDir dir;
    const fs::path config = dir.path() / "config";
    fs::create_directories(config);
    test::writeFile(dir.path() / "target", "keep");
    fs::create_symlink(dir.path() / "target", config / "ovrin.lock");
    const InstanceLock linked = lockConfigFolder(config.string());
    EXPECT_EQ(linked.state, State::Unavailable);
    EXPECT_NE(linked.detail.find("ovrin.lock"), std::string::npos);
    EXPECT_EQ(test::readFile(dir.path() / "target"), "keep");
}

} // namespace
} // namespace ovrin
