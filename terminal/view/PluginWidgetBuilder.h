#pragma once

#include "app/WidgetDesc.h"
#include "lumo/Widget.h"

#include <memory>
#include <vector>

namespace lumo {
struct Theme;
}

namespace ovrin {

// Turns a plug-in's widget descriptions into toolkit widgets: text as labels, tables as tables, gauges as progress
// bars, sparklines as sparklines, logs in a scroll view, and the charts as painters. What a panel can show is
// bounded whatever the plug-in produced: nesting stops at kMaxDepth, building stops after kMaxWidgets widgets, and
// only the last kMaxLogEntries log lines are shown.
class PluginWidgetBuilder final {
public:
    static constexpr int kMaxDepth = 16;
    static constexpr int kMaxWidgets = 2000;
    static constexpr size_t kMaxLogEntries = 1000;
    static constexpr size_t kMaxTableRowsShown = 12;

    // Colours are resolved against this theme when the widgets are built.
    explicit PluginWidgetBuilder(const lumo::Theme& theme) : theme_(theme) {}

    // Appends one widget per description to the parent (a column), in order.
    void addAll(lumo::Widget& parent, const std::vector<widget::WidgetDesc>& descs, int depth = 0);
    // Widgets built so far.
    int built() const { return built_; }
    // Descriptions left out because a bound was reached.
    int skipped() const { return skipped_; }

private:
    std::unique_ptr<lumo::Widget> build(const widget::WidgetDesc& desc, int depth);
    std::unique_ptr<lumo::Widget> statCard(const widget::StatCard& card);
    std::unique_ptr<lumo::Widget> statRow(const widget::StatRow& row);
    std::unique_ptr<lumo::Widget> gauge(const widget::Gauge& gauge);
    std::unique_ptr<lumo::Widget> sparkline(const widget::Sparkline& line);
    std::unique_ptr<lumo::Widget> table(const widget::Table& table);
    std::unique_ptr<lumo::Widget> logViewer(const widget::LogViewer& log);
    std::unique_ptr<lumo::Widget> text(const widget::Text& text);
    std::unique_ptr<lumo::Widget> row(const widget::Row& row, int depth);
    std::unique_ptr<lumo::Widget> section(const widget::Section& section, int depth);

    const lumo::Theme& theme_;
    int built_ = 0;
    int skipped_ = 0;
};

} // namespace ovrin
