#include "ssh/LineSplitter.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

using Lines = std::vector<std::string>;

TEST(LineSplitterTest, SplitsOnLineFeedsDroppingOneCarriageReturn) {
    LineSplitter s;
    EXPECT_EQ(s.feed("a\r\nb", 4), (Lines{"a"}));
    EXPECT_EQ(s.feed("\n\nc\r\r\n", 6), (Lines{"b", "", "c\r"}));
    EXPECT_EQ(s.feed("tail\r", 5), Lines{});
    EXPECT_EQ(s.flush(), (Lines{"tail"}));
    EXPECT_EQ(s.flush(), Lines{});
}

TEST(LineSplitterTest, CutsOverlongLinesAndMarksThem) {
    LineSplitter s;
    const std::string line(3000000, 'x');
    auto lines = s.feed(line.data(), line.size());
    auto rest = s.flush();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(1048577, 'x') + "<truncated>");
    EXPECT_EQ(lines[1], std::string(1048577, 'x') + "<truncated>");
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].size(), 902846u);
}

} // namespace
} // namespace ovrin
