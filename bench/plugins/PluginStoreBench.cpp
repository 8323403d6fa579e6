// What a plug-in's results and failures cost the store and the history, for the outputs a hostile plug-in can make:
// a result of 1,000 samples and 1,000 log rows written to plugins.db (next to a result of one sample, both on disk
// in a temporary folder), a 4 MiB snapshot of nothing but brackets parsed for the render hooks (next to a 4 MiB
// snapshot of plain JSON), and a failure raising a 7 MiB message (next to a short one): the bytes its last error and
// its history records keep. Medians of several runs; resident growth from the peak (VmHWM) reset before each parse, the
// largest of the runs.
//
// Usage: PluginStoreBench [runs]   (default 10)
#include "bench/BenchSupport.h"
#include "plugins/runtime/LuaJson.h"
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/PluginDataStore.h"
#include "plugins/runtime/PluginHealth.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/TempDir.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace ovrin;
using bench::Clock;

double msSince(Clock::time_point t) { return bench::secondsSince(t) * 1000.0; }

PluginResultRows resultOf(int samples) {
    PluginResultRows rows;
    rows.snapshot = R"({"n":)" + std::to_string(samples) + "}";
    for (int i = 0; i < samples; ++i) {
        rows.samples.push_back({static_cast<double>(i), 1.0 * i, "%", "cpu", ""});
        rows.logs.push_back({static_cast<double>(i), "info", "line " + std::to_string(i), "", ""});
    }
    rows.retentionSeconds = 3600;
    rows.keepLogs = 5000;
    return rows;
}

void storeRows(int runs) {
    test::TempDir dir;
    PluginDataStore store((dir.path() / "plugins.db").string());
    std::vector<double> one, thousand;
    for (int i = 0; i < runs; ++i) {
        const PluginResultRows small = resultOf(1), large = resultOf(1000);
        auto t = Clock::now();
        store.writeResult("bench", 1, small);
        one.push_back(msSince(t));
        t = Clock::now();
        store.writeResult("bench", 1, large);
        thousand.push_back(msSince(t));
    }
    const double large = bench::median(thousand);
    std::printf("%-44s %9.2f ms  (%.1f us per row; one sample: %.2f ms, %.1fx)\n",
                "result of 1,000 samples + 1,000 log rows", large, large * 1000.0 / 2000.0, bench::median(one),
                large / bench::median(one));
}

void parseRows(int runs) {
    // The largest snapshot a result may leave: texts of exactly 4 MiB.
    const size_t size = kMaxTransformResultBytes;
    const std::string brackets = std::string(size / 2, '[') + std::string(size / 2, ']');
    std::string plain = "[";
    while (plain.size() + 9 < size) plain += "12345678,";
    plain.resize(size - 1, ' ');
    plain += "]";
    const std::vector<std::pair<const char*, const std::string*>> texts = {
        {"4 MiB snapshot of brackets", &brackets}, {"4 MiB snapshot of numbers (reference)", &plain}};
    for (const auto& [label, text] : texts) {
        std::vector<double> ms, growth;
        for (int i = 0; i < runs; ++i) {
            test::resetPeakResident();
            const int64_t before = test::residentKiB("VmRSS:");
            const auto t = Clock::now();
            const nlohmann::json parsed = parseStoredJson(*text);
            ms.push_back(msSince(t));
            growth.push_back(static_cast<double>(test::residentKiB("VmHWM:") - before) / 1024.0);
        }
        // The first parse shows the growth: later ones reuse what the allocator kept of it.
        std::printf("%-44s %9.3f ms  +%.1f MiB resident peak\n", label, bench::median(ms),
                    *std::max_element(growth.begin(), growth.end()));
    }
}

void errorRows() {
    test::TempDir dir;
    const auto script = dir.path() / "plugin.lua";
    std::ofstream(script) << "function big() local s = string.rep('x', 3584 * 1024) error(s .. s, 0) end\n"
                             "function small() error('disk full', 0) end\n";
    LuaSandbox sandbox;
    std::string error;
    if (!sandbox.load(script.string(), error)) {
        std::printf("load failed: %s\n", error.c_str());
        return;
    }
    for (const char* name : {"big", "small"}) {
        std::string raised;
        sandbox.callFunction(name, {}, {}, raised);
        const size_t kept = capPluginError(raised).size();
        std::printf("%-44s %9zu bytes kept as the last error; a full history (%zu records) keeps %zu\n",
                    name == std::string("big") ? "a 7 MiB error message" : "a short error message (reference)", kept,
                    static_cast<size_t>(PluginRunHistory::kDefaultCapacity),
                    kept * static_cast<size_t>(PluginRunHistory::kDefaultCapacity));
    }
}

} // namespace

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::off);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    storeRows(runs);
    parseRows(runs);
    errorRows();
    return 0;
}
