/*
 * Runs small Lua render bodies against the ui table and compares the widget descriptions they
 * append with one line of text. The describe functions turn a description tree into that line,
 * calling each other for the children of rows and sections. The fixture's render wraps a body in a
 * function, loads it, calls it through callWithUi and returns either the line or the error. A
 * table of cases covers defaults, conversions and nesting; the tests after it cover argument
 * errors, a ui table kept after its call, list reading and the output bounds.
 */
#include "plugins/runtime/UiBuilders.h"
#include "tests/plugins/runtime/PluginTestSupport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lua.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace ovrin::test {
namespace {

using namespace widget;

// Declared ahead because the single-widget overload below calls it for the children of rows and
// sections, while its own body calls that overload.
std::string describe(const std::vector<WidgetDesc>& list);

// Points follow each other without a separator, so two points read "(1,2)(0,3)" and an empty list
// adds nothing. Whole doubles print without a fraction.
std::string points(const std::vector<Point>& data) {
    std::string out;
    for (const auto& p : data) out += fmt::format("({},{})", p.t, p.v);
    return out;
}

std::string card(const StatCard& c) {
    std::string out = fmt::format("card({}|{}|{}|{}|{}", c.label, c.value, c.unit, c.color, c.tooltip);
    // The flag, not the data, decides: a card given an empty sparkline still prints "|spark red "
    // with nothing after the blank, which tells it apart from a card without one.
    if (c.has_sparkline) out += fmt::format("|spark {} {}", c.sparkline.color, points(c.sparkline.data));
    return out + ")";
}

// Merges several lambdas into one callable. The using line puts their call operators into a single
// overload set; without it, a call would be ambiguous between the bases.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Lets Overload{...} take its template arguments from the lambdas it is given.
template <class... F>
Overload(F...) -> Overload<F...>;

// One line per description, every field the builders fill, children in brackets.
std::string describe(const WidgetDesc& desc) {
    // std::visit must be able to call the visitor with every alternative, so a new kind of widget
    // needs its own lambda here before this compiles.
    return std::visit(
        Overload{
            [](const LineGraph& g) {
                std::string out = fmt::format("line_graph({}|{}|{} {} {} {}|{}", g.title, g.unit, g.y_min, g.y_max,
                                              g.warn, g.crit, g.height);
                // A series without name or data still prints its blanks: {color = 'red'} becomes
                // "| red ".
                for (const auto& s : g.series) out += fmt::format("|{} {} {}", s.name, s.color, points(s.data));
                return out + ")";
            },
            [](const StatCard& c) { return card(c); },
            [](const StatRow& r) {
                std::string out = "stat_row(";
                for (const auto& c : r.cards) out += card(c);
                return out + ")";
            },
            [](const Gauge& g) {
                return fmt::format("gauge({}|{} {}..{} {}/{}|{}|{})", g.label, g.value, g.min, g.max, g.warn, g.crit,
                                   g.unit, g.size);
            },
            [](const Sparkline& s) {
                return fmt::format("sparkline({} {}x{} {})", s.color, s.width, s.height, points(s.data));
            },
            [](const Table& t) {
                std::string out = fmt::format("table({}|", t.title);
                // A comma follows every header, the last one too, and a star marks a sortable
                // column, as in "Name,Size*,3,".
                for (const auto& c : t.columns) out += fmt::format("{}{},", c.header, c.sortable ? "*" : "");
                for (const auto& row : t.rows) out += fmt::format("|{}", fmt::join(row, ","));
                return out + ")";
            },
            [](const LogViewer& v) {
                std::string out =
                    fmt::format("log_viewer({}|{} {} {}", v.title, v.height, v.auto_scroll, v.show_source);
                // Missing fields keep their place: an empty entry prints "|0   ", a zero time and
                // three empty texts with the blanks between them.
                for (const auto& e : v.entries) out += fmt::format("|{} {} {} {}", e.t, e.level, e.message, e.source);
                return out + ")";
            },
            [](const BarChart& b) {
                std::string out = fmt::format("bar_chart({}|{} {} {} {}|{}", b.title, b.y_min, b.y_max, b.warn, b.crit,
                                              b.height);
                // The same holds for bars: {color = 'red'} gives "| 0  red", with an empty label,
                // the value 0 and an empty unit.
                for (const auto& bar : b.bars) {
                    out += fmt::format("|{} {} {} {}", bar.label, bar.value, bar.unit, bar.color);
                }
                return out + ")";
            },
            [](const Heatmap& h) {
                std::string out = fmt::format("heatmap({}|{}|{}|{} {}|{}", h.title, h.scale, h.unit, h.cell_label,
                                              h.height, fmt::join(h.rows, ","));
                out += fmt::format("|{}|{}|", fmt::join(h.cols, ","), fmt::join(h.palette, ","));
                // An unset bound prints as a dash, since its number alone could not be told from a
                // real 0. Only v_min = 1 gives "1..-", only v_max = 5 gives "-..5", and neither
                // gives "-..-".
                out += h.has_v_min ? fmt::format("{}", h.v_min) : "-";
                out += h.has_v_max ? fmt::format("..{}", h.v_max) : "..-";
                for (const auto& row : h.values) out += fmt::format("|{}", fmt::join(row, ","));
                return out + ")";
            },
            [](const Text& t) {
                // The bar and colour appear only when a colour is set, so plain text and coloured
                // text without a colour read the same.
                return t.color.empty() ? "text(" + t.text + ")" : "text(" + t.text + "|" + t.color + ")";
            },
            [](const Separator&) { return std::string("separator"); },
            [](const Space& s) { return fmt::format("space({})", s.height); },
            [](const Row& r) { return "row[" + describe(r.children) + "]"; },
            [](const Section& s) { return fmt::format("section({}|{})[{}]", s.title, s.open, describe(s.children)); },
        },
        desc.kind);
}

std::string describe(const std::vector<WidgetDesc>& list) {
    std::string out;
    // The inner parentheses are needed: + binds tighter than ?:, and without them the description
    // would be joined to the blank alone and lost for the first element.
    for (const auto& desc : list) out += (out.empty() ? "" : " ") + describe(desc);
    return out;
}

class UiBuildersTest : public ::testing::Test {
protected:
    // Runs `body` as the body of render(ui); the description of what it appended, or "error: " and the error.
    std::string render(const std::string& body) {
        // The body sees the builders as the parameter ui. Loading defines render anew, so one test
        // can call this helper several times in the same sandbox.
        const std::string loadError = loadScript(sandbox, dir, "function render(ui)\n" + body + "\nend");
        // A prefix of its own keeps a syntax error in a test body from passing for an error raised
        // while rendering.
        if (!loadError.empty()) return "load error: " + loadError;
        // The list starts with a marker entry. A successful call must replace it, or
        // "text(untouched)" would show up in the result; a failed call must leave it as it was.
        std::vector<WidgetDesc> out{Text{"untouched", ""}};
        std::string error;
        if (!callWithUi(sandbox, "render", {}, out, error)) {
            EXPECT_EQ(describe(out), "text(untouched)") << "a failed call changed the caller's list";
            return "error: " + error;
        }
        return describe(out);
    }

    // Both live as long as one test, so Lua globals carry over between render calls within a test
    // but not from one test to the next.
    LuaSandbox sandbox;
    TempDir dir;
};

struct BuildCase {
    const char* name;
    const char* body;
    const char* expected;
};

class UiBuildersCaseTest : public UiBuildersTest, public ::testing::WithParamInterface<BuildCase> {};

// Each case gets a fresh fixture, and with it a fresh sandbox.
TEST_P(UiBuildersCaseTest, RenderBodyAppendsTheseDescriptions) {
    EXPECT_EQ(render(GetParam().body), GetParam().expected);
}

// Bad list elements are treated in two ways. Points, series, cards, columns, log entries and bars
// of the wrong type are dropped. Table rows, cells and heatmap values keep their position: a row
// that is no table becomes an empty row, a bad table cell an empty text and a bad heatmap value
// nan. So {{1, 'x', '3', {}}, 'no', {}} reads "|1,nan,3,nan||". For threshold colours the critical
// limit is tested first, hence red for 80 with warn 90 and crit 70, and a NaN reaches neither
// limit and stays green.
INSTANTIATE_TEST_SUITE_P(UiBuilders, UiBuildersCaseTest, ::testing::Values(
    BuildCase{"gauge defaults", "ui:gauge{}", "gauge(|0 0..100 70/90|%|80)"},
    BuildCase{"gauge fields and conversions",
              "ui:gauge{label = 7, value = '42', min = -1, max = 2.5, warn = 1, crit = 2, unit = 'ms', size = '30'}",
              "gauge(7|42 -1..2.5 1/2|ms|30)"},
    BuildCase{"wrong field types take defaults", "ui:gauge{label = {}, value = true, unit = false, size = 'big'}",
              "gauge(|0 0..100 70/90|%|80)"},
    BuildCase{"a dot call appends nothing", "ui.gauge{value = 1} ui.text_colored{text = 'x'} ui.row(function() end)",
              ""},
    BuildCase{"a non-table argument appends nothing", "ui:gauge(5) ui:line_graph('x') ui:row({}) ui:section(1)", ""},
    BuildCase{"stat card values become text",
              "ui:stat_card{value = 42} "
              "ui:stat_card{value = 3.0, label = 'L', unit = 'u', color = 'red', tooltip = 't'}",
              "card(|42||green|) card(L|3.0|u|red|t)"},
    BuildCase{"stat card sparkline follows the card colour",
              "ui:stat_card{sparkline = {{t = 1, v = 2}}} ui:stat_card{color = 'red', sparkline = {}} "
              "ui:stat_card{sparkline = 'no'}",
              "card(|||green||spark green (1,2)) card(|||red||spark red ) card(|||green|)"},
    BuildCase{"stat row skips non-table cards",
              "ui:stat_row{cards = {{label = 'a', value = 1, sparkline = {}}, 'x', {color = 'red'}}} ui:stat_row{}",
              "stat_row(card(a|1||green|)card(|||red|)) stat_row()"},
    BuildCase{"line graph series and points",
              "ui:line_graph{title = 'cpu', unit = '%', y_max = 100, warn = 70, crit = 90, height = 50, series = "
              "{{name = 'a', data = {{t = 1, v = 2}, 5, {v = 3}}}, 'skip', {color = 'red'}}}",
              "line_graph(cpu|%|0 100 70 90|50|a green (1,2)(0,3)| red )"},
    BuildCase{"sparkline", "ui:sparkline{color = 'blue', width = 10, data = {{t = 1, v = '4'}}} ui:sparkline{}",
              "sparkline(blue 10x16 (1,4)) sparkline(green 60x16 )"},
    BuildCase{"table columns and rows",
              "ui:table{title = 'T', columns = {'Name', {header = 'Size', sortable = true}, true, 3}, "
              "rows = {{'a', 1}, 'x', {true, {}, 2.5}}}",
              "table(T|Name,Size*,3,|a,1||,,2.5)"},
    BuildCase{"log viewer takes only boolean flags",
              "ui:log_viewer{auto_scroll = 0, show_source = false, height = 99, entries = "
              "{{t = 5, level = 'warn', message = 'm', source = 's'}, 7, {}}}",
              "log_viewer(|99 true false|5 warn m s|0   )"},
    BuildCase{"bar chart bars have no colour default",
              "ui:bar_chart{title = 'b', y_min = 1, "
              "bars = {{label = 'x', value = '2', unit = 'GB'}, {color = 'red'}, 0}}",
              "bar_chart(b|1 0 0 0|160|x 2 GB | 0  red)"},
    BuildCase{"heatmap lists",
              "ui:heatmap{title = 'h', scale = 'log', unit = 'ms', cell_label = true, height = 40, v_min = '1', "
              "rows = {'r1', {}, 3}, cols = {'c'}, palette = {'', 'red', false, 7}, "
              "values = {{1, 'x', '3', {}}, 'no', {}}}",
              "heatmap(h|log|ms|true 40|r1,,3|c|red,7|1..-|1,nan,3,nan||)"},
    BuildCase{"heatmap defaults", "ui:heatmap{v_max = 5, cell_label = 1}", "heatmap(|linear||false 0||||-..5)"},
    BuildCase{"text, colours, separator and space",
              "ui:text('a') ui:text(42) ui:text_colored{text = 'b', color = 'red'} ui:text_colored{} "
              "ui:separator() ui:space() ui:space(3) ui:space('2.5')",
              "text(a) text(42) text(b|red) text() separator space(8) space(3) space(2.5)"},
    BuildCase{"threshold colours",
              "ui:text(ui:threshold_color(90, 70, 90)) ui:text(ui:threshold_color(70, 70, 90)) "
              "ui:text(ui:threshold_color(69.9, 70, 90)) ui:text(ui:threshold_color(0/0, 70, 90)) "
              "ui:text(ui:threshold_color(80, 90, 70))",
              "text(red) text(yellow) text(green) text(green) text(red)"},
    BuildCase{"row keeps call order", "ui:row(function(u) u:text('a') ui:text('b') end) ui:text('c')",
              "row[text(a) text(b)] text(c)"},
    BuildCase{"three levels of nesting",
              "ui:row(function(u) u:section{title = 's', "
              "children = function(v) v:row(function() v:separator() end) end} end)",
              "row[section(s|true)[row[separator]]]"},
    BuildCase{"sections open unless false",
              "ui:section{title = 'a'} ui:section{open = 'no', children = 5} ui:section{open = false, children = "
              "function(u) u:text('x') end}",
              "section(a|true)[] section(|true)[] section(|false)[text(x)]"},
    BuildCase{"a caught error in a row rebinds the outer list",
              "local ok = pcall(ui.row, ui, function(u) u:text('lost') error('boom') end) ui:text(tostring(ok))",
              "text(false)"},
    BuildCase{"an error in a row ends the render", "ui:text('a') ui:row(function() error('boom', 0) end)",
              "error: boom"}));

// Only the positional builders refuse their arguments, with Lua's own argument errors.
TEST_F(UiBuildersTest, PositionalBuildersRaiseArgumentErrors) {
    // Called with a colon, Lua numbers the arguments from the first after the table.
    const std::pair<const char*, const char*> cases[] = {
        {"ui:text({})", "bad argument #1 to 'text' (string expected, got table)"},
        {"ui:text()", "bad argument #1 to 'text' (string expected, got no value)"},
        {"ui:space('wide')", "bad argument #1 to 'space' (number expected, got string)"},
        {"ui:threshold_color(1, 2)", "bad argument #3 to 'threshold_color' (number expected, got no value)"},
        {"ui.threshold_color(50, 70, 90)", "bad argument #4 to 'threshold_color' (number expected, got no value)"},
        {"ui:threshold_color(1, {}, 3)", "bad argument #2 to 'threshold_color' (number expected, got table)"},
    };
    // The message is searched for and not compared whole, because Lua puts the script position
    // before it. In the call with a dot, 50 takes the place of the table, so the numbers move up
    // by one and the fourth argument is the one missing.
    for (const auto& [body, expected] : cases) {
        const std::string result = render(body);
        EXPECT_TRUE(result.starts_with("error: ") && result.find(expected) != std::string::npos)
            << body << " -> " << result;
    }
}

TEST_F(UiBuildersTest, NothingIsAppendedOnceTheRenderCallHasEnded) {
    // The script stores its ui table in a global, so later code in the same sandbox can still
    // reach the builders.
    ASSERT_EQ(render("kept = ui ui:text('in')"), "text(in)");
    std::string error;
    // Starts as true so that only the lookup inside the callback can make it false.
    bool bound = true;
    ASSERT_TRUE(sandbox.protect([&](lua_State* L) { bound = outputTarget(L) != nullptr; }, error)) << error;
    EXPECT_FALSE(bound);
    // Outside a render call, text and row must return quietly for the function to reach its last
    // statement. threshold_color needs no list and still answers: 1 is below the warn limit 2, so
    // green.
    ASSERT_EQ(loadScript(sandbox, dir, "function later() kept:text('late') kept:row(function() end) "
                                       "return kept:threshold_color(1, 2, 3) end"), "");
    std::string colour;
    // The text is copied into a std::string within the callback, while the Lua value is still on
    // the stack.
    EXPECT_EQ(callScript(sandbox, "later", [&](lua_State* L) { colour = lua_tostring(L, -1); }), "");
    EXPECT_EQ(colour, "green");
    // A kept table reaches whatever list is bound now: the next render call's.
    EXPECT_EQ(render("kept:text('again')"), "text(again)");
}

// Lists are read by their raw length: a __len that claims 2^40 elements runs nothing and costs nothing, and a list
// longer than the cap is cut.
TEST_F(UiBuildersTest, ListsAreReadByRawLengthAndCapped) {
    const auto start = std::chrono::steady_clock::now();
    // Followed literally, the claimed length would mean 1,099,511,627,776 steps. The raw lengths
    // are 0 for the columns, 2 for the table rows and 1 for the heatmap values, which is what the
    // expected text shows.
    EXPECT_EQ(render("local meta = {__len = function() return 2^40 end} local huge = setmetatable({}, meta) "
                     "ui:table{rows = setmetatable({{'a'}, {'b'}}, meta), columns = huge} "
                     "ui:heatmap{values = setmetatable({{1}}, meta)}"),
              "table(||a|b) heatmap(|linear||false 0||||-..-|1)");
    // A generous margin: it tells a few elements from a walk over the claimed length and does not
    // measure speed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // Each element is its own index, so the output shows where the list was cut.
    const std::string result = render("local long = {} for i = 1, 20000 do long[i] = i end ui:heatmap{cols = long}");
    ASSERT_TRUE(result.starts_with("heatmap(")) << result.substr(0, 200);
    // The bar after 10000 closes the column list, so this proves both that element 10,000 was kept
    // and that it is the last.
    EXPECT_NE(result.find(",10000|"), std::string::npos);
    EXPECT_EQ(result.find(",10001"), std::string::npos);
}

// What the builders make lives in host memory, outside the Lua memory limit: one render call is bounded in
// descriptions, depth, text and list elements, and a call past a bound fails even when the plug-in catches the
// error.
TEST_F(UiBuildersTest, RenderOutputPastItsBoundsFailsTheCall) {
    // nest(n) opens n rows inside one another and puts a text in the innermost, so nest(16) is 16
    // rows deep. It must be a local function, as the name has to be visible in its own body.
    const std::string nest = "local function nest(n) if n == 0 then ui:text('x') "
                             "else ui:row(function() nest(n - 1) end) end end ";
    struct Case {
        const char* name;
        std::string body;
        bool fits;
    };
    // The limits hold for a render call in total. A row with 10,000 separators makes 10,001
    // descriptions, since the row counts too. Four texts of 1 MiB fit and a fifth does not,
    // whether given to text or in a field. The heatmap's lists each stay within 10,000 elements,
    // but 200 of them make 2,000,000. Lua holds that row, like the repeated string, just once, so
    // its own memory limit would not notice what the copies cost.
    const Case cases[] = {
        {"10,000 descriptions", "for i = 1, 10000 do ui:separator() end", true},
        {"10,001 descriptions", "for i = 1, 10001 do ui:separator() end", false},
        {"children count", "ui:row(function() for i = 1, 10000 do ui:separator() end end)", false},
        {"depth 16", nest + "nest(16)", true},
        {"depth 17", nest + "nest(17)", false},
        {"10,000 texts of 1 MiB", "local s = string.rep('x', 1 << 20) for i = 1, 10000 do ui:text(s) end", false},
        {"text in fields", "local s = string.rep('x', 1 << 20) for i = 1, 5 do ui:gauge{label = s} end", false},
        {"4 MiB of text", "local s = string.rep('x', 1 << 20) for i = 1, 4 do ui:text(s) end", true},
        {"list elements", "local row = {} for i = 1, 10000 do row[i] = i end local rows = {} "
                          "for i = 1, 200 do rows[i] = row end ui:heatmap{values = rows}", false},
        {"caught by the plug-in", "pcall(function() for i = 1, 10001 do ui:separator() end end)", false},
        {"caught inside a row", "ui:row(function() pcall(function() for i = 1, 10001 do ui:text('t') end end) end)",
         false},
    };
    for (const auto& c : cases) {
        // For the two caught cases the body itself ends normally after pcall, so the error seen
        // here must come from the render call as a whole.
        const std::string result = render(c.body);
        // Results can hold megabytes of text, so messages and comparisons use the first 200
        // characters. The failing cases must match in full: this error carries no script position,
        // unlike the argument errors above.
        if (c.fits) EXPECT_FALSE(result.starts_with("error: ")) << c.name << ": " << result.substr(0, 200);
        else EXPECT_EQ(result.substr(0, 200), "error: render output too large") << c.name;
    }
}

} // namespace
} // namespace ovrin::test
