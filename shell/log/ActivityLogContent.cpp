#include "shell/log/ActivityLogContent.h"

#include "app/MainLoopWake.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Menu.h"
#include "lumo/text/Clipboard.h"
#include "lumo/text/TextField.h"
#include "shell/log/LevelChip.h"
#include "shell/log/LogList.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <set>

namespace ovrin {

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerMillisecond = 10'000;

struct LevelLook {
    const char* tag;
    lumo::Color color;
};

// Levels 0..5 in the logging library's numbering.
constexpr LevelLook kLevels[] = {
    {"DBG", 0xFF787878}, {"DBG", 0xFF787878}, {"INF", 0xFFB4B4B4},
    {"WRN", 0xFF3CC8DC}, {"ERR", 0xFF4646DC}, {"CRT", 0xFF3232FF},
};
constexpr lumo::Color kInfoColor = 0xFFB4B4B4;

// Rounds towards minus infinity, so a time before 1970 still gives milliseconds in 0..999.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

} // namespace

const char* logLevelTag(int level) { return level >= 0 && level <= 5 ? kLevels[level].tag : ""; }

lumo::Color logLevelColor(int level) { return level >= 0 && level <= 5 ? kLevels[level].color : kInfoColor; }

ActivityLogContent::ActivityLogContent(detail::RingBufferSink& sink) : sink_(sink) {
    sink_.setWake([] { MainLoopWake::request(MainLoopWake::Source::Frame); });
}

ActivityLogContent::~ActivityLogContent() { sink_.setWake({}); }

std::string ActivityLogContent::formatEntry(const LogEntry& entry) {
    const int64_t seconds = floorDiv(entry.time, kTicksPerSecond);
    const int64_t millis = floorDiv(entry.time, kTicksPerMillisecond) - seconds * 1000;
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&whole, &local)) local = std::tm{};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    std::string line = stamp;
    line += " [";
    line += logLevelTag(entry.level);
    line += "] ";
    line += entry.message;
    return line;
}

std::string ActivityLogContent::filteredText() const {
    std::string text;
    for (const LogEntry* entry : rows_) {
        text += formatEntry(*entry);
        text += '\n';
    }
    return text;
}

void ActivityLogContent::setFilter(const std::string& text) {
    filter_ = text.substr(0, kMaxFilterBytes);
}

bool ActivityLogContent::passes(const LogEntry& entry) const {
    switch (entry.level) {
    case 0:
    case 1:
        if (!showDebug) return false;
        break;
    case 2:
        if (!showInfo) return false;
        break;
    case 3:
        if (!showWarn) return false;
        break;
    case 4:
    case 5:
        if (!showError) return false;
        break;
    default:
        break;
    }
    return filter_.empty() || entry.message.find(filter_) != std::string::npos;
}

std::string ActivityLogContent::filterKey() const {
    std::string key{showDebug ? 'd' : '-', showInfo ? 'i' : '-', showWarn ? 'w' : '-', showError ? 'e' : '-'};
    return key + filter_;
}

void ActivityLogContent::refilter() {
    rows_.clear();
    for (const LogEntry& entry : entries_)
        if (passes(entry)) rows_.push_back(&entry);
    rowsKey_ = filterKey();
}

void ActivityLogContent::refresh() {
    // Armed before the copy: a line logged while it is taken rings, and one logged before is in it.
    followNewLines();
    const uint64_t sequence = sink_.sequence();
    const bool moved = sequence != seenSequence_;
    const bool filterChanged = filterKey() != rowsKey_;
    if (!moved && !filterChanged) return;
    const Place place = filterChanged ? takePlace() : Place{};
    // A line logged between reading the sequence and the copy is taken now and moves the sequence once more: the
    // next refresh then finds nothing new, at the cost of one lock.
    seenSequence_ = sequence;
    if (moved) takeNewEntries(!filterChanged);
    if (filterChanged) {
        refilter();
        restorePlace(place);
    }
    // New entries at a full ring leave the count as it was; the sequence still moved.
    if (moved && autoScroll && list_) list_->scrollToEnd = true;
}

void ActivityLogContent::takeNewEntries(bool addRows) {
    LogBatch batch = sink_.entriesFrom(nextEntry_);
    copiedEntries_ += batch.entries.size();
    // The oldest entries held that the ring has dropped (all of them after a clear) leave first, with their rows.
    const uint64_t firstHeld = nextEntry_ - entries_.size();
    const uint64_t gone = batch.first > firstHeld ? std::min<uint64_t>(batch.first - firstHeld, entries_.size()) : 0;
    int rowsGone = 0;
    for (uint64_t i = 0; i < gone; ++i) {
        if (!rows_.empty() && rows_.front() == &entries_.front()) {
            rows_.pop_front();
            ++rowsGone;
        }
        entries_.pop_front();
    }
    for (LogEntry& entry : batch.entries) {
        entries_.push_back(std::move(entry));
        if (addRows && passes(entries_.back())) rows_.push_back(&entries_.back());
    }
    nextEntry_ = batch.end;
    if (addRows) shiftListUp(rowsGone);
}

void ActivityLogContent::shiftListUp(int count) {
    if (!list_ || count <= 0) return;
    list_->scroll = std::max(0.0f, list_->scroll - static_cast<float>(count) * list_->rowHeight);
    std::set<int> selection;
    for (const int row : list_->selection)
        if (row >= count) selection.insert(row - count);
    list_->selection = std::move(selection);
    list_->selected = list_->selected >= count ? list_->selected - count : -1;
    list_->rangeAnchor = list_->rangeAnchor >= count ? list_->rangeAnchor - count : -1;
}

namespace {

bool sameEntry(const LogEntry& a, const LogEntry& b) {
    return a.time == b.time && a.level == b.level && a.message == b.message;
}

} // namespace

ActivityLogContent::Place ActivityLogContent::takePlace() const {
    Place place;
    if (!list_) return place;
    place.atEnd = autoScroll || list_->scroll >= list_->maxScroll() - 1.0f;
    const auto rowAt = [this](int index) -> std::optional<LogEntry> {
        if (index < 0 || static_cast<size_t>(index) >= rows_.size()) return std::nullopt;
        return *rows_[static_cast<size_t>(index)];
    };
    // A row placed at the top by index times row height reads back as that index despite float rounding.
    place.top = rowAt(static_cast<int>((list_->scroll + 0.01f) / list_->rowHeight));
    place.selected = rowAt(list_->selected);
    return place;
}

int ActivityLogContent::rowAtOrAfter(const LogEntry& entry) const {
    // The same line when it passes the new filters, else the first later line that does. Rows point into the
    // entries in log order, so the entry's own place among all entries decides; one that has left the ring
    // meanwhile is placed by its time.
    const auto own = std::find_if(entries_.rbegin(), entries_.rend(), [&](const LogEntry& e) { return sameEntry(e, entry); });
    if (own != entries_.rend()) {
        // Entries and rows walked together (a deque's addresses say nothing of order): the rows before the entry.
        const LogEntry* at = &*own;
        size_t row = 0;
        for (const LogEntry& e : entries_) {
            if (&e == at) break;
            if (row < rows_.size() && rows_[row] == &e) ++row;
        }
        return static_cast<int>(row);
    }
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i]->time > entry.time) return static_cast<int>(i);
    return static_cast<int>(rows_.size());
}

void ActivityLogContent::restorePlace(const Place& place) {
    if (!list_) return;
    if (place.atEnd) {
        list_->scrollToEnd = true;
    } else if (place.top) {
        list_->scroll = std::clamp(static_cast<float>(rowAtOrAfter(*place.top)) * list_->rowHeight, 0.0f,
                                   list_->maxScroll());
    }
    list_->selection.clear();
    list_->selected = -1;
    if (place.selected) {
        const int row = rowAtOrAfter(*place.selected);
        if (static_cast<size_t>(row) < rows_.size() && sameEntry(*rows_[static_cast<size_t>(row)], *place.selected)) {
            list_->selected = row;
            list_->selection.insert(row);
        }
    }
    list_->rangeAnchor = list_->selected;
}

bool ActivityLogContent::listShown() const {
    if (!list_) return false;
    for (const lumo::Widget* w = list_; w; w = w->parent)
        if (!w->visible) return false;
    return true;
}

void ActivityLogContent::followNewLines() {
    if (!listShown()) return;
    list_->dueMs = lumo::Widget::kNever;
    // Only lines of the levels shown wake the loop: hidden debug lines (a plug-in's every run) cost no frame.
    sink_.setWakeLevels((showDebug ? 0b11u : 0u) | (showInfo ? 0b100u : 0u) | (showWarn ? 0b1000u : 0u) |
                        (showError ? 0b110000u : 0u));
    // Still armed: no line came since, and the next one rings.
    if (sink_.wakeArmed()) return;
    const uint64_t now = context_ ? context_->time() : 0;
    if (!armedOnce_ || now >= lastArmMs_ + kWakeIntervalMs || now < lastArmMs_) {
        sink_.armWake();
        lastArmMs_ = now;
        armedOnce_ = true;
        return;
    }
    list_->dueMs = lastArmMs_ + kWakeIntervalMs;
}

std::unique_ptr<lumo::Widget> ActivityLogContent::build(lumo::Context& context) {
    context_ = &context;
    list_ = nullptr;
    auto column = lumo::makeBox();
    column->setPadding(8);
    column->gap = 6;

    auto* toolbar = lumo::addBox(*column);
    toolbar->direction = lumo::Box::Row;
    toolbar->gap = 6;
    toolbar->crossAlign = lumo::Box::Center;
    const struct {
        const char* label;
        int level;
        bool* flag;
    } chips[] = {{"Debug", 1, &showDebug}, {"Info", 2, &showInfo}, {"Warn", 3, &showWarn}, {"Error", 4, &showError}};
    for (const auto& chip : chips) {
        auto* flag = chip.flag;
        auto widget = std::make_unique<LevelChip>(chip.label, logLevelColor(chip.level), *flag, nullptr);
        LevelChip* self = widget.get();
        widget->onChange = [flag, self] { *flag = self->on; };
        toolbar->addChild(std::move(widget));
    }
    auto* field = lumo::addTextField(*toolbar, filter_);
    field->flex = 1;
    field->scale = 1.0f;
    field->placeholder = "Filter\xE2\x80\xA6";
    field->onChange = [this](const std::string& text) { setFilter(text); };
    auto follow = std::make_unique<lumo::Checkbox>("Auto", autoScroll);
    follow->scale = 1.0f;
    follow->tooltip = "Auto-scroll to the newest entry";
    follow->onChange = [this](bool on) { autoScroll = on; };
    toolbar->addChild(std::move(follow));
    toolbar->addChild(std::make_unique<IconButton>(Icon::Trash, "Clear the log", [this] { sink_.clear(); }, 30, 28));
    toolbar->addChild(std::make_unique<IconButton>(
        Icon::Copy, "Copy all (filtered) to clipboard", [this] { lumo::clipboardSetText(filteredText()); }, 30, 28));

    auto list = std::make_unique<LogList>(&rows_);
    list->flex = 1;
    list->onRowMenu = [this](int row, float x, float y) { openRowMenu(row, x, y); };
    list_ = list.get();
    column->addChild(std::move(list));
    return column;
}

void ActivityLogContent::openRowMenu(int row, float x, float y) {
    if (!context_ || row < 0 || static_cast<size_t>(row) >= rows_.size()) return;
    auto menu = lumo::makeMenu();
    menu->anchorX = x;
    menu->anchorY = y;
    menu->addItem("Copy", [line = formatEntry(*rows_[static_cast<size_t>(row)])] { lumo::clipboardSetText(line); });
    menu->addItem("Copy All", [all = filteredText()] { lumo::clipboardSetText(all); });
    context_->addLayer(std::move(menu));
}

} // namespace ovrin
