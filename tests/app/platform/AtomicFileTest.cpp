/*
 * Checks a file write that either replaces the whole content or leaves the old file as it was.
 * Each test works in its own temporary folder, calls AtomicFile::write, then reads the file back
 * and, where leftovers matter, lists the folder. Failures are provoked by a size limit, a folder
 * in the way and a missing parent folder.
 */
#include "app/platform/AtomicFile.h"

#include "tests/app/FileSizeLimit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace ovrin::platform {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

std::vector<std::string> folderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// The mask drops the file type and keeps the permission bits. A file that cannot be examined gives
// 0, as the struct starts zeroed.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(AtomicFileTest, ReplacesContentKeepsPermissionsAndLeavesNoTemporaryFile) {
    TempDir dir;
    const auto file = dir / "settings.json";
    // Longer than the new text, so that writing over it without cutting it off would leave a
    // visible tail.
    writeFile(file, "old content that is longer than the new one");
    ::chmod(file.c_str(), 0600);

    std::string error;
    ASSERT_TRUE(AtomicFile::write(file.string(), "new", &error)) << error;
    EXPECT_EQ(readFile(file), "new");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"settings.json"});

    const auto fresh = dir / "fresh.json";
    // Empty content still has to create the file.
    ASSERT_TRUE(AtomicFile::write(fresh.string(), "", &error)) << error;
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_EQ(readFile(fresh), "");
}

TEST(AtomicFileTest, FullDiskLeavesTheOldFileIntact) {
    TempDir dir;
    const auto file = dir / "settings.json";
    const std::string old(100, 'o');
    writeFile(file, old);

    std::string error;
    // Starts as true, so the check below passes only if write itself reported failure.
    bool ok = true;
    {
        // 4096 bytes cannot fit under a limit of 64, so the write breaks off partway. The old 100
        // bytes were written before the limit applied.
        test::FileSizeLimit limit(64);
        ok = AtomicFile::write(file.string(), std::string(4096, 'n'), &error);
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(readFile(file), old);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicFileTest, FailedRenameAndMissingFolderReportFailure) {
    TempDir dir;
    // A folder standing where the file should go makes the final rename fail after the data was written.
    const auto blocked = dir / "blocked.json";
    fs::create_directory(blocked);
    writeFile(blocked / "inside", "keep");
    std::string error;
    EXPECT_FALSE(AtomicFile::write(blocked.string(), "x", &error));
    EXPECT_NE(error.find("cannot replace file"), std::string::npos) << error;
    EXPECT_EQ(readFile(blocked / "inside"), "keep");
    // The data written before the failed rename must not stay behind under a temporary name.
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"blocked.json"});

    // Cleared so that the next check cannot be met by the message of the first failure.
    error.clear();
    EXPECT_FALSE(AtomicFile::write((dir / "missing" / "file.json").string(), "x", &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(AtomicFileTest, SymbolicLinkStaysAndItsTargetIsReplaced) {
    TempDir dir;
    fs::create_directory(dir / "dotfiles");
    writeFile(dir / "dotfiles" / "keybindings.json", "{}");
    // The target is relative and is resolved from the link's own folder. A rename onto the link's
    // path would replace the link and leave the real file unchanged.
    fs::create_symlink("dotfiles/keybindings.json", dir / "keybindings.json");

    // The error argument may be left out.
    ASSERT_TRUE(AtomicFile::write((dir / "keybindings.json").string(), "{\"a\": 1}"));
    EXPECT_TRUE(fs::is_symlink(dir / "keybindings.json"));
    EXPECT_EQ(readFile(dir / "dotfiles" / "keybindings.json"), "{\"a\": 1}");
    EXPECT_EQ(folderEntries(dir / "dotfiles"), std::vector<std::string>{"keybindings.json"});
}

} // namespace
} // namespace ovrin::platform
