// The work of every library call counts: scripts that spend their time inside C functions (where the count hook
// never fires), or make the host copy what they hold, still end with the budget error on time and within memory.
#include "app/CancelToken.h"
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/SandboxLibrary.h"
#include "plugins/runtime/screensaver/CellGrid.h"
#include "plugins/runtime/screensaver/LuaScreensaverAnimator.h"
#include "plugins/runtime/screensaver/ScreensaverLuaApi.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/ThreadCpuPastMoment.h"

#include <gtest/gtest.h>
#include <lua.hpp>


#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace ovrin::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The parameterised rows look for this text anywhere in the error, while
// ALoadPastItsDeadlineFailsThoughItsCompileEnded and
// AHostFunctionThatChargesItsLoopEndsWithTheBudget compare the whole error with it. A position or
// other prefix added to the budget error would leave the rows passing and break those two tests.
constexpr const char* kCpu = "CPU instruction limit exceeded";
// How much work a call may do past its deadline: the deadline is read between library calls, so the last call over
// megabytes runs to its end first. Under AddressSanitizer such a call takes several times as long. It is counted in
// the calling thread's processor time, which a loaded machine does not stretch the way it stretches wall time.
constexpr auto kMargin = kUnderAddressSanitizer ? 250ms : 50ms;
// A call still running this long past its deadline hangs, however loaded the machine is.
constexpr auto kWallMargin = 2s;

using WorkPastDeadline = ThreadCpuPastMoment;

// Who runs the script: a plug-in's sandbox with its default limits, or a screensaver's (8 MiB, 5,000,000
// instructions, its API, and a `term` on a 24 x 80 grid as the argument of every call).
enum class Host { Plugin, Screensaver };

// One row of the suite below. Rows are written as positional aggregates, so the order of the
// fields is part of the format: a row that names a host has to spell out its error first, and one
// that sets topLevel has to give both.
struct WorkCase {
    const char* name;
    // An owned string rather than a pointer, since several rows build their source when the suite
    // is instantiated, by joining kBuild to a script or by calling elseifFile.
    std::string script;        // defines run(); a second function `after`, when defined, is called next
    // Compared as a substring, so a row can name just the telling part of a longer message, such
    // as "bytes cut". The same expectation applies to the load of a top-level row, to run() and to
    // after().
    const char* error = kCpu;  // the text the call ends with; null: it returns
    Host host = Host::Plugin;
    // The load of a top-level row may fail, because it is judged like a call. If it succeeds, the
    // run() it defined is still called in the first test; the rows that use this flag give it an
    // empty body, so that call adds next to nothing.
    bool topLevel = false;     // the work is the script's top level: its load is what is timed
};

// A sandbox as `host` sets one up, with the screensaver's API when it is one.
void setUpHost(LuaSandbox& sandbox, Host host) {
    // A plug-in keeps the limits that the sandbox was constructed with, so there is nothing to
    // set.
    if (host != Host::Screensaver) return;
    // Both limits go in before the API is registered, so that by the time any script is loaded the
    // sandbox already has the screensaver's budget and not the plug-in's.
    sandbox.setMemoryLimit(screensaver::LuaScreensaverAnimator::kMemoryLimit);
    sandbox.setInstructionLimit(screensaver::LuaScreensaverAnimator::kInstructionLimit);
    std::string error;
    // Registration calls into the Lua API, which reports failure by raising an error; protect
    // turns that into false and a text. ASSERT_TRUE leaves this helper alone when it fails: the
    // failure is recorded, but the test that called it carries on.
    ASSERT_TRUE(sandbox.protect([](lua_State* L) { screensaver::registerScreensaverApi(L, "/nonexistent"); }, error))
        << error;
}

// Calls `name` as the host calls it: a screensaver's functions get a `term` on a grid.
std::string callAsHost(LuaSandbox& sandbox, Host host, const char* name) {
    // A plug-in's functions are called without an argument, so the shared helper is enough; both
    // paths hand back the error text, empty when the call returned.
    if (host != Host::Screensaver) return callScript(sandbox, name);
    // The grid and the target live in this frame, and the script's `term` is made from the
    // target's address. Both therefore have to be declared outside the lambda, so that they
    // outlast the whole script call and not just the pushing of the argument.
    screensaver::CellGrid grid;
    grid.resize(24, 80);
    screensaver::TermTarget target{&grid, nullptr};
    std::string error;
    // The lambda pushes the arguments while the call is being set up and returns how many it
    // pushed, here the one `term`. A further argument has to be pushed after it and counted in the
    // returned number.
    sandbox.callFunction(name, [&](lua_State* L) {
        screensaver::pushTerm(L, &target);
        return 1;
    }, {}, error);
    return error;
}

// Holds no state of its own: each test builds a new sandbox, so one row's heap, spent budget or
// leftover globals cannot affect the next. Every row runs through both tests below, so a new row
// has to make sense under a stop after 300 ms as well as under the full deadline.
class LuaSandboxWorkTest : public ::testing::TestWithParam<WorkCase> {};

// Each script must end with the budget error within the deadline and a small margin, and neither Lua's heap nor
// the process may grow past the memory limit and a small margin.
TEST_P(LuaSandboxWorkTest, EndsWithTheBudgetOnTimeAndWithinMemory) {
    // The row is used by reference and named in the failure messages, because the generated test
    // name has lost its spaces and punctuation.
    const WorkCase& c = GetParam();
    CapturedLog log;  // keeps print output off the console
    TempDir dir;
    LuaSandbox sandbox;
    setUpHost(sandbox, c.host);
    // Judges one finished load or call. Two clocks are used since each sees what the other misses:
    // processor time past the deadline exposes a single library call that works on for too long,
    // and elapsed wall time exposes a call that hangs without using the processor.
    const auto expectOnTime = [&](const char* what, const std::string& error, Clock::duration elapsed,
                                  std::chrono::nanoseconds workPast) {
        // A row without an expected error has to return normally, so its error text must be empty.
        // In both branches the text is cut to 200 bytes for the message, as an error made from
        // script data can be very long.
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << " " << what << ": " << error.substr(0, 200);
        } else {
            EXPECT_EQ(error.substr(0, 200), "") << c.name << " " << what;
        }
        EXPECT_LT(workPast, kMargin) << c.name << " " << what;
        EXPECT_LT(elapsed, LuaSandbox::kWallClockLimit + kWallMargin) << c.name << " " << what;
        // Lua's own count of its heap is held to the plug-in default for both hosts. It covers
        // what the script holds, not copies that the host makes in C++; those show up in the
        // resident peak checked at the end.
        EXPECT_LE(sandbox.memoryUsed(), LuaSandbox::kDefaultMemoryLimit) << c.name;
    };
    // The peak is reset before the baseline is read, so the high-water mark read later belongs to
    // this row. Without the reset, a hungrier row run earlier in the same process would still show
    // in it.
    resetPeakResident();
    // The reading is in KiB and the limits are in bytes, hence the factor of 1024. It is taken
    // after the sandbox is set up and before the script is loaded, so everything the script's top
    // level builds counts as growth.
    const int64_t before = residentKiB("VmRSS:") * 1024;
    // For these rows the compile or the top-level code is the work under test, so the load gets
    // the timing and the error check that the other rows give to run().
    if (c.topLevel) {
        const auto start = Clock::now();
        // Created before the load starts and finished after it ends, as it reports how much
        // processor time this thread used after the given moment. That moment is start plus the
        // sandbox's wall-clock limit; a load that ends earlier has done no work past it.
        WorkPastDeadline past(start + LuaSandbox::kWallClockLimit);
        const std::string error = loadScript(sandbox, dir, c.script);
        expectOnTime("load", error, Clock::now() - start, past.finish());
    } else {
        // In the other rows the top level just prepares data, such as the 50,000 numbers to sort,
        // and must succeed within the limits. A row whose preparation failed would otherwise go on
        // to call functions that were never defined.
        ASSERT_EQ(loadScript(sandbox, dir, c.script), "") << c.name;
    }
    // Both functions run in the same sandbox, so after() sees what run() left behind. One row
    // depends on this: run() leaves a coroutine with a looping __close in the global `co`, and
    // after() closes it, which must not escape the budget of the later call.
    for (const char* name : {"run", "after"}) {
        // Looking the global up pushes a value, a function or nil. Its type is read first and the
        // stack is then emptied, so that the call below starts from a clean stack whichever it
        // was.
        lua_getglobal(sandbox.state(), name);
        const bool defined = lua_isfunction(sandbox.state(), -1);
        lua_settop(sandbox.state(), 0);
        // Most rows define no after(), and a file refused for its size leaves no run() either. A
        // missing function is skipped rather than reported.
        if (!defined) continue;
        // The start is taken anew for each function, so after() is measured against a deadline of
        // its own and not against what run() left over.
        const auto start = Clock::now();
        WorkPastDeadline past(start + LuaSandbox::kWallClockLimit);
        const std::string error = callAsHost(sandbox, c.host, name);
        expectOnTime(name, error, Clock::now() - start, past.finish());
    }
    // Under a sanitizer the resident peak says nothing of what the script held; the Lua heap's own count above
    // still does.
    if (!kResidentSizeMeaningful) return;
    // The high-water mark rather than the current size, because a large copy made and freed during
    // the call would be gone by now and would still have used the memory.
    const int64_t peak = residentKiB("VmHWM:") * 1024;
    // The process may grow by the full Lua limit plus 16 MiB for whatever the host allocates
    // beside it. A host that copied the one shared megabyte for each of the 400 references in the
    // print row would need about 400 MiB at once.
    EXPECT_LT(peak, before + LuaSandbox::kDefaultMemoryLimit + 16 * 1024 * 1024) << c.name;
}

// The stop token is read where the deadline is: whatever the script is doing, a stop ends it as promptly.
TEST_P(LuaSandboxWorkTest, EndsSoonAfterAStop) {
    const WorkCase& c = GetParam();
    CapturedLog log;
    TempDir dir;
    LuaSandbox sandbox;
    setUpHost(sandbox, c.host);
    // The token is shared between the sandbox, which reads it, and the callback below, which
    // cancels it. The callback captures `stop` by reference, so `stop` has to stay declared before
    // `past`: locals are destroyed in reverse order, and the callback must not outlive what it
    // uses.
    auto stop = std::make_shared<CancelToken>();
    sandbox.setCancelToken(stop);
    // Long enough for a row to be deep in its work when the stop arrives. A row that ends sooner
    // by an error of its own passes too, since this test checks the time taken and leaves the
    // error text alone.
    constexpr auto kStopAfter = 300ms;
    if (c.topLevel) {
        const auto start = Clock::now();
        // The second argument is run when the moment is reached, while this thread is still inside
        // the script. From then on the processor time of this thread is counted as work done after
        // the stop.
        WorkPastDeadline past(start + kStopAfter, [&] { stop->cancel(); });
        loadScript(sandbox, dir, c.script);
        // Read before past.finish(), so that any time spent in finishing the measurement is not
        // charged to the script.
        const auto elapsed = Clock::now() - start;
        EXPECT_LT(past.finish(), kMargin) << c.name;
        EXPECT_LT(elapsed, kStopAfter + kWallMargin) << c.name;
        // The load was the work to be stopped, and it may have been cut off before run() was
        // defined, so there is nothing further to call.
        return;
    }
    // The load comes before the start is taken, so building a row's data uses up none of the 300
    // ms and the stop falls into run() itself.
    ASSERT_EQ(loadScript(sandbox, dir, c.script), "") << c.name;
    const auto start = Clock::now();
    WorkPastDeadline past(start + kStopAfter, [&] { stop->cancel(); });
    // The result is dropped on purpose: a stop, the budget and a row's own error are all
    // acceptable ends here. after() is not called, because the token stays cancelled once run()
    // has been stopped.
    callAsHost(sandbox, c.host, "run");
    const auto elapsed = Clock::now() - start;
    EXPECT_LT(past.finish(), kMargin) << c.name;
    EXPECT_LT(elapsed, kStopAfter + kWallMargin) << c.name;
}

// Source for `load` of about `bytes` bytes, built by the script itself: `head`, then `piece` formatted with 0, 1,
// 2 ... , then `tail`.
const std::string kBuild =
    "local function build(head, piece, tail, bytes)\n"
    "  local parts, size = {head}, #head\n"
    "  for i = 0, math.maxinteger do\n"
    "    local line = string.format(piece, i)\n"
    "    parts[#parts + 1], size = line, size + #line\n"
    "    if size > bytes then break end\n"
    "  end\n"
    "  parts[#parts + 1] = tail\n"
    "  return table.concat(parts)\n"
    "end\n";

// A file of `bytes` that is one if ... elseif chain: the shape whose compile grew with the square of its length.
std::string elseifFile(size_t bytes, const std::string& last) {
    // The chain opens with a test for -1 and each added branch tests the next number from 0. As x
    // is 0, running the file takes the first elseif at once, so nearly all of the cost lies in
    // compiling it.
    std::string source = "local x = 0\nif x == -1 then x = 1\n";
    for (int i = 0;; ++i) {
        const std::string branch = "elseif x == " + std::to_string(i) + " then x = 1\n";
        // The 4 is the length of the closing "end" and its newline. Checking before appending
        // keeps the text within `bytes`, so a file at the cap is compiled and not refused. For
        // 262144 bytes and the last line "function run() end" the opening takes 34 bytes, 9,399
        // branches fit, and the text comes to 262118 bytes; another branch of 28 would pass the
        // limit.
        if (source.size() + branch.size() + 4 + last.size() > bytes) break;
        source += branch;
    }
    // `last` follows the chain, outside every branch, so what it defines exists whichever branch
    // was taken.
    return source + "end\n" + last;
}

// A row expects the budget error unless it names the limit it meets first, such as the pattern
// matcher's or the memory limit. Data built at a script's top level is paid for by the load, so
// the timed call spends its time in the library function the row is about. Rows that loop over
// pcall check one thing more: if a script could catch the budget or memory error and carry on,
// `while true` would never end.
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
        WorkCase{"an error of seven megabytes", "function run() error(('x'):rep(7 * 1024 * 1024)) end", "bytes cut"},
        // The stretches that reached neither the count hook nor a charge, each the row of a script that ran for
        // seconds to minutes inside one call; beside them the plain loop they are measured against.
        WorkCase{"the reference loop", "function run() while true do end end"},
        WorkCase{"find with a 4 MiB bracket class",
                 "function run() string.find(('a'):rep(100000), '[' .. ('b'):rep(4 * 1024 * 1024) .. ']') end",
                 "pattern too complex"},
        WorkCase{"a screensaver's find with a 3 MiB bracket class",
                 "function run() string.find(('a'):rep(100000), '[' .. ('b'):rep(3 * 1024 * 1024) .. ']') end",
                 "pattern too complex", Host::Screensaver},
        WorkCase{"a bracket class tried by a repetition",
                 "s = ('a'):rep(1000000) p = '[' .. ('b'):rep(1024 * 1024) .. 'a]*$'\n"
                 "function run() while true do string.match(s, p) end end",
                 "pattern too complex"},
        WorkCase{"gsub with a replacement of a million %0",
                 "function run() string.gsub(('a'):rep(3000), '', ('%0'):rep(1024 * 1024)) end",
                 "pattern too complex"},
        WorkCase{"a back-reference of megabytes compared at every length",
                 "s = ('a'):rep(3200000) .. 'b' p = '^(' .. ('a'):rep(1500000) .. '.-)%1$'\n"
                 "function run() string.match(s, p) end",
                 "pattern too complex"},
        WorkCase{"a plugin.lua of 2.2 MB that is one if ... elseif chain",
                 elseifFile(2200 * 1000, "function run() end"), "is larger than 262144 bytes", Host::Plugin, true},
        WorkCase{"a plugin.lua at the size cap that is one if ... elseif chain",
                 elseifFile(LuaSandbox::kMaxScriptBytes, "function run() end"), nullptr, Host::Plugin, true},
        WorkCase{"a screensaver.lua at the size cap that is one if ... elseif chain",
                 elseifFile(screensaver::kMaxScreensaverScriptBytes, "function run() end"), nullptr,
                 Host::Screensaver, true},
        WorkCase{"load of a 1 MB if ... elseif chain",
                 kBuild + "src = build('local x = 0 if x == -1 then x = 1\\n', 'elseif x == %d then x = 1\\n', "
                          "'end', 1000 * 1000)\nfunction run() assert(load(src)) while true do end end"},
        WorkCase{"load of a 1 MB and chain",
                 kBuild + "src = build('local a = 1 return a', ' and a', '', 1000 * 1000)\n"
                          "function run() assert(load(src)) while true do end end"},
        WorkCase{"load of 30,000 labels in one block",
                 kBuild + "src = build('', '::l%d:: ', '', 30000 * 9)\nfunction run() while true do load(src) end end"},
        WorkCase{"load of 30,000 gotos to one label",
                 kBuild + "src = build('do ', 'goto e ', '::e:: end', 30000 * 7)\n"
                          "function run() while true do assert(load(src)) end end"},
        WorkCase{"load of 30,000 breaks from one loop",
                 kBuild + "src = build('local x while x do ', 'if x then break end ', 'end', 30000 * 20)\n"
                          "function run() while true do assert(load(src)) end end"},
        WorkCase{"two weak-keyed tables chained through 80,000 keys",
                 "local a, b = setmetatable({}, {__mode = 'k'}), setmetatable({}, {__mode = 'k'})\n"
                 "local keys = {} for i = 1, 80000 do keys[i] = {} end\n"
                 "for i = 1, 79999 do if i % 2 == 1 then a[keys[i]] = keys[i + 1] else b[keys[i]] = keys[i + 1] end end\n"
                 "root, A, B = keys[1], a, b\n"
                 "function run() while true do local t = {} end end"},
        WorkCase{"setpause 0 with 12 MiB live",
                 "keep = {} for i = 1, 12 * 1024 do keep[i] = ('x'):rep(1000) .. i end\n"
                 "function run() pcall(collectgarbage, 'setpause', 0) while true do local t = {} end end"},
        WorkCase{"a table whose __call is itself",
                 "function run() local t = {} t.__call = t setmetatable(t, t) t() end", "'__call' chain too long"},
        WorkCase{"a __call chain of tail calls",
                 "function run() local t = {} t.__call = t setmetatable(t, t) local function f() return t() end f() end",
                 "'__call' chain too long"},
        WorkCase{"string.pack failing after eight megabytes",
                 "function run() while true do pcall(string.pack, 'c8000000i', '', 'x') end end"},
        WorkCase{"a screensaver's term:print of 3 MiB above the grid",
                 "local s = ('x'):rep(3 * 1024 * 1024)\n"
                 "function run(term) while true do term:print(-1000000, 1, s) end end",
                 kCpu, Host::Screensaver},
        WorkCase{"a screensaver's load_asset of a path of megabytes",
                 "local path = ('a/'):rep(1024 * 1024)\n"
                 "function run() while true do load_asset(path) end end",
                 kCpu, Host::Screensaver}),
    [](const ::testing::TestParamInfo<WorkCase>& info) {
        // googletest accepts only letters, digits and underscores in a generated test name and
        // needs it to be unique in the suite. Dropping the other characters turns "table.sort
        // through __lt" into "tablesortthroughlt", so two rows must differ in more than spaces and
        // punctuation.
        std::string name;
        for (const char ch : std::string(info.param.name)) {
            // The cast matters because isalnum is undefined for a negative value other than EOF,
            // which a plain char outside ASCII can be.
            if (std::isalnum(static_cast<unsigned char>(ch))) name.push_back(ch);
        }
        return name;
    });

// Checks that the host shortens what a script hands it. One function raises an error of 7 MiB; the
// other prints 1,000 times, each time two strings of one mebibyte, which would come to about 2 GiB
// if it were logged in full.
TEST(LuaSandboxWork, ErrorTextsAndPrintLinesAreCapped) {
    TempDir dir;
    LuaSandbox sandbox;
    CapturedLog log;
    ASSERT_EQ(loadScript(sandbox, dir,
                         "function fail() error(('e'):rep(7 * 1024 * 1024)) end\n"
                         "function shout() local s = ('x'):rep(1024 * 1024) for i = 1, 1000 do print(s, s) end end"),
              "");
    const std::string error = callScript(sandbox, "fail");
    // The 100 bytes above the cap leave room for the note saying how much was cut, which the next
    // check looks for.
    EXPECT_LT(error.size(), LuaSandbox::kErrorTextCap + 100);
    EXPECT_NE(error.find("bytes cut)"), std::string::npos);
    // Printing too much is not an error: the surplus is dropped and the call runs through all
    // 1,000 prints to its end.
    EXPECT_EQ(callScript(sandbox, "shout"), "");
    size_t lines = 0;
    size_t dropped = 0;
    for (const auto& entry : log.entries()) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. Entries that did not come from print are passed over and do not count.
        if (entry.text.rfind("[Lua] ", 0) != 0) continue;
        EXPECT_LT(entry.text.size(), LuaSandbox::kPrintLineCap + 100);
        // The note about dropped output is counted apart from the printed lines, as it stands for
        // every later print of the call and must appear once, not once for each print.
        if (entry.text.find("(further output of this call dropped)") != std::string::npos) ++dropped;
        else ++lines;
        // The two strings and the tab that print puts between them make 2 * 1048576 + 1 = 2097153
        // bytes; with 4096 kept, 2093057 are cut. The number is written out, so a change to the
        // length of line that is kept has to change it too.
        if (entry.text.find("xxx") != std::string::npos) {
            // Two mebibytes and a tab, less the line kept.
            EXPECT_NE(entry.text.find("(2093057 bytes cut)"), std::string::npos) << entry.text.substr(4000);
        }
    }
    EXPECT_EQ(dropped, 1u);
    // Each printed line is taken at the full cap, so together they must fit into what one call may
    // print. The lower bound after it makes sure that something was logged at all; without it, the
    // checks in the loop could pass by never running.
    EXPECT_LE(lines * LuaSandbox::kPrintLineCap, LuaSandbox::kPrintBytesPerCall);
    EXPECT_GE(lines, 1u);
}

// A compile reads the clock once it has ended, whatever it was charged: a chunk too small for its pieces to reach a
// check still fails when the deadline has passed, as a file's load and as the script's own load.
TEST(LuaSandboxWork, ALoadPastItsDeadlineFailsThoughItsCompileEnded) {
    // compile() is defined under the normal limit, because with a limit of zero this first load
    // would fail as well.
    TempDir dir;
    LuaSandbox sandbox;
    ASSERT_EQ(loadScript(sandbox, dir, "function compile() return load('return 1') end"), "");
    // With no time allowed, the deadline has passed as soon as a load or call begins. Any check of
    // the clock must then fail, however little the chunk cost.
    sandbox.setWallClockLimit(std::chrono::milliseconds(0));
    EXPECT_NE(loadScript(sandbox, dir, "x = 1", "small.lua").find(kCpu), std::string::npos);
    // Lua's load normally returns nil and a message when it fails. Here the error has to end the
    // whole call, so the script gets no chance to treat an expired budget as a syntax error.
    EXPECT_EQ(callScript(sandbox, "compile"), kCpu);
    // The limit has to be restored first, since evalText runs a script in the same sandbox.
    sandbox.setWallClockLimit(LuaSandbox::kWallClockLimit);
    // The nil shows that small.lua did not get to run its assignment after its compile ended. The
    // function shows that the sandbox is usable again and that compile() works once there is time.
    EXPECT_EQ(evalText(sandbox, dir, "tostring(x) .. ' ' .. type(compile())"), "nil function");
}

// A host function that loops over script data charges each step; the budget then ends it like a script loop.
TEST(LuaSandboxWork, AHostFunctionThatChargesItsLoopEndsWithTheBudget) {
    TempDir dir;
    LuaSandbox sandbox;
    std::string error;
    // Pushing a function and setting a global can raise a Lua error, for instance when memory runs
    // out, so they are done under protect and not on the bare state.
    ASSERT_TRUE(sandbox.protect([](lua_State* L) {
        // The loop has no exit of its own: the function is left when charge raises the budget
        // error. The return type is spelled out because there is no return statement to deduce it
        // from, and the lambda captures nothing, so it converts to the plain function pointer that
        // Lua takes.
        lua_pushcfunction(L, [](lua_State* state) -> int {
            for (;;) LuaSandbox::charge(state, 100);
        });
        lua_setglobal(L, "hostloop");
    }, error)) << error;
    // The script wraps the host function in pcall inside an endless loop. The call ends only if
    // the budget error gets past that pcall, or is raised again straight after it.
    ASSERT_EQ(loadScript(sandbox, dir, "function run() while true do pcall(hostloop) end end"), "");
    WorkPastDeadline past(Clock::now() + LuaSandbox::kWallClockLimit);
    EXPECT_EQ(callScript(sandbox, "run"), kCpu);
    EXPECT_LT(past.finish(), kMargin);
    // The flag is checked besides the text, so that a host can tell a spent budget from an error a
    // script raised with the same words.
    EXPECT_TRUE(sandbox.instructionsExceeded());
}

// Compares functions that the sandbox replaces or meters with the results plain Lua gives, along
// with the places where it differs on purpose, such as the collector options it refuses.
TEST(LuaSandboxWork, ReplacedFunctionsKeepLuasResults) {
    TempDir dir;
    LuaSandbox sandbox;
    // Each expression has to come out as text, hence the tostring calls and the `.. ''` at the end
    // of some. Joining with an empty string also cuts several results to the first: the plain find
    // gives 5, the start of the match, and drops its end.
    struct Expectation {
        const char* expression;
        const char* value;
    };
    // Some values are sums or joins of several results. The utf8.codes row adds 104, 233 and 33 to
    // 370. The table.remove row joins the removed 1, the remaining "23" and the removed 3 to
    // "1233". The unpack row counts 3 values, nil included, and appends "45".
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
        {"tostring(collectgarbage('collect')) .. tostring(collectgarbage('isrunning')) .. "
         "type(collectgarbage('step'))",
         "0trueboolean"},
        {"(function() for _, o in ipairs{'stop', 'restart', 'setpause', 'setstepmul', 'incremental', 'generational'} do "
         "local ok, e = pcall(collectgarbage, o, 0) "
         "if ok or not e:find(\"collectgarbage('\" .. o .. \"') is not allowed: a script cannot change how the "
         "collector runs\", 1, true) then return o end end return 'each refused' end)()",
         "each refused"},
        {"('hello world'):find('o w', 1, true) .. ''", "5"},
    };
    // The rows run in order in one sandbox, so an expression must not leave behind a global or a
    // collector state that a later one depends on. EXPECT lets the remaining rows run after a
    // mismatch.
    for (const auto& e : expectations) EXPECT_EQ(evalText(sandbox, dir, e.expression), e.value) << e.expression;
}

// The Lua the sandbox runs bounds its compiler's and collector's long loops and __call chains; what scripts mean
// stays Lua's: long chains compile to the same branches, gotos reach their labels, weak tables are still cleared.
TEST(LuaSandboxWork, BoundedLuaKeepsWhatScriptsMean) {
    // The script builds long chains as text and compiles them with load, so each function below is
    // one very long expression or statement. callChain(n) wraps a table that has a __call of its
    // own in n more, which makes n + 1 metamethods: 15 wraps reach the limit of 16 and still work,
    // and 16 wraps go over it.
    TempDir dir;
    LuaSandbox sandbox;
    ASSERT_EQ(loadScript(sandbox, dir,
                         "local function build(piece, n) local t = {} for i = 1, n do t[i] = piece:format(i, i) end "
                         "return table.concat(t) end\n"
                         "pick = load('local x = ... if x == 0 then return 0 ' .. "
                         "build('elseif x == %d then return %d ', 3000) .. 'else return -1 end')\n"
                         "anyOf = load('local x = ... return ' .. build('x == %d or ', 2000) .. 'false')\n"
                         "noneOf = load('local x = ... return ' .. build('x ~= %d and not (x == -%d) and ', 2000) .. "
                         "'true')\n"
                         "function jumps()\n"
                         "  local r = ''\n"
                         "  for i = 1, 4 do\n"
                         "    if i % 2 == 0 then goto even end\n"
                         "    if i == 3 then goto three end\n"
                         "    r = r .. 'o' goto continue\n"
                         "    ::three:: r = r .. 't' goto continue\n"
                         "    ::even:: r = r .. 'e'\n"
                         "    ::continue::\n"
                         "  end\n"
                         "  while true do if #r > 3 then break end r = r .. 'x' end\n"
                         "  return r\n"
                         "end\n"
                         "function weakChain(n, keepFirst)\n"
                         "  local a, b = setmetatable({}, {__mode = 'k'}), setmetatable({}, {__mode = 'k'})\n"
                         "  local first = {} local key = first\n"
                         "  for i = 1, n do local nextKey = {} if i % 2 == 1 then a[key] = nextKey else b[key] = "
                         "nextKey end key = nextKey end\n"
                         "  kept = keepFirst and first or nil\n"
                         "  first, key = nil, nil\n"
                         "  collectgarbage() collectgarbage()\n"
                         "  local count = 0 for _ in pairs(a) do count = count + 1 end for _ in pairs(b) do "
                         "count = count + 1 end\n"
                         "  return count\n"
                         "end\n"
                         "function callChain(n)\n"
                         "  local f = setmetatable({}, {__call = function(self, ...) return select('#', ...) end})\n"
                         "  for i = 1, n do f = setmetatable({}, {__call = f}) end\n"
                         "  local ok, r = pcall(f, 'x', 'y')\n"
                         "  return ok and tostring(r) or r:match(\"'__call' chain too long\") or r\n"
                         "end"),
              "");
    // Asks for the opening if, the first and last elseif, one in the middle, and a value beyond
    // the chain that must fall to the else. A jump patched to the wrong place would return another
    // branch's number.
    EXPECT_EQ(evalText(sandbox, dir, "pick(0) .. ' ' .. pick(1) .. ' ' .. pick(1777) .. ' ' .. pick(3000) .. ' ' .. "
                                     "pick(3001)"),
              "0 1 1777 3000 -1");
    // The first and the last comparison of the `or` chain must each be enough to make it true, and
    // 2001, which matches none of the 2,000, must reach the final false.
    EXPECT_EQ(evalText(sandbox, dir, "tostring(anyOf(1)) .. tostring(anyOf(2000)) .. tostring(anyOf(2001))"),
              "truetruefalse");
    // Each link tests both x ~= i and not (x == -i). Zero passes all of them, 5 fails the first
    // half of its link, and -1999 fails the negated half near the end of the chain.
    EXPECT_EQ(evalText(sandbox, dir, "tostring(noneOf(0)) .. tostring(noneOf(5)) .. tostring(noneOf(-1999))"),
              "truefalsefalse");
    // Turns 1 to 4 append o, e, t and e, through the fall-through, `even`, `three` and `even`
    // again. The while loop then finds four characters, more than 3, and breaks before it adds an
    // x.
    EXPECT_EQ(evalText(sandbox, dir, "jumps()"), "oete");
    // A chain longer than the collector converges over is kept whole while its first key lives; dead, it goes.
    EXPECT_EQ(evalText(sandbox, dir, "tostring(weakChain(3, true)) .. ' ' .. tostring(weakChain(3, false))"), "3 0");
    // The links alternate between two weak-keyed tables, so finding the next live key in one
    // depends on what was marked in the other. With the first key held in the global `kept`, all
    // 2,000 entries must survive; the second call sets `kept` to nil, so nothing holds its chain
    // and both its tables must end up empty.
    EXPECT_EQ(evalText(sandbox, dir, "tostring(weakChain(2000, true)) .. ' ' .. tostring(weakChain(2000, false))"),
              "2000 0");
    // A call goes through up to 16 __call metamethods, each table passing itself on: 2 arguments become 2 + n.
    EXPECT_EQ(evalText(sandbox, dir, "callChain(0) .. ' ' .. callChain(15) .. ' ' .. callChain(16)"),
              "2 17 '__call' chain too long");
}

TEST(LuaSandboxWork, EveryReachableFunctionIsListedAndMetered) {
    // Compares two views of the sandbox: the list the library code publishes, and what a script
    // can find by walking the globals. The walk goes one level into each table and does not enter
    // tables nested deeper. `found` is assigned before the loop starts, because adding a new
    // global while pairs walks _G is not allowed.
    TempDir dir;
    LuaSandbox sandbox;
    std::set<std::string> listed;
    for (const auto& f : sandbox::reachableFunctions()) {
        // An entry without a table is a global function. Giving it the prefix "_G." matches the
        // names the script builds, so that both sides can be compared as plain strings.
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
        // The last name has no space after it, so find returns npos and the minimum turns that
        // into the end of the text. For "_G.print _G.type" the first name ends at 8 and the second
        // at 16; start then becomes 17, beyond the size, and the loop ends.
        const size_t end = std::min(found.find(' ', start), found.size());
        const std::string name = found.substr(start, end - start);
        // This one name is exempt: it may be present among the globals without being in the list.
        if (name != "_G.__eval") {
            EXPECT_TRUE(listed.count(name)) << name << " is reachable but not listed";
        }
        start = end + 1;
    }
}

} // namespace
} // namespace ovrin::test
