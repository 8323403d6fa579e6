#include "terminal/Scrollback.h"

#include <algorithm>
#include <iterator>

namespace ovrin {

Scrollback::Scrollback(int maxLines) : maxLines_(std::max(1, maxLines)) {}

void Scrollback::pushLine(const Line& line, bool continues, size_t used) {
    continues = continues && !rows_.empty();
    // A row that wrapped into this one was full: its blanks were part of the line.
    if (continues) extend(rows_.back().cells, newestBlankTail_);
    used = std::min(used, line.size());
    const auto split = line.begin() + static_cast<std::ptrdiff_t>(used);
    newestBlankTail_.assign(split, line.end());
    // Most rows hold far fewer characters than the screen is wide: each keeps storage for its own cells only.
    while (static_cast<int>(rows_.size()) >= maxLines_) rows_.pop_front();
    rows_.push_back(Row{Line(line.begin(), split), continues});
}

void Scrollback::extend(Line& row, const Line& cells) {
    if (cells.empty()) return;
    row.reserve(row.size() + cells.size());
    row.insert(row.end(), cells.begin(), cells.end());
}

size_t Scrollback::storedBytes() const {
    size_t bytes = rows_.size() * sizeof(Row) + newestBlankTail_.capacity() * sizeof(TerminalCell);
    for (const Row& row : rows_) bytes += row.cells.capacity() * sizeof(TerminalCell);
    return bytes;
}

size_t Scrollback::newestLineStart() const {
    size_t start = rows_.size() - 1;
    while (start > 0 && rows_[start].continues) --start;
    return start;
}

void Scrollback::appendCut(std::deque<Row>& rows, Line& joined, size_t width) {
    size_t from = 0;
    do {
        size_t to = std::min(joined.size(), from + width);
        // A wide character that would be cut in half starts the next row instead.
        if (to < joined.size() && to - from > 1 && (joined[to - 1].flags & TerminalCell::DoubleWidth)) --to;
        Row row;
        if (from == 0 && to == joined.size()) {
            row.cells = std::move(joined);
            row.cells.shrink_to_fit();
        } else row.cells.assign(joined.begin() + static_cast<std::ptrdiff_t>(from),
                              joined.begin() + static_cast<std::ptrdiff_t>(to));
        row.continues = from > 0;
        rows.push_back(std::move(row));
        from = to;
    } while (from < joined.size());
}

bool Scrollback::popLine(Line& out, int width, bool& continues) {
    if (rows_.empty()) return false;
    // The newest row goes back to the screen as the end of its line: its blank tail stays behind.
    newestBlankTail_.clear();
    const size_t cut = static_cast<size_t>(std::max(1, width));
    const size_t start = newestLineStart();
    if (start + 1 == rows_.size() && rows_.back().cells.size() <= cut) {
        out = std::move(rows_.back().cells);
        continues = false;
        rows_.pop_back();
        return true;
    }
    Line joined;
    for (size_t i = start; i < rows_.size(); ++i)
        joined.insert(joined.end(), rows_[i].cells.begin(), rows_[i].cells.end());
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(start), rows_.end());
    appendCut(rows_, joined, cut);
    out = std::move(rows_.back().cells);
    continues = rows_.back().continues;
    rows_.pop_back();
    return true;
}

void Scrollback::reflow(int width, bool newestContinuesOnScreen) {
    if (rows_.empty()) return;
    if (newestContinuesOnScreen) extend(rows_.back().cells, newestBlankTail_);
    newestBlankTail_.clear();
    const size_t cut = static_cast<size_t>(std::max(1, width));
    const bool settled = std::none_of(rows_.begin(), rows_.end(), [&](const Row& row) {
        return row.continues || row.cells.size() > cut;
    });
    if (settled) return;
    std::deque<Row> reflowed;
    for (size_t start = 0; start < rows_.size();) {
        size_t end = start + 1;
        while (end < rows_.size() && rows_[end].continues) ++end;
        Line joined = std::move(rows_[start].cells);
        for (size_t i = start + 1; i < end; ++i)
            joined.insert(joined.end(), rows_[i].cells.begin(), rows_[i].cells.end());
        appendCut(reflowed, joined, cut);
        start = end;
    }
    rows_.swap(reflowed);
    while (static_cast<int>(rows_.size()) > maxLines_) rows_.pop_front();
}

void Scrollback::clear() {
    std::deque<Row>().swap(rows_);
    Line().swap(newestBlankTail_);
}

} // namespace ovrin
