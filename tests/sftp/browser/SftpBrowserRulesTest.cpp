/*
 * Checks the rules behind the browser that need no server: the order of entries, the parent of a
 * path and the joining of two path parts. The sorting test runs one mixed list through
 * sftpEntryBefore for several columns and directions and compares the resulting names as one
 * string.
 */
#include "sftp/browser/SftpBrowserModel.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ovrin {
namespace {

// The default mode is a regular file's type bits, 0100000, plus permissions 0644. The directory
// helper uses 040000 in the same way.
SftpFileEntry file(const std::string& name, uint64_t size = 0, uint64_t mtime = 0, uint32_t mode = 0100644) {
    return SftpFileEntry{name, size, mode, mtime, false, false, {}};
}

SftpFileEntry dir(const std::string& name, uint64_t size = 0, uint64_t mtime = 0) {
    return SftpFileEntry{name, size, 040755, mtime, true, false, {}};
}

std::string order(std::vector<SftpFileEntry> entries, SftpSortColumn column, int descending) {
    // A stable sort keeps equal entries in input order, which makes ties visible. "B" and "10" are
    // both 20 bytes and stay "B 10" in both directions, so descending swaps the comparison instead
    // of reversing the list, and the name does not break ties.
    std::stable_sort(entries.begin(), entries.end(), [&](const SftpFileEntry& a, const SftpFileEntry& b) {
        return sftpEntryBefore(a, b, column, descending);
    });
    std::string out;
    for (const auto& e : entries) out += (out.empty() ? "" : " ") + e.name;
    return out;
}

TEST(SftpBrowserRulesTest, DirectoriesLeadInBothOrdersAndEachColumnComparesItsOwnWay) {
    // The modification time of "old" is -10 stored in an unsigned field, where it wraps to a huge
    // number. Compared unsigned, it would sort as the newest.
    const std::vector<SftpFileEntry> entries = {
        file("a", 300, 5, 0100600), file("B", 20, 1, 0100755), file("9", 1000, 3, 0100644), file("10", 20, 4),
        dir("src", 4096, 2),        dir("bin", 0, 9),           file("old", 7, static_cast<uint64_t>(-10)),
    };
    struct Case {
        SftpSortColumn column;
        int descending;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Names byte by byte: upper case before lower case, "10" before "9".
        {SftpSortColumn::Name, 0, "bin src 10 9 B a old"},
        {SftpSortColumn::Name, 1, "src bin old a B 9 10"},
        {SftpSortColumn::Size, 0, "bin src old B 10 a 9"},
        {SftpSortColumn::Size, 1, "src bin 9 a B 10 old"},
        // Times are signed: one before the epoch sorts first.
        {SftpSortColumn::Modified, 0, "src bin old B 9 10 a"},
        {SftpSortColumn::Modified, 1, "bin src a 10 9 B old"},
        {SftpSortColumn::Permissions, 0, "src bin a 9 10 old B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(order(entries, c.column, c.descending), c.expected)
            << static_cast<int>(c.column) << "/" << c.descending;
}

TEST(SftpBrowserRulesTest, TheParentIsOneStepUpAndTheRootHasNone) {
    // An empty result means there is no parent. One trailing slash is dropped before the last part
    // is cut off, so "/a//" becomes "/a/" and then "/a". A bare relative name such as "docs" has
    // "/" as its parent.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},           {"/", ""},          {"/home", "/"},   {"/home/user", "/home"},
        {"/home/user/", "/home"}, {"docs", "/"}, {"docs/", "/"}, {"a/b", "a"},
        {"//", "/"},        {"/a//", "/a"},
    };
    for (const auto& [path, parent] : cases) EXPECT_EQ(sftpParentPath(path), parent) << path;
}

TEST(SftpBrowserRulesTest, JoiningPutsOneSlashBetween) {
    EXPECT_EQ(joinSftpPath("/home", "x"), "/home/x");
    EXPECT_EQ(joinSftpPath("/", "x"), "/x");
    // An empty folder adds no slash, so a relative name does not turn into one below the root.
    EXPECT_EQ(joinSftpPath("", "x"), "x");
    EXPECT_EQ(joinSftpPath("a/", "x"), "a/x");
}

} // namespace
} // namespace ovrin
