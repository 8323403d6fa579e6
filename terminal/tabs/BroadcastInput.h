#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace ovrin {

// One terminal pane as broadcast decisions see it.
struct BroadcastPane {
    uint32_t paneId = 0;
    // Empty when labels were not asked for.
    std::string label;
    // Connected and holding a transport.
    bool live = false;
};

// Whether typed input is copied to other sessions, and to which. Besides the switch, the mode and the group, it
// remembers the panes the user agreed to when broadcast started: a session that goes live later only receives
// input once the user agrees to it too (or puts it in the group), so nothing is typed into a host unasked.
// UI thread only; owned by the application, read by the tab manager and the shell.
class BroadcastInput final {
public:
    bool enabled = false;
    // 1: only members of `group` are targets; any other value: every live pane.
    int mode = 0;
    bool confirmBeforeEnable = true;
    std::unordered_set<uint32_t> group;

    // The live panes input typed into `source` would reach, in list order, whether or not broadcast is on and
    // whether or not the user agreed to them.
    std::vector<uint32_t> computeTargets(const std::vector<BroadcastPane>& panes, uint32_t source) const;
    // The panes that receive input now: empty while off, else the agreed ones of computeTargets.
    std::vector<uint32_t> targets(const std::vector<BroadcastPane>& panes, uint32_t source) const;
    // The labels of computeTargets, in target order.
    std::vector<std::string> targetLabels(const std::vector<BroadcastPane>& panes, uint32_t source) const;
    // While on: the panes computeTargets names that the user has not agreed to yet.
    std::vector<uint32_t> waiting(const std::vector<BroadcastPane>& panes, uint32_t source) const;
    // The label of the first entry with each id; the id in decimal when none has it.
    static std::vector<std::string> labelsOf(const std::vector<BroadcastPane>& panes,
                                             const std::vector<uint32_t>& ids);

    // Switches on with the panes the user agreed to (the targets the confirmation listed) and the source the
    // input is typed into; every other pane waits for its own agreement.
    void start(const std::vector<uint32_t>& agreed, uint32_t source);
    // Switches off; the next start asks again and agrees afresh.
    void stop();
    // The user agreed to these panes as well.
    void admit(const std::vector<uint32_t>& paneIds);
    bool isAdmitted(uint32_t paneId) const { return admitted_.count(paneId) > 0 || group.count(paneId) > 0; }

    void toggleMember(uint32_t paneId);
    bool contains(uint32_t paneId) const { return group.count(paneId) > 0; }
    // Out of the group; the mode stays. A session that ended leaves the group this way but stays agreed to, so
    // once it reconnects (the same pane) it receives input again.
    void remove(uint32_t paneId) { group.erase(paneId); }
    // A closed pane: out of the group and of the agreed panes.
    void forget(uint32_t paneId);

private:
    std::unordered_set<uint32_t> admitted_;
};

} // namespace ovrin
