/*
 * Turns status bar data into plain strings and colours, without touching widgets. Tooltips are
 * built by passing the growing text through joinOneLine again and again, so each part gets its
 * separator and loses its line breaks. Sparklines become text too, which lets them join the same
 * line.
 */
#include "shell/StatusBarText.h"

#include "app/PaneStatusBarData.h"
#include "app/platform/VpnInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>


namespace ovrin {

std::string joinOneLine(const std::string& text, std::string result) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        // A "\r\n" pair yields an empty piece between its two characters, dropped here like a
        // blank line: "a\r\n\nb" gives "a  ·  b".
        if (end > start) {
            if (!result.empty()) result += "  \xC2\xB7  ";
            result.append(text, start, end - start);
        }
        start = end + 1;
    }
    return result;
}

VpnSegmentText vpnSegmentText(const vpn::VpnInfo& info) {
    constexpr lumo::Color kGrey = 0xff757575;
    // Grey stays for the states that set no dot of their own: checking, error and unknown.
    VpnSegmentText out{"VPN: ", kGrey, {}};
    switch (static_cast<vpn::VpnState>(info.state)) {
    case vpn::VpnState::Checking:
        out.label += "Checking...";
        break;
    case vpn::VpnState::Detected:
        out.label += "Connected";
        if (!info.product.empty()) out.label += " via " + info.product;
        if (!info.address.empty()) out.label += " (" + info.address + ")";
        out.dot = 0xff327d2e;
        if (!info.adapterName.empty()) out.tooltip = "Type: " + info.adapterName;
        break;
    case vpn::VpnState::NotDetected:
        out.label += "Not Detected";
        out.dot = 0xff25a8f9;
        break;
    case vpn::VpnState::Error:
        out.label += "Detection Unavailable";
        out.tooltip = info.detail;
        break;
    default:
        out.label += "Unknown";
        break;
    }
    return out;
}

// Icon "X" with label "CPU" gives "X CPU: ", the icon alone "X ", and neither an empty string.
std::string pluginSegmentLabel(const StatusBarSegment& s) {
    std::string out = s.icon;
    if (!s.icon.empty() && !s.label.empty()) out += ' ';
    out += s.label;
    if (!s.label.empty())
        out += ": ";
    else if (!s.icon.empty())
        out += ' ';
    return out;
}

std::string pluginSegmentTooltip(const StatusBarSegment& s) {
    std::string out = joinOneLine(s.tooltip);
    if (!s.richTooltip) return out;
    for (const auto& stat : s.stats) out = joinOneLine(stat.label.empty() ? stat.value : stat.label + ": " + stat.value, out);
    for (const auto& line : s.lines) out = joinOneLine(line, out);
    // A non-empty result proves there is a finite value, so the minimum and maximum below never
    // stay at their infinite starting values.
    if (std::string blocks = sparklineBlocks(s.sparklineValues, s.sparklineYMin, s.sparklineYMax); !blocks.empty()) {
        if (!s.sparklineTitle.empty()) blocks = s.sparklineTitle + ": " + blocks;
        if (s.sparklineShowMinmax) {
            double lo = INFINITY, hi = -INFINITY;
            for (double v : s.sparklineValues)
                if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
            char range[96];
            std::snprintf(range, sizeof range, " %g\xE2\x80\x93%g", lo, hi);
            blocks += range;
        }
        out = joinOneLine(blocks, out);
    }
    if (!s.clickable) out = joinOneLine(s.footer, out);
    return out;
}

std::string sparklineBlocks(const std::vector<double>& values, double yMin, double yMax) {
    constexpr size_t kMost = 48;
    std::vector<double> shown;
    // The window is cut before non-finite values are dropped, so gaps among the last 48 shorten
    // the line instead of pulling in older values.
    for (size_t i = values.size() > kMost ? values.size() - kMost : 0; i < values.size(); ++i)
        if (std::isfinite(values[i])) shown.push_back(values[i]);
    if (shown.empty()) return {};
    double lo = yMin, hi = yMax;
    if (!(std::isfinite(lo) && std::isfinite(hi) && hi > lo)) {
        const auto [a, b] = std::minmax_element(shown.begin(), shown.end());
        lo = *a, hi = *b;
    }
    std::string out;
    for (double v : shown) {
        // Values outside a given range are clamped to its ends; -1 marks a flat series, which
        // takes level 3 below.
        const double f = hi > lo ? std::clamp((v - lo) / (hi - lo), 0.0, 1.0) : -1.0;
        // With a range of 0 to 100, the value 50 gives 0.5 * 7 = 3.5, rounded to level 4. The
        // finite check also catches a range so wide that hi - lo overflows.
        const int level = f >= 0 && std::isfinite(f) ? static_cast<int>(std::lround(f * 7)) : 3;
        out += "\xE2\x96";
        // The eight blocks U+2581 to U+2588 share their first two UTF-8 bytes, so the level is
        // simply added to the last one.
        out += static_cast<char>(0x81 + level);
    }
    return out;
}

} // namespace ovrin
