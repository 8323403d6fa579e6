/*
 * Checks how object keys become names on the local disk. One table feeds single names to
 * sanitizeLocalName; a second feeds batches of keys to a LocalNameMap, which treats each component
 * of a key by itself and numbers a name that an earlier key has taken. The map keeps state from
 * call to call, so the order of the keys decides which of them gets the plain name, and each batch
 * starts with a fresh map. The last test mixes mapDirectory and mapFile on one map to show that
 * they share the names of folders.
 */
#include "s3/transfer/S3LocalNames.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace ovrin::s3 {
namespace {

struct NameCase {
    const char* name;
    std::string remote;
    std::string local;
};

class SanitizeLocalNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SanitizeLocalNameTest, GivesANameEveryDiskAccepts) {
    const auto& c = GetParam();
    EXPECT_EQ(sanitizeLocalName(c.remote), c.local) << c.name;
}

// Each refused byte becomes one underscore, so a:b?.txt turns into a_b_.txt. The whole names . and
// .. and the empty name become a single _, while ... gives ___ by the rule for trailing dots. A
// reserved device name is judged by the part before the first dot, whatever its case.
INSTANTIATE_TEST_SUITE_P(
    S3LocalNames, SanitizeLocalNameTest,
    ::testing::Values(NameCase{"plain", "report.pdf", "report.pdf"},
                      NameCase{"colon and question mark", "a:b?.txt", "a_b_.txt"},
                      NameCase{"every refused character", "a\"b*c<d>e|f\\g", "a_b_c_d_e_f_g"},
                      NameCase{"a slash cannot survive", "a/b", "a_b"},
                      NameCase{"control bytes", std::string("t\tx\ny\x01", 6), "t_x_y_"},
                      NameCase{"trailing dot and space", "name. ", "name__"},
                      NameCase{"only dots", "...", "___"},
                      NameCase{"inner dots and spaces stay", "a. b.txt", "a. b.txt"},
                      NameCase{"empty", "", "_"},
                      NameCase{"dot", ".", "_"},
                      NameCase{"dot dot", "..", "_"},
                      NameCase{"reserved device", "nul", "_nul"},
                      NameCase{"reserved with an extension", "LPT1.log", "_LPT1.log"},
                      NameCase{"reserved in capitals", "CON.txt", "_CON.txt"},
                      NameCase{"reserved before the first dot only", "aux.tar.gz", "_aux.tar.gz"},
                      NameCase{"not reserved: longer", "console.txt", "console.txt"},
                      NameCase{"not reserved: com10", "com10", "com10"},
                      NameCase{"not reserved: com0", "com0.txt", "com0.txt"},
                      NameCase{"UTF-8 stays", "Grüße – 写真.jpg", "Grüße – 写真.jpg"},
                      NameCase{"hidden file", ".env", ".env"}),
    [](const auto& info) {
        // googletest wants unique test names made of letters, digits and underscores, so "not
        // reserved: com10" runs as not_reserved__com10.
        std::string n = info.param.name;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// Keys relative to the walked folder, in listing order, and the local path each must get.
struct BatchCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
};

class LocalNameMapTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(LocalNameMapTest, NamesEveryObjectOfABatchApart) {
    const auto& c = GetParam();
    // One map must serve the whole batch; a new one per key would forget the names given out and
    // miss the clashes.
    LocalNameMap names;
    for (const auto& [key, local] : c.files) EXPECT_EQ(names.mapFile(key), local) << c.name << ": " << key;
}

INSTANTIATE_TEST_SUITE_P(
    S3LocalNames, LocalNameMapTest,
    ::testing::Values(
        BatchCase{"case only", {{"Photo.JPG", "Photo.JPG"}, {"photo.jpg", "photo (2).jpg"}, {"PHOTO.jpg", "PHOTO (3).jpg"}}},
        BatchCase{"twice the same", {{"report.pdf", "report.pdf"}, {"report.pdf", "report (2).pdf"}}},
        BatchCase{"alike once made safe", {{"a:b.txt", "a_b.txt"}, {"a?b.txt", "a_b (2).txt"}}},
        BatchCase{"hidden file", {{".env", ".env"}, {".ENV", ".ENV (2)"}}},
        BatchCase{"two extensions", {{"archive.tar.gz", "archive.tar.gz"}, {"Archive.tar.gz", "Archive.tar (2).gz"}}},
        BatchCase{"parent folder", {{"../evil", "_/evil"}, {"../../evil", "_/_/evil"}}},
        BatchCase{"empty components", {{"a//b", "a/_/b"}, {"/x", "_/x"}, {"_/y", "_ (2)/y"}}},
        BatchCase{"folders differing in case", {{"Docs/a.txt", "Docs/a.txt"}, {"docs/b.txt", "docs (2)/b.txt"},
                                                {"Docs/c.txt", "Docs/c.txt"}}},
        BatchCase{"file then folder of one name", {{"x", "x"}, {"x/y", "x (2)/y"}}},
        BatchCase{"unsafe names inside folders", {{"a:b/c?d", "a_b/c_d"}, {"nul/con", "_nul/_con"}}},
        BatchCase{"taken numbered name", {{"a (2).txt", "a (2).txt"}, {"a.txt", "a.txt"}, {"A.txt", "A (3).txt"}}}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(LocalNameMapFolders, NamesAFolderOnceForItsMarkerAndEveryKeyInside) {
    LocalNameMap names;
    EXPECT_EQ(names.mapDirectory("photos/"), "photos");
    EXPECT_EQ(names.mapDirectory("Photos/"), "Photos (2)");
    EXPECT_EQ(names.mapDirectory("photos/2024/"), "photos/2024");
    EXPECT_EQ(names.mapFile("photos/2024/a.jpg"), "photos/2024/a.jpg");
    // Clashes count only within one parent folder: 2024 stays plain here because it lies below
    // Photos (2).
    EXPECT_EQ(names.mapFile("Photos/2024/a.jpg"), "Photos (2)/2024/a.jpg");
    // A folder known only through the keys inside it gets the same name its marker would.
    EXPECT_EQ(names.mapFile("videos/clip.mp4"), "videos/clip.mp4");
    EXPECT_EQ(names.mapDirectory("videos"), "videos");
    // An empty key has no component to name, so it does not turn into the _ that an empty
    // component inside a key gets.
    EXPECT_EQ(names.mapDirectory(""), "");
}

} // namespace
} // namespace ovrin::s3
