// The broadcast bar above the tab bar and the confirmation asked before input goes to other sessions.
#include "shell/AppShell.h"

#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Overlay.h"
#include "shell/BroadcastBarRoot.h"
#include "shell/BroadcastText.h"
#include "terminal/tabs/BroadcastInput.h"
#include "terminal/tabs/TabManager.h"
#include "terminal/tabs/TerminalPane.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace ovrin {

namespace {

constexpr float kBarHeight = 40;
constexpr lumo::Color kBarFill = 0xff0c6cb0;
constexpr lumo::Color kBarText = 0xffffffff;

} // namespace

// The state is borrowed and polled by broadcastBarPreFrame, so changing its enabled flag is enough
// to show or hide the bar.
void AppShell::setBroadcast(BroadcastInput* state, std::function<void()> stop, std::function<void()> includeWaiting) {
    broadcast_ = state;
    broadcastStop_ = std::move(stop);
    broadcastIncludeWaiting_ = std::move(includeWaiting);
}

// While one question is open, a second request is ignored and its onConfirm is dropped. Cancelling
// has nothing to undo, hence the empty callback.
void AppShell::confirmBroadcast(const std::vector<std::string>& names, std::function<void()> onConfirm) {
    if (broadcastQuestion_) return;
    trackDialog(broadcastQuestion_, buildConfirmModal("Start broadcasting?", broadcastConfirmMessage(names), "",
                                                      "Start Broadcasting", std::move(onConfirm), [] {}, true));
}

// Starts hidden and with no remembered state. If the scene is rebuilt during a broadcast, the next
// broadcastBarPreFrame sees the mismatch with the enabled flag and fills the bar again, without
// logging the present targets as newly joined.
std::unique_ptr<lumo::Widget> AppShell::buildBroadcastBarHost() {
    auto host = lumo::makeBox();
    host->height = kBarHeight;
    host->visible = false;
    broadcastBarHost_ = host.get();
    broadcastKey_.clear();
    broadcastTargets_.clear();
    return host;
}

// Requires broadcast_ to be set, which broadcastBarPreFrame checks. The buttons look up the stored
// callbacks when clicked, so a later setBroadcast also applies to a bar already shown.
std::unique_ptr<lumo::Widget> AppShell::buildBroadcastBar(size_t count, size_t waiting) {
    auto bar = std::make_unique<BroadcastBarRoot>();
    bar->fill = kBarFill;
    bar->direction = lumo::Box::Row;
    bar->crossAlign = lumo::Box::Center;
    bar->paddingLeft = bar->paddingRight = 12;
    bar->gap = 8;
    bar->flex = 1;
    lumo::addLabel(*bar, broadcastBarText(count, broadcast_->mode), 1.15f)->colorOverride = kBarText;
    if (waiting > 0) lumo::addLabel(*bar, "· " + broadcastWaitingText(waiting), 1.15f)->colorOverride = kBarText;
    auto spacer = std::make_unique<lumo::Widget>();
    spacer->flex = 1;
    bar->addChild(std::move(spacer));
    if (waiting > 0) {
        lumo::addButton(*bar, "Include Them", [this] {
            if (broadcastIncludeWaiting_) broadcastIncludeWaiting_();
        });
    }
    // The bar comes down in broadcastBarPreFrame once the flag is off, not in this handler.
    lumo::addButton(*bar, "Stop", [this] {
        if (broadcastStop_) broadcastStop_();
    });
    return bar;
}

void AppShell::broadcastBarPreFrame() {
    if (!broadcastBarHost_ || !broadcast_ || !tabs_) return;
    const bool on = broadcast_->enabled;
    if (on != broadcastBarHost_->visible) {
        context_.clearChildren(*broadcastBarHost_);
        broadcastBarHost_->visible = on;
        broadcastKey_.clear();
        broadcastTargets_.clear();
    }
    if (!on) return;
    const TerminalPane* focused = tabs_->focusedTerminalPane();
    const uint32_t source = focused ? focused->paneId : 0;
    const std::vector<BroadcastPane> panes = tabs_->broadcastPanes(false);
    std::vector<uint32_t> targets = broadcast_->targets(panes, source);
    const size_t waiting = broadcast_->waiting(panes, source).size();
    // The sessions targeted when the bar appears were just confirmed; any later one is worth a line in the log.
    if (!broadcastTargets_.empty() || !broadcastKey_.empty()) {
        // With previous targets 2 and 5 and now 2, 5 and 9, only 9 is logged, with 3 sessions. A
        // bar that began with no targets still has a key such as "0:all:0", so its first joiner is
        // logged too.
        std::vector<uint32_t> joined;
        for (uint32_t id : targets)
            if (std::find(broadcastTargets_.begin(), broadcastTargets_.end(), id) == broadcastTargets_.end())
                joined.push_back(id);
        if (!joined.empty()) {
            const auto names = BroadcastInput::labelsOf(tabs_->broadcastPanes(true), joined);
            for (const auto& name : names)
                spdlog::warn("Broadcast: {} joined the broadcast ({} session(s) now)", name, targets.size());
        }
    }
    // Counted before the list is moved into broadcastTargets_, after which its size can't be
    // relied on.
    const size_t count = targets.size();
    broadcastTargets_ = std::move(targets);
    // Three targets in mode 1 with one waiting give "3:sel:1". Pane ids are left out because the
    // bar shows no names: one session replacing another leaves its text unchanged.
    const std::string key =
        std::to_string(count) + (broadcast_->mode == 1 ? ":sel:" : ":all:") + std::to_string(waiting);
    // Skipping an unchanged bar keeps its buttons alive between frames, so a press and its release
    // can reach the same widget.
    if (key == broadcastKey_ && !broadcastBarHost_->children.empty()) return;
    broadcastKey_ = key;
    context_.clearChildren(*broadcastBarHost_);
    broadcastBarHost_->addChild(buildBroadcastBar(count, waiting));
}

} // namespace ovrin
