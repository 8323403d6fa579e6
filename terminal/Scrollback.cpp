/*
 * Packs terminal rows into shared blocks of words and unpacks them into cells on reading. A push
 * first gives the previous row its held-back blanks if the new row continues it, then drops old
 * rows to make room, then appends to the newest block. Taking a row back or changing the width
 * unpacks whole lines, joins them and cuts them again through appendCut. Rows come and go only at
 * the two ends, so a row finds its block by subtracting firstBlock from the block id it stores.
 */
#include "terminal/Scrollback.h"

#include <algorithm>
#include <cstring>

namespace ovrin {
namespace {

// Rows share blocks of this many words; a longer row gets a block of its own.
constexpr uint32_t kBlockWords = 4096;
constexpr uint32_t kWordsPerRun = 3;
constexpr uint32_t kMaxCodepoint = 0x10FFFF;
// A run's first word holds its start column in the low 24 bits and its flags in the top eight:
// Bold from column 5 is 0x01000005.
constexpr uint32_t kColumnMask = 0xFFFFFF;

// A stored code point word: a character's double width rides in the top bit, which no code point uses. Anything
// else above U+10FFFF but the wide tail mark cannot come from the screen and is kept as U+FFFD.
uint32_t packCodepoint(const TerminalCell& c) {
    // The tail mark is itself above U+10FFFF, so it is let through before the range check would
    // turn it into U+FFFD.
    if (c.codepoint == TerminalCell::kWideTail) return c.codepoint;
    const uint32_t cp = c.codepoint <= kMaxCodepoint ? c.codepoint : 0xFFFD;
    return (c.flags & TerminalCell::DoubleWidth) ? cp | Scrollback::kDoubleWidthBit : cp;
}

// Double width is stored with the code point instead, so a wide character among narrow ones of the
// same style does not split the run.
uint8_t runFlags(const TerminalCell& c) {
    return static_cast<uint8_t>(c.flags & ~TerminalCell::DoubleWidth);
}

bool sameRun(const TerminalCell& a, const TerminalCell& b) {
    return a.fg == b.fg && a.bg == b.bg && runFlags(a) == runFlags(b);
}

} // namespace

// A row's words never span two blocks. With 4000 of 4096 words used, a row of 100 words opens a
// new block and the last 96 words stay unused.
Scrollback::Block& Scrollback::Store::reserve(uint32_t words) {
    if (blocks.empty() || blocks.back().capacity - blocks.back().used < words) {
        // Only a lone block can be left without rows: one too small for this row makes way.
        if (!blocks.empty() && blocks.back().rows == 0) blocks.pop_back();
        Block block;
        block.capacity = std::max(kBlockWords, words);
        block.words.reset(new uint32_t[block.capacity]);
        blocks.push_back(std::move(block));
    }
    return blocks.back();
}

// Call this after writing the row's words at block.used, which becomes the row's offset before it
// moves on. The block must be the newest one, since the id is worked out from the end of the list.
void Scrollback::Store::addRow(Block& block, uint32_t words, size_t count, uint32_t runs, bool continues) {
    Row row;
    row.block = firstBlock + static_cast<uint32_t>(blocks.size() - 1);
    row.offset = block.used;
    row.cells = static_cast<uint32_t>(count);
    row.runs = runs;
    row.continues = continues ? 1 : 0;
    rows.push_back(row);
    block.used += words;
    ++block.rows;
}

void Scrollback::Store::append(const TerminalCell* cells, size_t count, bool continues) {
    uint32_t runs = 0;
    for (size_t c = 0; c < count; ++c)
        if (c == 0 || !sameRun(cells[c], cells[c - 1])) ++runs;
    // Two red cells and a blue one make 2 runs: 6 words of runs, then 3 of text, 9 in all. An
    // empty row takes no words but still gets its entry in rows.
    const uint32_t words = runs * kWordsPerRun + static_cast<uint32_t>(count);
    Block& block = reserve(words);
    uint32_t* out = block.words.get() + block.used;
    uint32_t* text = out + runs * kWordsPerRun;
    for (size_t c = 0; c < count; ++c) {
        if (c == 0 || !sameRun(cells[c], cells[c - 1])) {
            *out++ = static_cast<uint32_t>(c) | (static_cast<uint32_t>(runFlags(cells[c])) << 24);
            *out++ = cells[c].fg;
            *out++ = cells[c].bg;
        }
        text[c] = packCodepoint(cells[c]);
    }
    addRow(block, words, count, runs, continues);
}

void Scrollback::Store::appendPacked(const uint32_t* text, size_t count, const Run* runs, size_t runCount,
                                     bool continues) {
    const auto runWords = static_cast<uint32_t>(runCount) * kWordsPerRun;
    const uint32_t words = runWords + static_cast<uint32_t>(count);
    Block& block = reserve(words);
    uint32_t* out = block.words.get() + block.used;
    for (size_t r = 0; r < runCount; ++r) {
        *out++ = runs[r].first | (static_cast<uint32_t>(runs[r].flags) << 24);
        *out++ = runs[r].fg;
        *out++ = runs[r].bg;
    }
    // An empty row may come with a null text pointer, which memcpy must not be given even for zero
    // bytes.
    if (count) std::memcpy(out, text, count * sizeof(uint32_t));
    addRow(block, words, count, static_cast<uint32_t>(runCount), continues);
}

// Needs at least one row. Space comes back a whole block at a time, and firstBlock rises with each
// block removed so that the ids in the remaining rows still resolve.
void Scrollback::Store::dropOldest() {
    --blockOf(rows.front()).rows;
    rows.pop_front();
    while (blocks.size() > 1 && blocks.front().rows == 0) {
        blocks.pop_front();
        ++firstBlock;
    }
    // The last block is kept when its rows are gone and is filled again from the start.
    if (blocks.front().rows == 0) blocks.front().used = 0;
}

void Scrollback::Store::dropNewest() {
    const Row row = rows.back();
    Block& block = blockOf(row);
    --block.rows;
    // The newest row ends its block's used words: they are free again.
    block.used = block.rows ? row.offset : 0;
    rows.pop_back();
    while (blocks.size() > 1 && blocks.back().rows == 0) blocks.pop_back();
}

void Scrollback::Store::read(const Row& row, Line& out) const {
    out.resize(row.cells);
    const uint32_t* runs = blockOf(row).words.get() + row.offset;
    const uint32_t* text = runs + row.runs * kWordsPerRun;
    for (uint32_t r = 0; r < row.runs; ++r) {
        const uint32_t* run = runs + r * kWordsPerRun;
        const uint32_t from = run[0] & kColumnMask;
        // A run ends where the next begins, the last one at the row's end: starts 0 and 5 in a row
        // of 8 cover columns 0 to 4 and 5 to 7.
        const uint32_t to = r + 1 < row.runs ? run[kWordsPerRun] & kColumnMask : row.cells;
        const auto flags = static_cast<uint8_t>(run[0] >> 24);
        for (uint32_t c = from; c < to; ++c) {
            TerminalCell& cell = out[c];
            cell.fg = run[1];
            cell.bg = run[2];
            cell.flags = flags;
            cell.codepoint = text[c];
            // The tail mark has every bit set, the double-width bit too, so it has to be ruled out
            // first.
            if (text[c] != TerminalCell::kWideTail && (text[c] & kDoubleWidthBit)) {
                cell.codepoint = text[c] & ~kDoubleWidthBit;
                cell.flags |= TerminalCell::DoubleWidth;
            }
        }
    }
}

// With a limit of at least one, the loops that make room in the push methods never drop from an
// empty store.
Scrollback::Scrollback(int maxLines) : maxLines_(std::max(1, maxLines)) {}

void Scrollback::pushLine(const Line& line, bool continues, size_t used) {
    continues = continues && !rows_.empty();
    // A row that wrapped into this one was full: its blanks were part of the line.
    if (continues) extendNewest(newestBlankTail_);
    // The clamp lets kAllUsed stand for the whole row. An 80-cell row with 30 used stores 30 cells
    // and holds 50 back, replacing the previous row's tail, which had to be joined on before this.
    used = std::min(used, line.size());
    newestBlankTail_.assign(line.begin() + static_cast<std::ptrdiff_t>(used), line.end());
    while (static_cast<int>(rows_.size()) >= maxLines_) {
        store_.dropOldest();
        ++dropped_;
    }
    store_.append(line.data(), used, continues);
}

void Scrollback::pushPackedLine(const uint32_t* text, size_t used, const Run* runs, size_t runCount,
                                const TerminalCell* tail, size_t tailCount, bool continues) {
    continues = continues && !rows_.empty();
    if (continues) extendNewest(newestBlankTail_);
    newestBlankTail_.assign(tail, tail + tailCount);
    while (static_cast<int>(rows_.size()) >= maxLines_) {
        store_.dropOldest();
        ++dropped_;
    }
    // A row without text is stored without runs, as append does.
    store_.appendPacked(text, used, runs, used ? runCount : 0, continues);
}

// Runs lie before the text, so a row cannot grow in place: it is unpacked, dropped and appended
// again, with its continuation mark read before the drop.
void Scrollback::extendNewest(const Line& cells) {
    if (cells.empty() || rows_.empty()) return;
    Line row;
    store_.read(rows_.back(), row);
    row.insert(row.end(), cells.begin(), cells.end());
    const bool continues = rows_.back().continues;
    store_.dropNewest();
    store_.append(row.data(), row.size(), continues);
}

Scrollback::Line Scrollback::line(int index) const {
    Line out;
    readLine(index, out);
    return out;
}

void Scrollback::readLine(int index, Line& out) const { store_.read(rows_[static_cast<size_t>(index)], out); }

void Scrollback::readText(int index, std::vector<uint32_t>& out) const {
    const Row& row = rows_[static_cast<size_t>(index)];
    const uint32_t* text = store_.blockOf(row).words.get() + row.offset + row.runs * kWordsPerRun;
    out.assign(text, text + row.cells);
}

// Counts each block's full capacity, not the words in use, because a block holds its whole
// allocation however few rows it has.
size_t Scrollback::storedBytes() const {
    size_t bytes = rows_.size() * sizeof(Row) + newestBlankTail_.capacity() * sizeof(TerminalCell);
    for (const Block& block : store_.blocks) bytes += block.capacity * sizeof(uint32_t);
    return bytes;
}

// Needs at least one row, or the subtraction wraps. The walk stops at row 0 even if that row is
// marked as continuing, since the start of its line may have been dropped.
size_t Scrollback::newestLineStart() const {
    size_t start = rows_.size() - 1;
    while (start > 0 && rows_[start].continues) --start;
    return start;
}

void Scrollback::appendCut(Store& store, const Line& joined, size_t width) {
    size_t from = 0;
    // The body runs once even for an empty line, so a blank line keeps its row. At width 80, 200
    // cells become rows of 80, 80 and 40.
    do {
        size_t to = std::min(joined.size(), from + width);
        // A wide character that would be cut in half starts the next row instead.
        if (to < joined.size() && to - from > 1 && (joined[to - 1].flags & TerminalCell::DoubleWidth)) --to;
        store.append(joined.data() + from, to - from, from > 0);
        from = to;
    } while (from < joined.size());
}

bool Scrollback::popLine(Line& out, int width, bool& continues) {
    if (rows_.empty()) return false;
    ++rewrites_;
    // The newest row goes back to the screen as the end of its line: its blank tail stays behind.
    newestBlankTail_.clear();
    const size_t cut = static_cast<size_t>(std::max(1, width));
    const size_t start = newestLineStart();
    // A line that is a single row and fits comes out directly, without joining and cutting.
    if (start + 1 == rows_.size() && rows_.back().cells <= cut) {
        store_.read(rows_.back(), out);
        continues = false;
        store_.dropNewest();
        return true;
    }
    Line joined, row;
    for (size_t i = start; i < rows_.size(); ++i) {
        store_.read(rows_[i], row);
        joined.insert(joined.end(), row.begin(), row.end());
    }
    while (rows_.size() > start) store_.dropNewest();
    // All pieces go back into the store and the last is then taken out: 200 cells at width 80
    // leave two rows of 80 and return 40 cells that continue them.
    appendCut(store_, joined, cut);
    store_.read(rows_.back(), out);
    continues = rows_.back().continues;
    store_.dropNewest();
    return true;
}

void Scrollback::reflow(int width, bool newestContinuesOnScreen) {
    if (rows_.empty()) return;
    ++rewrites_;
    if (newestContinuesOnScreen) extendNewest(newestBlankTail_);
    newestBlankTail_.clear();
    const size_t cut = static_cast<size_t>(std::max(1, width));
    // When each row is a whole line and fits the width, cutting again would change nothing, so the
    // rebuild is skipped.
    const bool settled = std::none_of(rows_.begin(), rows_.end(), [&](const Row& row) {
        return row.continues || row.cells > cut;
    });
    if (settled) return;
    Store reflowed;
    Line joined, row;
    for (size_t start = 0; start < rows_.size();) {
        size_t end = start + 1;
        while (end < rows_.size() && rows_[end].continues) ++end;
        joined.clear();
        for (size_t i = start; i < end; ++i) {
            store_.read(rows_[i], row);
            joined.insert(joined.end(), row.begin(), row.end());
        }
        appendCut(reflowed, joined, cut);
        start = end;
    }
    // Swapping contents keeps rows_ valid, as it refers to the rows member inside store_. Narrower
    // rows can be more numerous, so the limit is applied again afterwards.
    std::swap(store_, reflowed);
    while (static_cast<int>(rows_.size()) > maxLines_) store_.dropOldest();
}

void Scrollback::clear() {
    ++rewrites_;
    store_ = Store{};
    // Swapping with an empty vector gives up the tail's memory, which clearing the vector would
    // keep.
    Line().swap(newestBlankTail_);
}

} // namespace ovrin
