/*
 * Pins down what the widget description records hold by default and how lists of them behave when
 * copied or moved. The first test turns every record into a short string and compares it with a
 * table, so a changed default shows up as a changed string. The second builds a tree of rows,
 * sections, texts and a heat map, changes the source after copying it, and then moves the copy.
 * Both work on plain values alone, with no window, plug-in or thread.
 */
#include "app/WidgetDesc.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace ovrin::widget {
namespace {

template <class T>
std::string show(const T& value) {
    // One formatter for counts and numbers lets them stand in the same string table as the
    // composed records: a size of 0 becomes "0".
    return fmt::format("{}", value);
}

// `field` only labels a failure, while `actual` owns its text because it is formatted at run time.
struct DefaultCase {
    const char* field;
    std::string actual;
    const char* expected;
};

// What a default-constructed record holds is what a builder leaves when the plug-in gives nothing usable.
TEST(WidgetDesc, DefaultRecordsHoldTheModelsDefaults) {
    // By the language's rule, a const object of a class without its own constructor needs no
    // initializer only if every member has a default, so a new number left without one should fail
    // to build here.
    const LineGraph graph;
    const StatCard card;
    const Gauge gauge;
    const Sparkline spark;
    const LogViewer log;
    const BarChart bars;
    const Heatmap heat;
    const Series series;
    const Bar bar;
    const TableColumn column;
    const Section section;
    // The bars keep empty strings visible: "||0 0 0 0 120" reads as empty title, empty unit, four
    // zeros for the limits and a height of 120.
    const DefaultCase cases[] = {
        {"LineGraph", fmt::format("{}|{}|{} {} {} {} {}", graph.title, graph.unit, graph.y_min, graph.y_max,
                                  graph.warn, graph.crit, graph.height), "||0 0 0 0 120"},
        {"LineGraph.series", show(graph.series.size()), "0"},
        {"StatCard", fmt::format("{}|{}|{}|{}|{}", card.label, card.value, card.unit, card.color, card.tooltip),
         "|||green|"},
        {"StatCard.sparkline", fmt::format("{} {} {}x{} {}", card.has_sparkline, card.sparkline.color,
                                           card.sparkline.width, card.sparkline.height, card.sparkline.data.size()),
         "false green 60x16 0"},
        {"StatRow.cards", show(StatRow{}.cards.size()), "0"},
        {"Gauge", fmt::format("{}|{} {} {} {} {}|{}|{}", gauge.label, gauge.value, gauge.min, gauge.max, gauge.warn,
                              gauge.crit, gauge.unit, gauge.size), "|0 0 100 70 90|%|80"},
        {"Sparkline", fmt::format("{} {} {} {}", spark.data.size(), spark.color, spark.width, spark.height),
         "0 green 60 16"},
        {"Table", fmt::format("{}|{} {}", Table{}.title, Table{}.columns.size(), Table{}.rows.size()), "|0 0"},
        {"LogViewer", fmt::format("{}|{} {} {} {}", log.title, log.entries.size(), log.height, log.auto_scroll,
                                  log.show_source), "|0 240 true true"},
        {"BarChart", fmt::format("{}|{} {} {} {} {} {}", bars.title, bars.bars.size(), bars.y_min, bars.y_max,
                                 bars.warn, bars.crit, bars.height), "|0 0 0 0 0 160"},
        {"Heatmap", fmt::format("{}|{} {} {} {}|{}|{} {} {} {}|{} {}|{}", heat.title, heat.rows.size(),
                                heat.cols.size(), heat.values.size(), heat.palette.size(), heat.scale,
                                heat.has_v_min, heat.has_v_max, heat.v_min, heat.v_max, heat.cell_label, heat.height,
                                heat.unit), "|0 0 0 0|linear|false false 0 0|false 0|"},
        {"Text", fmt::format("{}|{}", Text{}.text, Text{}.color), "|"},
        {"Space", show(Space{}.height), "8"},
        {"Row", show(Row{}.children.size()), "0"},
        {"Section", fmt::format("{}|{} {}", section.title, section.children.size(), section.open), "|0 true"},
        {"Point", fmt::format("{} {}", Point{}.t, Point{}.v), "0 0"},
        {"Series", fmt::format("{}|{}|{}", series.name, series.color, series.data.size()), "|green|0"},
        {"Bar", fmt::format("{}|{}|{}|{}", bar.label, bar.value, bar.unit, bar.color), "|0||"},
        {"LogEntry", fmt::format("{}|{}|{}|{}", LogEntry{}.t, LogEntry{}.level, LogEntry{}.message, LogEntry{}.source),
         "0|||"},
        {"TableColumn", fmt::format("{}|{}", column.header, column.sortable), "|false"},
        {"WidgetDesc", show(WidgetDesc{}.kindNumber()), "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.field;
}

// Lists of descriptions cross from the plug-in thread to the UI thread by copy or move: both must carry every level.
TEST(WidgetDesc, NestedListsCopyEveryLevelAndMoveLeavesAValidSource) {
    Heatmap heat;
    heat.values = {{1, NAN, 3}, {}};
    Row inner{{Text{"a", ""}, Text{"b", "red"}}};
    // `open` is false because the default is true; a copy that dropped the field would otherwise
    // go unnoticed.
    Section section{"disks", {WidgetDesc(inner), WidgetDesc(heat)}, false};
    std::vector<WidgetDesc> list{WidgetDesc(Row{{WidgetDesc(section)}}), WidgetDesc(Separator{})};

    std::vector<WidgetDesc> copy = list;
    // The path is row, section, inner row, first text. Changing the deepest level after the copy
    // reveals storage shared at any level on the way, as the copy would then read "changed"
    // instead of "a".
    std::get<Text>(std::get<Row>(std::get<Section>(std::get<Row>(list[0].kind).children[0].kind).children[0].kind)
                       .children[0].kind).text = "changed";
    const auto& copiedSection = std::get<Section>(std::get<Row>(copy[0].kind).children[0].kind);
    EXPECT_FALSE(copiedSection.open);
    const auto& copiedRow = std::get<Row>(copiedSection.children[0].kind);
    ASSERT_EQ(copiedRow.children.size(), 2u);
    EXPECT_EQ(std::get<Text>(copiedRow.children[0].kind).text, "a");
    EXPECT_EQ(std::get<Text>(copiedRow.children[1].kind).color, "red");
    const auto& copiedHeat = std::get<Heatmap>(copiedSection.children[1].kind);
    // NaN never equals itself, so an equality check would fail even on a perfect copy.
    EXPECT_TRUE(std::isnan(copiedHeat.values[0][1]));
    EXPECT_EQ(copiedHeat.values[1].size(), 0u);
    EXPECT_EQ(copy[1].kindNumber(), 10u);

    std::vector<WidgetDesc> moved = std::move(copy);
    EXPECT_EQ(moved.size(), 2u);
    // A moved-from vector is valid but its contents are unspecified, so it is assigned before its
    // size is read.
    copy = moved;  // the moved-from vector is still assignable
    EXPECT_EQ(copy.size(), 2u);
}

} // namespace
} // namespace ovrin::widget
