#pragma once

#include "lumo/Color.h"
#include "terminal/TerminalCell.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

namespace ovrin {

// Lines scrolled off the top of the primary screen, oldest first, bounded by maxLines (oldest dropped first).
// A line longer than the screen is kept as rows the screen's width, each later row marked as continuing the one
// before it, so the rows can be joined again and reflowed when the width changes.
//
// Rows are kept packed, since a long scrollback in many tabs is most of what a terminal holds: each row's code
// points one word a cell, and its colours and flags once per run of cells that share them, in blocks shared by
// many rows. A row is unpacked into cells when it is read.
class Scrollback final {
public:
    using Line = std::vector<TerminalCell>;
    static constexpr size_t kAllUsed = std::numeric_limits<size_t>::max();

    explicit Scrollback(int maxLines);
    Scrollback(const Scrollback&) = delete;
    Scrollback& operator=(const Scrollback&) = delete;

    // Adds the newest row. `continues`: the row carries on the line of the row before it. Cells from `used` on are
    // blank: they are dropped once the next row shows that the line ended here, and kept when it carries on. Only
    // the cells kept take room: `line` is copied, so a caller may hand the same screen-wide row every time.
    void pushLine(const Line& line, bool continues = false, size_t used = kAllUsed);

    // The same for a caller that keeps its own cells and has the row in the stored form already: `used` code point
    // words (see kDoubleWidthBit), `runCount` runs over them in column order, the first at column 0, neighbours
    // differing in colours or flags; then the blank tail as cells.
    struct Run {
        uint32_t first = 0;
        lumo::Color fg = 0;
        lumo::Color bg = 0;
        uint8_t flags = 0;  // without DoubleWidth
    };
    // In a code point word: the first half of a double-width character. No code point uses the bit.
    static constexpr uint32_t kDoubleWidthBit = 0x80000000u;
    void pushPackedLine(const uint32_t* text, size_t used, const Run* runs, size_t runCount, const TerminalCell* tail,
                        size_t tailCount, bool continues);
    // False when empty. Otherwise moves the newest row out, at most `width` cells: a longer line (or one kept as
    // several rows) is joined and cut again at `width`, its last piece comes out and the others stay as rows;
    // `continues` tells whether the piece carries on the row that is now the newest.
    bool popLine(Line& out, int width, bool& continues);
    // Joins every line and cuts it again into rows of `width` cells. `newestContinuesOnScreen`: the newest line
    // goes on in the screen's first row, so its blank tail is kept.
    void reflow(int width, bool newestContinuesOnScreen);
    void clear();
    int size() const { return static_cast<int>(rows_.size()); }
    int maxLines() const { return maxLines_; }
    // Heap bytes the stored rows hold (their blocks and the row index), for the memory figures.
    size_t storedBytes() const;
    // Rows dropped off the oldest end so far: the oldest row kept is row number droppedRows() of everything pushed,
    // which lets a reader keep its place in the history while new rows come and old ones go.
    uint64_t droppedRows() const { return dropped_; }
    // Counts the changes that renumber or rewrite kept rows (clear, reflow, a row taken back by the screen); a
    // reader that remembered rows by number starts again when it moves.
    uint64_t rewrites() const { return rewrites_; }
    // 0 is the oldest row; the caller keeps the index inside 0..size()-1.
    Line line(int index) const;
    // The same into storage the caller keeps between rows.
    void readLine(int index, Line& out) const;
    size_t lineSize(int index) const { return rows_[static_cast<size_t>(index)].cells; }
    // The row's code point words alone (no colours), as stored: a double-width character with kDoubleWidthBit set,
    // its right half as TerminalCell::kWideTail.
    void readText(int index, std::vector<uint32_t>& out) const;
    // The row carries on the line of the row before it (false for the oldest row, whose start may have been dropped).
    bool continues(int index) const { return index > 0 && rows_[static_cast<size_t>(index)].continues; }

private:
    // A row's place: `runs` runs of three words (first column with the flags, text colour, background) and then
    // one code point a cell, from `offset` in block `block`.
    struct Row {
        uint32_t block = 0;
        uint32_t offset = 0;
        uint32_t cells = 0;
        uint32_t runs : 31 = 0;
        uint32_t continues : 1 = 0;
    };
    struct Block {
        std::unique_ptr<uint32_t[]> words;
        uint32_t capacity = 0;
        uint32_t used = 0;
        uint32_t rows = 0;
    };
    // The rows and their blocks; rows are added and dropped at either end only, so blocks are too.
    struct Store {
        std::deque<Row> rows;
        std::deque<Block> blocks;
        uint32_t firstBlock = 0;  // the id of blocks.front()

        void append(const TerminalCell* cells, size_t count, bool continues);
        void appendPacked(const uint32_t* text, size_t count, const Run* runs, size_t runCount, bool continues);
        // Room for `words` more words at the end of the newest block.
        Block& reserve(uint32_t words);
        void addRow(Block& block, uint32_t words, size_t count, uint32_t runs, bool continues);
        void dropOldest();
        void dropNewest();
        void read(const Row& row, Line& out) const;
        const Block& blockOf(const Row& row) const { return blocks[row.block - firstBlock]; }
        Block& blockOf(const Row& row) { return blocks[row.block - firstBlock]; }
    };

    // Index of the first row of the line that ends with the newest row.
    size_t newestLineStart() const;
    // Appends the rows of `joined` cut into pieces of `width` cells, the first piece starting a line.
    static void appendCut(Store& store, const Line& joined, size_t width);
    // Adds cells to the end of the newest row.
    void extendNewest(const Line& cells);

    Store store_;
    std::deque<Row>& rows_ = store_.rows;
    // The blank cells cut off the newest row: they belong to it only if the next row carries on its line.
    Line newestBlankTail_;
    int maxLines_;
    uint64_t dropped_ = 0;
    uint64_t rewrites_ = 0;
};

} // namespace ovrin
