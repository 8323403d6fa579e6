// The cluster tab's row menus (alert, node, service, task) and the header's silence menu. Menus only describe and
// dispatch: every action captures copies of what it needs, so a menu built from one snapshot still acts on the same
// keys after newer snapshots arrive.
#include "swarm/ui/SwarmTabContent.h"

#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Menu.h"
#include "lumo/text/Clipboard.h"
#include "swarm/engine/SwarmAlertTypes.h"
#include "swarm/engine/SwarmControl.h"
#include "swarm/engine/SwarmManager.h"

namespace ovrin {

namespace {

// One tick is 100 nanoseconds: 600,000,000 a minute is 10,000,000 a second. Fifteen minutes
// already make 9,000,000,000 ticks, more than 32 bits hold, hence the 64-bit type.
constexpr int64_t kTicksPerMinute = 600'000'000;

Icon glyph(int number) { return static_cast<Icon>(number); }

} // namespace

// Returns a painter that carries its icon and background colour by value, so it does not need the
// tab when it draws. A later change of menuIconColour shows only in painters made after it.
SwarmTabContent::IconFn SwarmTabContent::menuIcon(Icon icon) const {
    const lumo::Color background = menuIconColour;
    return [icon, background](lumo::Renderer& r, float x, float y, lumo::Color colour) {
        drawIcon(r, icon, x, y, colour, background);
    };
}

// Takes over the menu and hands it to the context as a new layer. The anchor has to be set first,
// because the menu is moved away in the last step. Without a context the menu is simply discarded.
void SwarmTabContent::pushMenu(std::unique_ptr<lumo::Menu> menu, float x, float y) {
    if (context == nullptr || !menu) return;
    menu->anchorX = x;
    menu->anchorY = y;
    context->addLayer(std::move(menu));
}

void SwarmTabContent::openAlertMenu(const std::string& fingerprint, float x, float y) {
    if (context == nullptr || manager == nullptr) return;
    const auto& instances = manager->alerts.instancesFor(clusterId);
    const auto found = instances.find(fingerprint);
    // The alert may have gone between drawing the row and the click; then no menu opens.
    if (found == instances.end()) return;
    // Copied so that nothing below depends on the entry staying in the alert table.
    const swarm::AlertInstance instance = found->second;
    const std::string key = instance.instanceKey;
    const int64_t now = nowTicks();

    auto menu = lumo::makeMenu();
    if (!instance.acked) menu->addItem("Acknowledge", [this, fingerprint] { acknowledgeAlert(fingerprint); });
    // Only one silence state is offered, the narrowest first. If both the target and the whole
    // cluster are silenced, the menu shows "Lift silence" and not the cluster item; new silences
    // are offered only when neither applies. An alert without a key has no target of its own to
    // silence.
    if (!key.empty() && manager->alerts.isTargetSilenced(clusterId, key, now)) {
        menu->addItem("Lift silence", [this, key] { liftSilence(key); });
    } else if (view.clusterSilenced) {
        menu->addItem("Resume alerts for this cluster", [this] { resumeClusterAlerts(); });
    } else if (!key.empty()) {
        menu->addItem("Silence for 15 minutes", [this, key] { silenceAlertTarget(key, 15 * kTicksPerMinute); });
        menu->addItem("Silence for 1 hour", [this, key] { silenceAlertTarget(key, 60 * kTicksPerMinute); });
    }
    // A slash in the key marks a service, anything else that is not empty a node. A key such as
    // "shop/web" gets "Go to service", while "node1" gets "Go to node".
    if (!key.empty() && key.find('/') != std::string::npos) {
        menu->addItem("Go to service", [this, key] {
            // The sub-tab switches even if the service can no longer be found. The lookup runs at
            // click time against the snapshot then current, so the selected ID is not a leftover
            // from when the menu opened.
            view.subTab = 0;
            if (!snapshot) return;
            if (const swarm::SwarmService* service = swarm::findServiceByKey(*snapshot, key))
                view.selectedServiceId = service->id;
        });
    } else if (!key.empty()) {
        // This only switches the sub-tab; no node is selected there.
        menu->addItem("Go to node", [this] { view.subTab = 1; });
    }
    pushMenu(std::move(menu), x, y);
}

// By ID: host names repeat (a node that rejoined leaves a Down entry behind; cloned machines), and every action
// of the menu must reach the row it was opened on.
void SwarmTabContent::openNodeMenu(const std::string& nodeId, float x, float y) {
    if (context == nullptr || !snapshot) return;
    const swarm::SwarmNode* found = swarm::findNodeById(*snapshot, nodeId);
    if (found == nullptr) return;
    const swarm::SwarmNode node = *found;
    // The count is turned into text when the menu opens, so the pause and drain explanations quote
    // the number of tasks from that snapshot.
    const std::string tasks = std::to_string(node.runningTasks);

    auto menu = lumo::makeMenu();
    menu->addItem("Copy hostname", [hostname = node.hostname] { lumo::clipboardSetText(hostname); },
                  menuIcon(glyph(12)));
    addNodeHandoffItems(*menu, node);
    if (controlActionsAllowed()) {
        using Kind = swarm::ControlActionKind;
        const auto availability = node.availability;
        // An active, paused or drained node is not offered the state it is already in, which
        // leaves two of the three actions. If the availability is none of these, all three are
        // offered, since it is unclear which one would be redundant.
        const bool known = availability == swarm::NodeAvailability::Active ||
                           availability == swarm::NodeAvailability::Pause ||
                           availability == swarm::NodeAvailability::Drain;
        // Makes the click handler for one action. The handler owns its copy of the node and the
        // explanation, so it stays valid after this function returns. The host name is passed
        // along with the ID, and the 0 fills the count that only scaling uses.
        const auto act = [this, node](Kind kind, std::string explanation) {
            return [this, node, kind, explanation = std::move(explanation)] {
                confirmAndRun(kind, node.hostname, explanation, 0, node.id);
            };
        };
        if (!known || availability != swarm::NodeAvailability::Active)
            menu->addItem("Activate", act(Kind::Activate, "The scheduler will start placing tasks here again."),
                          menuIcon(glyph(0)));
        if (!known || availability != swarm::NodeAvailability::Pause)
            menu->addItem("Pause (no new tasks)",
                          act(Kind::Pause, "The " + tasks +
                                               " task(s) already running here stay put; only new scheduling stops."),
                          menuIcon(glyph(4)));
        if (!known || availability != swarm::NodeAvailability::Drain)
            menu->addItem("Drain\u2026",
                          act(Kind::Drain, "This moves all " + tasks +
                                               " task(s) off this node and onto others. Use Pause instead if you "
                                               "only want to stop new scheduling."),
                          menuIcon(glyph(15)));
        if (node.isManager) {
            // An empty reason means demotion is allowed. The node being polled through is part of
            // the question, as is the rest of the snapshot. A blocked demotion stays in the menu
            // as an item that explains why.
            const std::string reason =
                swarm::demoteBlockReason(node, manager != nullptr ? manager->viaNode(clusterId) : "", *snapshot);
            if (reason.empty())
                menu->addItem("Demote to worker\u2026", act(Kind::Demote, "This node leaves the raft quorum."),
                              menuIcon(glyph(3)));
            else
                menu->addItem("Demote to worker \u2014 unavailable",
                              [this, reason] { explain("Demote is not available", reason); }, menuIcon(glyph(4)));
        } else {
            menu->addItem("Promote to manager",
                          act(Kind::Promote, "This node joins the raft quorum and can then make cluster decisions."),
                          menuIcon(glyph(8)));
        }
    }
    pushMenu(std::move(menu), x, y);
}

// Builds the menu from a copy of the service. Three identifiers are in use and are not
// interchangeable: the control target for actions, the service key for recorded history, and the
// service ID for selection.
void SwarmTabContent::openServiceMenu(const std::string& serviceId, float x, float y) {
    if (context == nullptr || !snapshot) return;
    const swarm::SwarmService* found = findService(*snapshot, serviceId);
    if (found == nullptr) return;
    const swarm::SwarmService service = *found;
    const std::string target = serviceControlTarget(service);
    const std::string historyKey = swarm::serviceKey(service);
    // Stays at its initial value if the service has no entry in the replica counts. The inner
    // block lets the full table of counts go as soon as this one entry has been copied.
    swarm::ReplicaCounts counts;
    {
        const auto all = swarm::countReplicasByService(*snapshot);
        const auto entry = all.find(service.id);
        if (entry != all.end()) counts = entry->second;
    }
    const std::string desired = std::to_string(counts.desired);

    auto menu = lumo::makeMenu();
    menu->addItem("Show detail", [this, serviceId] {
        view.selectedServiceId = serviceId;
        // Only width class 1 needs the extra flag to bring the detail up; in the others, selecting
        // the service is enough.
        if (view.widthClass == 1) view.showDetail = true;
    }, menuIcon(glyph(9)));
    if (controlActionsAllowed()) {
        using Kind = swarm::ControlActionKind;
        const std::string name = service.name;
        const std::string scaleReason = swarm::scaleUnavailableReason(service);
        if (scaleReason.empty())
            menu->addItem("Scale to\u2026", [this, target, name, counts] {
                confirmAndRun(Kind::Scale, target,
                              "Currently " + std::to_string(counts.running) + "/" + std::to_string(counts.desired) +
                                  " running.",
                              counts.desired, name);
            }, menuIcon(glyph(18)));
        else
            menu->addItem("Scale \u2014 unavailable",
                          [this, scaleReason] { explain("Scaling is not available", scaleReason); },
                          menuIcon(glyph(4)));
        // Unlike scaling and rolling back, this is offered without asking for a reason against it
        // first. The number quoted is the desired count, so tasks that are not running at the
        // moment are included.
        menu->addItem("Force redeploy", [this, target, name, desired] {
            confirmAndRun(Kind::Redeploy, target,
                          "This restarts all " + desired + " task(s) of this service, one at a time.", 0, name);
        }, menuIcon(glyph(11)));
        // Works like scaling: an empty reason makes the item active, and any other text is shown
        // when the unavailable item is clicked.
        const std::string rollbackReason = swarm::rollbackUnavailableReason(service);
        if (rollbackReason.empty())
            menu->addItem("Roll back\u2026", [this, target, name] {
                confirmAndRun(Kind::Rollback, target,
                              "Returns the service to its previous spec \u2014 the one it had before the last update.",
                              0, name);
            }, menuIcon(glyph(8)));
        else
            menu->addItem("Roll back \u2014 unavailable",
                          [this, rollbackReason] { explain("Roll back is not available", rollbackReason); },
                          menuIcon(glyph(4)));
    }
    // Decides only the wording and the icon. The click toggles whatever the state is by then.
    // Without a manager the service counts as not pinned.
    const bool pinned = manager != nullptr && manager->pinnedServices(clusterId).count(historyKey) != 0;
    menu->addItem(pinned ? "Stop recording replica history" : "Record replica history",
                  [this, historyKey] { togglePinned(historyKey); }, menuIcon(glyph(pinned ? 4 : 0)));
    // This can add several entries: when the manager has no connection yet, the picker's items
    // land here, between the history and copy items.
    if (eventBus != nullptr && savedConnections) addLogTailItem(*menu, service);
    menu->addItem("Copy service name", [name = service.name] { lumo::clipboardSetText(name); },
                  menuIcon(glyph(12)));
    menu->addItem("Copy service ID", [id = service.id] { lumo::clipboardSetText(id); }, menuIcon(glyph(12)));
    if (!service.image.empty())
        menu->addItem("Copy image", [image = service.image] { lumo::clipboardSetText(image); }, menuIcon(glyph(12)));
    pushMenu(std::move(menu), x, y);
}

// An empty ID is turned away at the start, since it could otherwise match a task that has no ID.
void SwarmTabContent::openTaskMenu(const std::string& taskId, float x, float y) {
    if (context == nullptr || !snapshot || taskId.empty()) return;
    const swarm::SwarmTask* found = nullptr;
    for (const swarm::SwarmTask& task : snapshot->tasks)
        if (task.id == taskId) {
            found = &task;
            break;
        }
    if (found == nullptr) return;
    // The handlers below carry the whole task, because by the time one is clicked the snapshot may
    // have been replaced and the pointer would lead nowhere.
    const swarm::SwarmTask task = *found;

    auto menu = lumo::makeMenu();
    menu->addItem("Copy task ID", [taskId] { lumo::clipboardSetText(taskId); }, menuIcon(glyph(12)));
    if (!task.error.empty())
        menu->addItem("Copy error", [error = task.error] { lumo::clipboardSetText(error); }, menuIcon(glyph(12)));
    // The hand-off inspects tasks by service name and uses the node name in its messages, so a
    // task that lacks either gets only the copy items.
    if (eventBus != nullptr && savedConnections && !task.serviceName.empty() && !task.nodeName.empty()) {
        menu->addItem("Open shell in container\u2026", [this, task] {
            handoffIntoContainer(task.id, task.serviceName, task.nodeId, task.nodeName, false);
        }, menuIcon(glyph(0)));
        // Takes the same path as the shell item and differs only in the last argument, which makes
        // the hand-off open a plain terminal and copy a command instead of running one.
        menu->addItem("Restart task\u2026", [this, task] {
            handoffIntoContainer(task.id, task.serviceName, task.nodeId, task.nodeName, true);
        }, menuIcon(glyph(11)));
    }
    pushMenu(std::move(menu), x, y);
}

void SwarmTabContent::openSilenceMenu() {
    // The menu hangs from the Silence button, so it cannot be placed until buildHeader has created
    // one.
    if (context == nullptr || silenceButton == nullptr) return;
    const lumo::Rect& b = silenceButton->bounds;
    // Comes to 36,000,000,000 ticks. Being constexpr, it can be used inside the handlers without
    // being captured.
    constexpr int64_t kHour = 60 * kTicksPerMinute;
    auto menu = lumo::makeMenu();
    menu->addItem("For 1 hour", [this] { silenceClusterFor(kHour, "maintenance window (1h)"); });
    menu->addItem("For 4 hours", [this] { silenceClusterFor(4 * kHour, "maintenance window (4h)"); });
    // A duration of 0 stands for no end, not for a silence that is over at once.
    menu->addItem("Until I turn it back on", [this] { silenceClusterFor(0, "maintenance window (indefinite)"); });
    // Opens just under the button, lined up with its left edge. A button at y 10 with height 24
    // puts the menu at 36, which leaves a gap of 2.
    pushMenu(std::move(menu), b.x, b.y + b.h + 2);
}

} // namespace ovrin
