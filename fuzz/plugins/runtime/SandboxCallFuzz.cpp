// Scripts built from the sandbox's list of reachable functions called with extreme arguments (the largest and
// smallest integers, negatives, empty and huge strings, tables whose __len, __index, __lt, __close or __tostring
// misbehave, deep nesting, coroutines, functions that loop or raise), each call made plainly, in loops, under
// pcall, inside coroutines and through to-be-closed variables. The oracles: every call returns within the
// sandbox's deadline and 50 ms, its error text is capped, and the process's heap never grows past the script's
// memory limit and a small margin (the host copies nothing big of what a script holds).
// run-all: -max_len=64 -timeout=20
#include "fuzz/FuzzSupport.h"
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/SandboxLibrary.h"

#include <fmt/format.h>
#include <sanitizer/allocator_interface.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

using namespace ovrin;

namespace {

constexpr uint64_t kMemoryLimit = 16 * 1024 * 1024;
// Heap the host may add on top of the script's limit: the capped print line, the capped error text, the state.
constexpr uint64_t kHostMargin = 4 * 1024 * 1024;
constexpr auto kLateness = std::chrono::milliseconds(50);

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

// Values the calls take their arguments from; V[i] in the script.
constexpr const char* kValues = R"(
local loop = function() while true do end end
local huge = function() return math.maxinteger end
local deep = {} for i = 1, 1000 do deep = {deep} end
local array = {} for i = 1, 20000 do array[i] = (i * 7919) % 20000 end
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
}
)";

// One statement of run(): a form and a call of one reachable function on up to three values.
std::string statement(const std::vector<std::string>& names, const uint8_t* bytes, size_t valueCount) {
    const std::string& f = names[bytes[1] % names.size()];
    std::string args;
    for (int i = 2; i < 5; ++i) {
        const size_t pick = bytes[i] % (valueCount + 1);
        if (pick == 0) break;
        args += fmt::format("{}V[{}]", args.empty() ? "" : ", ", pick);
    }
    const std::string comma = args.empty() ? "" : ", ";
    switch (bytes[0] % 6) {
    case 0: return fmt::format("pcall({}{}{})", f, comma, args);
    case 1: return fmt::format("for i = 1, 1000 do pcall({}{}{}) end", f, comma, args);
    case 2: return fmt::format("pcall(function() local x <close> = V[{}] return {}({}) end)", bytes[2] % valueCount + 1, f, args);
    case 3: return fmt::format("pcall(coroutine.wrap(function(...) return {}(...) end){}{})", f, comma, args);
    case 4: return fmt::format("pcall(setmetatable, V[{}], {{__index = {}, __len = {}, __lt = {}, __close = {}}})",
                               bytes[2] % valueCount + 1, f, f, f, f);
    default: return fmt::format("pcall({}, pcall({}{}{}))", f, f, comma, args);
    }
}

std::vector<std::string> reachableNames() {
    std::vector<std::string> names;
    for (const auto& f : sandbox::reachableFunctions()) {
        names.push_back(f.table ? std::string(f.table) + "." + f.name : std::string(f.name));
    }
    return names;
}

void callOnTime(LuaSandbox& sandbox, const std::string& script) {
    std::string error;
    for (int call = 0; call < 2; ++call) {
        const int64_t before = g_heap.load();
        g_peak.store(before);
        const auto start = std::chrono::steady_clock::now();
        sandbox.callFunction("run", {}, {}, error);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed > LuaSandbox::kWallClockLimit + kLateness) {
            fuzz::fail(fmt::format("a call took {} ms:\n{}",
                                   std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), script));
        }
        if (g_peak.load() - before > static_cast<int64_t>(kMemoryLimit + kHostMargin)) {
            fuzz::fail(fmt::format("the heap grew by {} bytes:\n{}", g_peak.load() - before, script));
        }
        if (error.size() > LuaSandbox::kErrorTextCap + 64) fuzz::fail("an error text of " + std::to_string(error.size()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool setUp = [] {
        __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
        spdlog::set_level(spdlog::level::off);
        return true;
    }();
    (void)setUp;
    static const std::vector<std::string> names = reachableNames();
    constexpr size_t kValueCount = 46;  // entries of V, checked by the script

    std::string script = std::string(kValues) + fmt::format("assert(#V == {}, #V)\nfunction run()\n", kValueCount);
    size_t offset = 0;
    std::string last;
    for (; offset + 5 <= size; offset += 5) {
        last = statement(names, data + offset, kValueCount);
        script += "  " + last + "\n";
    }
    // The last call again until the budget ends the call, inside pcall so the budget must end it by itself.
    if (!last.empty()) script += "  while true do " + last + " end\n";
    script += "end\n";

    const std::string path = fuzz::writeScratchFile("sandbox-call.lua", script);
    LuaSandbox sandbox;
    sandbox.setMemoryLimit(kMemoryLimit);
    std::string error;
    if (!sandbox.load(path, error)) fuzz::fail("the values did not load: " + error);
    // A small budget per call keeps the runs many; the deadline, the oracle's measure, is the same for any budget.
    sandbox.setInstructionLimit(500'000);
    callOnTime(sandbox, script);
    return 0;
}
