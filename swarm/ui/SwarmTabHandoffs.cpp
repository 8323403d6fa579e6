// Shells and SFTP on nodes, the connection picker, log tails and container hand-offs. Nothing here connects: the
// tab manager serves the events published on the bus.
#include "swarm/ui/SwarmTabContent.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "lumo/controls/Menu.h"
#include "lumo/text/Clipboard.h"
#include "swarm/engine/SwarmControl.h"
#include "swarm/engine/SwarmManager.h"
#include "swarm/engine/SwarmStore.h"
#include "swarm/ui/SwarmHandoffs.h"

#include <algorithm>

namespace ovrin {

namespace {

// The "Too many connections to list" text in addProfilePickerItems spells this number out as
// "eight", so the two must change together.
constexpr size_t kPickerRows = 8;

// Menu icons are picked by number and cast without a range check, so a number passed here must be
// a value of Icon.
Icon glyph(int number) { return static_cast<Icon>(number); }

} // namespace

// Looks for a stored choice under the node's ID first, then under its hostname. Zero means nothing
// is remembered, which is also the answer when there is no store or, after a miss by ID, no
// snapshot.
int SwarmTabContent::rememberedNodeProfile(const swarm::SwarmNode& node) const {
    swarm::SwarmStore* store = manager != nullptr ? manager->store() : nullptr;
    if (store == nullptr) return 0;
    if (const int byId = store->nodeProfile(clusterId, node.id); byId != 0) return byId;
    if (!snapshot) return 0;
    // A hostname entry counts only if exactly one node in the snapshot bears that name. With two
    // nodes both called "web1", named reaches 2 and the result is 0, because the entry could have
    // been meant for either of them.
    int named = 0;
    for (const swarm::SwarmNode& each : snapshot->nodes)
        if (each.hostname == node.hostname) ++named;
    return named == 1 ? store->nodeProfile(clusterId, node.hostname) : 0;
}

void SwarmTabContent::rememberNodeProfile(const swarm::SwarmNode& node, int profileId) {
    swarm::SwarmStore* store = manager != nullptr ? manager->store() : nullptr;
    // The choice is filed under the node ID, so a node without one is refused; otherwise all such
    // nodes in the cluster would share a single entry under the empty key.
    if (store == nullptr || node.id.empty()) return;
    store->setNodeProfile(clusterId, node.id, profileId);
    tablesKey.clear();
}

// Undoes rememberNodeProfile for this node. Both deletes are needed because rememberedNodeProfile
// tries the hostname once the ID yields nothing.
void SwarmTabContent::forgetNodeProfile(const swarm::SwarmNode& node) {
    swarm::SwarmStore* store = manager != nullptr ? manager->store() : nullptr;
    if (store == nullptr) return;
    store->deleteNodeProfile(clusterId, node.id);
    // A choice made before choices were kept by ID would otherwise come back.
    store->deleteNodeProfile(clusterId, node.hostname);
    tablesKey.clear();
}

// Finds the manager this cluster is polled through, or null when that cannot be told. The result
// is a bare pointer to a node of the snapshot, so a caller that keeps the node for a menu action
// has to copy it, as addLogTailItem does.
const swarm::SwarmNode* SwarmTabContent::polledNode() const {
    if (!snapshot) return nullptr;
    // The node the snapshot names as local is preferred because an ID singles out one node. The
    // manager's via hostname is only the fallback, since hostnames can repeat.
    if (const swarm::SwarmNode* local = swarm::findNodeById(*snapshot, snapshot->localNodeId)) return local;
    const std::string via = manager != nullptr ? manager->viaNode(clusterId) : std::string();
    return via.empty() ? nullptr : swarm::findNodeByHostname(*snapshot, via);
}

void SwarmTabContent::addNodeHandoffItems(lumo::Menu& menu, const swarm::SwarmNode& node) {
    if (eventBus == nullptr || !savedConnections) return;
    const NodeProfileMatch match = resolveNodeProfile(node, savedConnections(), rememberedNodeProfile(node));
    // Kind 2 means no saved connection could be matched, so there is nothing to open. The menu
    // then offers the picker and the node's address to copy, and stops before the shell and SFTP
    // items, which need a profile.
    if (match.kind == 2) {
        addProfilePickerItems(menu, node, "this node");
        const std::string address = nodeDisplayAddress(node);
        menu.addItem("Copy this node's address (" + address + ")",
                     [address] { lumo::clipboardSetText(address); }, menuIcon(glyph(12)));
        return;
    }
    const int profileId = match.profileId;
    // The pointer is copied to a local so that the two actions below capture the bus and the
    // profile number by value and do not depend on this tab.
    EventBus* bus = eventBus;
    menu.addItem("Open shell on " + match.name,
                 [bus, profileId] { bus->publish(Events::ConnectRequest{profileId}); }, menuIcon(glyph(0)));
    menu.addItem("Open SFTP on " + match.name,
                 [bus, profileId] { bus->publish(Events::ConnectSftpRequest{profileId}); }, menuIcon(glyph(2)));
    // Opening a shell needs only the match, but remembering or forgetting needs somewhere to keep
    // the choice, so without a store the menu ends here.
    swarm::SwarmStore* store = manager != nullptr ? manager->store() : nullptr;
    if (store == nullptr) return;
    // Kind 1 is a match that was worked out rather than stored, so the item offers to make it
    // permanent. The remaining kind already rests on a stored choice, and there the useful action
    // is to drop it.
    if (match.kind == 1)
        menu.addItem("Always use " + match.name + " for this node",
                     [this, node, profileId] { rememberNodeProfile(node, profileId); }, menuIcon(glyph(14)));
    else
        menu.addItem("Forget the connection for this node", [this, node] { forgetNodeProfile(node); },
                     menuIcon(glyph(13)));
}

// Adds one item per candidate connection, in the order given by rankProfilesForNode. Picking one
// only stores the choice for the node; it opens nothing. The label just completes the item text,
// for example "this node" or a hostname.
void SwarmTabContent::addProfilePickerItems(lumo::Menu& menu, const swarm::SwarmNode& node, const std::string& label) {
    if (manager == nullptr || manager->store() == nullptr || !savedConnections) return;
    const std::vector<swarm::ProfileRef> ranked = rankProfilesForNode(node, savedConnections());
    // With 11 ranked connections, shown is 8 and the item after the loop reads "3 more
    // connection(s) not shown". With 5, all are listed and that item is left out.
    const size_t shown = std::min(kPickerRows, ranked.size());
    for (size_t i = 0; i < shown; ++i) {
        const int profileId = ranked[i].profileId;
        menu.addItem("Use " + ranked[i].name + " for " + label,
                     [this, node, profileId] { rememberNodeProfile(node, profileId); }, menuIcon(glyph(14)));
    }
    if (ranked.size() > kPickerRows)
        menu.addItem(std::to_string(ranked.size() - kPickerRows) + " more connection(s) not shown", [this] {
            explain("Too many connections to list",
                    "Only the eight likeliest are offered here. Rename the connection to match the node's hostname, "
                    "or open a shell on it once from the connections list.");
        }, menuIcon(glyph(5)));
    if (ranked.empty())
        menu.addItem("No saved connections yet", [this] {
            explain("No saved connections",
                    "Add a connection for this node in the connections list first, then choose it here.");
        }, menuIcon(glyph(4)));
}

// Adds exactly one of four outcomes: a working item, a limit notice, a picker for the manager's
// connection, or a "not connected yet" notice. The unavailable cases stay in the menu and explain
// themselves when clicked.
void SwarmTabContent::addLogTailItem(lumo::Menu& menu, const swarm::SwarmService& service) {
    if (eventBus == nullptr || !savedConnections) return;
    const std::string key = swarm::serviceDisplayName(service);
    const std::string docker = manager != nullptr ? manager->dockerCommand(clusterId) : std::string("docker");
    // The command is built when the menu opens, so the action sends the line count and docker
    // command that applied at that moment.
    const std::string command = buildLogTailCommand(docker, service.name, logTailLines);
    const int profileId = logTailProfileId();
    // Without a logTailsLeft hook there is no limit to consult, and the value 1 lets the tail go
    // ahead.
    const int left = logTailsLeft ? logTailsLeft() : 1;
    if (profileId != 0 && left > 0) {
        EventBus* bus = eventBus;
        menu.addItem("Tail logs", [bus, profileId, command, key] {
            bus->publish(Events::ConnectWithCommandRequest{profileId, command, "logs: " + key});
        }, menuIcon(glyph(16)));
        return;
    }
    // Reaching this point with a profile means that only the limit stood in the way, so the
    // connection picker further down would be of no help.
    if (profileId != 0) {
        menu.addItem("Tail logs (limit reached)", [this] {
            explain("Log tail limit reached", "Close an open log tab, or raise the limit in Settings \u2192 Swarm.");
        });
        return;
    }
    if (const swarm::SwarmNode* viaNode = polledNode()) {
        // Copied because the picker's actions outlive this call, while the pointer leads into a
        // snapshot that may be replaced.
        const swarm::SwarmNode node = *viaNode;
        const std::string via = node.hostname;
        menu.addItem("Tail logs \u2014 needs a connection for " + via, [this] {
            explain("No connection for the manager",
                    "A log tail runs over an SSH session to the manager Ovrin is polling through. Choose which saved "
                    "connection reaches it, below.");
        });
        addProfilePickerItems(menu, node, via);
        return;
    }
    menu.addItem("Tail logs \u2014 not connected yet", [this] {
        explain("No manager connection",
                "Ovrin is not polling this cluster through a manager yet, so there is nothing to run the log tail "
                "over. Wait for the cluster to connect and try again.");
    });
}

void SwarmTabContent::handoffIntoContainer(const std::string& taskId, const std::string& serviceName,
                                           const std::string& nodeId, const std::string& nodeHostname, bool restart) {
    if (manager == nullptr) return;
    const swarm::SwarmNode* node = nullptr;
    // A hostname is consulted only when the task carries no node ID. An ID that is not in the
    // snapshot leaves node null instead of falling back to a name that another machine may share.
    if (snapshot)
        node = !nodeId.empty() ? swarm::findNodeById(*snapshot, nodeId)
                               : swarm::findNodeByHostname(*snapshot, nodeHostname);
    int polled = 0;
    // The profile used for polling leads to the node that answered the poll, so it is considered
    // only if the task runs on that very node. For a task on any other node, polled stays 0.
    if (node != nullptr && !snapshot->localNodeId.empty() && snapshot->localNodeId == node->id)
        polled = manager->currentProfileId(clusterId);
    NodeProfileMatch match;
    if (node != nullptr && savedConnections)
        match = resolveNodeProfile(*node, savedConnections(), rememberedNodeProfile(*node));
    if (polled == 0 && match.kind == 2) {
        explain("No connection for " + nodeHostname,
                "This task runs on \"" + nodeHostname +
                    "\", and no connection is mapped to that node yet. Open the Nodes tab, right-click " +
                    nodeHostname +
                    " and choose which connection reaches it \u2014 Ovrin will remember, and this will work from "
                    "then on. It will not guess, because a shell on the wrong host is not undoable.");
        return;
    }
    // A stored choice, kind 0, wins over the polling connection. Say polling uses profile 4: a
    // node remembered with profile 7 gets 7, while one matched by kind 1 or 2 gets 4.
    const int profileId = (polled != 0 && match.kind != 0) ? polled : match.profileId;
    // Read now because the completion does not hold the manager and could not ask for it later.
    const std::string docker = manager->dockerCommand(clusterId);
    EventBus* bus = eventBus;
    ExplainFn explainFn = onExplain;
    // The completion runs on the UI thread in a later tick and acts only on what it captured here: the tab may
    // have been closed meanwhile, so it holds the bus and the explain hook, not the tab.
    manager->startDeepInspect(clusterId, serviceName, [bus, explainFn, taskId, nodeHostname, profileId, docker,
                                                       restart](bool ok, std::vector<swarm::SwarmTask> tasks) {
        // Stays empty if the task is missing from the list or has no container ID; both cases fall
        // through to the explanation at the end.
        std::string container;
        for (const swarm::SwarmTask& task : tasks)
            if (task.id == taskId) {
                container = task.containerId;
                break;
            }
        // Used only in tab titles. A 64-character ID is cut to its first 12, and a shorter one is
        // kept whole; the commands get the full ID.
        const std::string shortId = container.substr(0, std::min<size_t>(12, container.size()));
        if (ok && !container.empty()) {
            if (!restart) {
                if (bus != nullptr)
                    bus->publish(Events::ConnectWithCommandRequest{
                        profileId, buildContainerShellCommand(docker, container), "sh: " + shortId});
                return;
            }
            // Restart runs nothing by itself: the terminal is requested with an empty command and
            // the remove command goes to the clipboard, leaving the user to paste it.
            if (bus != nullptr) bus->publish(Events::ConnectWithCommandRequest{profileId, "", "restart " + shortId});
            lumo::clipboardSetText(buildContainerRemoveCommand(docker, container));
            if (explainFn)
                explainFn("Restart command copied", "A terminal is opening on " + nodeHostname +
                                                        ". The command is on your clipboard \u2014 paste it when you "
                                                        "have read it.");
            return;
        }
        if (explainFn)
            explainFn("No container for this task",
                      ok ? "Docker reports no container for this task \u2014 it may not have started yet, or it may "
                           "already be gone."
                         : "Could not read this service's tasks in detail. The container id only comes from a deep "
                           "inspect, which needs the cluster to answer.");
    });
}

} // namespace ovrin
