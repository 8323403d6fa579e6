/*
 * Searches the scrollback and the screen for a query, ignoring accents and, unless the query has a
 * capital, case. Matches live in two ordered lists under one index: history_ for rows that no
 * longer change, then live_ for the newest history rows and the screen. An edit of the query just
 * sets needsSearch; the next update() compiles it, rescans the live rows whole, then spends its
 * cell budget on history, newly settled rows before older ones. Rows are named by a line number
 * that counts dropped rows too, so stored matches stay valid while output scrolls. revision_ rises
 * with each visible change, which is how update() knows what to return.
 */
#include "terminal/TerminalSearch.h"

#include "terminal/Scrollback.h"
#include "terminal/TerminalCell.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalScreen.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace ovrin {

namespace {

// Between rows of different lines: equal to no character, so no match runs across a line's end.
constexpr uint32_t kLineBreak = 0xFFFFFFFEu;
// Marks the first cell of a double-width character in a row's words; it has to be masked off
// before a word is compared as a code point.
constexpr uint32_t kWideBit = Scrollback::kDoubleWidthBit;

// The Latin letters of U+00C0..U+017F without their accents, case kept; "." keeps the letter as it is.
constexpr std::string_view kLatinBase =
    "AAAAAA.CEEEEIIII.NOOOOO..UUUUY.."
    "aaaaaa.ceeeeiiii.nooooo..uuuuy.y"
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi..JjKk.LlLlLlLlLlNnNnNn...OoOoOo..RrRrRrSsSsSsSsTtTtTt"
    "UuUuUuUuUuUuWwYyYZzZzZz.";
// The table is indexed by c - 0xC0, so it needs one entry per code point, 192 in all.
static_assert(kLatinBase.size() == 0x180 - 0xC0);

// U+00E9 gives index 0x29, which holds 'e'; code points outside the table come back unchanged.
uint32_t withoutAccent(uint32_t c) {
    if (c < 0xC0 || c >= 0x180) return c;
    const char base = kLatinBase[c - 0xC0];
    return base == '.' ? c : static_cast<uint32_t>(base);
}

// Covers ASCII, Latin-1, Greek and Cyrillic capitals by fixed offsets and returns everything else
// as it is. Accented Latin letters with a plain base have normally been reduced to ASCII by
// withoutAccent() before they get here.
uint32_t lowerCase(uint32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    // U+00D7 is the multiplication sign, which sits among the capitals but has no lower case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c == 0x132 || c == 0x14A || c == 0x152) return c + 1;  // the ligatures and eng that keep their shape
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    // This Cyrillic block lies 0x50 below its small letters: U+0401 becomes U+0451.
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

// Combining marks, variation selectors and the zero width joiner. compile() drops them from the
// query because a screen cell's ch holds just the first code point, so a needle with marks could
// not match there.
bool isMark(uint32_t c) {
    return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
           c == 0x200D;
}

// The accent goes first, so U+00C9 becomes 'E' and then 'e'. Query and row text must be folded
// with the same caseSensitive value to compare equal.
uint32_t fold(uint32_t c, bool caseSensitive) {
    const uint32_t base = withoutAccent(c);
    return caseSensitive ? base : lowerCase(base);
}

// Malformed input never stops the decoding: a bad lead byte or a cut sequence yields one U+FFFD.
// The bytes C3 A9 give (3 << 6) | 0x29 = U+00E9.
std::vector<uint32_t> decodeUtf8(std::string_view s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        ++i;
        if (extra < 0) {
            out.push_back(0xFFFD);
            continue;
        }
        uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1Fu) : extra == 2 ? (b & 0x0Fu) : (b & 0x07u);
        int k = 0;
        // A byte that is no continuation is left for the next round, so E2 82 41 gives U+FFFD and
        // then 'A'.
        for (; k < extra && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
        out.push_back(k == extra ? cp : 0xFFFD);
    }
    return out;
}

// A wide tail counts as blank since it holds no character itself; trimming past it stops at the
// wide character it belongs to.
bool blank(uint32_t word) { return word == 0 || word == U' ' || word == TerminalCell::kWideTail; }

} // namespace

// The rows a search reads, by line number: the history's rows from its oldest kept one, then the screen's.
class TerminalSearch::Rows {
public:
    Rows(const Scrollback* scrollback, const TerminalEmulator& emulator)
        : scrollback_(scrollback), emulator_(emulator),
          first_(scrollback ? static_cast<int64_t>(scrollback->droppedRows()) : 0),
          size_(scrollback ? scrollback->size() : 0) {}

    // The oldest history row kept, screen row 0, and one past the last screen row.
    int64_t first() const { return first_; }
    int64_t base() const { return first_ + size_; }
    int64_t end() const { return base() + emulator_.rows(); }
    int cols() const { return emulator_.cols(); }
    const Scrollback* scrollback() const { return scrollback_; }

    // The row carries on the line of the row before it.
    bool continues(int64_t line) const {
        // The oldest kept row has no predecessor left to carry on from. Lines past the end answer
        // false, which lets scanRange() ask about line + 1 without a check of its own.
        if (line <= first_ || line >= end()) return false;
        if (line < base()) return scrollback_->continues(static_cast<int>(line - first_));
        // Screen row 0 is asked too, so a line that wrapped from history into the screen stays in
        // one piece.
        return emulator_.rowContinues(static_cast<int>(line - base()));
    }

    // The row's code point words as the scrollback keeps them.
    void read(int64_t line, std::vector<uint32_t>& out) const {
        if (line < base()) {
            scrollback_->readText(static_cast<int>(line - first_), out);
            return;
        }
        const int row = static_cast<int>(line - base());
        const int cols = emulator_.cols();
        const TerminalScreen& screen = emulator_.screen();
        out.resize(static_cast<size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            const ScreenCell* cell = screen.rawCell(row, c);
            out[static_cast<size_t>(c)] = cell ? cell->ch : 0;
        }
        // Screen cells show width just by the tail that follows, so the bit is added here to give
        // both sources one form. Going left to right, the next word is still unmodified when it is
        // compared.
        for (int c = 0; c + 1 < cols; ++c) {
            uint32_t& word = out[static_cast<size_t>(c)];
            if (word != TerminalCell::kWideTail && out[static_cast<size_t>(c) + 1] == TerminalCell::kWideTail)
                word |= kWideBit;
        }
    }

private:
    const Scrollback* scrollback_;
    const TerminalEmulator& emulator_;
    int64_t first_;
    int size_;
};

// Returns to the closed state. revision_ is raised through clearResults() and not set back, so a
// reader comparing revisions notices the change.
void TerminalSearch::reset() {
    active = false;
    query.clear();
    std::memset(inputBuffer, 0, sizeof inputBuffer);
    needsSearch = false;
    needle_.clear();
    failure_.clear();
    clearResults();
    seenScrollback_ = nullptr;
    seenCols_ = -1;
    pickPending_ = revealOnPick_ = reveal_ = false;
    // A closed bar keeps none of the scratch a long history made it grow.
    std::vector<uint32_t>().swap(text_);
    // clear() would keep the capacity; swapping with an empty vector releases it.
    std::vector<uint16_t>().swap(places_);
    std::vector<uint32_t>().swap(rowStarts_);
    std::vector<uint32_t>().swap(words_);
    std::deque<Found>().swap(history_);
}

// Drops the matches and the scan position but keeps the query and needle. The empty ranges with
// oldDone_ set mean "nothing left to scan" until restart() sets real ones.
void TerminalSearch::clearResults() {
    history_.clear();
    live_.clear();
    currentMatch = -1;
    anchor_.reset();
    scanLow_ = scanHigh_ = settled_ = 0;
    oldDone_ = true;
    truncated_ = false;
    wasScanning_ = false;
    ++revision_;
}

void TerminalSearch::next() {
    const int n = matchCount();
    if (n == 0) return;
    setCurrent((currentMatch + 1) % n);
    // A choice by hand cancels a pending automatic pick, which would otherwise replace it at the
    // next update().
    pickPending_ = false;
    reveal_ = true;
}

void TerminalSearch::previous() {
    const int n = matchCount();
    if (n == 0) return;
    // Adding n keeps the step back from the first match in range: with 5 matches, (0 + 5 - 1) % 5
    // = 4.
    setCurrent((currentMatch + n - 1) % n);
    pickPending_ = false;
    reveal_ = true;
}

void TerminalSearch::open(std::string_view text) {
    active = true;
    // Opening without text keeps the previous query.
    if (!text.empty()) setQuery(text);
    ++revision_;
}

// Control bytes are dropped one by one, which cannot split a UTF-8 character since all bytes of a
// multibyte one are 0x80 or above. No search runs here.
void TerminalSearch::setQuery(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean += c;
    if (clean.size() > kMaxQueryBytes) {
        // If the first byte past the limit is a continuation byte, the cut moves back to that
        // character's lead byte, so no partial character remains.
        size_t n = kMaxQueryBytes;
        while (n > 0 && (static_cast<unsigned char>(clean[n]) & 0xC0) == 0x80) --n;
        clean.resize(n);
    }
    // An unchanged query keeps its matches and the current one.
    if (clean == query) return;
    query = std::move(clean);
    // Zeroing first removes the rest of a longer previous query.
    std::memset(inputBuffer, 0, sizeof inputBuffer);
    std::memcpy(inputBuffer, query.data(), query.size());
    needsSearch = true;
    ++revision_;
}

void TerminalSearch::appendText(std::string_view utf8) { setQuery(query + std::string(utf8)); }

// Takes the text up to the first line break: "ab\ncd" adds "ab". With no break, npos makes
// substr() take it all.
void TerminalSearch::paste(std::string_view text) { appendText(text.substr(0, text.find_first_of("\r\n"))); }

// Removes one code point, or with `word` the trailing spaces and the word before them: "foo bar "
// becomes "foo ".
void TerminalSearch::eraseBackward(bool word) {
    std::string q = query;
    const auto popCharacter = [&q] {
        while (!q.empty() && (static_cast<unsigned char>(q.back()) & 0xC0) == 0x80) q.pop_back();
        if (!q.empty()) q.pop_back();
    };
    if (!word) {
        popCharacter();
    } else {
        while (!q.empty() && q.back() == ' ') q.pop_back();
        while (!q.empty() && q.back() != ' ') popCharacter();
    }
    setQuery(q);
}

// Builds the folded needle and its Knuth-Morris-Pratt table. A query of nothing but marks leaves
// the needle empty, which update() treats as nothing to find.
void TerminalSearch::compile() {
    needle_.clear();
    std::vector<uint32_t> cps = decodeUtf8(query);
    std::erase_if(cps, isMark);
    // One capital makes the search case-sensitive. Accents are removed before the test, so an
    // accented capital counts as well.
    caseSensitive_ = std::any_of(cps.begin(), cps.end(),
                                 [](uint32_t c) { return lowerCase(withoutAccent(c)) != withoutAccent(c); });
    for (uint32_t c : cps) needle_.push_back(fold(c, caseSensitive_));
    // failure_[i] is the length of the longest proper prefix of the needle that also ends at i;
    // "abab" gives 0, 0, 1, 2. scanRange() falls back by it instead of rereading text.
    failure_.assign(needle_.size(), 0);
    for (size_t i = 1, k = 0; i < needle_.size(); ++i) {
        while (k > 0 && needle_[i] != needle_[k]) k = static_cast<size_t>(failure_[k - 1]);
        if (needle_[i] == needle_[k]) ++k;
        failure_[i] = static_cast<int>(k);
    }
}

void TerminalSearch::restart(const Rows& rows) {
    clearResults();
    seenScrollback_ = rows.scrollback();
    seenRewrites_ = rows.scrollback() ? rows.scrollback()->rewrites() : 0;
    seenCols_ = rows.cols();
    // A character takes at most two cells, and the newest history row may still get its blank tail.
    const int64_t cols = std::max(rows.cols(), 1);
    // How many history rows above the screen stay live, because a match starting there may run
    // into rows that still change. 10 characters at 80 columns give (20 + 79) / 80 + 2 = 3.
    reach_ = (2 * static_cast<int64_t>(needle_.size()) + cols - 1) / cols + 2;
    settled_ = std::max(rows.first(), rows.base() - reach_);
    // Searched history is [scanLow_, scanHigh_). It starts empty at settled_ and grows both ways,
    // while rows from settled_ on belong to live_.
    scanLow_ = scanHigh_ = settled_;
    oldDone_ = needle_.empty() || scanLow_ <= rows.first();
}

// Appends one row's folded characters to text_, with places_ kept parallel so that a text index
// leads back to a column.
void TerminalSearch::appendRowText(const Rows& rows, int64_t line, bool trim) {
    rows.read(line, words_);
    size_t n = words_.size();
    // The blanks after the end of a line are no text; those of a row its line wrapped out of are.
    if (trim)
        while (n > 0 && blank(words_[n - 1])) --n;
    rowStarts_.push_back(static_cast<uint32_t>(text_.size()));
    size_t at = text_.size();
    // Sized for the worst case; skipped tails make the text shorter, and both vectors are cut to
    // `at` afterwards.
    text_.resize(at + n);
    places_.resize(at + n);
    for (size_t c = 0; c < n; ++c) {
        const uint32_t word = words_[c];
        if (word == TerminalCell::kWideTail) continue;
        uint32_t cp = word & ~kWideBit;
        // ASCII gets the same result as fold() without the calls. A never-written cell reads as a
        // space, so a query with a space matches across it.
        if (cp < 0x80) {
            if (cp == 0) cp = U' ';
            else if (!caseSensitive_ && cp - U'A' < 26u) cp += 0x20;
        } else {
            cp = fold(cp, caseSensitive_);
        }
        text_[at] = cp;
        // Column and width share 16 bits, enough for columns up to 32767: a wide character at
        // column 5 is stored as 11.
        places_[at] = static_cast<uint16_t>((c << 1) | ((word & kWideBit) ? 1u : 0u));
        ++at;
    }
    text_.resize(at);
    places_.resize(at);
}

// Appends the matches that start in [first, end), in order. Neighbouring ranges can therefore be
// scanned separately without reporting a match twice.
void TerminalSearch::scanRange(const Rows& rows, int64_t first, int64_t end, std::vector<Found>& out) {
    if (needle_.empty() || first >= end) return;
    text_.clear();
    places_.clear();
    rowStarts_.clear();
    for (int64_t line = first; line < end; ++line) {
        if (line > first && !rows.continues(line)) {
            // The place is a filler to keep the vectors parallel; no match can include a line
            // break.
            text_.push_back(kLineBreak);
            places_.push_back(0);
        }
        appendRowText(rows, line, !rows.continues(line + 1));
    }
    // Matches are owned by the row they start on; one starting here may run on into the rows its line wraps into.
    const size_t owned = text_.size();
    // A match starting on the last owned character needs this many more, so reading on stops there
    // or at the line's end.
    size_t wanted = needle_.size() - 1;
    for (int64_t line = end; wanted > 0 && rows.continues(line); ++line) {
        const size_t before = text_.size();
        appendRowText(rows, line, !rows.continues(line + 1));
        wanted -= std::min(wanted, text_.size() - before);
    }
    const auto rowOf = [this](size_t i) {
        // The last row start at or before i is the row that holds i.
        return static_cast<int>(std::upper_bound(rowStarts_.begin(), rowStarts_.end(), i) - rowStarts_.begin()) - 1;
    };
    const size_t m = needle_.size();
    size_t k = 0;
    for (size_t i = 0; i < text_.size(); ++i) {
        const uint32_t c = text_[i];
        while (k > 0 && needle_[k] != c) k = static_cast<size_t>(failure_[k - 1]);
        if (needle_[k] == c) ++k;
        if (k < m) continue;
        // Starting afresh after a match keeps matches from overlapping: "aa" is found twice in
        // "aaaa", not three times.
        k = 0;
        const size_t start = i + 1 - m;
        if (start >= owned) break;
        const int startRow = rowOf(start), endRow = rowOf(i);
        // The end column is exclusive, so a wide last character at column 5 ends at 7.
        const int endCol = (places_[i] >> 1) + ((places_[i] & 1) ? 2 : 1);
        out.push_back({first + startRow, places_[start] >> 1, endCol, endRow - startRow});
    }
}

// cellBudget limits just the history scan, so a long history is searched over several calls.
// viewBottomRow counts from screen row 0 and is negative inside history.
bool TerminalSearch::update(const Scrollback* scrollback, const TerminalEmulator& emulator, int viewBottomRow,
                            size_t cellBudget) {
    if (!active) return false;
    const uint64_t before = revision_;
    const Rows rows(scrollback, emulator);
    if (needsSearch) {
        needsSearch = false;
        compile();
        restart(rows);
        // A new query moves the view to its match once one is picked.
        pickPending_ = revealOnPick_ = true;
    } else if (stale(scrollback) || emulator.cols() != seenCols_) {
        // A resize renumbered the rows: the same query runs again, without moving the view.
        restart(rows);
        pickPending_ = true;
        revealOnPick_ = false;
    }
    if (needle_.empty()) return revision_ != before;

    const int64_t first = rows.first();
    while (!history_.empty() && history_.front().line < first) {
        history_.pop_front();
        ++revision_;
    }
    // The current match went off the top of a full history: the view's newest takes over, without moving it.
    if (anchor_ && anchor_->first < first) forgetCurrent();
    scanLow_ = std::max(scanLow_, first);
    scanHigh_ = std::max(scanHigh_, first);
    // settled_ never moves back. With a reach of 3, a base going from 1500 to 1510 moves it from
    // 1497 to 1507, and those ten rows wait for the scan into history_.
    settled_ = std::max({settled_, first, rows.base() - reach_});

    std::vector<Found> found;
    scanRange(rows, settled_, rows.end(), found);
    if (found.size() > kMaxMatches) {
        found.erase(found.begin(), found.end() - static_cast<std::ptrdiff_t>(kMaxMatches));
        truncated_ = true;
    }
    // Comparing first means an idle screen does not raise revision_ at every call.
    if (found != live_) {
        live_.swap(found);
        ++revision_;
    }

    const int64_t cols = std::max(rows.cols(), 1);
    // At least one row per call, so even a tiny budget makes progress; 20000 cells at 80 columns
    // allow 250 rows.
    int64_t left = std::max<int64_t>(1, static_cast<int64_t>(cellBudget) / cols);
    // Rows that settled since the last update first: they are nearer the view than the old ones.
    while (scanHigh_ < settled_ && left > 0) {
        const int64_t end = std::min(settled_, scanHigh_ + left);
        found.clear();
        scanRange(rows, scanHigh_, end, found);
        left -= end - scanHigh_;
        scanHigh_ = end;
        if (!found.empty()) {
            history_.insert(history_.end(), found.begin(), found.end());
            ++revision_;
        }
    }
    keepWithinCap();
    while (!oldDone_ && scanLow_ > first && left > 0) {
        // Goes backwards in blocks ending at scanLow_, so each block's matches belong before all
        // those found so far.
        const int64_t start = std::max(first, scanLow_ - left);
        found.clear();
        scanRange(rows, start, scanLow_, found);
        left -= scanLow_ - start;
        scanLow_ = start;
        const size_t count = static_cast<size_t>(matchCount());
        const size_t room = kMaxMatches > count ? kMaxMatches - count : 0;
        if (found.size() > room) {
            // The newest matches of the block stay and the search for older ones ends, as they
            // would not fit.
            found.erase(found.begin(), found.end() - static_cast<std::ptrdiff_t>(room));
            truncated_ = oldDone_ = true;
        }
        if (!found.empty()) {
            history_.insert(history_.begin(), found.begin(), found.end());
            ++revision_;
        }
    }
    if (scanLow_ <= first) oldDone_ = true;
    if (scanning() != wasScanning_) {
        wasScanning_ = !wasScanning_;
        // The status text depends on scanning(), so its change must show even when no match was
        // found.
        ++revision_;
    }
    resolveCurrent(rows.base() + viewBottomRow);
    return revision_ != before;
}

// Drops the oldest history matches to make room for newer ones. live_ is already capped by
// update(), so emptying history_ is always enough.
void TerminalSearch::keepWithinCap() {
    while (static_cast<size_t>(matchCount()) > kMaxMatches && !history_.empty()) {
        if (anchor_ && *anchor_ == std::pair{history_.front().line, history_.front().startCol}) forgetCurrent();
        history_.pop_front();
        truncated_ = oldDone_ = true;
        ++revision_;
    }
}

// Lets resolveCurrent() pick again from the view's position, without scrolling.
void TerminalSearch::forgetCurrent() {
    anchor_.reset();
    pickPending_ = true;
    revealOnPick_ = false;
}

void TerminalSearch::resolveCurrent(int64_t viewBottomLine) {
    const int n = matchCount();
    if (n == 0) {
        if (currentMatch != -1) {
            currentMatch = -1;
            ++revision_;
        }
        return;
    }
    if (pickPending_ || !anchor_) {
        // The newest match at or above the view's bottom, once no row that could hold a newer one is unsearched.
        const int index = lowerBound(viewBottomLine + 1, 0) - 1;
        const bool unsearchedAbove = scanHigh_ < settled_ && scanHigh_ <= viewBottomLine;
        // A match in live_ is newer than any unsearched row, so it can be taken at once. One in
        // history_ must wait while newly settled rows at or above the view's bottom are
        // unsearched.
        const bool sure = index >= 0 && (index >= static_cast<int>(history_.size()) || !unsearchedAbove);
        if (sure || !scanning()) {
            // With nothing at or above the view's bottom, the oldest match is taken.
            setCurrent(std::max(index, 0));
            pickPending_ = false;
            if (revealOnPick_) reveal_ = true;
        } else if (currentMatch != -1) {
            currentMatch = -1;
            ++revision_;
        }
        return;
    }
    // Finds the match again by position, since indices shift: three older matches put in front
    // turn index 4 into 7. If it is gone, the next one takes over, or the last.
    setCurrent(std::min(lowerBound(anchor_->first, anchor_->second), n - 1));
}

// The index must be valid, as at() does not check it. The anchor is stored along with it so the
// match can be found again after the lists change.
void TerminalSearch::setCurrent(int index) {
    const Found& f = at(index);
    const std::pair<int64_t, int> key{f.line, f.startCol};
    if (currentMatch == index && anchor_ == key) return;
    currentMatch = index;
    anchor_ = key;
    ++revision_;
}

// With 10 history matches, index 11 is live_[1].
const TerminalSearch::Found& TerminalSearch::at(int index) const {
    const auto i = static_cast<size_t>(index);
    return i < history_.size() ? history_[i] : live_[i - history_.size()];
}

// Index of the first match at or after the position, or matchCount() if there is none. Searching
// history_ first works because its lines all come before those in live_.
int TerminalSearch::lowerBound(int64_t line, int col) const {
    const auto before = [](const Found& f, const std::pair<int64_t, int>& key) {
        return f.line < key.first || (f.line == key.first && f.startCol < key.second);
    };
    const std::pair<int64_t, int> key{line, col};
    const auto it = std::lower_bound(history_.begin(), history_.end(), key, before);
    if (it != history_.end()) return static_cast<int>(it - history_.begin());
    const auto jt = std::lower_bound(live_.begin(), live_.end(), key, before);
    return static_cast<int>(history_.size()) + static_cast<int>(jt - live_.begin());
}

bool TerminalSearch::scanning() const {
    if (!active) return false;
    // A query not yet compiled counts as scanning, so the status does not say "No matches" before
    // a search has run.
    if (needsSearch) return true;
    return !needle_.empty() && (scanHigh_ < settled_ || !oldDone_);
}

int TerminalSearch::matchCount() const { return static_cast<int>(history_.size() + live_.size()); }

// Reports a request to scroll to the current match once, then clears it.
bool TerminalSearch::takeReveal() { return std::exchange(reveal_, false); }

// True when the stored line numbers may no longer fit the given scrollback; readers then show no
// matches until update() has searched again. A changed width is checked in update() itself.
bool TerminalSearch::stale(const Scrollback* scrollback) const {
    return needsSearch || scrollback != seenScrollback_ || (scrollback && scrollback->rewrites() != seenRewrites_);
}

SearchMatch TerminalSearch::toBuffer(const Found& f, int64_t base) const {
    return {static_cast<int>(f.line - base), f.startCol, f.endCol, f.extraRows};
}

std::optional<SearchMatch> TerminalSearch::currentInBuffer(const Scrollback* scrollback) const {
    if (currentMatch < 0 || currentMatch >= matchCount() || stale(scrollback)) return std::nullopt;
    const int64_t base = scrollback ? static_cast<int64_t>(scrollback->droppedRows()) + scrollback->size() : 0;
    return toBuffer(at(currentMatch), base);
}

void TerminalSearch::forEachMatch(const Scrollback* scrollback, int firstRow, int lastRow,
                                  const std::function<void(const SearchMatch&, bool)>& visit) const {
    const int n = matchCount();
    if (n == 0 || stale(scrollback)) return;
    const int64_t base = scrollback ? static_cast<int64_t>(scrollback->droppedRows()) + scrollback->size() : 0;
    // Starts reach_ rows early, since a wrapped match may begin above firstRow and still extend
    // into the range.
    for (int i = lowerBound(base + firstRow - reach_, 0); i < n; ++i) {
        const Found& f = at(i);
        // Matches are in line order, so none after this one can be in the range.
        if (f.line > base + lastRow) break;
        const SearchMatch m = toBuffer(f, base);
        if (m.row + m.extraRows >= firstRow) visit(m, i == currentMatch);
    }
}

std::vector<SearchMatch> TerminalSearch::matches(const Scrollback* scrollback) const {
    std::vector<SearchMatch> out;
    forEachMatch(scrollback, std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2,
                 [&out](const SearchMatch& m, bool) { out.push_back(m); });
    return out;
}

// Gives for example "3 of 12+", where the plus says that the match limit cut the list. Before a
// match is picked, just the count is shown.
std::string TerminalSearch::statusText() const {
    if (query.empty()) return {};
    const int n = matchCount();
    if (n == 0) return scanning() ? "Searching\u2026" : "No matches";
    const char* more = truncated_ ? "+" : "";
    if (currentMatch < 0) return fmt::format("{}{} matches", n, more);
    return fmt::format("{} of {}{}", currentMatch + 1, n, more);
}

} // namespace ovrin
