#include "app/platform/StringTrim.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

TEST(StringTrimTest, StripsOnlyBlanksAtBothEnds) {
    EXPECT_EQ(trimWhitespace(" \t Comment: a b \r\n"), "Comment: a b");
    EXPECT_EQ(trimWhitespace("x"), "x");
    EXPECT_EQ(trimWhitespace(" \t\r\n "), "");
    EXPECT_EQ(trimWhitespace(""), "");
    // Other control characters and non-ASCII bytes are content, not blanks.
    EXPECT_EQ(trimWhitespace("\v\xc3\xa9 \f"), "\v\xc3\xa9 \f");
    EXPECT_EQ(trimWhitespace(std::string_view("a\0 ", 3)), std::string("a\0", 2));
}

TEST(StringTrimTest, SpacesAndTabsLeaveLineBreaksAndMultiByteCharacters) {
    EXPECT_EQ(trimSpacesAndTabs(" \tDisk Usage\t "), "Disk Usage");
    EXPECT_EQ(trimSpacesAndTabs(" \t \t"), "");
    EXPECT_EQ(trimSpacesAndTabs("\nname\r"), "\nname\r");
    // U+00A0 is two bytes, neither a blank.
    EXPECT_EQ(trimSpacesAndTabs("\xc2\xa0x "), "\xc2\xa0x");
}

} // namespace
} // namespace ovrin
