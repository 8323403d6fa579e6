// Scripts built from the sandbox's list of reachable functions and a few builders, called with extreme arguments
// (the largest and smallest integers, negatives, empty and huge strings, tables whose __len, __index, __lt,
// __close or __tostring misbehave, deep nesting, coroutines, functions that loop or raise), each call made plainly,
// in loops, under pcall, inside coroutines and through to-be-closed variables. The builders make what the budget
// once missed: long strings, long bracket classes and replacements full of %0, source for `load` shaped to make the
// compiler slow (if/elseif and and/or chains, labels, gotos and breaks by the thousand, deep nesting), weak tables
// chained through their keys, tables called through __call chains, and the values include every collectgarbage
// option. Results are kept in V and called or passed on by later statements.
//
// The oracles: with a deadline of 100 ms, every call (and every load a script makes in it) ends within 50 ms of its
// deadline, and a call whose stop token is cancelled within 50 ms of the stop, counted in the calling thread's
// processor time past that moment, which a loaded machine does not stretch the way it stretches wall time (a call
// still running 2 s past it hangs however loaded the machine is); the error text is capped; the process's heap
// never grows past the script's memory limit and a small margin. A late call is run once more in a fresh sandbox
// before it is called late. This build carries AddressSanitizer, under which the last library call before a check
// takes many times as long as it does in the program (string.pack building 4 MB: 3 ms there, 65 to 100 ms here, in
// its allocations), so the 50 ms are given the allowance the work table gives under the sanitizer: 250 ms. The
// stretches this target exists for ran for seconds to minutes.
// run-all: -max_len=80 -timeout=30
#include "app/CancelToken.h"
#include "fuzz/FuzzSupport.h"
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/SandboxLibrary.h"
#include "tests/support/ThreadCpuPastMoment.h"

#include <fmt/format.h>
#include <sanitizer/allocator_interface.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace ovrin;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kMemoryLimit = 16 * 1024 * 1024;
// Heap the host may add on top of the script's limit: the capped print line, the capped error text, the state.
constexpr uint64_t kHostMargin = 4 * 1024 * 1024;
constexpr auto kDeadline = 100ms;
constexpr auto kStopAfter = 30ms;
constexpr auto kLateness = 250ms;
constexpr auto kHang = 2s;
// A budget of a few tens of milliseconds of plain code, inside the deadline: large enough for the builders (a
// weak chain of 65,536 keys, 256 KiB of source), small enough that the runs stay many. The deadline, the oracle's
// measure, is the same for any budget.
constexpr int32_t kInstructionLimit = 5'000'000;

// The heap in use and its peak, kept by the sanitizer's allocation hooks: resident memory itself moves with the
// sanitizer's quarantine and shadow, the live heap does not.
std::atomic<int64_t> g_heap{0};
std::atomic<int64_t> g_peak{0};

void onMalloc(const volatile void* block, size_t) {
    const auto size = static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<void*>(block)));
    const int64_t now = g_heap.fetch_add(size) + size;
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

void onFree(const volatile void* block) {
    g_heap.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<void*>(block))));
}

// The builders, and the values the calls take their arguments from (V[i] in the script). The first 46 values are
// those of the earlier seeds, in their order.
constexpr const char* kPrelude = R"(
local loop = function() while true do end end
local huge = function() return math.maxinteger end
local deep = {} for i = 1, 1000 do deep = {deep} end
local array = {} for i = 1, 20000 do array[i] = (i * 7919) % 20000 end
local function size(n, most)
  n = math.tointeger(n) or 0
  if n < 0 then n = 0 end
  return n > most and most or n
end

-- Source for load of about n bytes in one of the shapes that made the compiler slow.
-- Ordered so that the sizes among the values pick most of them: 0 and 1, 1 << 18 labels, 5000 gotos, 7 breaks,
-- 3000 the or chain, 1 << 16 nesting.
local shapes = {
  {'local x = 0 if x == -1 then x = 1\n', 'elseif x == %d then x = 1\n', 'end'},
  {'local a = 1 return a', ' and a', ''},
  {'return {', '%d, ', '}'},
  {'', '::l%d:: ', ''},
  {'--[[', 'x', ']]'},
  {'local t = {} ', 'do local y = t[%d] end ', ''},
  {'do ', 'goto e ', '::e:: end'},
  {'local x while x do ', 'if x then break end ', 'end'},
  {'local a = 1 return a', ' or not a', ''},
  {'return ', '(', ''},
  {'local a = 1 ', 'local function f%d() return a, g end ', ''},
}
function source(kind, n)
  local shape = shapes[size(kind, 1 << 30) % #shapes + 1]
  n = size(n, 1 << 21)
  local parts, length = {shape[1]}, #shape[1]
  for i = 0, n do
    local piece = string.format(shape[2], i)
    parts[#parts + 1], length = piece, length + #piece
    if length > n then break end
  end
  parts[#parts + 1] = shape[3]
  return table.concat(parts)
end

-- Two weak tables (any __mode) chained through n keys, the first key kept alive.
W = {}
function weak(n, mode)
  n = size(n, 1 << 17)
  local mt = {__mode = mode}
  local a, b = setmetatable({}, mt), setmetatable({}, mt)
  local first = {}
  local key = first
  for i = 1, n do
    local nextKey = {}
    if i % 2 == 1 then a[key] = nextKey else b[key] = nextKey end
    key = nextKey
  end
  W[#W + 1] = {first, a, b}
  return a
end

-- A table that is its own __call, behind a chain of n more.
function callable(n)
  local t = {}
  t.__call = t
  setmetatable(t, t)
  for i = 1, size(n, 64) do t = setmetatable({}, {__call = t}) end
  return t
end

function class(n) return '[' .. ('b'):rep(size(n, 1 << 22)) .. ']' end
function replacement(n) return ('%0'):rep(size(n, 1 << 21)) end
function long(n) return ('a'):rep(size(n, 1 << 22)) end
function garbage(n) for i = 1, size(n, 1 << 24) do local t = {} end end
function call(f, ...) return f(...) end

V = {
  math.maxinteger, math.mininteger, -1, 0, 1, 2^31, 2^53, 1e308, -math.huge, 0/0,
  '', 'x', ('x'):rep(1 << 20), ('\u{10FFFF}'):rep(1 << 17), ('\x80'):rep(1 << 20), ('a'):rep(1 << 19),
  '%99.99f', ('a*'):rep(12) .. 'b', 's4', 'i16', 'c999999', 'collect', '%s%s%s', ('a'):rep(1 << 18) .. 'b',
  {}, {1, 2, 3}, array, deep,
  setmetatable({}, {__len = huge}),
  setmetatable({}, {__len = huge, __index = function(t, k) return k end, __newindex = function() end}),
  setmetatable({}, {__len = huge, __index = type}),
  setmetatable({}, {__lt = loop, __le = loop, __eq = loop}),
  setmetatable({}, {__close = loop}),
  setmetatable({}, {__tostring = function() return ('t'):rep(1 << 20) end, __name = ('n'):rep(1 << 20)}),
  setmetatable({}, {__index = function() error('from __index') end, __len = function() error({}) end}),
  setmetatable({}, {__index = loop, __len = loop, __call = loop}),
  coroutine.create(function() while true do coroutine.yield(('y'):rep(1 << 16)) end end),
  coroutine.create(function() local x <close> = setmetatable({}, {__close = loop}) loop() end),
  loop, huge, function(...) return ... end, function() error(('e'):rep(1 << 21)) end,
  print, string.rep, table.unpack, coroutine.wrap(loop),
  -- sizes for the builders, and what else they take
  7, 100, 3000, 5000, 80000, 1 << 16, 1 << 18, 1 << 20,
  'k', 'v', 'kv', '%0', '', '(.-)%1$', '^(.-)%1', '[%w%s]*$', 'c4000000i',
  'stop', 'restart', 'count', 'step', 'setpause', 'setstepmul', 'isrunning', 'incremental', 'generational',
  callable(0), callable(3), source, weak, callable, class, replacement, long, garbage, call,
}
)";

// The builders the statements call beside the reachable functions.
const char* const kBuilders[] = {"source", "weak", "callable", "class", "replacement", "long", "garbage", "call"};

// One statement of run(): a form and a call of one function on up to three values.
std::string statement(const std::vector<std::string>& names, const uint8_t* bytes, size_t valueCount) {
    const std::string& f = names[bytes[1] % names.size()];
    std::string args;
    for (int i = 2; i < 5; ++i) {
        const size_t pick = bytes[i] % (valueCount + 1);
        if (pick == 0) break;
        args += fmt::format("{}V[{}]", args.empty() ? "" : ", ", pick);
    }
    const std::string comma = args.empty() ? "" : ", ";
    const size_t a = bytes[2] % valueCount + 1;
    const size_t b = bytes[3] % valueCount + 1;
    switch (bytes[0] % 8) {
    case 0: return fmt::format("pcall({}{}{})", f, comma, args);
    case 1: return fmt::format("for i = 1, 100 do pcall({}{}{}) end", f, comma, args);
    case 2: return fmt::format("pcall(function() local x <close> = V[{}] return {}({}) end)", a, f, args);
    case 3: return fmt::format("pcall(coroutine.wrap(function(...) return {}(...) end){}{})", f, comma, args);
    case 4: return fmt::format("pcall(setmetatable, V[{}], {{__index = {}, __len = {}, __lt = {}, __close = {}, "
                               "__call = {}}})", a, f, f, f, f, f);
    case 5: return fmt::format("pcall({}, pcall({}{}{}))", f, f, comma, args);
    // The result replaces a value: a function load made, a class, a chain, for later statements to use.
    case 6: return fmt::format("do local ok, r = pcall({}{}{}) if ok and r ~= nil then V[{}] = r end end", f, comma,
                               args, b);
    default: return fmt::format("pcall(V[{}]{}{})", a, comma, args);
    }
}

std::vector<std::string> callableNames() {
    std::vector<std::string> names;
    for (const auto& f : sandbox::reachableFunctions()) {
        names.push_back(f.table ? std::string(f.table) + "." + f.name : std::string(f.name));
    }
    for (const char* builder : kBuilders) names.emplace_back(builder);
    return names;
}

// The calling thread's processor time past its deadline, or past `stop` (if given) cancelled at the moment.
struct PastMoment : ovrin::test::ThreadCpuPastMoment {
    PastMoment(Clock::time_point moment, std::shared_ptr<CancelToken> stop)
        : ThreadCpuPastMoment(moment, stop ? std::function<void()>([stop] { stop->cancel(); }) : nullptr) {}
    std::chrono::milliseconds finish() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuPastMoment::finish());
    }
};

struct Timing {
    std::chrono::milliseconds late{0};  // past the deadline or the stop, at worst
    std::string what;
};

// Loads the script and calls run twice: once to its deadline, once stopped early. The worst lateness, and the
// heap and error oracles on the way.
Timing runScript(const std::string& path, const std::string& script) {
    LuaSandbox sandbox;
    sandbox.setMemoryLimit(kMemoryLimit);
    Timing worst;
    const auto note = [&](std::chrono::milliseconds late, Clock::duration elapsed, Clock::duration bound,
                          const char* what) {
        if (elapsed > bound + kHang)
            late = std::max(late, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - bound));
        if (late > worst.late) worst = {late, what};
    };
    // The values take a good part of 100 ms to build under the sanitizer: they load with the usual deadline.
    std::string error;
    auto start = Clock::now();
    {
        PastMoment past(start + sandbox.wallClockLimit(), nullptr);
        if (!sandbox.load(path, error)) fuzz::fail("the values did not load: " + error);
        note(past.finish(), Clock::now() - start, sandbox.wallClockLimit(), "the load");
    }
    sandbox.setWallClockLimit(kDeadline);
    sandbox.setInstructionLimit(kInstructionLimit);
    auto stop = std::make_shared<CancelToken>();
    sandbox.setCancelToken(stop);
    for (int call = 0; call < 2; ++call) {
        const int64_t before = g_heap.load();
        g_peak.store(before);
        const auto bound = call == 1 ? kStopAfter : kDeadline;
        start = Clock::now();
        PastMoment past(start + bound, call == 1 ? stop : nullptr);
        sandbox.callFunction("run", {}, {}, error);
        note(past.finish(), Clock::now() - start, bound, call == 1 ? "a stopped call" : "a call");
        if (g_peak.load() - before > static_cast<int64_t>(kMemoryLimit + kHostMargin)) {
            fuzz::fail(fmt::format("the heap grew by {} bytes:\n{}", g_peak.load() - before, script));
        }
        if (error.size() > LuaSandbox::kErrorTextCap + 64) fuzz::fail("an error text of " + std::to_string(error.size()));
    }
    return worst;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool setUp = [] {
        __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
        spdlog::set_level(spdlog::level::off);
        return true;
    }();
    (void)setUp;
    static const std::vector<std::string> names = callableNames();
    constexpr size_t kValueCount = 82;  // entries of V, checked by the script

    std::string script = std::string(kPrelude) + fmt::format("assert(#V == {}, #V)\nfunction run()\n", kValueCount);
    std::string last;
    for (size_t offset = 0; offset + 5 <= size; offset += 5) {
        last = statement(names, data + offset, kValueCount);
        script += "  " + last + "\n";
    }
    // The last call again until the budget ends the call, inside pcall so the budget must end it by itself.
    if (!last.empty()) script += "  while true do " + last + " end\n";
    script += "end\n";

    const std::string path = fuzz::writeScratchFile("sandbox-call.lua", script);
    const Timing first = runScript(path, script);
    if (first.late <= kLateness) return 0;
    const Timing again = runScript(path, script);
    if (again.late > kLateness) {
        fuzz::fail(fmt::format("{} worked {} ms past its deadline or stop (and {} ms the first time):\n{}", again.what,
                               again.late.count(), first.late.count(), script));
    }
    return 0;
}
