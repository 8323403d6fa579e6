#include "plugins/catalogue/PluginCallScan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace ovrin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct ScanCase {
    const char* what;
    std::string source;
    std::vector<std::string> exec;
    bool execDynamic;
    std::vector<std::string> read;
    bool readDynamic;
};

TEST(PluginCallScan, FindsLiteralCallsAndFlagsComputedOnes) {
    const ScanCase cases[] = {
        {"double quotes", R"(ssh:exec("uptime"))", {"uptime"}, false, {}, false},
        {"single quotes", "ssh:exec('df -h')", {"df -h"}, false, {}, false},
        {"long bracket without parentheses", "ssh:exec[==[ps aux]==]", {"ps aux"}, false, {}, false},
        {"quote without parentheses", "ssh:exec 'free'", {"free"}, false, {}, false},
        {"time-out argument", R"(ssh:exec("uptime", 5000))", {"uptime"}, false, {}, false},
        {"comment before the argument", "ssh:exec( --[[ why ]] \"w\")", {"w"}, false, {}, false},
        {"read_file", R"(local s = ssh:read_file("/proc/loadavg"))", {}, false, {"/proc/loadavg"}, false},
        {"variable", "ssh:exec(cmd)", {}, true, {}, false},
        {"concatenation", R"(ssh:exec("cat " .. path))", {}, true, {}, false},
        {"escaped quote kept raw", R"(ssh:exec("echo \"hi\""))", {R"(echo \"hi\")"}, false, {}, false},
        {"in a line comment", "-- ssh:exec(\"rm -rf /\")\nx = 1", {}, false, {}, false},
        {"in a block comment", "--[==[ ssh:exec(\"rm\") ]==] x = 1", {}, false, {}, false},
        {"in a string", R"x(local s = "ssh:exec('rm')")x", {}, false, {}, false},
        {"another method", R"(ssh:execute("x"); ssh:exec_all("y"))", {}, false, {}, false},
        {"unterminated string argument", "ssh:exec(\"ls\n\")", {}, true, {}, false},
        {"call result as the object", R"(get():exec("id"))", {"id"}, false, {}, false},
        {"order and duplicates",
         R"(ssh:exec("a") ssh:read_file("/r") ssh:exec("a"))", {"a", "a"}, false, {"/r"}, false},
        {"no calls", "local x = 1", {}, false, {}, false},
        // Ways around the method form: each makes the list incomplete, so the flag says so.
        // The table handed to a function as a value: that function may call anything on it.
        {"dot call with the object", R"(ssh.exec(ssh, "rm -rf /"))", {}, true, {}, true},
        {"function kept in a local", "local e = ssh.exec\ne(ssh, 'x')", {}, true, {}, true},
        {"index by string", R"(ssh["exec"](ssh, "x"))", {}, true, {}, true},
        {"read_file by long-bracket index", "ssh[ [[read_file]] ](ssh, p)", {}, true, {}, true},
        {"table-call form", "ssh:exec{ 'x' }", {}, true, {}, false},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.what);
        const PluginCallScan scan = scanHostCalls(c.source);
        EXPECT_EQ(scan.execCommands, c.exec);
        EXPECT_EQ(scan.execDynamic, c.execDynamic);
        EXPECT_EQ(scan.readPaths, c.read);
        EXPECT_EQ(scan.readDynamic, c.readDynamic);
    }
}

// The host table reached by a computed name, iterated, aliased, or code built from text: the lists cannot be
// complete, and the preview has to say so for both kinds of call.
TEST(PluginCallScan, ComputedAccessToTheHostTableIsMarked) {
    const std::pair<const char*, bool> cases[] = {
        {"local k = 'ex' .. 'ec'\nssh[k](ssh, 'id')", true},
        {"for name, f in pairs(ssh) do f(ssh, 'id') end", true},
        {"local s = ssh\nreturn s", true},
        {"load('return ssh:exec(\"rm -rf ~\")')()", true},
        {"local f = load(code)", true},
        {"_G['s' .. 'sh']:exec('id')", true},
        {"_ENV[name]", true},
        {"function collect(host, cfg)\n  local k = cfg.verb\n  return host[k](host, 'id')\nend", true},
        {"collect = function(h) for _, f in next, h do end end", true},
        {"function collect(ssh, cfg)\n  return ssh:exec('uptime') .. ssh.os() .. ssh['hostname']()\nend", false},
        {"local ssh = nil", false},
        {"ssh = other", false},
        {"local v = cfg.ssh[k]", false},
        {"local t = { load = 1 }\nreturn t.load, x:load()", false},
        {"local s = \"ssh[k] pairs(ssh) load(x)\" -- ssh[k]", false},
    };
    for (const auto& [source, computed] : cases) {
        SCOPED_TRACE(source);
        const PluginCallScan scan = scanHostCalls(source);
        EXPECT_EQ(scan.hostComputed, computed);
        if (computed) EXPECT_TRUE(scan.execDynamic && scan.readDynamic);
    }
}

TEST(PluginCallScan, MaskKeepsLengthAndNewlinesAndBlanksOnlyLiteralsAndComments) {
    const std::string source = "a = \"x\ty\" -- c\nb = [[p\nq]] c = 'z'";
    const std::string masked = maskLuaSource(source);
    ASSERT_EQ(masked.size(), source.size());
    EXPECT_EQ(masked, "a = \"   \"     \nb = [  \n  ] c = ' '");
    EXPECT_EQ(skipLuaSpaceAndComments("  --[[ a ]] -- b\n  x", 0), 19u);
    auto lit = readLuaStringLiteral("x = [=[\n]]]=] y", 4);
    ASSERT_TRUE(lit);
    EXPECT_EQ(lit->contents, "\n]]");
    EXPECT_EQ(lit->end, 13u);
    EXPECT_FALSE(readLuaStringLiteral("[=x", 0));
    EXPECT_FALSE(readLuaStringLiteral("[[never closed", 0));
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
