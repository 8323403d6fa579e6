#pragma once

#include "app/platform/RingBufferSink.h"
#include "lumo/Color.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo {
class Context;
class Widget;
} // namespace lumo

namespace ovrin {

class LogList;

// The program's own log inside the window: the ring sink's entries with local time, level tag and message, filtered
// by level and by a case-sensitive text, following the newest entry while "Auto" is on. Holds the state between
// scene builds; the shell builds its widgets into the activity-log pane and refreshes it once per frame. While the
// list is shown, a new line wakes the main loop for a frame through the sink's doorbell, at most once per
// kWakeIntervalMs, so lines logged by workers show on an idle window. UI thread only; entries come from any thread
// through the sink's own lock.
class ActivityLogContent final {
public:
    static constexpr size_t kMaxFilterBytes = 255;
    // The shortest time between two wakes from the log: a busy worker's lines cost a few frames a second.
    static constexpr uint64_t kWakeIntervalMs = 250;

    explicit ActivityLogContent(detail::RingBufferSink& sink);
    ActivityLogContent(const ActivityLogContent&) = delete;
    ActivityLogContent& operator=(const ActivityLogContent&) = delete;
    ~ActivityLogContent();

    // Level filters; the program loads and saves them as settings.
    bool showDebug = false;
    bool showInfo = true;
    bool showWarn = true;
    bool showError = true;
    bool autoScroll = true;

    // Forgets the previous widgets and builds the toolbar over the list for `context`; the list is remembered.
    std::unique_ptr<lumo::Widget> build(lumo::Context& context);
    // Takes what the sink gained since the last refresh and reapplies the filters when they changed. Copies only
    // when the sink's sequence moved, which it also does once the ring is full and its size no longer changes, and
    // then only the entries logged since the last copy: a new line costs the UI thread that line, not the ring.
    void refresh();
    // The row's menu at the pointer: "Copy" and "Copy All". Nothing before a build or for a row that is not there.
    void openRowMenu(int row, float x, float y);

    // "HH:MM:SS.mmm [TAG] message", the time in the local time zone.
    static std::string formatEntry(const LogEntry& entry);
    // Every row that passes the filters as its display line, each ending in "\n".
    std::string filteredText() const;

    const std::string& filter() const { return filter_; }
    // Keeps at most kMaxFilterBytes of the text; applies at the next refresh.
    void setFilter(const std::string& text);

    const std::deque<const LogEntry*>& rows() const { return rows_; }
    // How many entries were ever copied from the sink: what the refreshes cost.
    uint64_t copiedEntries() const { return copiedEntries_; }
    LogList* list() const { return list_; }
    lumo::Context* context() const { return context_; }

private:
    bool passes(const LogEntry& entry) const;
    void refilter();
    // Drops what the sink no longer keeps and appends what it gained; new rows only when `addRows`.
    void takeNewEntries(bool addRows);
    // Keeps the list on the same lines when `count` rows left its top.
    void shiftListUp(int count);
    // Where the reader is in the list, taken before a filter change and given back after it: at the newest line
    // when the view was there or follows the log, else at the line that was at the top (or the next one shown),
    // and the selected line still selected when it passes the new filters.
    struct Place {
        bool atEnd = true;
        std::optional<LogEntry> top;
        std::optional<LogEntry> selected;
    };
    Place takePlace() const;
    void restorePlace(const Place& place);
    // The row showing this entry, else the first row of a later entry; rows().size() when there is none.
    int rowAtOrAfter(const LogEntry& entry) const;
    // Which filters the rows were last made with: four level bits and the text.
    std::string filterKey() const;
    bool listShown() const;
    // Arms the sink's doorbell again once the pause since the last arming is over; until then the list asks for a
    // frame at its end, which arms it and takes what came meanwhile.
    void followNewLines();

    detail::RingBufferSink& sink_;
    lumo::Context* context_ = nullptr;
    std::string filter_;
    LogList* list_ = nullptr;
    // A deque: appending and dropping the oldest leave the other entries where they are, so the rows keep pointing
    // at them.
    std::deque<LogEntry> entries_;
    std::deque<const LogEntry*> rows_;
    // The sink's number of the entry after the newest one held.
    uint64_t nextEntry_ = 0;
    uint64_t copiedEntries_ = 0;
    // The sink's sequence at the last copy; the first refresh always copies.
    uint64_t seenSequence_ = UINT64_MAX;
    std::string rowsKey_;
    // Toolkit time of the last arming; 0 before the first.
    uint64_t lastArmMs_ = 0;
    bool armedOnce_ = false;
};

// The level's tag ("DBG", "INF", "WRN", "ERR", "CRT"), empty for a level outside 0..5.
const char* logLevelTag(int level);
// The colour a row of that level is drawn in; a level outside 0..5 takes the info colour.
lumo::Color logLevelColor(int level);

} // namespace ovrin
