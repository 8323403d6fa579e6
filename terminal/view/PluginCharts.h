#pragma once

#include "app/WidgetDesc.h"
#include "lumo/Color.h"
#include "lumo/Widget.h"

#include <string>
#include <vector>

namespace lumo {
struct Theme;
}

// The chart kinds of a plug-in panel, painted from their descriptions. Values come from a plug-in: non-finite
// numbers, empty series and ranges that are not ranges draw what can be drawn and never fail.

namespace ovrin {

// Series over time, each a polyline in its colour, with warning and critical lines when set.
class PluginLineGraph final : public lumo::Widget {
public:
    explicit PluginLineGraph(widget::LineGraph desc);
    ~PluginLineGraph() override;

    widget::LineGraph desc;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    std::string text() override { return desc.title; }
};

// One bar per value, coloured by its own colour, else by the warning and critical thresholds.
class PluginBarChart final : public lumo::Widget {
public:
    explicit PluginBarChart(widget::BarChart desc);
    ~PluginBarChart() override;

    widget::BarChart desc;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    std::string text() override { return desc.title; }
};

// A grid of cells coloured along the palette by value; cells without a value stay the track colour.
class PluginHeatmap final : public lumo::Widget {
public:
    explicit PluginHeatmap(widget::Heatmap desc);
    ~PluginHeatmap() override;

    widget::Heatmap desc;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    std::string text() override { return desc.title; }
    // The colour of a value within [lo, hi] along the palette (green, yellow, red when it is empty).
    lumo::Color cellColor(const lumo::Theme& theme, double value, double lo, double hi) const;
};

// The lines of a log, one per entry, in a level's colour; only the lines inside the clip are drawn, so a long log in
// a scroll view costs what is visible.
class PluginLogLines final : public lumo::Widget {
public:
    struct Line {
        std::string text;
        // A colour word, or empty for the text colour.
        std::string color;
    };
    static constexpr float kScale = 0.85f;

    explicit PluginLogLines(std::vector<Line> lines);
    ~PluginLogLines() override;

    std::vector<Line> lines;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    std::string text() override;

private:
    struct Row {
        std::string text;
        size_t line = 0;
    };
    void wrap(lumo::Renderer& r, float width);

    std::vector<Row> rows_;
    float wrappedWidth_ = -1;
    size_t wrappedLines_ = 0;
};

// A one-pixel rule across the panel.
class PluginSeparator final : public lumo::Widget {
public:
    PluginSeparator();
    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

// A size from a plug-in: its default when not finite or negative, else at most `most`.
float pluginSize(float value, float fallback, float most);
// A number as a panel shows it: whole numbers without decimals, others with at most two, "–" when not finite.
std::string formatPluginNumber(double value);
// "green", "yellow" or "red" for a value against warning and critical thresholds (a threshold of 0 or less is unset).
std::string thresholdColor(double value, double warn, double crit);

} // namespace ovrin
