/*
 * Checks how names sent by a server become local paths. joinInside() is run over a table of
 * folders and relative paths and must give the joined path or nothing, while isSafeRemoteName()
 * judges a single name. Names are refused by their form: "a/../b" is turned down although it would
 * end inside the folder.
 */
#include "sftp/transfer/SafeLocalPath.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ovrin {
namespace {

struct JoinCase {
    const char* name;
    std::string localDir;
    std::string relative;
    std::optional<std::string> expected;
};

class JoinInsideTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinInsideTest, KeepsServerNamesBelowTheChosenFolder) {
    const auto& c = GetParam();
    EXPECT_EQ(joinInside(c.localDir, c.relative), c.expected) << c.name;
}

// A folder's own trailing slash is kept, hence "/dl//a/x". The NUL case passes its length, since
// the string would otherwise end at "a".
INSTANTIATE_TEST_SUITE_P(
    SafeLocalPath, JoinInsideTest,
    ::testing::Values(JoinCase{"plain name", "/dl", "b", "/dl/b"},
                      JoinCase{"nested", "/dl", "a/x", "/dl/a/x"},
                      JoinCase{"folder ends in a slash", "/dl/", "a/x", "/dl//a/x"},
                      JoinCase{"dots inside a name", "/dl", "..hidden..", "/dl/..hidden.."},
                      JoinCase{"parent", "/dl", "..", std::nullopt},
                      JoinCase{"climbs out", "/dl", "../evil", std::nullopt},
                      JoinCase{"climbs out from below", "/dl", "a/../../x", std::nullopt},
                      JoinCase{"stays but through ..", "/dl", "a/../b", std::nullopt},
                      JoinCase{"current folder", "/dl", ".", std::nullopt},
                      JoinCase{"empty", "/dl", "", std::nullopt},
                      JoinCase{"leading slash", "/dl", "/etc/passwd", std::nullopt},
                      JoinCase{"double slash", "/dl", "a//b", std::nullopt},
                      JoinCase{"trailing slash", "/dl", "a/", std::nullopt},
                      JoinCase{"NUL", "/dl", std::string("a\0b", 3), std::nullopt},
                      JoinCase{"no folder", "", "a", std::nullopt}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest takes letters, digits and underscores in a name, so "climbs out" becomes
        // "climbs_out"; two labels must not end up the same. The cast keeps a negative char away
        // from isalnum().
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(SafeRemoteNameTest, RefusesTheNamesThatAreNotOneEntry) {
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "/", std::string("a\0", 2)})
        EXPECT_FALSE(isSafeRemoteName(bad)) << bad;
    // Three dots are an ordinary name; just "." and ".." have a special meaning.
    for (const std::string& good : std::vector<std::string>{"a", "...", ".bashrc", "a b", "ü"})
        EXPECT_TRUE(isSafeRemoteName(good)) << good;
}

} // namespace
} // namespace ovrin
