// One host's output read as a table: the settings a snippet can declare, over the outputs tools really print.
#include "terminal/snippets/ComparisonParse.h"

#include "connections/Snippet.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// Table mode 1 splits lines at runs of whitespace. Empty columns leave the names to the header
// line, or to numbering when there is no header.
Snippet whitespace(bool header, Names columns = {}, int skip = 0) {
    Snippet s;
    s.tableMode = 1;
    s.hasHeader = header;
    s.columns = std::move(columns);
    s.skipLines = skip;
    return s;
}

// Table mode 2 splits at one delimiter character, so two delimiters in a row would enclose an
// empty field.
Snippet delimited(char delimiter, bool header) {
    Snippet s;
    s.tableMode = 2;
    s.delimiter = delimiter;
    s.hasHeader = header;
    return s;
}

// The name also becomes part of the generated test's name, so it must be unique and hold only
// letters, digits and underscores.
struct ParseCase {
    const char* name;
    Snippet settings;
    std::string output;
    Names columns;
    Rows rows;
};

// GoogleTest finds this through the namespace of ParseCase and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseComparisonOutputTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseComparisonOutputTest, GivesTheHeaderAndRowsTheSettingsCallFor) {
    const auto& c = GetParam();
    const ComparisonTable table = parseComparisonOutput(c.output, c.settings);
    EXPECT_EQ(table.columns, c.columns);
    EXPECT_EQ(table.rows, c.rows);
}

// Splits into seven words, although df means six columns: "Mounted on" is one heading.
const char* const kDfHeader = "Filesystem      Size  Used Avail Use% Mounted on\n";

// The known columns limit the splitting: with three names, "1,2,3,4" is cut twice and the last
// cell keeps "3,4". Without names the widest line sets the count, so "a b" is padded to three
// cells beside "c  d e". For df, lines of six fields under seven header words join the last two
// words into "Mounted on"; one line of seven fields, "/mnt/my disk", keeps the words apart and
// pads the shorter row. A skip of -1 skips nothing.
INSTANTIATE_TEST_SUITE_P(
    Comparison, ParseComparisonOutputTest,
    ::testing::Values(
        ParseCase{"DelimitedTrailingDelimiterAddsAnEmptyField", delimited(',', false), "a, b ,c,\n",
                  {"Column 1", "Column 2", "Column 3", "Column 4"}, {{"a", "b", "c", ""}}},
        ParseCase{"DelimitedLastColumnTakesTheRestOfTheLine", delimited(',', true), "name,x,y\n1,2,3,4\n",
                  {"name", "x", "y"}, {{"1", "2", "3,4"}}},
        ParseCase{"DelimitedShortLinePadsWithEmptyCells", delimited(';', true), "a;b;c\n 1 \n",
                  {"a", "b", "c"}, {{"1", "", ""}}},
        ParseCase{"TwoWordLastHeaderMatchesSixFieldLines", whitespace(true),
                  std::string(kDfHeader) + "/dev/sda1        20G   5G   14G  27% /\ntmpfs 1.0G 0 1.0G 0% /run\n",
                  {"Filesystem", "Size", "Used", "Avail", "Use%", "Mounted on"},
                  {{"/dev/sda1", "20G", "5G", "14G", "27%", "/"}, {"tmpfs", "1.0G", "0", "1.0G", "0%", "/run"}}},
        ParseCase{"SevenFieldLineKeepsEveryHeaderWord", whitespace(true),
                  std::string(kDfHeader) + "/dev/sda1 20G 5G 14G 27% /\n/dev/sdb1 1G 1G 0 100% /mnt/my disk\n",
                  {"Filesystem", "Size", "Used", "Avail", "Use%", "Mounted", "on"},
                  {{"/dev/sda1", "20G", "5G", "14G", "27%", "/", ""},
                   {"/dev/sdb1", "1G", "1G", "0", "100%", "/mnt/my", "disk"}}},
        ParseCase{"ExtraFieldsLandInTheLastHeaderColumn", whitespace(true), "A B\n1 2\t 3\n", {"A", "B"},
                  {{"1", "2\t 3"}}},
        ParseCase{"WhitespaceWithoutHeaderNamesColumnsByNumber", whitespace(false), "a b\n\tc  d e\n",
                  {"Column 1", "Column 2", "Column 3"}, {{"a", "b", ""}, {"c", "d", "e"}}},
        ParseCase{"GivenColumnsBoundTheFields", whitespace(false, {"Host", "Load"}), "web1 0.5 0.7\n",
                  {"Host", "Load"}, {{"web1", "0.5 0.7"}}},
        ParseCase{"CarriageReturnsAndNoFinalLineFeed", whitespace(true, {}, -1), "A B\r\n1 2\r\n3 4",
                  {"A", "B"}, {{"1", "2"}, {"3", "4"}}},
        ParseCase{"SkippingMoreLinesThanThereAreLeavesNothing", whitespace(true, {}, 2), "A B\n", {}, {}},
        ParseCase{"HeaderIsTheFirstNonBlankLineAfterTheSkipped", whitespace(true, {}, 2),
                  "banner\nmore banner\n \t\nA B\n\n1 2\n", {"A", "B"}, {{"1", "2"}}},
        ParseCase{"BlankOutputIsNoTable", whitespace(true), " \n\t\v\n\r\n", {}, {}},
        ParseCase{"PlainTextModeIsNoTable", Snippet{}, "A B\n1 2\n", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComparisonLinesTest, CarriageReturnsGoAndEveryLineFeedEndsALine) {
    EXPECT_EQ(splitOutputLines("a\n\nb\r\n"), (Names{"a", "", "b"}));
    // A carriage return is removed wherever it stands and does not end a line; the last line
    // counts even without a line feed.
    EXPECT_EQ(splitOutputLines("a\rb\nc"), (Names{"ab", "c"}));
    // One line feed ends one empty line, while empty output has no lines at all.
    EXPECT_EQ(splitOutputLines("\n"), (Names{""}));
    EXPECT_TRUE(splitOutputLines("").empty());
}

TEST(ComparisonLinesTest, FieldsAreTrimmedOfTheWholeWhitespaceSet) {
    EXPECT_EQ(trimOutputField("\v\f x y \r\n"), "x y");
    EXPECT_EQ(trimOutputField(" \t\r\n\v\f"), "");
    // With a limit of 2 the splitting stops after the first delimiter, so the second one stays in
    // the last field.
    EXPECT_EQ(splitComparisonFields("x | y |", delimited('|', false), 2), (Names{"x", "y |"}));
    EXPECT_EQ(splitComparisonFields("  x  y  ", whitespace(false), 2), (Names{"x", "y"}));
    // A blank line gives no fields, not a single empty one.
    EXPECT_TRUE(splitComparisonFields(" \t ", whitespace(false), 0).empty());
}

} // namespace
} // namespace ovrin
