#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace ovrin {

// One plug-in's segment of the status bar, as its render hook filled it.
struct StatusBarSegment {
    struct Stat {
        std::string label;
        std::string value;
        std::string color;
    };

    std::string id;
    std::string label;
    std::string value;
    std::string color;
    std::string tooltip;
    std::string icon;
    int order = 0;
    // Shown before the plug-in's first render replaces it.
    bool pending = true;
    // The plug-in's render returned no segment.
    bool hidden = false;
    bool richTooltip = false;
    std::vector<Stat> stats;
    std::vector<std::string> lines;
    std::string footer;
    bool clickable = false;
    // The rich tooltip's sparkline; y-min equal to y-max scales to the values.
    std::vector<double> sparklineValues;
    std::string sparklineColor;
    double sparklineYMin = 0;
    double sparklineYMax = 0;
    float sparklineHeight = 28;
    bool sparklineShowMinmax = false;
    std::string sparklineTitle;
};

// A terminal pane's plug-in status segments. The plug-in runtime writes them from its own threads under `lock`;
// the status bar copies them under the same lock and lays out the copy.
struct PaneStatusBarData {
    mutable std::mutex lock;
    std::vector<StatusBarSegment> segments;
    std::string host;
    std::string cipher;
    std::string mac;
    std::string keyExchange;
    std::string hostKey;

    std::vector<StatusBarSegment> copySegments() const {
        std::lock_guard guard(lock);
        return segments;
    }
};

} // namespace ovrin
