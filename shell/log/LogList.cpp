/*
 * Draws rows from a deque it does not own and turns pointer positions into row numbers. The count
 * is read from that deque at each call, so there is no copy to keep in step.
 */
#include "shell/log/LogList.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "shell/log/ActivityLogContent.h"

#include <algorithm>
#include <cmath>

namespace ovrin {

namespace {
constexpr int kRightButton = 1;
} // namespace

LogList::LogList(const std::deque<const LogEntry*>* rows) : rows_(rows) { rowHeight = 25.3f; }

LogList::~LogList() = default;

int LogList::rowCount() { return static_cast<int>(rows_->size()); }

void LogList::paintRow(lumo::Renderer& r, const lumo::Theme& theme, int index, const lumo::Rect& row, bool,
                       bool) {
    if (index < 0 || index >= rowCount()) return;
    if (index == selected)
        r.fillRect(row.x, row.y, row.w, row.h, lumo::withAlpha(theme.colorOr("accent", 0xFFCD7E60), 0x46));
    const LogEntry& entry = *(*rows_)[static_cast<size_t>(index)];
    r.drawText(row.x + 6, row.y + (row.h - 21.3f) / 2, 1.1f, logLevelColor(entry.level),
               ActivityLogContent::formatEntry(entry).c_str());
}

bool LogList::onMouseDown(float x, float y, int button, bool shift, bool ctrl) {
    if (button == kRightButton && onRowMenu) {
        // With the list at y 100 and scrolled by 50.6, a press at 110 gives 60.6 / 25.3 = 2.39, so
        // row 2. A plain cast would turn -0.4 into row 0; floor keeps it negative.
        const float row = std::floor((y - bounds.y + scroll) / rowHeight);
        if (row >= 0 && row < static_cast<float>(rowCount())) {
            onRowMenu(static_cast<int>(row), x, y);
            return true;
        }
    }
    return lumo::VirtualList::onMouseDown(x, y, button, shift, ctrl);
}

uint64_t LogList::frameDueMs() { return std::min(dueMs, lumo::VirtualList::frameDueMs()); }

} // namespace ovrin
