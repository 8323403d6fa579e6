/*
 * Tests the text file in the user's folder that lists removed shipped plug-ins, one folder name a
 * line. The parameterised suite puts different things at the file's path and checks which names
 * are read back. The other tests go through remembering and forgetting, which return success and
 * put the reason of a failure in a string. Temporary directories stand in for the user's folder
 * and for the shipped packages.
 */
#include "plugins/runtime/RemovedBundled.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

struct ListFileCase {
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::function<void(const fs::path& list)> make;
    Names expected;
    // GoogleTest finds this by argument lookup and prints the name instead of the struct's raw
    // bytes.
    friend void PrintTo(const ListFileCase& c, std::ostream* out) { *out << c.name; }
};

class RemovedBundledFileTest : public ::testing::TestWithParam<ListFileCase> {};

// Whatever sits at the list's path, reading it gives the plain folder names it holds and nothing else.
TEST_P(RemovedBundledFileTest, ReadsOnlyPlainFolderNames) {
    TempDir user;
    GetParam().make(user / kRemovedBundledFile);
    Names names;
    ASSERT_NO_THROW(names = readRemovedBundled(user.path().string()));
    EXPECT_EQ(names, GetParam().expected);
}

// BinaryBytes passes its length, 4 + 3 + 3 = 10, because the literal would otherwise end at the
// NUL after "a". The line with the NUL is dropped, while bytes that are not UTF-8 still make a
// name. TooLarge is 4 + 102400 bytes: its valid first line is not returned either.
INSTANTIATE_TEST_SUITE_P(
    RemovedBundled, RemovedBundledFileTest,
    ::testing::Values(
        ListFileCase{"NoFile", [](const fs::path&) {}, {}},
        ListFileCase{"OneNameALineWithCrLfAndBlankLines",
                     [](const fs::path& p) { writeFile(p, "cpu\r\n\nmemory\nmemory\nlast"); },
                     {"cpu", "memory", "last"}},
        ListFileCase{"PathsAndDotsAreNoFolderNames",
                     [](const fs::path& p) { writeFile(p, "../cpu\n.\n..\na/b\n/abs\n\ncpu\n"); },
                     {"cpu"}},
        ListFileCase{"BinaryBytes",
                     [](const fs::path& p) { writeFile(p, std::string("a\0b\n\xff\xfe\nok\n", 10)); },
                     {"\xff\xfe", "ok"}},
        ListFileCase{"TooLarge", [](const fs::path& p) { writeFile(p, "cpu\n" + std::string(100 * 1024, 'x')); },
                     {}},
        ListFileCase{"AFolder", [](const fs::path& p) { fs::create_directories(p / "cpu"); }, {}},
        ListFileCase{"ADanglingLink", [](const fs::path& p) { fs::create_symlink("nowhere", p); }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemovedBundled, RemembersOnlyShippedFolderNames) {
    TempDir user;
    TempDir shipped;
    fs::create_directories(shipped / "cpu");
    fs::create_directories(shipped / "memory");
    writeFile(shipped / "notes", "a file, not a shipped package");
    const std::string folder = user.path().string();
    std::string error;
    // None of these names a shipped folder: "mine" is absent, "notes" is a file, and "cpu/../cpu"
    // leads to one but is a path. Each call succeeds without creating the list.
    for (const char* name : {"mine", "notes", "..", "", "cpu/../cpu"})
        EXPECT_TRUE(rememberRemovedBundled(folder, shipped.path().string(), name, error)) << name;
    EXPECT_TRUE(rememberRemovedBundled(folder, "", "cpu", error)) << "nothing shipped";
    EXPECT_FALSE(fs::exists(user / kRemovedBundledFile));

    ASSERT_TRUE(rememberRemovedBundled(folder, shipped.path().string(), "cpu", error)) << error;
    ASSERT_TRUE(rememberRemovedBundled(folder, shipped.path().string(), "memory", error)) << error;
    // The repeated name succeeds but adds no second line.
    ASSERT_TRUE(rememberRemovedBundled(folder, shipped.path().string(), "cpu", error)) << error;
    EXPECT_EQ(readFile(user / kRemovedBundledFile), "cpu\nmemory\n");
    EXPECT_TRUE(error.empty()) << error;
}

TEST(RemovedBundled, ForgettingRewritesTheListAndDropsTheFileWhenEmpty) {
    TempDir user;
    const std::string folder = user.path().string();
    std::string error;
    EXPECT_TRUE(forgetRemovedBundled(folder, "cpu", error));
    EXPECT_FALSE(fs::exists(user / kRemovedBundledFile)) << "nothing listed, nothing written";

    // The rewrite also drops "../junk", which is no folder name. That is why forgetting "memory"
    // next leaves nothing and removes the file.
    writeFile(user / kRemovedBundledFile, "cpu\nmemory\n../junk\n");
    ASSERT_TRUE(forgetRemovedBundled(folder, "cpu", error)) << error;
    EXPECT_EQ(readFile(user / kRemovedBundledFile), "memory\n");
    ASSERT_TRUE(forgetRemovedBundled(folder, "memory", error)) << error;
    EXPECT_FALSE(fs::exists(user / kRemovedBundledFile));
}

TEST(RemovedBundled, AListThatCannotBeWrittenIsASentence) {
    TempDir user;
    TempDir shipped;
    fs::create_directories(shipped / "cpu");
    // A folder with content where the file goes: the atomic rename over it fails.
    fs::create_directories(user / kRemovedBundledFile / "inside");
    CapturedLog log;
    std::string error;
    EXPECT_FALSE(rememberRemovedBundled(user.path().string(), shipped.path().string(), "cpu", error));
    // rfind from position 0 tests the prefix, leaving the reason after the colon open.
    EXPECT_EQ(error.rfind("Could not write " + (user / kRemovedBundledFile).string() + ": ", 0), 0u) << error;
    EXPECT_TRUE(fs::is_directory(user / kRemovedBundledFile / "inside"));
    EXPECT_EQ(log.count(spdlog::level::warn, "it is not a regular file"), 1) << log.text();
}

} // namespace
} // namespace ovrin::test
