#pragma once

#include "terminal/TerminalCell.h"

#include <cstddef>
#include <deque>
#include <limits>
#include <vector>

namespace ovrin {

// Lines scrolled off the top of the primary screen, oldest first, bounded by maxLines (oldest dropped first).
// A line longer than the screen is kept as rows the screen's width, each later row marked as continuing the one
// before it, so the rows can be joined again and reflowed when the width changes.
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
    // Heap bytes the stored rows hold (their cells and the ring's own entries), for the memory figures.
    size_t storedBytes() const;
    // 0 is the oldest row; the caller keeps the index inside 0..size()-1.
    const Line& line(int index) const { return rows_[static_cast<size_t>(index)].cells; }
    // The row carries on the line of the row before it (false for the oldest row, whose start may have been dropped).
    bool continues(int index) const { return index > 0 && rows_[static_cast<size_t>(index)].continues; }

private:
    struct Row {
        Line cells;
        bool continues = false;
    };

    // Index of the first row of the line that ends with the newest row.
    size_t newestLineStart() const;
    // Appends the rows of `joined` cut into pieces of `width` cells, the first piece starting a line.
    static void appendCut(std::deque<Row>& rows, Line& joined, size_t width);
    // Adds blank cells to the end of a stored row, growing it by no more than they need.
    static void extend(Line& row, const Line& cells);

    std::deque<Row> rows_;
    // The blank cells cut off the newest row: they belong to it only if the next row carries on its line.
    Line newestBlankTail_;
    int maxLines_;
};

} // namespace ovrin
