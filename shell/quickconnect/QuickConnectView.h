#pragma once

#include "connections/QuickConnectEntry.h"
#include "lumo/LumoHost.h"

#include <string>
#include <vector>

namespace lumo {
class Box;
}

namespace ovrin {

class ConnectionDb;
class EventBus;
class QCInput;

// Reaches a server without a saved profile: the user types "user@host:port" (or picks a recent target) and the
// tab manager opens a terminal for it; with the switch on, a saved profile is made and connected instead. What
// goes wrong is logged and leaves the modal open with the text, to be corrected. A hosted view; UI thread only.
class QuickConnectView final : public lumo::LumoHost {
public:
    static constexpr int kHistoryShown = 50;

    QuickConnectView(ConnectionDb& db, EventBus& bus);
    ~QuickConnectView() override;

    // Opens on an empty field, the switch off and the most recent targets, the first one highlighted.
    void open();

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;
    void onHide() override;

    // Connects to the typed target, or the highlighted one when nothing is typed.
    void submit();
    void setTarget(const std::string& text);
    void moveSelection(int step);

    const std::string& target() const { return target_; }
    int selectedIndex() const { return selectedIndex_; }
    const std::vector<QuickConnectEntry>& entries() const { return entries_; }
    bool saveAsProfile = false;

private:
    void refreshEntries();
    void populateList();
    void choose(const std::string& inputText);
    void connect(const std::string& text);
    // A rebuild now would pull rows from under a held pointer or change a list another layer covers.
    bool rebuildBlocked();

    ConnectionDb& db_;
    EventBus& bus_;
    std::string target_;
    int selectedIndex_ = 0;
    std::vector<QuickConnectEntry> entries_;
    // Widgets of the current scene, not owned; cleared whenever the scene goes.
    QCInput* input_ = nullptr;
    lumo::Box* listBox_ = nullptr;
    bool listDirty_ = false;
};

} // namespace ovrin
