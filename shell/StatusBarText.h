#pragma once

#include "lumo/Color.h"

#include <string>
#include <vector>

namespace ovrin {

struct StatusBarSegment;
namespace vpn {
struct VpnInfo;
}

// The texts and colours of the status bar, apart from its widgets.

// The lines of text joined on one line with "  ·  ", blank lines dropped.
std::string joinOneLine(const std::string& text, std::string result = {});

struct VpnSegmentText {
    std::string label;
    lumo::Color dot = 0;
    std::string tooltip;
};
VpnSegmentText vpnSegmentText(const vpn::VpnInfo& info);

// A plug-in segment's label: icon, label and the separator before its value.
std::string pluginSegmentLabel(const StatusBarSegment& segment);
// Its tooltip: the tooltip text, then the rich tooltip's stats, lines, sparkline and footer, on one line.
std::string pluginSegmentTooltip(const StatusBarSegment& segment);
// The last values (at most 48, the finite ones) as a line of eight-level block characters, scaled to yMin..yMax when
// yMax is above yMin, else to the values' own range; a flat series sits in the middle. Empty without a value.
std::string sparklineBlocks(const std::vector<double>& values, double yMin, double yMax);

} // namespace ovrin
