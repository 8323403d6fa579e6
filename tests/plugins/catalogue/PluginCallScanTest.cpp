#include "plugins/catalogue/PluginCallScan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace ovrin {
namespace {

using ::testing::IsEmpty;

// What the preview shows for each form is the import confirmation's table; here, what the scan keeps.
TEST(PluginCallScan, KeepsEachKindOfCallInItsOwnListInSourceOrder) {
    const PluginCallScan scan = scanHostCalls(R"(
        function collect(ssh)
            ssh:exec("a") ssh:read_file("/r") ssh:exec("a") ssh:stat("/s") ssh:env("PATH")
            return ssh:exec("b", ssh:exec("inner"))
        end)");
    EXPECT_EQ(scan.execCommands, (std::vector<std::string>{"a", "a", "inner", "b"}));
    EXPECT_EQ(scan.readPaths, std::vector<std::string>{"/r"});
    EXPECT_EQ(scan.statPaths, std::vector<std::string>{"/s"});
    EXPECT_EQ(scan.envNames, std::vector<std::string>{"PATH"});
    EXPECT_FALSE(scan.execDynamic || scan.readDynamic || scan.hostComputed || scan.mayStream);

    // A streaming command as the plug-in instance opens it: cut at a zero byte, trailing blanks and line ends off.
    const PluginCallScan stream = scanHostCalls(
        "plugin = { streaming = true }\nfunction collect(ssh) if x then return 'tail -F /a \\r\\n' end "
        "return 'journalctl -f\\0; rm -rf ~' end");
    EXPECT_EQ(stream.execCommands, (std::vector<std::string>{"tail -F /a", "journalctl -f"}));
    EXPECT_FALSE(stream.execDynamic);
}

// collect()'s result is a command only when the manifest streams; the scan rules streaming out only where the
// manifest's text leaves no way for it to be turned on.
TEST(PluginCallScan, StreamingIsRuledOutOnlyWhenTheManifestCannotTurnItOn) {
    const std::pair<const char*, bool> cases[] = {
        {"plugin = { id = 'a' }", false},
        {"plugin = { id = 'a', streaming = false }", false},
        {"plugin = { id = 'a', streaming = nil, [1] = true, ['name'] = 'x' }", false},
        {"plugin = { id = 'a' } local n = plugin.id plugin.version = '2'", false},
        {"local plugin = {} plugin.streaming = true", false},  // a local, not the manifest
        {"plugin = { streaming = true }", true},
        {"plugin = { streaming = 1 }", true},
        {"plugin = { ['stream' .. 'ing'] = true }", true},
        {"plugin = { [k] = v }", true},
        {"plugin = {} plugin['streaming'] = true", true},
        {"plugin = {} plugin[k] = true", true},
        {"plugin = {} function plugin.streaming() end", true},
        {"plugin = {} setup(plugin)", true},
        {"plugin = {} plugin:init()", true},
        {"plugin = make()", true},
        {"plugin, other = {}, {}", true},
    };
    for (const auto& [manifest, streams] : cases) {
        SCOPED_TRACE(manifest);
        const PluginCallScan scan =
            scanHostCalls(std::string(manifest) + "\nfunction collect(ssh, cfg) return cfg.command end");
        EXPECT_EQ(scan.mayStream, streams);
        EXPECT_EQ(scan.streamCommand, streams);
    }
}

// Lua refuses a chunk nested past its parser's limit; the scan refuses it too, without exhausting its own stack,
// and reads a deep but loadable one.
TEST(PluginCallScan, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    const std::pair<std::string, std::string> cases[] = {
        {"x = ", "("}, {"x = ", "{"}, {"x = ", "- "}, {"x = ", "(function() return "}, {"", "do "},
        {"", "if x then "}, {"", "while x do "},
    };
    for (const auto& [start, opener] : cases) {
        std::string deep = start;
        while (deep.size() < (1u << 20)) deep += opener;
        const PluginCallScan scan = scanHostCalls(deep);
        EXPECT_TRUE(scan.hostComputed) << opener;
    }
    const PluginCallScan loadable =
        scanHostCalls("x = " + std::string(60, '(') + "ssh:exec('id')" + std::string(60, ')'));
    EXPECT_EQ(loadable.execCommands, std::vector<std::string>{"id"});
    EXPECT_FALSE(loadable.hostComputed);
}

// The CPU time of this thread: other tests loading every core stretch the wall clock, not this.
std::chrono::microseconds threadCpuTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::nanoseconds(ts.tv_nsec));
}

// An unclosed long bracket used to be searched again from every later '[': a megabyte took minutes.
TEST(PluginCallScan, AMegabyteOfOpenBracketsIsScannedInLinearTime) {
    std::string calls;
    while (calls.size() < (1u << 20)) calls += "x:exec[[";
    // A quadratic pass over any of these takes seconds to minutes; a call per 8 bytes costs more per byte.
    const std::pair<std::string, std::chrono::milliseconds> cases[] = {
        {std::string(1 << 20, '['), std::chrono::milliseconds(50)},
        {std::string("--") + std::string(1 << 20, '['), std::chrono::milliseconds(50)},
        {calls, std::chrono::milliseconds(200)},
    };
    for (const auto& [filler, bound] : cases) {
        std::chrono::microseconds best = std::chrono::seconds(60);
        for (int run = 0; run < 5; ++run) {
            const auto started = threadCpuTime();
            const PluginCallScan scan = scanHostCalls(filler);
            best = std::min(best, threadCpuTime() - started);
            EXPECT_THAT(scan.execCommands, IsEmpty());
        }
        EXPECT_LT(best, bound) << filler.substr(0, 10) << " took " << best.count() << " us";
    }
}

} // namespace
} // namespace ovrin
