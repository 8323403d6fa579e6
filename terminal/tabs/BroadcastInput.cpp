/*
 * Decides which panes receive a copy of typed input. computeTargets() finds the candidates from
 * liveness, mode and group; targets() and waiting() split them by whether the user agreed to them.
 * start() and stop() set the agreed panes together with the switch.
 */
#include "terminal/tabs/BroadcastInput.h"

namespace ovrin {

std::vector<uint32_t> BroadcastInput::computeTargets(const std::vector<BroadcastPane>& panes, uint32_t source) const {
    std::vector<uint32_t> out;
    out.reserve(panes.size());
    for (const auto& pane : panes) {
        // With source 1 and panes 1, 2, 3 (not live) and 4, the result is 2 and 4; in mode 1 with
        // only 4 in the group it is 4.
        if (pane.paneId == source || !pane.live) continue;
        if (mode == 1 && !contains(pane.paneId)) continue;
        out.push_back(pane.paneId);
    }
    return out;
}

std::vector<uint32_t> BroadcastInput::targets(const std::vector<BroadcastPane>& panes, uint32_t source) const {
    if (!enabled) return {};
    std::vector<uint32_t> out = computeTargets(panes, source);
    std::erase_if(out, [this](uint32_t id) { return !isAdmitted(id); });
    return out;
}

std::vector<std::string> BroadcastInput::targetLabels(const std::vector<BroadcastPane>& panes, uint32_t source) const {
    return labelsOf(panes, computeTargets(panes, source));
}

std::vector<uint32_t> BroadcastInput::waiting(const std::vector<BroadcastPane>& panes, uint32_t source) const {
    if (!enabled) return {};
    std::vector<uint32_t> out = computeTargets(panes, source);
    std::erase_if(out, [this](uint32_t id) { return isAdmitted(id); });
    return out;
}

std::vector<std::string> BroadcastInput::labelsOf(const std::vector<BroadcastPane>& panes,
                                                  const std::vector<uint32_t>& ids) {
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (uint32_t id : ids) {
        // The fallback, kept when no pane has this id, so the result always has one label per id.
        std::string label = std::to_string(id);
        for (const auto& pane : panes) {
            if (pane.paneId != id) continue;
            label = pane.label;
            break;
        }
        out.push_back(std::move(label));
    }
    return out;
}

void BroadcastInput::start(const std::vector<uint32_t>& agreed, uint32_t source) {
    enabled = true;
    confirmBeforeEnable = false;
    admitted_.clear();
    admitted_.insert(agreed.begin(), agreed.end());
    // The source is agreed to as well: when the user moves on to type in another pane, the first
    // one becomes a target and need not be asked about.
    if (source != 0) admitted_.insert(source);
}

void BroadcastInput::stop() {
    enabled = false;
    confirmBeforeEnable = true;
    admitted_.clear();
}

void BroadcastInput::admit(const std::vector<uint32_t>& paneIds) { admitted_.insert(paneIds.begin(), paneIds.end()); }

void BroadcastInput::toggleMember(uint32_t paneId) {
    // erase() returns 0 for a pane that was not a member, and only then is it added.
    if (!group.erase(paneId)) group.insert(paneId);
}

void BroadcastInput::forget(uint32_t paneId) {
    group.erase(paneId);
    admitted_.erase(paneId);
}

} // namespace ovrin
