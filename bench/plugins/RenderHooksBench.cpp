// Time of one render and one render_statusbar call of a plug-in drawing a CPU panel from an hour of samples (720,
// one per 5 s: a graph of the hour, a card row, and a segment with a five-minute sparkline and an average), next
// to hooks that draw one fixed thing, on the same sandbox and store. Median and 99th percentile per call.
#include "bench/BenchSupport.h"
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/PluginDataStore.h"
#include "plugins/runtime/RenderHooks.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace ovrin;

// Both hooks read the keys and the metric name that main stores (usage, load, cores and cpu), so
// the names must change together. With a key absent, "or 0" lets the script draw zeros instead of
// raising an error, and the timing would then describe an emptier panel. In string.format, "%%"
// gives one percent sign.
constexpr const char* kPanelScript = R"(
function render(ui, data, cfg)
  local usage = data.usage or 0
  ui:stat_row{cards = {
    {label = 'CPU', value = string.format('%.1f', usage), unit = '%', color = ui:threshold_color(usage, 70, 90)},
    {label = 'Load', value = string.format('%.2f', data.load or 0)},
    {label = 'Cores', value = tostring(data.cores or 0)},
  }}
  ui:line_graph{title = 'CPU', unit = '%', y_min = 0, y_max = 100, warn = 70, crit = 90,
                series = {{name = 'cpu', data = data:range('1h', 'cpu')}}}
end

function render_statusbar(util, data, cfg)
  local values = {}
  for i, s in ipairs(data:range('5m', 'cpu')) do values[i] = s.v end
  local usage = data.usage or 0
  return {label = 'CPU', value = string.format('%.0f%%', usage), color = util:threshold_color(usage, 70, 90),
          tooltip = {text = 'CPU usage', sparkline = {values = values, title = 'last 5 minutes', y_min = 0, y_max = 100},
                     stats = {{label = 'avg 1h', value = string.format('%.1f', data:avg('1h', 'cpu'))},
                              {label = 'max 1h', value = string.format('%.1f', data:max('1h', 'cpu'))}}}}
end
)";

// Defines the same two hooks without touching the data, so its times are what entering a hook and
// converting a tiny result cost. They are the denominators of the ratios main prints.
constexpr const char* kFixedScript = R"(
function render(ui) ui:text('cpu') end
function render_statusbar() return {label = 'CPU', value = '1%'} end
)";

// Both values are microseconds per call.
struct Figures {
    double median = 0;
    double p99 = 0;
};

// Times every call on its own, then sorts, because the percentile is read by position. The index
// is cut down to a whole number: 2,000 runs give 1999 * 0.99 = 1979.01, so element 1979. At least
// one run is needed, since size() - 1 wraps round on an empty vector; main asks for 100 or more.
Figures time(int runs, const std::function<void()>& call) {
    std::vector<double> us;
    us.reserve(static_cast<size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        const auto start = bench::Clock::now();
        call();
        us.push_back(bench::secondsSince(start) * 1e6);
    }
    std::sort(us.begin(), us.end());
    return {bench::median(us), us[static_cast<size_t>(static_cast<double>(us.size() - 1) * 0.99)]};
}

struct Timed {
    Figures render;
    Figures statusbar;
};

// Writes the script to a file, loads it into a sandbox of its own and times the two hooks one
// after the other. Both scripts share the store but no Lua state.
Timed measure(const std::filesystem::path& dir, PluginDataStore& store, const char* script, int runs) {
    const auto path = dir / "plugin.lua";
    // The temporary stream is closed at the end of this statement, so the whole script is on disk
    // before load reads it. A second call replaces the file of the first.
    std::ofstream(path) << script;
    LuaSandbox sandbox;
    std::string error;
    if (!sandbox.load(path.string(), error)) throw std::runtime_error(error);
    // This id and the 7 in the context repeat the pair under which main inserts the samples and
    // the snapshot; change them together.
    const std::string id = "cpu";
    const nlohmann::json cfg = {{"interval", 5}};
    const RenderContext context{sandbox, id, &store, 7, cfg};
    Timed timed;
    timed.render = time(runs, [&] {
        // The outputs are new for each call, so no run gains from memory an earlier one reserved.
        // Building and freeing them is part of the measured time.
        bool present = true;
        std::vector<widget::WidgetDesc> widgets;
        // Throwing ends the whole bench, so a hook that fails early can't pass for a fast one.
        if (!callRenderHook(context, present, widgets)) throw std::runtime_error("render failed");
    });
    timed.statusbar = time(runs, [&] {
        bool present = true;
        StatusBarSegment segment;
        if (callRenderStatusbarHook(context, present, segment) != IPluginInstance::StatusbarRender::Rendered)
            throw std::runtime_error("render_statusbar failed");
    });
    return timed;
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 100, as is a smaller count.
    const int runs = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
    spdlog::set_level(spdlog::level::warn);
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("ovrin-render-bench-{}", getpid());
    std::filesystem::create_directories(dir);
    int status = 0;
    try {
        // The store lives inside the try block, so it is destroyed, on success and on an exception
        // alike, before the directory holding its database is removed.
        PluginDataStore store((dir / "plugins.db").string());
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        // Sample times run from now - 3598 (i = 0) to now - 3 (i = 719), so all 720 lie within the
        // past hour. Values stay between 20 and 79 and repeat after 60 samples, as 37 and 60 share
        // no factor: 20, 57, 34 and so on.
        for (int i = 0; i < 720; ++i)
            store.insertSample("cpu", 7, "cpu", 20 + (i * 37) % 60, "%", "", now - 3600 + i * 5 + 2);
        store.upsertSnapshot("cpu", 7, R"({"cores":8,"load":1.25,"usage":42.5})");

        const Timed fixed = measure(dir, store, kFixedScript, runs);
        const Timed panel = measure(dir, store, kPanelScript, runs);
        fmt::print("runs per hook: {}\n", runs);
        fmt::print("{:<34} {:>12} {:>12}\n", "", "median us", "p99 us");
        fmt::print("{:<34} {:>12.1f} {:>12.1f}\n", "render, fixed text", fixed.render.median, fixed.render.p99);
        fmt::print("{:<34} {:>12.1f} {:>12.1f}\n", "render, hour graph + cards", panel.render.median,
                   panel.render.p99);
        fmt::print("{:<34} {:>12.1f} {:>12.1f}\n", "render_statusbar, fixed", fixed.statusbar.median,
                   fixed.statusbar.p99);
        fmt::print("{:<34} {:>12.1f} {:>12.1f}\n", "render_statusbar, sparkline + stats", panel.statusbar.median,
                   panel.statusbar.p99);
        fmt::print("ratio panel/fixed (median): render {:.1f}, render_statusbar {:.1f}\n",
                   panel.render.median / fixed.render.median, panel.statusbar.median / fixed.statusbar.median);
    } catch (const std::exception& e) {
        fmt::print(stderr, "RenderHooksBench: {}\n", e.what());
        status = 1;
    }
    std::filesystem::remove_all(dir);
    return status;
}
