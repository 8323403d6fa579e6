#pragma once

#include "terminal/tabs/ITabContent.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ovrin {

class TerminalTabContent;
struct TerminalPane;

// One open tab.
struct TabEntry {
    uint32_t id = 0;
    std::string title;
    // Which of the open tabs of the same title and kind this is: the first 1, a second one opened beside it 2 (it
    // reads "title (2)"). Given when the tab is added and kept while it is open.
    int titleNumber = 1;
    std::string color;
    std::unique_ptr<ITabContent> content;
};

// The main window's tabs in their order, which one is active, and the ids they get. It tells the contents when
// they are shown or hidden and knows nothing of sessions. UI thread only.
class TabList final {
public:
    TabList() = default;
    TabList(const TabList&) = delete;
    TabList& operator=(const TabList&) = delete;

    const std::vector<std::unique_ptr<TabEntry>>& entries() const { return tabs_; }
    size_t size() const { return tabs_.size(); }
    bool empty() const { return tabs_.empty(); }
    uint32_t activeId() const { return activeId_; }
    TabEntry* find(uint32_t tabId) const;
    TabEntry* active() const { return find(activeId_); }
    // Null for a tab that is not a terminal split tree.
    static TerminalTabContent* terminalContentOf(const TabEntry* entry);

    // Gives the entry its id and puts it last. `activate`: it becomes the active tab and the list counts as
    // changed (a tab the user opened); otherwise only the id is given (restoring).
    uint32_t add(std::unique_ptr<TabEntry> entry, bool activate);
    int freeTitleNumber(const TabEntry& entry) const;
    void activate(uint32_t tabId);
    // Without telling any content: the restore picks its tab before anything is shown.
    void setActiveId(uint32_t tabId) { activeId_ = tabId; }
    // The tab `delta` places after the active one, wrapping around.
    void step(int delta);
    void move(uint32_t tabId, int newIndex);
    // Takes the tab out; when it was active its right-hand neighbour (or the new last) becomes active.
    std::unique_ptr<TabEntry> remove(uint32_t tabId);
    bool takeChanged() { return std::exchange(changed_, false); }

    void forEachTerminalPane(const std::function<void(TabEntry&, TerminalPane&)>& visit) const;
    TerminalPane* findTerminalPane(uint32_t paneId) const;

private:
    std::vector<std::unique_ptr<TabEntry>> tabs_;
    uint32_t activeId_ = 0;
    uint32_t nextId_ = 1;
    bool changed_ = false;
};

} // namespace ovrin
