// A terminal pane's plug-in panels drawn by the recording renderer: each described kind becomes its widget, what a
// plug-in can send is bounded, hostile numbers draw finite shapes, and the lists are copied only when they changed.
#include "terminal/view/PluginPanelView.h"

#include "app/PanePluginViewData.h"
#include "lumo/ColorText.h"
#include "lumo/Theme.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/ProgressBar.h"
#include "lumo/controls/Sparkline.h"
#include "lumo/controls/Table.h"
#include "terminal/view/PluginCharts.h"
#include "terminal/view/PluginWidgetBuilder.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace ovrin {
namespace {

namespace w = widget;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// What shows under root: hidden parts (the folded strip of an open panel) are left out.
template <class T>
void collect(lumo::Widget& root, std::vector<T*>& out) {
    if (auto* t = dynamic_cast<T*>(&root)) out.push_back(t);
    for (auto& c : root.children)
        if (c->visible) collect(*c, out);
}
template <class T>
std::vector<T*> all(lumo::Widget& root) {
    std::vector<T*> out;
    collect(root, out);
    return out;
}
std::vector<std::string> labelTexts(lumo::Widget& root) {
    std::vector<std::string> out;
    for (auto* l : all<lumo::Label>(root)) out.push_back(l->label);
    return out;
}
bool hasLabel(lumo::Widget& root, const std::string& text) {
    const auto texts = labelTexts(root);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

lumo::Theme namedTheme() {
    lumo::Theme theme;
    theme.colors["success"] = 0xff00ff00;
    theme.colors["warning"] = 0xff00ffff;
    theme.colors["error"] = 0xff0000ff;
    theme.colors["textDim"] = 0xff777777;
    return theme;
}

std::vector<w::WidgetDesc> everyKind() {
    w::LineGraph graph{.title = "CPU", .series = {{"user", "blue", {{0, 1}, {1, 3}, {2, 2}}}}, .unit = "%"};
    w::Sparkline spark{.data = {{0, 1}, {1, kNaN}, {2, 4}}, .color = "red", .width = 80, .height = 20};
    w::StatCard card{.label = "Load", .value = "0.42", .color = "yellow", .tooltip = "1 min"};
    card.sparkline = spark;
    card.has_sparkline = true;
    w::Table table{
        .title = "Disks", .columns = {{"Mount", true}, {"Use", false}}, .rows = {{"/", "40%"}, {"/home"}, {}}};
    w::LogViewer log{.title = "Log"};
    for (int i = 0; i < 1100; ++i)
        log.entries.push_back({double(i), i == 1099 ? "error" : "info", "line " + std::to_string(i), "app"});
    w::BarChart bars{.title = "Per core", .bars = {{"0", 10, "%", ""}, {"1", 95, "%", ""}}, .warn = 70, .crit = 90};
    w::Heatmap heat{.title = "Latency", .rows = {"a"}, .cols = {"x", "y"}, .values = {{1, kNaN}}};
    return {graph,
            card,
            w::StatRow{{card, w::StatCard{.label = "Users", .value = "3"}}},
            w::Gauge{.label = "Memory", .value = 75},
            spark,
            table,
            log,
            bars,
            heat,
            w::Text{"hello", "red"},
            w::Separator{},
            w::Space{.height = 30},
            w::Row{{w::Text{"left"}, w::Text{"right"}}},
            w::Section{"Details", {w::Text{"inside"}}, true},
            w::Section{"Folded", {w::Text{"hidden"}}, false}};
}

TEST(PluginWidgetBuilderTest, EveryKindBecomesItsWidget) {
    const lumo::Theme theme = namedTheme();
    lumo::Box root;
    PluginWidgetBuilder builder(theme);
    builder.addAll(root, everyKind());
    EXPECT_EQ(root.children.size(), 15u);
    EXPECT_EQ(builder.skipped(), 0);

    ASSERT_EQ(all<PluginLineGraph>(root).size(), 1u);
    EXPECT_EQ(all<PluginLineGraph>(root)[0]->desc.series[0].data.size(), 3u);
    ASSERT_EQ(all<PluginBarChart>(root).size(), 1u);
    ASSERT_EQ(all<PluginHeatmap>(root).size(), 1u);
    EXPECT_EQ(all<PluginSeparator>(root).size(), 1u);
    EXPECT_EQ(root.children[11]->height, 30);

    auto tables = all<lumo::Table>(root);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0]->columns.size(), 2u);
    EXPECT_EQ(tables[0]->columns[0].title, "Mount");
    EXPECT_EQ(tables[0]->rows.size(), 3u);

    auto gauges = all<lumo::ProgressBar>(root);
    ASSERT_EQ(gauges.size(), 1u);
    EXPECT_FLOAT_EQ(gauges[0]->value, 0.75f);
    EXPECT_EQ(gauges[0]->fillColor, theme.colors.at("warning"));  // past 70, below 90

    // The plain sparkline and the two cards' (the row repeats the first card).
    auto sparks = all<lumo::Sparkline>(root);
    ASSERT_EQ(sparks.size(), 3u);
    EXPECT_EQ(sparks[0]->values, (std::vector<double>{1, 4}));  // the NaN left out
    EXPECT_EQ(sparks[0]->lineColor, theme.colors.at("error"));
    EXPECT_EQ(sparks[0]->width, 80);

    for (const char* text : {"hello", "Memory", "75 %", "Load", "0.42", "Users", "left", "right", "Details", "inside",
                             "Disks", "Folded"})
        EXPECT_TRUE(hasLabel(root, text)) << text;
    EXPECT_FALSE(hasLabel(root, "hidden"));  // a closed section shows its title alone

    // The last thousand log lines, scrolled to the end.
    auto logs = all<PluginLogLines>(root);
    ASSERT_EQ(logs.size(), 1u);
    ASSERT_EQ(logs[0]->lines.size(), PluginWidgetBuilder::kMaxLogEntries);
    EXPECT_EQ(logs[0]->lines.front().text, "[info] app: line 100");
    EXPECT_EQ(logs[0]->lines.back().text, "[error] app: line 1099");
    EXPECT_EQ(logs[0]->lines.back().color, "red");
}

// A long log draws the lines in sight, in their colours, at the end when it scrolls there by itself.
TEST(PluginWidgetBuilderTest, ALogDrawsOnlyTheLinesInSight) {
    const lumo::Theme theme = namedTheme();
    w::LogViewer log{.title = "Log", .height = 100};
    for (int i = 0; i < 500; ++i)
        log.entries.push_back({double(i), i == 499 ? "error" : "", "m" + std::to_string(i), ""});
    lumo::Box root;
    PluginWidgetBuilder builder(theme);
    builder.addAll(root, {log});
    lumo::test::FakeRenderer r;
    root.layout(r, lumo::Rect{0, 0, 300, 400});
    r.beginFrame(0);
    root.paintTree(r, theme);
    const auto texts = r.texts();
    ASSERT_LT(texts.size(), 12u);  // the title and the few lines that fit in 100 px
    ASSERT_NE(r.findText("[error] m499"), nullptr);
    EXPECT_EQ(r.findText("[error] m499")->color, theme.colors.at("error"));
    EXPECT_EQ(r.findText("m0"), nullptr);
}

// A line wider than the panel (tail's complaint about a missing file, say) goes on in the rows below, in its
// colour, with its spacing kept, instead of being cut at the panel's edge.
TEST(PluginWidgetBuilderTest, ALogLineWiderThanThePanelWrapsWithoutLosingText) {
    const lumo::Theme theme = namedTheme();
    const std::string longLine =
        "tail: cannot open '/var/log/syslog' for reading: No such file or directory  (retrying every 15 s)";
    w::LogViewer log{.title = "Log", .height = 200};
    log.entries.push_back({0, "error", longLine, ""});
    log.entries.push_back({1, "", "short", ""});
    lumo::Box root;
    PluginWidgetBuilder builder(theme);
    builder.addAll(root, {log});
    lumo::test::FakeRenderer r;
    root.layout(r, lumo::Rect{0, 0, 240, 400});
    r.beginFrame(0);
    root.paintTree(r, theme);

    EXPECT_TRUE(r.cutTexts().empty()) << r.cutTexts().front();
    std::string joined;
    size_t rows = 0;
    for (const auto& call : r.texts()) {
        if (call.text == "Log" || call.text == "short") continue;
        EXPECT_EQ(call.color, theme.colors.at("error")) << call.text;
        joined += call.text;
        ++rows;
    }
    EXPECT_EQ(joined, "[error] " + longLine);
    EXPECT_GT(rows, 1u);
    EXPECT_NE(r.findText("short"), nullptr) << "a short line keeps a row of its own";
}

TEST(PluginWidgetBuilderTest, DepthAndCountAreBounded) {
    const lumo::Theme theme = namedTheme();
    w::WidgetDesc nested = w::Text{"bottom"};
    for (int i = 0; i < 40; ++i) nested = w::Section{"level", {nested}, true};
    std::vector<w::WidgetDesc> many(5000, w::Text{"x"});
    many.insert(many.begin(), nested);

    lumo::Box root;
    PluginWidgetBuilder builder(theme);
    builder.addAll(root, many);
    EXPECT_FALSE(hasLabel(root, "bottom"));
    EXPECT_EQ(builder.built(), PluginWidgetBuilder::kMaxWidgets);
    EXPECT_EQ(builder.built() + builder.skipped(), 16 + 5000 + 1);  // the cut-off section counted once
}

// Every drawing call of a chart fed non-finite and degenerate numbers lands on finite coordinates.
TEST(PluginChartsTest, HostileNumbersDrawFiniteShapes) {
    const lumo::Theme theme = namedTheme();
    std::vector<std::unique_ptr<lumo::Widget>> charts;
    charts.push_back(std::make_unique<PluginLineGraph>(w::LineGraph{
        .series = {{"a", "green", {{kNaN, 1}, {1, kInf}, {2, 5}}}, {"b", "#zzzzzz", {{3, 5}}}, {"c", "red", {}}},
        .y_min = 5, .y_max = 5, .warn = kNaN, .height = kNaN}));
    charts.push_back(std::make_unique<PluginBarChart>(
        w::BarChart{.bars = {{"nan", kNaN}, {"big", 1e308}, {"neg", -1e308}}, .y_min = kInf, .height = -5}));
    charts.push_back(std::make_unique<PluginHeatmap>(w::Heatmap{
        .values = {{kNaN, kNaN}, {1}, {}, {1, 2, 3}}, .palette = {"red"}, .scale = "log", .has_v_min = true,
        .has_v_max = true, .v_min = 10, .v_max = -10, .cell_label = true, .height = 1e30f}));
    for (auto& chart : charts) {
        lumo::test::FakeRenderer r;
        const lumo::Size size = chart->measure(r, 300, 0);
        EXPECT_TRUE(std::isfinite(size.h) && size.h >= 0 && size.h <= 1100) << size.h;
        chart->layout(r, lumo::Rect{10, 20, 300, size.h});
        r.beginFrame(0);
        chart->paint(r, theme);
        for (const auto& call : r.calls)
            EXPECT_TRUE(std::isfinite(call.x) && std::isfinite(call.y) && std::isfinite(call.w) &&
                        std::isfinite(call.h))
                << "chart " << (&chart - &charts[0]) << " op " << static_cast<int>(call.op);
    }
    // The heatmap's empty cells are the track colour, its others the one palette colour.
    auto* heat = static_cast<PluginHeatmap*>(charts[2].get());
    EXPECT_EQ(heat->cellColor(theme, 7, 0, 1), theme.colors.at("error"));
}

// A stretch without samples (the program was closed for a while) is left open, not bridged by a line through
// values never measured.
TEST(PluginChartsTest, AGraphLeavesAStretchWithoutSamplesOpen) {
    const lumo::Theme theme = namedTheme();
    auto lines = [&](std::vector<w::Point> points) {
        PluginLineGraph graph(w::LineGraph{.series = {{"cpu", "green", std::move(points)}}});
        lumo::test::FakeRenderer r;
        graph.layout(r, lumo::Rect{0, 0, 300, graph.measure(r, 300, 0).h});
        r.beginFrame(0);
        graph.paint(r, theme);
        return std::count_if(r.calls.begin(), r.calls.end(),
                             [](const auto& c) { return c.op == lumo::test::FakeRenderer::Op::Mesh; });
    };
    EXPECT_EQ(lines({{0, 1}, {5, 2}, {10, 3}, {15, 2}, {20, 1}}), 4);
    EXPECT_EQ(lines({{0, 1}, {5, 2}, {10, 3}, {15, 2}, {2000, 1}, {2005, 2}, {2010, 3}}), 5);
    EXPECT_EQ(lines({{0, 1}, {1000, 2}}), 1);  // too few to tell a gap: joined
}

// A series at the top of its range runs below the label that names the top ("100 %"), not through it.
TEST(PluginChartsTest, ALineAtTheTopOfTheRangeRunsBelowItsLabel) {
    PluginLineGraph graph(w::LineGraph{.series = {{"cpu", "green", {{0, 100}, {1, 100}, {2, 100}}}},
                                       .unit = "%", .y_min = 0, .y_max = 100});
    lumo::test::FakeRenderer r;
    graph.layout(r, lumo::Rect{0, 0, 300, graph.measure(r, 300, 0).h});
    r.beginFrame(0);
    graph.paint(r, namedTheme());
    const auto* label = r.findText("100 %");
    ASSERT_NE(label, nullptr);
    const float labelBottom = label->y + lumo::lineHeight(label->scale);
    const auto lines = r.ofOp(lumo::test::FakeRenderer::Op::Mesh);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) EXPECT_GE(line.y, labelBottom);
}

TEST(PluginChartsTest, NumbersAndThresholds) {
    EXPECT_EQ(formatPluginNumber(42), "42");
    EXPECT_EQ(formatPluginNumber(0.5), "0.5");
    EXPECT_EQ(formatPluginNumber(3.14159), "3.14");
    EXPECT_EQ(formatPluginNumber(-2.0), "-2");
    EXPECT_EQ(formatPluginNumber(kNaN), "\xE2\x80\x93");
    EXPECT_EQ(thresholdColor(95, 70, 90), "red");
    EXPECT_EQ(thresholdColor(70, 70, 90), "yellow");
    EXPECT_EQ(thresholdColor(50, 70, 90), "green");
    EXPECT_EQ(thresholdColor(500, 0, 0), "green");  // no thresholds
}

struct PanelFixture {
    PanePluginViewData data;
    std::vector<std::string> closed;
    PluginPanelView panel{[](const std::string& id) { return id == "cpu" ? std::string("CPU usage") : std::string(); },
                          [this](const std::string& id) { closed.push_back(id); }};

    void publish(const std::string& id, std::vector<w::WidgetDesc> widgets) {
        std::lock_guard lock(data.lock);
        data.widgets[id] = std::move(widgets);
        data.generation.fetch_add(1);
    }
    void open(const std::string& id) {
        std::lock_guard lock(data.lock);
        data.openPanels.insert(id);
        data.generation.fetch_add(1);
    }
};

TEST(PluginPanelViewTest, SectionsFollowTheOpenSetAndCopyOnlyWhenTheGenerationMoved) {
    PanelFixture f;
    EXPECT_TRUE(f.panel.sync(f.data, nullptr));
    EXPECT_FALSE(f.panel.visible);

    f.publish("cpu", {w::Text{"one"}});
    f.publish("memory", {w::Text{"hidden while closed"}});
    f.open("cpu");
    f.open("disk");
    ASSERT_TRUE(f.panel.sync(f.data, nullptr));
    EXPECT_TRUE(f.panel.visible);
    EXPECT_EQ(f.panel.shownPlugins(), (std::vector<std::string>{"cpu", "disk"}));
    EXPECT_TRUE(hasLabel(f.panel, "CPU usage"));  // the name source's name
    EXPECT_TRUE(hasLabel(f.panel, "disk"));       // no name: the id
    EXPECT_TRUE(hasLabel(f.panel, "one"));
    EXPECT_TRUE(hasLabel(f.panel, "Waiting for data\xE2\x80\xA6"));  // disk has not rendered yet
    EXPECT_FALSE(hasLabel(f.panel, "hidden while closed"));

    // A list changed without a new generation is not read; the next generation is.
    {
        std::lock_guard lock(f.data.lock);
        f.data.widgets["cpu"] = {w::Text{"two"}};
    }
    EXPECT_FALSE(f.panel.sync(f.data, nullptr));
    EXPECT_TRUE(hasLabel(f.panel, "one"));
    f.publish("cpu", {w::Text{"three"}});
    EXPECT_TRUE(f.panel.sync(f.data, nullptr));
    EXPECT_TRUE(hasLabel(f.panel, "three"));
    EXPECT_FALSE(hasLabel(f.panel, "one"));

    // A section whose list did not change keeps its widgets; the changed one is built anew.
    f.publish("disk", {w::Text{"disk data"}});
    lumo::Widget* cpuSection = f.panel.children[0]->children[0]->children[0].get();
    lumo::Widget* diskSection = f.panel.children[0]->children[0]->children[1].get();
    ASSERT_TRUE(f.panel.sync(f.data, nullptr));
    EXPECT_EQ(f.panel.children[0]->children[0]->children[0].get(), cpuSection);
    EXPECT_NE(f.panel.children[0]->children[0]->children[1].get(), diskSection);
    EXPECT_TRUE(hasLabel(f.panel, "three"));
    EXPECT_TRUE(hasLabel(f.panel, "disk data"));

    // Each section's close button names its plug-in.
    auto buttons = all<IconButton>(f.panel);
    ASSERT_EQ(buttons.size(), 2u);
    buttons[1]->onClick();
    EXPECT_EQ(f.closed, std::vector<std::string>{"disk"});
}

// A pane restored at start-up opens its panels before the plug-ins are read: the heading shows the id until the
// name is known, then the name, though the plug-in has rendered nothing new meanwhile.
TEST(PluginPanelViewTest, AHeadingTakesThePluginsNameOnceItIsKnown) {
    PanePluginViewData data;
    std::string known;
    PluginPanelView panel{[&known](const std::string&) { return known; }, nullptr};
    {
        std::lock_guard lock(data.lock);
        data.openPanels.insert("cpu");
        data.generation.fetch_add(1);
    }
    ASSERT_TRUE(panel.sync(data, nullptr));
    EXPECT_TRUE(hasLabel(panel, "cpu"));
    EXPECT_FALSE(panel.sync(data, nullptr)) << "nothing changed, nothing copied";
    known = "CPU";
    bool renamed = false;
    for (int frame = 0; frame < 60 && !renamed; ++frame) renamed = panel.sync(data, nullptr);
    EXPECT_TRUE(renamed) << "within a second of frames";
    EXPECT_TRUE(hasLabel(panel, "CPU"));
    EXPECT_FALSE(hasLabel(panel, "cpu"));
}

TEST(PluginPanelViewTest, AFloodOfDescriptionsSaysHowManyAreLeftOut) {
    PanelFixture f;
    f.publish("flood", std::vector<w::WidgetDesc>(5000, w::Text{"x"}));
    f.open("flood");
    f.panel.sync(f.data, nullptr);
    EXPECT_TRUE(hasLabel(f.panel, "3000 more not shown"));

    lumo::test::FakeRenderer r;
    f.panel.layout(r, lumo::Rect{0, 0, PluginPanelView::kWidth, 600});
    r.beginFrame(0);
    f.panel.paintTree(r, namedTheme());
    EXPECT_NE(r.findText("flood"), nullptr);
}

} // namespace
} // namespace ovrin
