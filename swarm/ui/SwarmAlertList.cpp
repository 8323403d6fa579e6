/*
 * Draws the alert rows that the owner puts in `rows` and reports which alert the user picks or
 * presses with the secondary button. Selection is held as a fingerprint, not an index: a pick made
 * in the base list comes back through onSelectionChanged, sets selectedKey and calls
 * onSelectAlert, and paintRow highlights whichever row carries that key. Both callbacks may be
 * unset. The durations are measured against nowMs, so they advance only when the owner refreshes
 * it.
 */
#include "swarm/ui/SwarmAlertList.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "swarm/engine/SwarmEvaluation.h"
#include "swarm/ui/SwarmTheme.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ovrin {

namespace {

constexpr int kSecondaryButton = 1;

int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

lumo::Color severityColor(const lumo::Theme& theme, int severity) {
    if (severity == 1) return themeWarningColor(theme);
    if (severity == 2) return themeErrorColor(theme);
    return themeTextDimColor(theme);
}

} // namespace

SwarmAlertList::SwarmAlertList() : nowMs(wallClockMs()) {
    rowHeight = kRowHeight;
    flex = 1;
    onSelectionChanged = [this](int index) { selectionChanged(index); };
}

SwarmAlertList::~SwarmAlertList() = default;

int SwarmAlertList::rowCount() { return static_cast<int>(rows.size()); }

void SwarmAlertList::selectionChanged(int index) {
    if (index < 0 || index >= rowCount()) return;
    selectedKey = rows[static_cast<size_t>(index)].fingerprint;
    if (onSelectAlert) onSelectAlert(selectedKey);
}

bool SwarmAlertList::onMouseDown(float x, float y, int button, bool shift, bool ctrl) {
    if (button != kSecondaryButton) return lumo::VirtualList::onMouseDown(x, y, button, shift, ctrl);
    // A context press reports its row but leaves the selection alone.
    const float offset = y - bounds.y + scroll;
    // With rows 37.3 high, a scroll of 74.6 and a press 10 below the top edge, offset is 84.6 and
    // floor(2.27) gives row 2. A press below the last row reports nothing.
    if (offset >= 0 && rowHeight > 0) {
        const float r = std::floor(offset / rowHeight);
        if (r < static_cast<float>(rowCount()) && onAlertContextMenu)
            onAlertContextMenu(rows[static_cast<size_t>(r)].fingerprint, x, y);
    }
    return true;
}

// Shows one truncated unit: 90 seconds give "for 1m", 119 minutes "for 1h". Less than a second, or
// a start later than nowMs, gives "for 1s".
std::string SwarmAlertList::durationText(int64_t sinceMs) const {
    if (sinceMs <= 0 || nowMs <= 0) return {};
    const int64_t elapsed = nowMs - sinceMs;
    const int64_t s = elapsed / 1000;
    if (s < 60) return "for " + std::to_string(std::max<int64_t>(s, 1)) + "s";
    if (elapsed >= 3600000) return "for " + std::to_string(elapsed / 3600000) + "h";
    return "for " + std::to_string(elapsed / 60000) + "m";
}

void SwarmAlertList::paintRow(lumo::Renderer& r, const lumo::Theme& theme, int index, const lumo::Rect& row, bool,
                              bool) {
    if (index < 0 || index >= rowCount()) return;
    const AlertRow& alert = rows[static_cast<size_t>(index)];
    const float x = row.x, y = row.y, w = row.w, h = row.h, ym = row.y + row.h / 2;

    // While nothing is selected, selectedKey is empty too and would match a row without a
    // fingerprint.
    if (!alert.fingerprint.empty() && alert.fingerprint == selectedKey) {
        const lumo::Color accent = theme.colorOr("accent", lumo::rgba(0x60, 0x7e, 0xcd));
        r.fillRect(x, y, w, h, lumo::withAlpha(accent, 130));
        r.fillRect(x, y, w, 1, lumo::withAlpha(accent, 255));
        r.fillRect(x, y + h - 1, w, 1, lumo::withAlpha(accent, 255));
    } else if (index % 2 == 1) {
        r.fillRect(x, y, w, h, lumo::withAlpha(theme.colorOr("surfaceAlt", lumo::rgba(0x20, 0x22, 0x30)), 90));
    }

    // An acknowledged, silenced or suppressed alert recedes; its selection background does not.
    const bool faded = !alert.note.empty();
    if (faded) r.pushOpacity(0.6f);

    r.fillRect(x, y + 3, 3, h - 6, severityColor(theme, alert.severity));

    // The summary is cut off 198 before the right edge (12 + w - 210), which leaves that width to
    // the texts placed from the right.
    r.pushClip(lumo::Rect{x + 12, y, w - 210, h});
    r.drawText(x + 12, ym - 10.65f, 1.1f, theme.colorOr("text", lumo::rgba(0xe0, 0xe3, 0xee)), alert.summary.c_str());
    r.popClip();

    const float top = ym - 10.65f + 1;
    const lumo::Color dim = themeTextDimColor(theme);
    float right = x + w - 8;
    // Works from right to left, so the phase comes first. If it is 40 wide, it starts at x + w -
    // 48 and the next text ends at x + w - 62.
    const auto placeLeft = [&](const std::string& text, lumo::Color color) {
        const float tw = r.measureText(0.9f, text.c_str()).w;
        r.drawText(right - tw, top, 0.9f, color, text.c_str());
        right -= tw + 14;
    };
    placeLeft(swarm::alertPhaseName(alert.phase), dim);
    if (const std::string duration = durationText(alert.phaseSinceMs); !duration.empty()) placeLeft(duration, dim);
    if (!alert.note.empty()) placeLeft(alert.note, themeWarningColor(theme));

    if (faded) r.popOpacity();
}

} // namespace ovrin
