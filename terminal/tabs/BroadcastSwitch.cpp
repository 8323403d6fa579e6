/*
 * Switches broadcast on and off for the user, asking for agreement where needed. It takes the
 * panes from the tab manager, lets the shared BroadcastInput choose among them and passes their
 * labels to confirm_. The answer may come later, so the callbacks carry their own copies of the
 * pane ids and check the state again.
 */
#include "terminal/tabs/BroadcastSwitch.h"

#include "app/platform/LogEscape.h"
#include "terminal/tabs/BroadcastInput.h"
#include "terminal/tabs/TabManager.h"
#include "terminal/tabs/TerminalPane.h"

#include <spdlog/spdlog.h>


namespace ovrin {

namespace {

std::string joined(const std::vector<std::string>& labels) {
    std::string out;
    for (const auto& label : labels) {
        if (!out.empty()) out += ", ";
        out += label;
    }
    return out;
}

} // namespace

// 0 when no terminal pane is focused; BroadcastInput::start() then adds no source to the agreed
// panes.
uint32_t BroadcastSwitch::sourcePaneId() const {
    const TerminalPane* pane = tabs_.focusedTerminalPane();
    return pane ? pane->paneId : 0;
}

void BroadcastSwitch::toggle() {
    if (state_.enabled) {
        stop();
        return;
    }
    const uint32_t source = sourcePaneId();
    const auto panes = tabs_.broadcastPanes(true);
    // Not targets(), which is empty as long as broadcast is off.
    const std::vector<uint32_t> ids = state_.computeTargets(panes, source);
    if (ids.empty()) {
        spdlog::warn("Broadcast: no other connected session to broadcast to");
        return;
    }
    if (state_.confirmBeforeEnable && confirm_) {
        // Agreement covers exactly the ids listed in the question; a session that goes live
        // meanwhile is left waiting.
        confirm_(BroadcastInput::labelsOf(panes, ids), [this, ids, source] { start(ids, source); });
        return;
    }
    start(ids, source);
}

void BroadcastSwitch::start(const std::vector<uint32_t>& agreed, uint32_t source) {
    // A late answer must not replace the agreed panes of a broadcast that is already running.
    if (state_.enabled) return;
    state_.start(agreed, source);
    // The sessions may have changed while the question was open: the log names those that receive input now.
    const auto panes = tabs_.broadcastPanes(true);
    const std::vector<uint32_t> now = state_.targets(panes, source);
    spdlog::info("Broadcast: on — {} session(s): {}", now.size(),
                 escapeForLog(joined(BroadcastInput::labelsOf(panes, now))));
}

void BroadcastSwitch::stop() {
    state_.stop();
    spdlog::info("Broadcast: off");
}

void BroadcastSwitch::includeWaiting() {
    if (!state_.enabled) return;
    const auto panes = tabs_.broadcastPanes(true);
    const std::vector<uint32_t> ids = state_.waiting(panes, sourcePaneId());
    if (ids.empty()) return;
    auto include = [this, ids, labels = BroadcastInput::labelsOf(panes, ids)] {
        // Broadcast may have been switched off while the question was open; the answer then has no
        // effect.
        if (!state_.enabled) return;
        state_.admit(ids);
        spdlog::info("Broadcast: {} more session(s) included: {}", ids.size(), escapeForLog(joined(labels)));
    };
    if (confirm_) {
        confirm_(BroadcastInput::labelsOf(panes, ids), include);
    } else {
        // Without a way to ask, the waiting sessions are included at once, as toggle() starts at
        // once.
        include();
    }
}

} // namespace ovrin
