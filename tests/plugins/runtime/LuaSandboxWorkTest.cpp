// The work of every library call counts: scripts that spend their time inside C functions (where the count hook
// never fires), or make the host copy what they hold, still end with the budget error on time and within memory.
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/SandboxLibrary.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ResidentMemory.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace ovrin::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kCpu = "CPU instruction limit exceeded";
// How much work a call may do past its deadline: the deadline is read between library calls, so the last call over
// megabytes runs to its end first. Under AddressSanitizer such a call takes several times as long. It is counted in
// the calling thread's processor time, which a loaded machine does not stretch the way it stretches wall time.
constexpr auto kMargin = kUnderAddressSanitizer ? 250ms : 50ms;
// A call still running this long past its deadline hangs, however loaded the machine is.
constexpr auto kWallMargin = 2s;

// The processor time the calling thread spends from a wall-clock deadline until finish(): a watcher reads the
// thread's clock when the deadline passes.
class WorkPastDeadline {
public:
    explicit WorkPastDeadline(Clock::time_point deadline) {
        pthread_getcpuclockid(pthread_self(), &clock_);
        watcher_ = std::thread([this, deadline] {
            std::unique_lock lock(mutex_);
            if (done_.wait_until(lock, deadline, [this] { return finished_; })) return;
            atDeadline_ = now();
        });
    }
    ~WorkPastDeadline() { finish(); }

    std::chrono::nanoseconds finish() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        if (watcher_.joinable()) watcher_.join();
        return atDeadline_ ? now() - *atDeadline_ : std::chrono::nanoseconds(0);
    }

private:
    std::chrono::nanoseconds now() const {
        timespec t{};
        clock_gettime(clock_, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }

    clockid_t clock_{};
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::optional<std::chrono::nanoseconds> atDeadline_;
    std::thread watcher_;
};

struct WorkCase {
    const char* name;
    const char* script;       // defines run(); a second function `after`, when defined, is called next
    const char* error = kCpu; // the text the call ends with
};

class LuaSandboxWorkTest : public ::testing::TestWithParam<WorkCase> {};

// Each script must end with the budget error within the deadline and a small margin, and neither Lua's heap nor
// the process may grow past the memory limit and a small margin.
TEST_P(LuaSandboxWorkTest, EndsWithTheBudgetOnTimeAndWithinMemory) {
    const WorkCase& c = GetParam();
    CapturedLog log;  // keeps print output off the console
    TempDir dir;
    LuaSandbox sandbox;
    ASSERT_EQ(loadScript(sandbox, dir, c.script), "") << c.name;
    resetPeakResident();
    const int64_t before = residentKiB("VmRSS:") * 1024;
    for (const char* name : {"run", "after"}) {
        lua_getglobal(sandbox.state(), name);
        const bool defined = lua_isfunction(sandbox.state(), -1);
        lua_settop(sandbox.state(), 0);
        if (!defined) continue;
        const auto start = Clock::now();
        WorkPastDeadline past(start + LuaSandbox::kWallClockLimit);
        const std::string error = callScript(sandbox, name);
        const auto elapsed = Clock::now() - start;
        const auto workPast = past.finish();
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << " " << name << ": " << error.substr(0, 200);
        EXPECT_LT(workPast, kMargin) << c.name << " " << name;
        EXPECT_LT(elapsed, LuaSandbox::kWallClockLimit + kWallMargin) << c.name << " " << name;
        EXPECT_LE(sandbox.memoryUsed(), LuaSandbox::kDefaultMemoryLimit) << c.name;
    }
    // Under a sanitizer the resident peak says nothing of what the script held; the Lua heap's own count above
    // still does.
    if (!kResidentSizeMeaningful) return;
    const int64_t peak = residentKiB("VmHWM:") * 1024;
    EXPECT_LT(peak, before + LuaSandbox::kDefaultMemoryLimit + 16 * 1024 * 1024) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    AnyCall, LuaSandboxWorkTest,
    ::testing::Values(
        WorkCase{"string.rep of the empty string", "function run() while true do string.rep('', math.maxinteger) end end"},
        WorkCase{"string.rep with an empty separator",
                 "function run() while true do string.rep('', math.maxinteger, '') end end"},
        WorkCase{"string.rep of a megabyte again and again",
                 "function run() while true do local s = ('ab'):rep(512 * 1024, ',') end end"},
        WorkCase{"table.move over every index", "function run() table.move({}, 1, math.maxinteger, 1) end"},
        WorkCase{"table.move backwards over every index",
                 "function run() table.move({}, math.mininteger + 1, -1, math.mininteger + 2) end"},
        WorkCase{"table.insert through a huge __len",
                 "function run() table.insert(setmetatable({}, {__len = function() return math.maxinteger - 1 end}), 1, 0) end"},
        WorkCase{"table.remove through a huge __len",
                 "function run() table.remove(setmetatable({}, {__len = function() return math.maxinteger end}), 1) end"},
        WorkCase{"table.concat through a C __index",
                 "function run() table.concat(setmetatable({}, {__index = type, __len = function() return "
                 "math.maxinteger end}), '') end",
                 "Memory limit exceeded"},
        WorkCase{"table.concat of empty strings",
                 "function run() table.concat(setmetatable({}, {__index = function() return '' end}), '', 1, "
                 "math.maxinteger) end"},
        WorkCase{"table.unpack of a million values again and again",
                 "t = {} for i = 1, 1000 do t[i] = i end\n"
                 "function run() while true do local a = select('#', table.unpack(t, 1, 100000)) end end"},
        WorkCase{"table.sort of 50,000 numbers in a loop",
                 "t = {} for i = 1, 50000 do t[i] = (i * 7919) % 50000 end\n"
                 "function run() while true do table.sort(t) table.sort(t, function(a, b) return a > b end) end end"},
        WorkCase{"table.sort through __lt",
                 "local mt = {__lt = function(a, b) return a.v < b.v end}\n"
                 "t = {} for i = 1, 20000 do t[i] = setmetatable({v = -i}, mt) end\n"
                 "function run() while true do table.sort(t) end end"},
        WorkCase{"utf8.len of a long text again and again",
                 "s = ('\\u{10FFFF}'):rep(1000000)\nfunction run() while true do utf8.len(s) end end"},
        WorkCase{"utf8.codes' step over continuation bytes",
                 "s = ('\\x80'):rep(4000000)\n"
                 "function run() local step = utf8.codes(s) while true do step(s, 0) end end"},
        WorkCase{"utf8.codepoint and utf8.char of huge ranges",
                 "s = ('a'):rep(100000)\n"
                 "function run() while true do utf8.char(utf8.codepoint(s, 1, -1)) end end"},
        WorkCase{"string.byte and string.char of huge ranges",
                 "s = ('a'):rep(100000)\nfunction run() while true do string.char(s:byte(1, -1)) end end"},
        WorkCase{"string.format with widths",
                 "n = {} for i = 1, 1000 do n[i] = 1e308 end\n"
                 "function run() while true do string.format(('%99.99f'):rep(1000), table.unpack(n)) end end"},
        WorkCase{"string.format of a long text",
                 "s = ('x'):rep(1000000)\nfunction run() while true do string.format('%s%s', s, s) end end"},
        WorkCase{"string.pack and unpack",
                 "s = ('x'):rep(2000000)\n"
                 "function run() while true do string.unpack('s4', string.pack('s4', s)) end end"},
        WorkCase{"a plain find that almost matches everywhere",
                 "s = ('a'):rep(4000000) p = ('a'):rep(2000000) .. 'b'\nfunction run() return s:find(p, 1, true) end",
                 "pattern too complex"},
        WorkCase{"tostring through __tostring and __name",
                 "local big = ('x'):rep(1000000)\n"
                 "t = setmetatable({}, {__tostring = function() return big end})\n"
                 "u = setmetatable({}, {__name = big})\n"
                 "function run() while true do tostring(t) tostring(u) end end"},
        WorkCase{"collectgarbage over a full heap",
                 "keep = {} for i = 1, 100000 do keep[i] = {i} end\n"
                 "function run() while true do collectgarbage() end end"},
        WorkCase{"allocations refused over a full heap",
                 "keep = {} for i = 1, 100000 do keep[i] = {i} end\n"
                 "function run() while true do pcall(string.rep, 'x', 1 << 40) end end",
                 "Memory limit exceeded"},
        WorkCase{"load of megabytes of comments from a reader",
                 "piece = '--' .. ('x'):rep(1000000) .. '\\n'\n"
                 "function run() load(function() return piece end) end"},
        WorkCase{"load of a long source again and again",
                 "src = ('a = 1 '):rep(300000)\nfunction run() while true do load(src) end end"},
        WorkCase{"tonumber of long digit strings",
                 "s = ('1'):rep(4000000)\nfunction run() while true do tonumber(s) end end"},
        WorkCase{"a coroutine with a looping __close through coroutine.wrap",
                 "function run()\n"
                 "  local f = coroutine.wrap(function()\n"
                 "    local x <close> = setmetatable({}, {__close = function() while true do end end})\n"
                 "    while true do end end)\n"
                 "  f() end"},
        WorkCase{"a coroutine with a looping __close closed in a later call",
                 "function run()\n"
                 "  co = coroutine.create(function()\n"
                 "    local x <close> = setmetatable({}, {__close = function() while true do end end})\n"
                 "    while true do end end)\n"
                 "  coroutine.resume(co) end\n"
                 "function after() coroutine.close(co) while true do end end"},
        WorkCase{"a suspended coroutine's looping __close",
                 "function run()\n"
                 "  local co = coroutine.create(function()\n"
                 "    local mt = {__close = function() end}\n"
                 "    local x <close> = setmetatable({}, mt)\n"
                 "    mt.__close = function() while true do end end\n"
                 "    coroutine.yield() end)\n"
                 "  coroutine.resume(co) coroutine.close(co) end"},
        WorkCase{"print of 400 references to one megabyte",
                 "local s = ('x'):rep(1024 * 1024) t = {} for i = 1, 400 do t[i] = s end\n"
                 "function run() while true do print(table.unpack(t)) end end"},
        WorkCase{"an error of seven megabytes", "function run() error(('x'):rep(7 * 1024 * 1024)) end", "bytes cut"}),
    [](const ::testing::TestParamInfo<WorkCase>& info) {
        std::string name;
        for (const char ch : std::string(info.param.name)) {
            if (std::isalnum(static_cast<unsigned char>(ch))) name.push_back(ch);
        }
        return name;
    });

TEST(LuaSandboxWork, ErrorTextsAndPrintLinesAreCapped) {
    TempDir dir;
    LuaSandbox sandbox;
    CapturedLog log;
    ASSERT_EQ(loadScript(sandbox, dir,
                         "function fail() error(('e'):rep(7 * 1024 * 1024)) end\n"
                         "function shout() local s = ('x'):rep(1024 * 1024) for i = 1, 1000 do print(s, s) end end"),
              "");
    const std::string error = callScript(sandbox, "fail");
    EXPECT_LT(error.size(), LuaSandbox::kErrorTextCap + 100);
    EXPECT_NE(error.find("bytes cut)"), std::string::npos);
    EXPECT_EQ(callScript(sandbox, "shout"), "");
    size_t lines = 0;
    size_t dropped = 0;
    for (const auto& entry : log.entries()) {
        if (entry.text.rfind("[Lua] ", 0) != 0) continue;
        EXPECT_LT(entry.text.size(), LuaSandbox::kPrintLineCap + 100);
        if (entry.text.find("(further output of this call dropped)") != std::string::npos) ++dropped;
        else ++lines;
        if (entry.text.find("xxx") != std::string::npos) {
            // Two mebibytes and a tab, less the line kept.
            EXPECT_NE(entry.text.find("(2093057 bytes cut)"), std::string::npos) << entry.text.substr(4000);
        }
    }
    EXPECT_EQ(dropped, 1u);
    EXPECT_LE(lines * LuaSandbox::kPrintLineCap, LuaSandbox::kPrintBytesPerCall);
    EXPECT_GE(lines, 1u);
}

// A host function that loops over script data charges each step; the budget then ends it like a script loop.
TEST(LuaSandboxWork, AHostFunctionThatChargesItsLoopEndsWithTheBudget) {
    TempDir dir;
    LuaSandbox sandbox;
    std::string error;
    ASSERT_TRUE(sandbox.protect([](lua_State* L) {
        lua_pushcfunction(L, [](lua_State* state) -> int {
            for (;;) LuaSandbox::charge(state, 100);
        });
        lua_setglobal(L, "hostloop");
    }, error)) << error;
    ASSERT_EQ(loadScript(sandbox, dir, "function run() while true do pcall(hostloop) end end"), "");
    WorkPastDeadline past(Clock::now() + LuaSandbox::kWallClockLimit);
    EXPECT_EQ(callScript(sandbox, "run"), kCpu);
    EXPECT_LT(past.finish(), kMargin);
    EXPECT_TRUE(sandbox.instructionsExceeded());
}

TEST(LuaSandboxWork, ReplacedFunctionsKeepLuasResults) {
    TempDir dir;
    LuaSandbox sandbox;
    struct Expectation {
        const char* expression;
        const char* value;
    };
    const Expectation expectations[] = {
        {"('ab'):rep(3, ',')", "ab,ab,ab"},
        // The generator keeps its state in an upvalue of its own, which the metering must leave it.
        {"(function() math.randomseed(7) local a = math.random(1, 1000) math.randomseed(7) "
         "return tostring(a == math.random(1, 1000) and math.random() < 1) end)()",
         "true"},
        {"('abc'):rep(5)", "abcabcabcabcabc"},
        {"('x'):rep(0) .. ('x'):rep(-1) .. (''):rep(5, '')", ""},
        {"(''):rep(3, '-')", "--"},
        {"(function() local t = {1, 2, 3} table.insert(t, 1, 0) table.insert(t, 9) return table.concat(t, ' ') end)()",
         "0 1 2 3 9"},
        {"(function() local t = {1, 2, 3} return table.remove(t, 1) .. table.concat(t) .. table.remove(t) end)()",
         "1233"},
        {"table.concat(table.move({1, 2, 3, 4}, 1, 3, 2), ',')", "1,1,2,3"},
        {"table.concat(table.move({1, 2, 3}, 1, 3, 3, {}), ',', 3, 5)", "1,2,3"},
        {"select('#', table.unpack({1, nil, 3}, 1, 3)) .. table.concat({table.unpack({4, 5})})", "345"},
        {"(function() local t = {5, 2, 8, 1} table.sort(t) return table.concat(t, ' ') end)()", "1 2 5 8"},
        {"(function() local t = {5, 2, 8, 1} table.sort(t, function(a, b) return a > b end) "
         "return table.concat(t, ' ') end)()",
         "8 5 2 1"},
        {"select(2, pcall(table.insert, {}, 5, 1))", "bad argument #2 to 'table.insert' (position out of bounds)"},
        {"select(2, pcall(table.concat, {1, {}}))", "invalid value (at index 2) in table for 'concat'"},
        {"(function() local n = 0 for p, c in utf8.codes('h\\u{E9}!') do n = n + c end return tostring(n) end)()",
         "370"},
        {"load('return 1 + 1')() .. load(coroutine.wrap(function() coroutine.yield('return ') "
         "coroutine.yield('7') end))()",
         "27"},
        {"select(2, load('return +'))", "[string \"return +\"]:1: unexpected symbol near '+'"},
        {"load('return x', 'c', 't', {x = 'env'})()", "env"},
        {"(function() local f = coroutine.wrap(function(a) local b = coroutine.yield(a .. '1') return b .. '3' end) "
         "return f('0') .. f('2') end)()",
         "0123"},
        {"select(2, pcall(coroutine.wrap(function() error('boom') end))):match('eval.lua:1: boom$')", "eval.lua:1: boom"},
        {"tostring(select(1, coroutine.close(coroutine.create(print))))", "true"},
        {"tostring(collectgarbage('count') > 0)", "true"},
        {"('hello world'):find('o w', 1, true) .. ''", "5"},
    };
    for (const auto& e : expectations) EXPECT_EQ(evalText(sandbox, dir, e.expression), e.value) << e.expression;
}

TEST(LuaSandboxWork, EveryReachableFunctionIsListedAndMetered) {
    TempDir dir;
    LuaSandbox sandbox;
    std::set<std::string> listed;
    for (const auto& f : sandbox::reachableFunctions()) {
        listed.insert(std::string(f.table ? f.table : "_G") + "." + f.name);
    }
    // Walks the globals and the library tables for C functions: each must be in the list.
    ASSERT_EQ(loadScript(sandbox, dir,
                         "found = {}\n"
                         "for k, v in pairs(_G) do\n"
                         "  if type(v) == 'function' then found[#found + 1] = '_G.' .. k end\n"
                         "  if type(v) == 'table' and k ~= '_G' then\n"
                         "    for k2, v2 in pairs(v) do if type(v2) == 'function' then found[#found + 1] = k .. '.' .. k2 end end\n"
                         "  end\n"
                         "end\n"
                         "found = table.concat(found, ' ')"),
              "");
    const std::string found = evalText(sandbox, dir, "found");
    size_t start = 0;
    while (start < found.size()) {
        const size_t end = std::min(found.find(' ', start), found.size());
        const std::string name = found.substr(start, end - start);
        if (name != "_G.__eval") {
            EXPECT_TRUE(listed.count(name)) << name << " is reachable but not listed";
        }
        start = end + 1;
    }
}

} // namespace
} // namespace ovrin::test
