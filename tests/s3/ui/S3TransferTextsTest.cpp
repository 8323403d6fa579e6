// The transfer prompts' sentences and the naming rules of picked files and folders.
#include "s3/ui/S3TransferTexts.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

// The existing count comes first and the total second, the order in which countPhrase takes them.
struct CountCase {
    size_t existing;
    size_t total;
    const char* expected;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.existing << " of " << c.total; }
class CountPhraseTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountPhraseTest, SaysHowManyAreInTheWay) {
    const CountCase& c = GetParam();
    // The noun follows the total and the verb follows the existing count, hence "1 of 3 files
    // already exists" but "3 of 10 files already exist".
    EXPECT_EQ(countPhrase(c.existing, c.total, "file", "files"), c.expected);
}

// With a total of 1 the numbers vanish and the phrase becomes "The file". Larger numbers are
// grouped by thousands on both sides.
INSTANTIATE_TEST_SUITE_P(Transfers, CountPhraseTest, ::testing::Values(
    CountCase{1, 1, "The file already exists"},
    CountCase{1, 3, "1 of 3 files already exists"},
    CountCase{3, 10, "3 of 10 files already exist"},
    CountCase{1, 2500, "1 of 2,500 files already exists"},
    CountCase{1200, 2500, "1,200 of 2,500 files already exist"}));

TEST(TransferTexts, PromptsNameWhereTheConflictsAre) {
    // The upload text uses the location as given, slash included. The folder text adds the slash
    // itself, and the download text cuts the path down to its last component.
    EXPECT_EQ(uploadConflictMessage(1, 3, "bkt/d/"), "1 of 3 files already exists in bkt/d/.");
    EXPECT_EQ(uploadConflictMessage(1, 1, "bkt/"), "The file already exists in bkt/.");
    EXPECT_EQ(folderUploadConflictMessage(2, 7, "photos/2024"), "2 of 7 files already exist under photos/2024/.");
    EXPECT_EQ(downloadConflictMessage(1, 2, "/home/me/Downloads/"),
              "1 of 2 items already exists in \"Downloads\". Replacing overwrites files with the same name; "
              "anything else in a folder is kept.");
    EXPECT_EQ(emptyFolderUploadMessage("empty"), "There are no files in empty to upload.");
}

struct NameCase {
    const char* path;
    const char* expected;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }
class FolderNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FolderNameTest, TakesTheLastComponent) {
    EXPECT_EQ(folderDisplayName(GetParam().path), GetParam().expected) << GetParam().path;
}

// Both slash styles separate components, and a trailing one is skipped, so "/home/me/photos/"
// still gives "photos". The root has no component to take and is returned unchanged, and an empty
// path stays empty.
INSTANTIATE_TEST_SUITE_P(Transfers, FolderNameTest, ::testing::Values(
    NameCase{"/home/me/photos", "photos"},
    NameCase{"/home/me/photos/", "photos"},
    NameCase{"C:\\Users\\me\\photos\\", "photos"},
    NameCase{"photos", "photos"},
    NameCase{"/", "/"},
    NameCase{"", ""}));

TEST(TransferTexts, APickedFileGoesUnderTheLocationByItsOwnName) {
    // The location is a prefix that already ends in a slash, and the file's last component is
    // appended to it. Backslashes count as separators, spaces are kept, and a bare name is used
    // whole.
    EXPECT_EQ(uploadKeyFor("bkt/d/", "/tmp/x/a.txt"), "bkt/d/a.txt");
    EXPECT_EQ(uploadKeyFor("bkt/", "C:\\dir\\b c.txt"), "bkt/b c.txt");
    EXPECT_EQ(uploadKeyFor("bkt/", "plain"), "bkt/plain");
}

} // namespace
} // namespace ovrin
