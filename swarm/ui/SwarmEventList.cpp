/*
 * Draws the change log as a virtual list: rowCount sizes it, paintRow draws the entry at one
 * index, and agoText supplies the relative time at its left. The log is borrowed, so each call
 * reads its present contents. Ages are measured against nowMs, which the constructor sets from the
 * wall clock; these methods never move it, so ages grow only when the field is updated from
 * outside.
 */
#include "swarm/ui/SwarmEventList.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/TextFit.h"
#include "swarm/engine/EventLog.h"
#include "swarm/ui/SwarmTheme.h"

#include <chrono>

namespace ovrin {

namespace {

// The line height at the message's scale, 1.05.
constexpr float kLineHeight = 20.65f;

// The system clock and not a steady one, because ages come from subtracting event times that are
// themselves wall-clock milliseconds.
int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

SwarmEventList::SwarmEventList() : nowMs(wallClockMs()) {
    rowHeight = kRowHeight;
    flex = 1;
}

SwarmEventList::~SwarmEventList() = default;

int SwarmEventList::rowCount() { return log ? static_cast<int>(log->items.size()) : 0; }

// Units round down: 59,999 ms gives "59s ago", 90,000 gives "1m ago" and 7,200,000 gives "2h ago".
// An event less than a second old, or later than nowMs, reads "now". Hours are the largest unit,
// so two days read "48h ago".
std::string SwarmEventList::agoText(int64_t atMs) const {
    if (atMs <= 0 || nowMs <= 0) return {};
    const int64_t elapsed = nowMs - atMs;
    const int64_t s = elapsed / 1000;
    if (s <= 0) return "now";
    if (s < 60) return std::to_string(s) + "s ago";
    if (s >= 3600) return std::to_string(elapsed / 3600000) + "h ago";
    return std::to_string(elapsed / 60000) + "m ago";
}

void SwarmEventList::paintRow(lumo::Renderer& r, const lumo::Theme& theme, int index, const lumo::Rect& row,
                              bool selected, bool) {
    if (!log || index < 0 || index >= rowCount()) return;
    const swarm::ChangeEvent& event = log->items[static_cast<size_t>(index)];
    const float x = row.x, y = row.y, w = row.w, h = row.h;

    if (selected) r.fillRect(x, y, w, h, lumo::withAlpha(theme.colorOr("accent", lumo::rgba(0x60, 0x7e, 0xcd)), 60));
    else if (index % 2 == 1)
        r.fillRect(x, y, w, h, lumo::withAlpha(theme.colorOr("surfaceAlt", lumo::rgba(0x20, 0x22, 0x30)), 90));

    lumo::Color color = theme.colorOr("text", lumo::rgba(0xe0, 0xe3, 0xee));
    if (event.severity == 2) color = themeErrorColor(theme);
    else if (event.severity == 1) color = themeWarningColor(theme);

    const float ty = y + (h - kLineHeight) / 2;
    const lumo::Color dim = themeTextDimColor(theme);
    if (const std::string ago = agoText(event.atMs); !ago.empty()) r.drawText(x + 8, ty, 0.95f, dim, ago.c_str());

    // The message starts at 74 and keeps 8 free at the right, hence 82. A repeat count takes its
    // own width plus 12 more, which leaves a gap of 12 between the message and the count.
    float room = w - 82;
    if (event.count > 1) {
        const std::string repeats = "\xC3\x97" + std::to_string(event.count);
        const float tw = r.measureText(1.0f, repeats.c_str()).w;
        r.drawText(x + w - tw - 8, ty, 1.0f, dim, repeats.c_str());
        room -= tw + 12;
    }
    // A remote message may carry chat-style marks (`docker`, *seen*); they are shown as plain words.
    const std::string text = lumo::elideText(r, 1.05f, lumo::plainText(event.text), room);
    if (!text.empty()) r.drawText(x + 74, ty, 1.05f, color, text.c_str());
}

} // namespace ovrin
