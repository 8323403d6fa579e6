#include "terminal/Scrollback.h"

#include <algorithm>

namespace ovrin {

Scrollback::Scrollback(int maxLines) : maxLines_(std::max(1, maxLines)) {}

void Scrollback::pushLine(Line line) {
    lines_.push_back(std::move(line));
    while (static_cast<int>(lines_.size()) > maxLines_) lines_.pop_front();
}

bool Scrollback::popLine(Line& out) {
    if (lines_.empty()) return false;
    out = std::move(lines_.back());
    lines_.pop_back();
    return true;
}

Scrollback::Line Scrollback::takeOldestIfFull() {
    if (static_cast<int>(lines_.size()) < maxLines_) return {};
    Line line = std::move(lines_.front());
    lines_.pop_front();
    line.clear();
    return line;
}

void Scrollback::clear() {
    std::deque<Line>().swap(lines_);
}

} // namespace ovrin
