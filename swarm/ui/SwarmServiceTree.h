#pragma once

#include "lumo/controls/VirtualList.h"
#include "swarm/engine/SwarmMetrics.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovrin {

// One row of the services tree: a stack header (kind 0) or a service under it (kind 1).
struct ServiceTreeRow {
    int kind = 0;
    // The stack's name ("" for services without one); on a service row, the service's stack.
    std::string stack;
    std::string serviceId;  // service rows only
    std::string name;       // service rows only
    int serviceCount = 0;   // header rows: how many services the stack lists
    bool collapsed = false; // header rows: the stack's services are hidden
};

// The Services sub-tab's list: a collapsible header per stack followed by its services, each with a health stripe,
// its name, a mini replica bar, the replica counts and a health badge. The cluster tab builds the rows and keeps the
// snapshot, the highlighted service and the dimming current between rebuilds; the tree itself sorts nothing.
class SwarmServiceTree final : public lumo::VirtualList {
public:
    static constexpr float kRowHeight = 39.3f;

    SwarmServiceTree();
    ~SwarmServiceTree() override;

    std::shared_ptr<const swarm::SwarmSnapshot> snapshot;
    std::vector<ServiceTreeRow> rows;
    // The highlight follows this id, not the list's own selection.
    std::string selectedServiceId;
    // Stale data: every row is painted at 60 % opacity.
    bool dimmed = false;
    std::function<void(const std::string& stack)> onToggleStack;
    std::function<void(const std::string& serviceId)> onSelectService;
    std::function<void(const std::string& serviceId, float x, float y)> onServiceContextMenu;
    // Extra text after the replica counts (a pending action's note); empty for none.
    std::function<std::string(const std::string& serviceId)> suffixFor;
    std::unordered_map<std::string, swarm::ReplicaCounts> counts;

    // Holds the snapshot; recounts the replicas only when it is a different poll result, and forgets them for null.
    void setSnapshot(std::shared_ptr<const swarm::SwarmSnapshot> next);
    // The counts of a service id, or zeros for an id without any.
    const swarm::ReplicaCounts& countsFor(const std::string& serviceId) const;
    // The row under a y coordinate (scroll included), or -1 above the first row or below the last.
    int rowAt(float y);

    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    int rowCount() override;
    void paintRow(lumo::Renderer& r, const lumo::Theme& theme, int index, const lumo::Rect& row, bool selected,
                  bool flag) override;
    bool onRowActivated(int row, float localX, bool shift) override;

private:
    void paintHeaderRow(lumo::Renderer& r, const lumo::Theme& theme, const ServiceTreeRow& row,
                        const lumo::Rect& rect);
    void paintServiceRow(lumo::Renderer& r, const lumo::Theme& theme, int index, const ServiceTreeRow& row,
                         const lumo::Rect& rect);
    const swarm::SwarmService* findService(const std::string& serviceId) const;
};

} // namespace ovrin
