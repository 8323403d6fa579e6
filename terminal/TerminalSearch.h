#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin {

class Scrollback;
class TerminalEmulator;

struct SearchMatch {
    int row = 0;        // buffer row where the match starts
    int startCol = 0;
    int endCol = 0;     // exclusive, on the match's last row
    int extraRows = 0;  // rows past `row` the match runs on, where its line wrapped inside it

    bool operator==(const SearchMatch&) const = default;
};

// The search bar of one pane and the search it runs over the screen and the scrollback. UI thread only.
//
// Matches are kept by their place in everything the terminal ever scrolled (not by buffer row), so output that
// streams in while the bar is open costs a look at the new rows only, and rows dropping off the top of a full
// scrollback take their matches with them. The history is searched newest first a slice at a time (update is
// given a budget of cells per call), so a long scrollback never holds up a frame; the screen and the last rows of
// the history, whose text can still change, are searched again at every update.
//
// Matching ignores combining marks and the accents of Latin letters (the scrollback keeps no marks, so "é" written
// either way is found), and ignores case unless the query holds a capital letter. A match may run across the place
// where a long line wrapped; it never crosses the end of a line.
struct TerminalSearch {
    // inputBuffer holds the query and its zero.
    static constexpr size_t kMaxQueryBytes = 255;
    // More matches than this are not kept: the oldest go first, and the count says "+".
    static constexpr size_t kMaxMatches = 20000;
    static constexpr size_t kCellBudget = size_t{1} << 17;

    bool active = false;
    char inputBuffer[256] = {};
    std::string query;
    // The query changed: the next update searches from scratch.
    bool needsSearch = false;
    // Index of the current match in display order (oldest first); -1 for none.
    int currentMatch = -1;

    void reset();
    // With matches: the next (or previous) one becomes current, wrapping around, and asks to be revealed.
    void next();
    void previous();

    // Opens the bar, starting with `text` as the query.
    void open(std::string_view text = {});
    // Query editing: at most kMaxQueryBytes, never cutting a character; controls are dropped, a paste keeps its
    // first line.
    void setQuery(std::string_view text);
    void appendText(std::string_view utf8);
    void paste(std::string_view text);
    // Removes the last character, or with `word` the last word and the blanks after it.
    void eraseBackward(bool word);

    // Brings the matches up to date with the terminal and searches at most cellBudget more cells of history.
    // viewBottomRow is the buffer row at the bottom of the view: a new query's first current match is the newest
    // one at or above it. True when anything the bar or the highlights show changed.
    bool update(const Scrollback* scrollback, const TerminalEmulator& emulator, int viewBottomRow,
                size_t cellBudget = kCellBudget);
    // Rows are still waiting to be searched.
    bool scanning() const;
    int matchCount() const;
    // Matches older than the ones kept exist.
    bool truncated() const { return truncated_; }
    // Once after the current match was chosen by a step or a new query: the view should scroll to it.
    bool takeReveal();
    // The current match in buffer rows; none without one, or when the history moved under the search since its
    // last update (a resize).
    std::optional<SearchMatch> currentInBuffer(const Scrollback* scrollback) const;
    // Visits the matches touching buffer rows firstRow..lastRow in display order, with whether each is current.
    void forEachMatch(const Scrollback* scrollback, int firstRow, int lastRow,
                      const std::function<void(const SearchMatch&, bool current)>& visit) const;
    // Every match in buffer rows, in display order.
    std::vector<SearchMatch> matches(const Scrollback* scrollback) const;
    // "3 of 17", "No matches", "Searching…"; empty while the query is.
    std::string statusText() const;

private:
    // A match by its line number among all rows the terminal ever had in its history, plus the screen's rows.
    struct Found {
        int64_t line = 0;
        int startCol = 0;
        int endCol = 0;
        int extraRows = 0;
        bool operator==(const Found&) const = default;
    };
    class Rows;

    void compile();
    void restart(const Rows& rows);
    void clearResults();
    void scanRange(const Rows& rows, int64_t first, int64_t end, std::vector<Found>& out);
    void appendRowText(const Rows& rows, int64_t line, bool trim);
    void keepWithinCap();
    void forgetCurrent();
    void resolveCurrent(int64_t viewBottomLine);
    void setCurrent(int index);
    const Found& at(int index) const;
    // The first match at or after (line, col) in display order.
    int lowerBound(int64_t line, int col) const;
    bool stale(const Scrollback* scrollback) const;
    SearchMatch toBuffer(const Found& f, int64_t base) const;

    std::vector<uint32_t> needle_;
    std::vector<int> failure_;
    // The query holds a capital letter: case counts.
    bool caseSensitive_ = false;
    // Rows a match may reach past the row it starts on, plus the newest row, whose blank tail may still grow.
    int64_t reach_ = 1;
    // Matches found in the history's settled rows [scanLow_, scanHigh_), oldest first; then those in the rows
    // after them, which are searched again at every update.
    std::deque<Found> history_;
    std::vector<Found> live_;
    int64_t scanLow_ = 0;
    int64_t scanHigh_ = 0;
    // Rows before this one are settled: their text can no longer change.
    int64_t settled_ = 0;
    bool oldDone_ = false;
    bool truncated_ = false;
    bool wasScanning_ = false;
    // What the matches were found in: a history that was rewritten, or another width, starts the search again.
    const Scrollback* seenScrollback_ = nullptr;
    uint64_t seenRewrites_ = 0;
    int seenCols_ = -1;
    std::optional<std::pair<int64_t, int>> anchor_;
    bool pickPending_ = false;
    bool revealOnPick_ = false;
    bool reveal_ = false;
    uint64_t revision_ = 0;
    // The text of the rows being searched, as the matching compares it, and for each character its column (times
    // two, plus one for a wide character); where each row's text starts.
    std::vector<uint32_t> text_;
    std::vector<uint16_t> places_;
    std::vector<uint32_t> rowStarts_;
    std::vector<uint32_t> words_;
};

} // namespace ovrin
