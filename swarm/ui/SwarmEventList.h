#pragma once

#include "lumo/controls/VirtualList.h"

#include <cstdint>
#include <string>

namespace ovrin::swarm {
struct EventLog;
}

namespace ovrin {

// The Events sub-tab's list: the engine's log of changes seen between polls, read in place (rows the engine appends
// show up at the next paint), with relative times and repeat counts.
class SwarmEventList final : public lumo::VirtualList {
public:
    static constexpr float kRowHeight = 26.65f;

    SwarmEventList();
    ~SwarmEventList() override;

    // The cluster's log, owned by the engine; null shows no rows.
    const swarm::EventLog* log = nullptr;
    // The reference time of the relative times, in wall-clock ms.
    int64_t nowMs = 0;

    // "now", "12s ago", "5m ago", "2h ago"; empty for an unknown time or reference.
    std::string agoText(int64_t atMs) const;

    int rowCount() override;
    void paintRow(lumo::Renderer& r, const lumo::Theme& theme, int index, const lumo::Rect& row, bool selected,
                  bool flag) override;
};

} // namespace ovrin
