/*
 * Runs Lua `render_statusbar` and `render` hooks in a real sandbox with a real store, and checks
 * what they leave in the segment or the widget list. The fixture wraps a Lua body in the hook,
 * writes and loads it as plugin.lua, and calls it with a RenderContext whose number 7 matches the
 * one the samples and snapshots are stored under. A captured log shows whether a failure was
 * reported. The presence flags passed by reference carry a missing hook from one call to the next.
 * The last test merges segments into a pane's status data without Lua.
 */
#include "plugins/runtime/RenderHooks.h"
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/PluginDataStore.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/support/CapturedLog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace ovrin::test {
namespace {

using Render = IPluginInstance::StatusbarRender;

// Gives failed comparisons a readable text; value() also returns it when the hook rendered
// nothing.
const char* name(Render render) {
    switch (render) {
    case Render::Rendered: return "Rendered";
    case Render::Hidden: return "Hidden";
    case Render::Unchanged: return "Unchanged";
    }
    return "?";
}

// Every field the hook may fill, in one line.
std::string describe(const StatusBarSegment& s) {
    // These four bars are printed even for empty fields, so an untouched segment reads "||||".
    std::string out = fmt::format("{}|{}|{}|{}|{}", s.label, s.value, s.color, s.icon, s.tooltip);
    if (!s.richTooltip) return out;
    out += fmt::format("|rich lines[{}] stats[", fmt::join(s.lines, ","));
    for (const auto& stat : s.stats) out += fmt::format("{}={}/{};", stat.label, stat.value, stat.color);
    out += fmt::format("] footer {} click {}", s.footer, s.clickable);
    // The sparkline is left out when it has neither values nor a title, so a case that checks its
    // other fields has to give one of the two.
    if (!s.sparklineValues.empty() || !s.sparklineTitle.empty()) {
        out += fmt::format(" spark[{}] {} {}..{} h{} mm {} {}", fmt::join(s.sparklineValues, ","), s.sparklineColor,
                           s.sparklineYMin, s.sparklineYMax, s.sparklineHeight, s.sparklineShowMinmax,
                           s.sparklineTitle);
    }
    return out;
}

class RenderHooksTest : public ::testing::Test {
protected:
    // A null `to` means the fixture's own store, so a test that wants no store has to build its
    // RenderContext by hand.
    RenderContext context(PluginDataStore* to = nullptr) {
        return RenderContext{sandbox, pluginId, to ? to : &store, 7, cfg};
    }

    // A failed ASSERT returns from this helper only; the calling test goes on.
    void load(const std::string& script) { ASSERT_EQ(loadScript(sandbox, dir, script, "plugin.lua"), ""); }

    Render statusbar(const std::string& body, StatusBarSegment& segment, const RenderContext& with) {
        // The body starts on the second line of plugin.lua, which is why an error raised in it is
        // expected as "plugin.lua:2:".
        load("function render_statusbar(util, data, cfg)\n" + body + "\nend");
        // A fresh flag for each call, so a hook found missing earlier cannot suppress this one.
        bool present = true;
        return callRenderStatusbarHook(with, present, segment);
    }
    Render statusbar(const std::string& body, StatusBarSegment& segment) {
        return statusbar(body, segment, context());
    }

    // The value text of the segment the hook returns as {value = <expression>}.
    std::string value(const std::string& expression, const RenderContext& with) {
        StatusBarSegment segment;
        const Render render = statusbar("return {value = " + expression + "}", segment, with);
        // An outcome other than Rendered comes back as its name, so a failing expression shows up
        // as "Unchanged" in the comparison.
        return render == Render::Rendered ? segment.value : name(render);
    }
    std::string value(const std::string& expression) { return value(expression, context()); }

    // Declared before the store, so the directory is still there when the store, whose database
    // lies in it, is destroyed.
    TempDir dir;
    PluginDataStore store{(dir / "plugins.db").string()};
    LuaSandbox sandbox;
    const std::string pluginId = "cpu";
    nlohmann::json cfg = {{"unit", "%"}, {"warn", 70}};
};

// One hook body with its whole expected effect. The warning is a part of the message and must be
// logged exactly once; when it is empty, the log must stay empty.
struct SegmentCase {
    const char* body;    // of render_statusbar(util, data, cfg)
    Render render;
    const char* segment; // describe() after the call
    const char* warning; // a warning expected, or empty for none
};

// The last result decides: `{label = 'x'}, nil` hides the segment and `nil, {label = 'x'}` renders
// it. Returning nothing counts as nil. Another type or a Lua error gives Unchanged, an untouched
// segment and one warning.
TEST_F(RenderHooksTest, StatusBarTablesFillTheFieldsTheyGive) {
    const char* kNeither = "Plugin cpu: render_statusbar returned neither a table nor nil; ignoring";
    // Numbers become text, and text ends at a NUL, so 'a\0b' gives "a". In lists, elements of the
    // wrong type are skipped: lines {'a', {}, 3, true} give "a,3", and sparkline values {1, '2.5',
    // {}, 'x'} give "1,2.5". An empty stats table still makes an empty entry, though. Flags need a
    // real boolean, so clickable = 1 reads as false. With limits 70 and 90, 95 is red, 75 yellow
    // and 10 green; NaN compares false with both limits and ends up green.
    const SegmentCase cases[] = {
        {"return", Render::Hidden, "||||", ""},
        {"return nil", Render::Hidden, "||||", ""},
        {"return {label = 'x'}, nil", Render::Hidden, "||||", ""},
        {"return nil, {label = 'x'}", Render::Rendered, "x||||", ""},
        {"local t = {} for i = 1, 5000 do t[i] = i end t[5001] = {label = 'last', value = 7} return table.unpack(t)",
         Render::Rendered, "last|7|||", ""},
        {"return 'CPU 42'", Render::Unchanged, "||||", kNeither},
        {"return 42", Render::Unchanged, "||||", kNeither},
        {"return {label = 'CPU', value = 42}", Render::Rendered, "CPU|42|||", ""},
        {"return {value = 4.5, color = 'red', icon = 'cpu', label = 'a\\0b'}", Render::Rendered, "a|4.5|red|cpu|", ""},
        // Another type leaves a text field as it was.
        {"return {label = true, value = {}, tooltip = 'plain'}", Render::Rendered, "||||plain", ""},
        {"return {tooltip = true}", Render::Rendered, "||||", ""},
        {"return {tooltip = {text = 'load', lines = {'one', 'two'}, stats = {{label = 'user', value = 3, "
         "color = 'green'}, 'skipped'}, footer = 'f', clickable = true}}",
         Render::Rendered, "||||load|rich lines[one,two] stats[user=3/green;] footer f click true", ""},
        {"return {tooltip = {lines = {'a', {}, 3, true}, stats = {{}}, clickable = 1}}", Render::Rendered,
         "|||||rich lines[a,3] stats[=/;] footer  click false", ""},
        {"return {tooltip = {sparkline = {values = {1, '2.5', {}, 'x'}, color = 'blue', y_min = '1', y_max = 9, "
         "height = 40, show_minmax = true, title = 'last hour'}}}",
         Render::Rendered, "|||||rich lines[] stats[] footer  click false spark[1,2.5] blue 1..9 h40 mm true last hour",
         ""},
        {"return {tooltip = {sparkline = {show_minmax = 'yes', height = {}, title = 't'}}}", Render::Rendered,
         "|||||rich lines[] stats[] footer  click false spark[]  0..0 h28 mm false t", ""},
        {"return {value = data.load .. cfg.unit}", Render::Rendered, "|0.5%|||", ""},
        {"return {value = util:threshold_color(95, 70, 90)}", Render::Rendered, "|red|||", ""},
        {"return {value = util:threshold_color(75, 70, 90)}", Render::Rendered, "|yellow|||", ""},
        {"return {value = util:threshold_color(10, 70, 90)}", Render::Rendered, "|green|||", ""},
        {"return {value = util:threshold_color('95', '70', 90)}", Render::Rendered, "|red|||", ""},
        {"return {value = util:threshold_color(0/0, 70, 90)}", Render::Rendered, "|green|||", ""},
        // Called with a dot, the value lands in the place of warn and crit is missing.
        {"return {value = util.threshold_color(50, 70, 90)}", Render::Unchanged, "||||",
         "Plugin cpu: render_statusbar failed:"},
        {"return {value = util:threshold_color({}, 70, 90)}", Render::Unchanged, "||||", "bad argument"},
        {"return {value = data:avg()}", Render::Unchanged, "||||", "bad argument"},
        {"error('boom')", Render::Unchanged, "||||", "plugin.lua:2: boom"},
    };
    // Gives the hooks their `data`: data.load .. cfg.unit becomes "0.5%".
    store.upsertSnapshot("cpu", 7, R"({"load":0.5})");
    for (const auto& c : cases) {
        // Log and segment are new for each case, so neither warnings nor fields leak into the next
        // one.
        CapturedLog log;
        StatusBarSegment segment;
        EXPECT_STREQ(name(statusbar(c.body, segment)), name(c.render)) << c.body;
        EXPECT_EQ(describe(segment), c.segment) << c.body;
        if (*c.warning) {
            EXPECT_EQ(log.count(spdlog::level::warn, c.warning), 1) << c.body << "\n" << log.text();
        } else {
            EXPECT_TRUE(log.empty()) << c.body << "\n" << log.text();
        }
    }
}

TEST_F(RenderHooksTest, OnlyTheFieldsGivenChange) {
    StatusBarSegment segment;
    segment.label = "CPU";
    segment.color = "green";
    segment.sparklineHeight = 12;
    // `color = false` is no text and the sparkline table is empty, so both the colour and the
    // height of 12 must survive; a reader that reset missing fields would fail here.
    EXPECT_EQ(statusbar("return {value = '3', color = false, tooltip = {sparkline = {}}}", segment),
              Render::Rendered);
    EXPECT_EQ(segment.label, "CPU");
    EXPECT_EQ(segment.value, "3");
    EXPECT_EQ(segment.color, "green");
    EXPECT_EQ(segment.sparklineHeight, 12);
}

TEST_F(RenderHooksTest, HostileStatusBarTablesAreReadRawAndWithinLimits) {
    struct Hostile {
        const char* body;
        Render render;
        // An upper bound, since the oversized case may stop before or after its first line; the
        // count of values below is compared exactly.
        size_t lines;
        size_t values;
    };
    const Hostile cases[] = {
        // A length of 2^40 from __len: only the raw rows are read.
        {"local lines = setmetatable({'a', 'b'}, {__len = function() return 2^40 end})\n"
         "local values = setmetatable({1}, {__len = function() return 2^40 end})\n"
         "return {tooltip = {lines = lines, sparkline = {values = values}}}",
         Render::Rendered, 2, 1},
        // Metamethods of the result and of its members never run.
        {"local trap = {__index = function() error('metamethod ran') end}\n"
         "return setmetatable({tooltip = setmetatable({lines = setmetatable({}, trap)}, trap)}, trap)",
         Render::Rendered, 0, 0},
        // Long lists are cut at ten thousand elements.
        {"local t = {} for i = 1, 20000 do t[i] = i end\n"
         "return {tooltip = {lines = t, stats = t, sparkline = {values = t}}}",
         Render::Rendered, kMaxSegmentListElements, kMaxSegmentListElements},
        // One mebibyte string listed ten thousand times is a few bytes of Lua but ten gibibytes of copies.
        {"local s = string.rep('x', 1024 * 1024) local t = {} for i = 1, 10000 do t[i] = s end\n"
         "return {tooltip = {lines = t}}",
         Render::Unchanged, 1, 0},
    };
    for (const auto& c : cases) {
        CapturedLog log;
        StatusBarSegment segment;
        EXPECT_STREQ(name(statusbar(c.body, segment)), name(c.render)) << c.body << "\n" << log.text();
        EXPECT_LE(segment.lines.size(), c.lines) << c.body;
        EXPECT_EQ(segment.sparklineValues.size(), c.values) << c.body;
        // An error raised by a metamethod would end up in the log as a hook failure, so its text
        // there would show that one had run.
        EXPECT_EQ(log.contains("metamethod ran"), false) << c.body;
        if (c.render == Render::Unchanged) {
            EXPECT_EQ(log.count(spdlog::level::warn, "render_statusbar failed: render output too large"), 1)
                << log.text();
        }
    }
}

TEST_F(RenderHooksTest, RenderDataIsTheSnapshotWithStoreMethods) {
    // One sample under the same plug-in and number makes data:count() give 1, whatever the
    // snapshot holds.
    store.insertSample("cpu", 7, "", 4, "", "{}",
                       std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    // next(data) is nil while data.count is not: the methods are reached through a metatable and
    // do not appear among the table's own keys. The upper() call covers the metatable that strings
    // share, which would change for the whole Lua state if the methods were attached to a snapshot
    // that is itself a string.
    const char* kShape = "type(data) .. ' ' .. tostring(next(data)) .. ' ' .. tostring(data.count ~= nil) .. ' ' .."
                         " ('ok'):upper()";
    // No snapshot, a snapshot that is not JSON, and JSON that is no table: an empty table with the methods, and
    // the strings' shared metatable left alone.
    for (const char* snapshot : {"", "not json", "42", R"("text")", "null", "true"}) {
        // The first pass stores nothing, which is the case without a snapshot; each later pass
        // replaces the one before.
        if (*snapshot) store.upsertSnapshot("cpu", 7, snapshot);
        EXPECT_EQ(value(kShape), "table nil true OK") << snapshot;
        EXPECT_EQ(value("data:count()"), "1") << snapshot;
    }
    store.upsertSnapshot("cpu", 7, "[10, 20]");
    // A JSON array is indexed from 1 and has the methods too: 20 + 1 = 21.
    EXPECT_EQ(value("data[2] + data:count()"), "21");

    // Without a store the table is empty and answers no methods.
    RenderContext noStore{sandbox, pluginId, nullptr, 7, cfg};
    EXPECT_EQ(value("type(data) .. ' ' .. tostring(next(data)) .. ' ' .. tostring(getmetatable(data))", noStore),
              "table nil nil");
}

TEST_F(RenderHooksTest, AMissingHookIsNotLookedUpAgainUntilReload) {
    load("x = 1");
    bool statusbarPresent = true;
    bool renderPresent = true;
    StatusBarSegment segment;
    // Starts with one widget, to show that a missing render hook does not clear the list.
    std::vector<widget::WidgetDesc> widgets(1, widget::Text{"kept", ""});
    CapturedLog log;
    EXPECT_EQ(callRenderStatusbarHook(context(), statusbarPresent, segment), Render::Unchanged);
    EXPECT_FALSE(callRenderHook(context(), renderPresent, widgets));
    // The calls themselves cleared the flags, and without a warning: lacking a hook is no error.
    EXPECT_FALSE(statusbarPresent);
    EXPECT_FALSE(renderPresent);
    EXPECT_TRUE(log.empty()) << log.text();

    load("function render_statusbar() return {value = 'now'} end\nfunction render(ui) ui:text('now') end");
    // Both functions exist by now, yet a false flag ends the call before they are looked up.
    // Whoever loads new code has to set the flags again.
    EXPECT_EQ(callRenderStatusbarHook(context(), statusbarPresent, segment), Render::Unchanged);
    EXPECT_FALSE(callRenderHook(context(), renderPresent, widgets));
    EXPECT_EQ(segment.value, "");
    ASSERT_EQ(widgets.size(), 1u);

    statusbarPresent = renderPresent = true;  // what a reload does
    EXPECT_EQ(callRenderStatusbarHook(context(), statusbarPresent, segment), Render::Rendered);
    EXPECT_EQ(segment.value, "now");
    EXPECT_TRUE(callRenderHook(context(), renderPresent, widgets));
}

TEST_F(RenderHooksTest, RenderReplacesTheWidgetsOnlyWhenTheHookSucceeds) {
    bool present = true;
    std::vector<widget::WidgetDesc> widgets(1, widget::Text{"previous", ""});
    store.upsertSnapshot("cpu", 7, R"({"host":"db1"})");

    // The text joins snapshot, settings and store: "db1", "%" and 0, as no log entry was stored.
    // The single widget afterwards shows that the list is replaced, not appended to.
    load("function render(ui, data, cfg) ui:text(data.host .. ' ' .. cfg.unit .. ' ' .. data:count_logs()) end");
    ASSERT_TRUE(callRenderHook(context(), present, widgets));
    ASSERT_EQ(widgets.size(), 1u);
    EXPECT_EQ(std::get<widget::Text>(widgets[0].kind).text, "db1 % 0");

    {
        CapturedLog log;
        // The text drawn before the error is discarded with it, and the widgets of the last good
        // call stay.
        load("function render(ui) ui:text('partial') error('broken') end");
        EXPECT_FALSE(callRenderHook(context(), present, widgets));
        EXPECT_EQ(std::get<widget::Text>(widgets[0].kind).text, "db1 % 0");
        EXPECT_EQ(log.count(spdlog::level::warn, "Plugin cpu: render failed: "), 1) << log.text();
        EXPECT_TRUE(log.contains("plugin.lua:1: broken")) << log.text();
    }
    {
        CapturedLog log;
        // pcall swallows the error of each ui:text call, so the script itself ends normally. The
        // call must still fail: going over the output limit cannot be hidden from the host.
        load("function render(ui) local s = string.rep('x', 1024 * 1024) "
             "for i = 1, 10000 do pcall(ui.text, ui, s) end end");
        EXPECT_FALSE(callRenderHook(context(), present, widgets));
        EXPECT_EQ(log.count(spdlog::level::warn, "Plugin cpu: render failed: render output too large"), 1)
            << log.text();
    }
    // A builder kept past the call appends nothing.
    load("function render(ui) kept = ui end\nfunction later() kept:text('late') end");
    // A hook that draws nothing still succeeds, so its empty result replaces the earlier widgets.
    EXPECT_TRUE(callRenderHook(context(), present, widgets));
    EXPECT_TRUE(widgets.empty());
    // The kept builder raises no Lua error; its text simply goes nowhere.
    EXPECT_EQ(callScript(sandbox, "later"), "");
    EXPECT_TRUE(widgets.empty());
    // The failures above did not clear the flag. Only a missing hook does that, so a broken one is
    // tried again on the next call.
    EXPECT_TRUE(present);
}

// The shipped scripts against the real store: the windows they ask for and the order they expect.
TEST_F(RenderHooksTest, ShippedPluginsDrawFromTheStoredHistory) {
    // Without the variable the path is relative, so the test then has to start in the source root.
    const char* source = std::getenv("OVRIN_SOURCE_DIR");
    const auto shipped = std::filesystem::path(source ? source : ".") / "assets" / "plugins";
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string error;

    ASSERT_TRUE(sandbox.load((shipped / "cpu" / "plugin.lua").string(), error)) << error;
    // Sample i is 30 * i + 15 seconds old, from 15 up to 3585 seconds. Ten minutes therefore hold
    // i = 0 to 19, which is 20 samples, and an hour holds all 120. The extra 15 seconds keep
    // samples off the window edges, so the time the test itself takes does not change the counts.
    for (int i = 0; i < 120; ++i) store.insertSample("cpu", 7, "cpu", i, "%", "", now - 30 * i - 15);
    store.upsertSnapshot("cpu", 7, R"({"iowait":2.4,"system":10,"usage":42.4,"user":30})");
    cfg = {{"warn", 70}, {"crit", 90}};
    bool present = true;
    StatusBarSegment segment;
    ASSERT_EQ(callRenderStatusbarHook(context(), present, segment), Render::Rendered);
    // The usage of 42.4 is shown without decimals, and lies below the warn limit of 70, hence
    // green.
    EXPECT_EQ(segment.value, "42%");
    EXPECT_EQ(segment.color, "green");
    EXPECT_EQ(segment.sparklineValues.size(), 20u);  // the last ten minutes
    EXPECT_EQ(segment.stats.size(), 3u);
    std::vector<widget::WidgetDesc> widgets;
    ASSERT_TRUE(callRenderHook(context(), present, widgets));
    ASSERT_EQ(widgets.size(), 2u);
    const auto& graph = std::get<widget::LineGraph>(widgets[1].kind);
    ASSERT_EQ(graph.series.size(), 1u);
    ASSERT_EQ(graph.series[0].data.size(), 120u);
    // The value equals the sample's index and larger indexes are older, so 119 in front means
    // ascending time.
    EXPECT_EQ(graph.series[0].data.front().v, 119);  // oldest first
    EXPECT_EQ(graph.series[0].data.back().v, 0);

    // A second sandbox keeps this script's global `render` apart from the cpu script's.
    LuaSandbox logtail;
    ASSERT_TRUE(logtail.load((shipped / "logtail" / "plugin.lua").string(), error)) << error;
    const std::string logtailId = "logtail";
    // The three entries share one timestamp, so their order has to come from the order of
    // insertion.
    for (const char* line : {"first", "second", "third"})
        store.insertLog("logtail", 7, PluginLogEntry{now, "info", line, "/var/log/syslog", ""});
    store.upsertSnapshot("logtail", 7, R"({"_logs":[],"new_lines":0,"path":"/var/log/syslog"})");
    cfg = {{"path", "/var/log/syslog"}};
    ASSERT_TRUE(callRenderHook(RenderContext{logtail, logtailId, &store, 7, cfg}, present, widgets));
    // The same vector still held the two cpu widgets; the successful call replaced them.
    ASSERT_EQ(widgets.size(), 1u);
    const auto& viewer = std::get<widget::LogViewer>(widgets[0].kind);
    ASSERT_EQ(viewer.entries.size(), 3u);
    EXPECT_EQ(viewer.entries[0].message, "first");
    EXPECT_EQ(viewer.entries[2].message, "third");
}

// Segments are matched by id. "cpu" exists, so it takes the rendered value but keeps its place and
// its order of 3, not the rendered 9. "disk" is new, so it goes to the end with order 9.
TEST(PluginSegmentTest, ARenderedSegmentTakesThePlaceholdersPlace) {
    PaneStatusBarData status;
    StatusBarSegment placeholder;
    placeholder.id = "cpu";
    placeholder.value = "—";
    placeholder.order = 3;
    StatusBarSegment other;
    other.id = "memory";
    other.order = 5;
    status.segments = {placeholder, other};

    StatusBarSegment rendered;
    rendered.value = "42";
    rendered.order = 9;
    // The hidden flag of the rendered segment must not carry over to the placeholder's place.
    rendered.hidden = true;
    upsertPluginSegment(&status, "cpu", rendered);
    upsertPluginSegment(&status, "disk", rendered);

    ASSERT_EQ(status.segments.size(), 3u);
    EXPECT_EQ(status.segments[0].id, "cpu");
    EXPECT_EQ(status.segments[0].value, "42");
    EXPECT_EQ(status.segments[0].order, 3);
    EXPECT_FALSE(status.segments[0].pending);
    EXPECT_FALSE(status.segments[0].hidden);
    EXPECT_EQ(status.segments[1].id, "memory");
    EXPECT_EQ(status.segments[2].id, "disk");
    EXPECT_EQ(status.segments[2].order, 9);
    EXPECT_FALSE(status.segments[2].pending);
    // A null status must be accepted; the check is that the call returns.
    upsertPluginSegment(nullptr, "cpu", rendered);
}

} // namespace
} // namespace ovrin::test
