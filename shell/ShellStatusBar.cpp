/*
 * Fills a fixed-height strip of segments from a status holder and places them between the window's
 * edges. Four fixed segments are made once, and plug-in segments are added as records call for
 * them. Each layout first rewrites texts and visibility from the holder and then assigns
 * positions, an order that matters because placing reads the visible flags and may hide plug-in
 * segments that don't fit. Painting uses the bounds and separator positions the last layout left
 * behind.
 */
#include "shell/ShellStatusBar.h"

#include "app/PaneStatusBarData.h"
#include "app/StatusBar.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "shell/StatusBarText.h"
#include "shell/StatusSegment.h"

#include <algorithm>
#include <string>

namespace ovrin {

namespace {

constexpr float kHeight = 28;
constexpr float kEdge = 10;
// Between two segments: the separator line sits 8 px after the first, the next starts 17 px after it.
constexpr float kSeparatorOffset = 8;
constexpr float kSeparatorStep = 17;

// The bar owns the segment as a child; the returned pointer is only a reference to it.
StatusSegment* addSegment(lumo::Widget& bar) {
    return static_cast<StatusSegment*>(bar.addChild(std::make_unique<StatusSegment>()));
}

// Sets every field the refresh methods use, since a plug-in segment may have shown a different
// record one layout earlier. Callers must set value, value colour and tooltip after this call, not
// before.
void resetSegment(StatusSegment& s, bool dot, lumo::Color dotColor, const char* colorKey, std::string label) {
    s.visible = true;
    s.showDot = dot;
    s.dotColor = dotColor;
    s.labelColorKey = colorKey;
    s.label = std::move(label);
    s.value.clear();
    s.valueColor.clear();
    s.tooltip.clear();
}

} // namespace

ShellStatusBar::ShellStatusBar(StatusBar& holder) : statusBar(&holder) {
    vpnSegment = addSegment(*this);
    tunnelsSegment = addSegment(*this);
    transfersSegment = addSegment(*this);
    versionSegment = addSegment(*this);
    // The outer callback is read at the click, so it can be assigned after construction, as
    // buildStatusBar does.
    tunnelsSegment->onClick = [this] {
        if (onTunnelsClick) onTunnelsClick();
    };
    transfersSegment->onClick = [this] {
        if (onTransfersClick) onTransfersClick();
    };
}

ShellStatusBar::~ShellStatusBar() = default;

lumo::Size ShellStatusBar::measure(lumo::Renderer&, float availW, float) { return {std::max(availW, 0.0f), kHeight}; }

void ShellStatusBar::refreshFixed() {
    const vpn::VpnInfo info = statusBar->vpn;
    const VpnSegmentText v = vpnSegmentText(info);
    resetSegment(*vpnSegment, true, v.dot, "text", v.label);
    vpnSegment->tooltip = v.tooltip;

    const StatusBar::TunnelStatus t = statusBar->tunnels();
    // With 3 tunnels and none active the segment still shows "Tunnels: 0", in the second colour;
    // it disappears only when the total is 0.
    resetSegment(*tunnelsSegment, true, t.active > 0 ? 0xff327d2e : 0xff25a8f9, "text",
                 "Tunnels: " + std::to_string(t.active));
    tunnelsSegment->visible = t.total > 0;
    tunnelsSegment->tooltip = std::to_string(t.active) + " active, " + std::to_string(t.total) +
                              " total  \xC2\xB7  click to open Tunnels";

    const StatusBar::TransferStatus x = statusBar->transfers();
    // The count includes the queue, the percentage needs an active transfer: 2 active, 3 queued
    // and 40 percent give "Transfers: 5 (40%)", while 3 queued alone give "Transfers: 3".
    std::string label = "Transfers: " + std::to_string(x.active + x.queued);
    if (x.active > 0) label += " (" + std::to_string(x.percent) + "%)";
    resetSegment(*transfersSegment, true, x.active > 0 ? 0xff25a8f9 : 0xff828282, "text", std::move(label));
    transfersSegment->visible = x.active + x.queued > 0;
    transfersSegment->tooltip = std::to_string(x.active) + " active, " + std::to_string(x.queued) +
                                " queued  \xC2\xB7  click to open Transfers";

    resetSegment(*versionSegment, false, 0xff000000, "textDim", statusBar->version);
}

void ShellStatusBar::refreshPlugins() {
    std::vector<StatusBarSegment> records;
    // Without a pane status the list stays empty, and the loop below then hides every plug-in
    // segment.
    if (const PaneStatusBarData* data = statusBar->paneStatus()) records = data->copySegments();
    std::erase_if(records, [](const StatusBarSegment& s) { return s.hidden; });
    while (pluginSegments.size() < records.size()) pluginSegments.push_back(addSegment(*this));
    // Shown record i uses segment i. With 5 segments and 3 records, segments 3 and 4 are hidden
    // and kept for later.
    for (size_t i = 0; i < pluginSegments.size(); ++i) {
        StatusSegment& seg = *pluginSegments[i];
        if (i >= records.size()) {
            seg.visible = false;
            continue;
        }
        const StatusBarSegment& rec = records[i];
        resetSegment(seg, false, 0xff000000, "textDim", pluginSegmentLabel(rec));
        seg.value = rec.value;
        // A pending record gives up its own colour and leaves the field empty, as resetSegment
        // does.
        seg.valueColor = rec.pending ? std::string() : rec.color;
        seg.tooltip = pluginSegmentTooltip(rec);
    }
}

// The version is placed first because its left edge is the limit for the plug-in segments.
void ShellStatusBar::position(lumo::Renderer& r, const lumo::Rect& rect) {
    separators.clear();
    const float wv = versionSegment->measure(r, 0, kHeight).w;
    // In a bar at x 0, 800 wide, a version 60 wide starts at 730. In a very narrow bar it stops at
    // the left margin instead of moving past it.
    const float versionX = std::max(rect.x + rect.w - wv - kEdge, rect.x + kEdge);
    versionSegment->layout(r, {versionX, rect.y, wv, rect.h});
    float cursor = rect.x + kEdge;
    bool first = true;
    // A first segment 100 wide runs from 10 to 110; the next call puts a separator at 118 and
    // starts its segment at 127.
    auto place = [&](StatusSegment& s, float w) {
        if (!first) {
            separators.push_back(cursor + kSeparatorOffset);
            cursor += kSeparatorStep;
        }
        first = false;
        s.layout(r, {cursor, rect.y, w, rect.h});
        cursor += w;
    };
    for (StatusSegment* s : {vpnSegment, tunnelsSegment, transfersSegment})
        if (s->visible) place(*s, s->measure(r, 0, kHeight).w);
    bool overflow = false;
    for (StatusSegment* s : pluginSegments) {
        if (!s->visible) continue;
        const float w = s->measure(r, 0, kHeight).w;
        // With the version at 730 a segment must end by 722. From cursor 600, a width of 100 ends
        // at 717 and fits; 110 would end at 727 and does not. The flag then stays set, so a
        // narrower segment further on can't jump the queue.
        if (!overflow && versionX - kSeparatorOffset < cursor + (first ? 0 : kSeparatorStep) + w) overflow = true;
        if (overflow) {
            // Lasts for this layout only: the next refreshPlugins shows the segment again before
            // the fit is tested anew.
            s->visible = false;
            continue;
        }
        place(*s, w);
    }
}

void ShellStatusBar::layout(lumo::Renderer& r, const lumo::Rect& rect) {
    bounds = rect;
    refreshFixed();
    refreshPlugins();
    position(r, rect);
}

void ShellStatusBar::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    r.fillRect(bounds.x, bounds.y, bounds.w, bounds.h, theme.colorOr("surface", 0xff221a18));
    r.fillRect(bounds.x, bounds.y, bounds.w, 1, theme.colorOr("border", 0xff362a28));
    for (float x : separators) r.fillRect(x, bounds.y + 6, 1, bounds.h - 12, 0xff505050);
}

} // namespace ovrin
