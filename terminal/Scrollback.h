#pragma once

#include "terminal/TerminalCell.h"

#include <cstddef>
#include <deque>
#include <vector>

namespace ovrin {

// Lines scrolled off the top of the primary screen, oldest first, bounded by maxLines (oldest dropped first).
class Scrollback final {
public:
    using Line = std::vector<TerminalCell>;

    explicit Scrollback(int maxLines);
    Scrollback(const Scrollback&) = delete;
    Scrollback& operator=(const Scrollback&) = delete;

    void pushLine(Line line);
    // False when empty; otherwise moves the newest line out.
    bool popLine(Line& out);
    void clear();
    // When the ring is full the oldest line leaves now, and its storage comes back empty for the next line, so a
    // full ring scrolls without allocating.
    Line takeOldestIfFull();
    int size() const { return static_cast<int>(lines_.size()); }
    int maxLines() const { return maxLines_; }
    // 0 is the oldest line; the caller keeps the index inside 0..size()-1.
    const Line& line(int index) const { return lines_[static_cast<size_t>(index)]; }

private:
    std::deque<Line> lines_;
    int maxLines_;
};

} // namespace ovrin
