#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// What a plug-in's render hook asks its pane's panel to draw: plain values that own every string and list, made
// on the plug-in scheduler's thread and read on the UI thread. Colours are the names the plug-in gave.
namespace ovrin::widget {

struct Point {
    double t = 0;
    double v = 0;

    bool operator==(const Point&) const = default;
};

struct Series {
    std::string name;
    std::string color = "green";
    std::vector<Point> data;

    bool operator==(const Series&) const = default;
};

struct Bar {
    std::string label;
    double value = 0;
    std::string unit;
    std::string color;

    bool operator==(const Bar&) const = default;
};

struct LogEntry {
    double t = 0;
    std::string level;
    std::string message;
    std::string source;

    bool operator==(const LogEntry&) const = default;
};

struct TableColumn {
    std::string header;
    bool sortable = false;

    bool operator==(const TableColumn&) const = default;
};

struct LineGraph {
    std::string title;
    std::vector<Series> series;
    std::string unit;
    double y_min = 0;
    double y_max = 0;
    double warn = 0;
    double crit = 0;
    float height = 120;

    bool operator==(const LineGraph&) const = default;
};

struct Sparkline {
    std::vector<Point> data;
    std::string color = "green";
    float width = 60;
    float height = 16;

    bool operator==(const Sparkline&) const = default;
};

struct StatCard {
    std::string label;
    std::string value;
    std::string unit;
    std::string color = "green";
    std::string tooltip;
    Sparkline sparkline;
    bool has_sparkline = false;  // `sparkline` means something only when set

    bool operator==(const StatCard&) const = default;
};

struct StatRow {
    std::vector<StatCard> cards;

    bool operator==(const StatRow&) const = default;
};

struct Gauge {
    std::string label;
    double value = 0;
    double min = 0;
    double max = 100;
    double warn = 70;
    double crit = 90;
    std::string unit = "%";
    float size = 80;

    bool operator==(const Gauge&) const = default;
};

struct Table {
    std::string title;
    std::vector<TableColumn> columns;
    std::vector<std::vector<std::string>> rows;  // a row may hold fewer cells than there are columns

    bool operator==(const Table&) const = default;
};

struct LogViewer {
    std::string title;
    std::vector<LogEntry> entries;
    float height = 240;
    bool auto_scroll = true;
    bool show_source = true;

    bool operator==(const LogViewer&) const = default;
};

struct BarChart {
    std::string title;
    std::vector<Bar> bars;
    double y_min = 0;
    double y_max = 0;
    double warn = 0;
    double crit = 0;
    float height = 160;

    bool operator==(const BarChart&) const = default;
};

struct Heatmap {
    std::string title;
    std::vector<std::string> rows;
    std::vector<std::string> cols;
    std::vector<std::vector<double>> values;  // a cell without a number is a quiet NaN
    std::vector<std::string> palette;
    std::string scale = "linear";
    bool has_v_min = false;
    bool has_v_max = false;
    double v_min = 0;
    double v_max = 0;
    bool cell_label = false;
    float height = 0;
    std::string unit;

    bool operator==(const Heatmap&) const = default;
};

struct Text {
    std::string text;
    std::string color;

    bool operator==(const Text&) const = default;
};

struct Separator {
    bool operator==(const Separator&) const = default;
};

struct Space {
    float height = 8;

    bool operator==(const Space&) const = default;
};

struct WidgetDesc;

struct Row {
    std::vector<WidgetDesc> children;

    bool operator==(const Row&) const = default;
};

struct Section {
    std::string title;
    std::vector<WidgetDesc> children;
    bool open = true;

    bool operator==(const Section&) const = default;
};

// One widget of a plug-in's panel. The alternative's position is its kind number (0 LineGraph … 13 Section).
struct WidgetDesc {
    using Kind = std::variant<LineGraph, StatCard, StatRow, Gauge, Sparkline, Table, LogViewer, BarChart, Heatmap, Text,
                              Separator, Space, Row, Section>;
    Kind kind;

    WidgetDesc() = default;
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, WidgetDesc>)
    WidgetDesc(T value) : kind(std::move(value)) {}

    size_t kindNumber() const { return kind.index(); }

    // Field by field; a NaN makes two descriptions unequal, which only costs a rebuild.
    bool operator==(const WidgetDesc&) const = default;
};

// The kind numbers are part of the model: readers of a stored or copied list decide by them.
template <size_t N, class T>
inline constexpr bool kindAt = std::is_same_v<std::variant_alternative_t<N, WidgetDesc::Kind>, T>;
static_assert(std::variant_size_v<WidgetDesc::Kind> == 14);
static_assert(kindAt<0, LineGraph> && kindAt<1, StatCard> && kindAt<2, StatRow> && kindAt<3, Gauge> &&
              kindAt<4, Sparkline> && kindAt<5, Table> && kindAt<6, LogViewer> && kindAt<7, BarChart> &&
              kindAt<8, Heatmap> && kindAt<9, Text> && kindAt<10, Separator> && kindAt<11, Space> &&
              kindAt<12, Row> && kindAt<13, Section>);

} // namespace ovrin::widget
