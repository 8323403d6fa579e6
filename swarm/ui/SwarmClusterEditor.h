#pragma once

#include "connections/SwarmClusterDef.h"
#include "lumo/Box.h"
#include "lumo/LumoHost.h"
#include "swarm/ui/SwarmOutputEditorParts.h"
#include "swarm/engine/ProfileRef.h"
#include "swarm/ui/SwarmFormChecks.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumo {
class ScrollView;
}

namespace ovrin {

// One candidate manager in the cluster form: a row with a drag grip painted in its left padding.
class ManagerRow final : public lumo::Box {
public:
    ManagerRow();
    ~ManagerRow() override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

// The connection label of a saved connection: "name (host)", the name alone without a host, and
// "missing connection #<id>" for an id no saved connection has.
std::string clusterManagerLabel(int profileId, const std::vector<swarm::ProfileRef>& profiles);
// The text of an interval field: 0 (follow the global setting) is empty.
std::string clusterIntervalText(int seconds);
// The value typed into an interval field: blank text is 0, text that is not one whole 32-bit number -1 (which the
// checks report as out of range).
int parseClusterInterval(const std::string& text);
// The line under a cluster in the list: how many managers and which one is tried first, and a docker command
// other than the plain one.
std::string clusterSummary(const SwarmClusterDef& cluster, const std::vector<swarm::ProfileRef>& profiles);

// The editor of the monitored swarm clusters: a list of them (switch on and off, edit, delete) and a form for one
// (name, candidate managers in failover order, docker command, poll intervals, control actions). It edits a copy of
// the whole list and hands all of it to `onSave` after every committed change; the owner stores it and writes the
// ids of new clusters back into the list. It reads and writes no database itself.
class SwarmClusterEditor final : public lumo::LumoHost {
public:
    using SaveCallback = std::function<void(std::vector<SwarmClusterDef>&)>;

    SwarmClusterEditor();
    ~SwarmClusterEditor() override;

    // The list being edited, in display order.
    std::vector<SwarmClusterDef> clusters;
    // The saved SSH connections offered as managers, in the owner's order.
    std::vector<swarm::ProfileRef> profiles;
    // The scroll view of the last built scene (not owned), and its offset carried from one build to the next.
    EditorScrollPlace scrollPlace;
    // false: the list is shown; true: the form.
    bool formOpen = false;
    // The index in `clusters` of the cluster in the form; -1 for a new one.
    int64_t selectedIndex = -1;
    SwarmClusterDef form;
    // The latest findings of the checks; blocking ones show under their fields only after a refused save.
    std::vector<FormIssue> issues;
    bool showErrors = false;
    // May be empty.
    SaveCallback onSave;

    void setOnSave(SaveCallback callback) { onSave = std::move(callback); }
    bool isOpen() const { return LumoHost::open; }

    // Shows the list of these clusters, offering these connections as managers.
    void open(std::vector<SwarmClusterDef> stored, std::vector<swarm::ProfileRef> connections);

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;

    std::unique_ptr<lumo::Widget> buildList();
    std::unique_ptr<lumo::Widget> buildForm();
    void buildManagerFields(lumo::Box& form);

    void newCluster();
    void editCluster(size_t index);
    void deleteCluster(size_t index);
    void cancelForm();
    void saveForm();
    // Moves manager `from` of the form so that it ends at index `to`; nothing for an index outside the list.
    void moveManager(int from, int to);

private:
    void revalidate();
    void save();
    // Only after a refused save.
    std::string errorFor(const std::string& field) const;
    std::string warningFor(const std::string& field) const;
};

} // namespace ovrin
