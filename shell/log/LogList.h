#pragma once

#include "lumo/controls/VirtualList.h"

#include <deque>
#include <functional>
#include <vector>

namespace ovrin {

struct LogEntry;

// The activity log's rows: one display line per entry, in its level's colour. A right click on a row asks its
// owner for the row menu.
class LogList final : public lumo::VirtualList {
public:
    // `rows` belongs to the owner and outlives the list.
    explicit LogList(const std::deque<const LogEntry*>* rows);
    ~LogList() override;

    std::function<void(int row, float x, float y)> onRowMenu;
    // When the owner wants one more frame by the clock alone (the end of a pause in following the log).
    uint64_t dueMs = kNever;

    int rowCount() override;
    void paintRow(lumo::Renderer& r, const lumo::Theme& theme, int index, const lumo::Rect& row, bool selected,
                  bool flag) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    uint64_t frameDueMs() override;

private:
    const std::deque<const LogEntry*>* rows_;
};

} // namespace ovrin
