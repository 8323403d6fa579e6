#pragma once

#include "lumo/controls/VirtualList.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ovrin {

// One active alert as the Alerts sub-tab shows it; the tab fills these from the engine's alert instances.
struct AlertRow {
    std::string fingerprint;
    std::string instanceKey;  // not painted
    std::string summary;
    int severity = 0;  // 0 info, 1 warning, 2 critical
    int phase = 0;     // 0 inactive, 1 pending, 2 firing, 3 resolving, 4 resolved
    // "acked", "silenced until …" or a suppression reason; empty when none.
    std::string note;
    int64_t phaseSinceMs = 0;  // wall-clock ms when the phase began; <= 0 unknown
};

// The Alerts sub-tab's list: a severity bar, the summary, and on the right the phase, the time in it and the note.
// The highlight follows selectedKey, which the tab copies in every frame, so it survives a rebuild.
class SwarmAlertList final : public lumo::VirtualList {
public:
    static constexpr float kRowHeight = 37.3f;

    SwarmAlertList();
    ~SwarmAlertList() override;

    std::vector<AlertRow> rows;
    std::string selectedKey;
    // The reference time of the durations, in wall-clock ms.
    int64_t nowMs = 0;
    std::function<void(const std::string& fingerprint)> onSelectAlert;
    std::function<void(const std::string& fingerprint, float x, float y)> onAlertContextMenu;

    // "for 30s", "for 5m", "for 2h"; empty for an unknown start or reference.
    std::string durationText(int64_t sinceMs) const;

    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    int rowCount() override;
    void paintRow(lumo::Renderer& r, const lumo::Theme& theme, int index, const lumo::Rect& row, bool selected,
                  bool flag) override;

private:
    void selectionChanged(int index);
};

} // namespace ovrin
