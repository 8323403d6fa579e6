#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalSearch.h"
#include "terminal/TerminalText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrin {
namespace {

std::ostream& operator<<(std::ostream& os, const SearchMatch& m) {
    return os << "{" << m.row << ", " << m.startCol << ", " << m.endCol << ", +" << m.extraRows << "}";
}

// Runs the search until it has looked at every row.
std::vector<SearchMatch> settle(TerminalSearch& s, const Scrollback* sb, const TerminalEmulator& emu,
                                size_t budget = TerminalSearch::kCellBudget, int* updates = nullptr) {
    int n = 0;
    do {
        s.update(sb, emu, emu.rows() - 1, budget);
        ++n;
    } while (s.scanning() && n < 100000);
    if (updates) *updates = n;
    return s.matches(sb);
}

// Twenty columns, four rows on screen and six in the history: upper and lower case, wide characters, an accent
// written whole and as a combining mark (which the history does not keep), a line that wraps across the history's
// end onto the screen, and two short lines after each other.
struct SearchBuffer : ::testing::Test {
    Scrollback sb{1000};
    TerminalEmulator emu{4, 20};
    TerminalSearch search;

    void SetUp() override {
        emu.setScrollback(&sb);
        emu.write("ERROR one\r\nan error: two\r\nError three\r\n\xe4\xb8\xad\xe6\x96\x87 and caf\xc3\xa9\r\n"
                  "cafe\xcc\x81 x\r\nabcdefghijklmnopqrstuvwxyz\r\nthe end\r\nstart here\r\nlast error cafe\xcc\x81");
        ASSERT_EQ(sb.size(), 6);
        ASSERT_EQ(bufferRowText(0, &sb, emu), "uvwxyz");
    }
    std::vector<SearchMatch> find(const std::string& query) {
        search.reset();
        search.open(query);
        return settle(search, &sb, emu);
    }
};

struct QueryCase {
    const char* name;
    const char* query;
    std::vector<SearchMatch> expected;
    const char* status;
};

class SearchQueryTest : public SearchBuffer, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(SearchQueryTest, FindsWhatTheQueryNames) {
    const QueryCase& c = GetParam();
    EXPECT_EQ(find(c.query), c.expected) << c.name;
    EXPECT_EQ(search.statusText(), c.status) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    TerminalSearch, SearchQueryTest,
    ::testing::Values(
        QueryCase{"lower case finds every case, newest current", "error",
                  {{-6, 0, 5}, {-5, 3, 8}, {-4, 0, 5}, {3, 5, 10}}, "4 of 4"},
        QueryCase{"a capital makes case count", "Error", {{-4, 0, 5}}, "1 of 1"},
        QueryCase{"wide characters take two cells each", "\xe4\xb8\xad\xe6\x96\x87", {{-3, 0, 4}}, "1 of 1"},
        QueryCase{"a wide character then narrow ones", "\xe6\x96\x87 and", {{-3, 2, 8}}, "1 of 1"},
        QueryCase{"accents ignored, whole or combined, history or screen", "cafe",
                  {{-3, 9, 13}, {-2, 0, 4}, {3, 11, 15}}, "3 of 3"},
        QueryCase{"an accented query finds the plain and combined forms", "caf\xc3\xa9",
                  {{-3, 9, 13}, {-2, 0, 4}, {3, 11, 15}}, "3 of 3"},
        QueryCase{"a combining mark in the query is ignored", "cafe\xcc\x81",
                  {{-3, 9, 13}, {-2, 0, 4}, {3, 11, 15}}, "3 of 3"},
        QueryCase{"across the wrap from the history onto the screen", "stuv", {{-1, 18, 2, 1}}, "1 of 1"},
        QueryCase{"never across the end of a line", "endstart", {}, "No matches"},
        QueryCase{"nor across it with a space", "end start", {}, "No matches"},
        QueryCase{"blanks after a line's end are no text", "xyz ", {}, "No matches"},
        QueryCase{"the empty query finds nothing and says nothing", "", {}, ""}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(SearchBuffer, StepsWrapBothWaysAndAskToBeShown) {
    TerminalSearch none;
    none.open();
    none.next();
    EXPECT_EQ(none.currentMatch, -1) << "no matches, no step";

    find("error");
    ASSERT_EQ(search.currentMatch, 3);
    EXPECT_TRUE(search.takeReveal()) << "a new query's first match is shown";
    search.next();
    EXPECT_EQ(search.currentMatch, 0);
    EXPECT_EQ(search.statusText(), "1 of 4");
    EXPECT_TRUE(search.takeReveal());
    EXPECT_FALSE(search.takeReveal());
    search.previous();
    search.previous();
    EXPECT_EQ(search.currentMatch, 2);
    EXPECT_EQ(search.currentInBuffer(&sb), (SearchMatch{-4, 0, 5}));
    search.currentMatch = -1;
    search.previous();
    EXPECT_EQ(search.currentMatch, 2) << "from none, previous counts back from the end";

    search.reset();
    EXPECT_FALSE(search.active);
    EXPECT_TRUE(search.query.empty());
    EXPECT_EQ(search.inputBuffer[0], 0);
    EXPECT_EQ(search.matchCount(), 0);
    EXPECT_EQ(search.currentMatch, -1);
}

// The first current match is the newest one at or above the bottom of the view, so a scrolled-back view keeps
// showing what it shows.
TEST_F(SearchBuffer, ANewQueryStartsAtTheNewestMatchTheViewReaches) {
    search.open("error");
    search.update(&sb, emu, -3);
    EXPECT_EQ(search.currentInBuffer(&sb), (SearchMatch{-4, 0, 5}));
    search.reset();
    search.open("error");
    search.update(&sb, emu, -7);
    EXPECT_EQ(search.currentInBuffer(&sb), (SearchMatch{-6, 0, 5})) << "none above: the oldest";
}

TEST(TerminalSearchQuery, EditingKeepsWholeCharactersWithinTheBuffer) {
    TerminalSearch s;
    s.open();
    s.appendText("ab");
    s.appendText("\xc3\xa9");
    EXPECT_EQ(s.query, "ab\xc3\xa9");
    EXPECT_STREQ(s.inputBuffer, "ab\xc3\xa9");
    s.eraseBackward(false);
    EXPECT_EQ(s.query, "ab");
    s.setQuery("one two  ");
    s.eraseBackward(true);
    EXPECT_EQ(s.query, "one ");
    s.setQuery("");
    s.paste("first line\r\nsecond\tline");
    EXPECT_EQ(s.query, "first line");
    s.setQuery("tab\there");
    EXPECT_EQ(s.query, "tabhere") << "controls are dropped";
    // 254 bytes and a two-byte character do not fit: the character is left out, not cut in half.
    s.setQuery(std::string(254, 'x') + "\xc3\xa9");
    EXPECT_EQ(s.query, std::string(254, 'x'));
    EXPECT_EQ(std::string(s.inputBuffer).size(), 254u);
    s.setQuery(std::string(300, 'y'));
    EXPECT_EQ(s.query.size(), TerminalSearch::kMaxQueryBytes);
}

// Output arriving while the bar is open: new rows are searched as they come, rows leaving a full history take
// their matches along, and the current match stays on the same text while it is kept.
TEST(TerminalSearchStream, MatchesFollowTheHistoryAsItGrowsAndDrops) {
    Scrollback sb(30);
    TerminalEmulator emu(4, 20);
    emu.setScrollback(&sb);
    TerminalSearch s;
    s.open("hit");
    for (int i = 1; i <= 20; ++i) emu.write(std::to_string(i) + " hit\r\n");
    settle(s, &sb, emu);
    ASSERT_EQ(s.matchCount(), 20);
    s.previous();
    s.previous();
    ASSERT_TRUE(s.takeReveal());
    const std::string kept = bufferRowText(s.currentInBuffer(&sb)->row, &sb, emu);
    EXPECT_EQ(kept, "18 hit");

    for (int i = 21; i <= 35; ++i) {
        emu.write(std::to_string(i) + " hit\r\n");
        s.update(&sb, emu, emu.rows() - 1);
    }
    std::vector<SearchMatch> found = settle(s, &sb, emu);
    EXPECT_EQ(sb.droppedRows(), 2u);
    ASSERT_EQ(found.size(), 33u) << "the rows 3 to 35 are kept";
    for (const SearchMatch& m : found) {
        const std::string row = bufferRowText(m.row, &sb, emu);
        EXPECT_EQ(row.substr(static_cast<size_t>(m.startCol), 3), "hit") << row;
    }
    EXPECT_EQ(bufferRowText(s.currentInBuffer(&sb)->row, &sb, emu), "18 hit");

    for (int i = 36; i <= 60; ++i) emu.write(std::to_string(i) + " hit\r\n");
    found = settle(s, &sb, emu);
    ASSERT_EQ(found.size(), 33u);
    EXPECT_EQ(bufferRowText(found.front().row, &sb, emu), "28 hit");
    EXPECT_EQ(bufferRowText(s.currentInBuffer(&sb)->row, &sb, emu), "60 hit")
        << "its match dropped off the top: the newest the view reaches is current";
    EXPECT_FALSE(s.takeReveal()) << "and the view stays where the user has it";
}

// A long history is searched a slice per update, the newest rows first, and ends with every match; a query that
// matches too often keeps the newest matches only and says so.
TEST(TerminalSearchLong, AHistoryOfManyThousandLinesIsSearchedInSlicesAndCapped) {
    Scrollback sb(100000);
    TerminalEmulator emu(24, 80);
    emu.setScrollback(&sb);
    std::string out;
    for (int i = 0; i < 30000; ++i) out += "line " + std::to_string(i) + (i % 10 == 3 ? " needle\r\n" : "\r\n");
    emu.write(out);
    ASSERT_GT(sb.size(), 29970);

    TerminalSearch s;
    s.open("needle");
    s.update(&sb, emu, emu.rows() - 1, 80 * 1000);
    EXPECT_TRUE(s.scanning());
    EXPECT_LT(s.matchCount(), 3000);
    ASSERT_GE(s.currentMatch, 0) << "the newest match is current before the rest is searched";
    EXPECT_EQ(bufferRowText(s.currentInBuffer(&sb)->row, &sb, emu), "line 29993 needle");
    int updates = 0;
    const std::vector<SearchMatch> found = settle(s, &sb, emu, 80 * 1000, &updates);
    EXPECT_GT(updates, 20);
    ASSERT_EQ(found.size(), 3000u);
    for (size_t i = 0; i < found.size(); i += 250)
        EXPECT_EQ(bufferRowText(found[i].row, &sb, emu), "line " + std::to_string(10 * i + 3) + " needle");
    EXPECT_EQ(s.statusText(), "3000 of 3000");

    s.setQuery("line");
    const std::vector<SearchMatch> many = settle(s, &sb, emu);
    ASSERT_EQ(many.size(), TerminalSearch::kMaxMatches);
    EXPECT_TRUE(s.truncated());
    EXPECT_EQ(bufferRowText(many.back().row, &sb, emu), "line 29999");
    EXPECT_EQ(s.statusText(), "20000 of 20000+");
}

// Wherever a slice of the history ends, a match running across the wrap of a long line is found whole.
TEST(TerminalSearchLong, AMatchAcrossAWrapIsFoundWhereverASliceEnds) {
    Scrollback sb(1000);
    TerminalEmulator emu(4, 10);
    emu.setScrollback(&sb);
    for (int i = 0; i < 40; ++i) emu.write("0123456789ABCDE\r\n");
    TerminalSearch s;
    s.open("89ab");
    const std::vector<SearchMatch> found = settle(s, &sb, emu, 10);  // a row per slice
    ASSERT_EQ(found.size(), 40u);
    for (const SearchMatch& m : found) EXPECT_EQ(m, (SearchMatch{m.row, 8, 2, 1}));
}

// A narrower terminal cuts the history's rows anew: the old places are not shown, and the search runs again.
TEST(TerminalSearchResize, ARewrittenHistoryIsSearchedAgain) {
    Scrollback sb(100);
    TerminalEmulator emu(2, 30);
    emu.setScrollback(&sb);
    emu.write("0123456789abcdefghij0123456789\r\nx\r\ny\r\nz");
    TerminalSearch s;
    s.open("ghij0");
    ASSERT_EQ(settle(s, &sb, emu), (std::vector<SearchMatch>{{-2, 16, 21}}));
    emu.resize(2, 20);
    EXPECT_TRUE(s.matches(&sb).empty()) << "old places are not drawn over the new rows";
    EXPECT_EQ(settle(s, &sb, emu), (std::vector<SearchMatch>{{-3, 16, 1, 1}}));
    // The screen is searched again at every update: a cleared screen takes its matches away.
    s.setQuery("z");
    ASSERT_EQ(settle(s, &sb, emu).size(), 1u);
    emu.write("\033[2J");
    EXPECT_TRUE(settle(s, &sb, emu).empty());
}

} // namespace
} // namespace ovrin
