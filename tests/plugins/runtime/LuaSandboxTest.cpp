/*
 * Puts scripts into a LuaSandbox and checks that its limits on instructions, wall-clock time and
 * memory hold, that a script reaches only the permitted library functions, and that errors come
 * back as text and not as a crash. Most tests load a script, which runs its top level, and then
 * call one of its globals by name; both steps are subject to the limits. Many go on using the same
 * sandbox after a failure, because one failed call must not spoil the next.
 */
#include "app/CancelToken.h"
#include "plugins/runtime/LuaSandbox.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ResidentMemory.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <chrono>
#include <climits>
#include <ctime>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

namespace ovrin::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A call reports exactly these texts. An error while loading has the script position in front, so
// those tests search for the text instead of comparing it.
constexpr const char* kCpu = "CPU instruction limit exceeded";
constexpr const char* kPattern = "pattern too complex";

// The name labels the printed figures and failure messages. The first entry of the table below
// must stay the plain loop, since the timing test takes it as its yardstick by index.
struct Escape {
    const char* name;
    const char* script;  // defines run(); its top level may prepare things
};

// Ways a script could try to outlive its budget. Each must end like a plain loop does.
const Escape kEscapes[] = {
    {"plain loop", "function run() while true do end end"},
    {"pcall", "function run() while true do pcall(function() while true do end end) end end"},
    {"nested pcall", "function run() while true do pcall(pcall, pcall, function() while true do end end) end end"},
    {"xpcall with a looping handler",
     "function run() while true do xpcall(function() while true do end end, function() while true do end end) end end"},
    {"coroutine.resume",
     "function run() while true do coroutine.resume(coroutine.create(function() while true do end end)) end end"},
    {"2000 coroutines made before the call",
     "cos = {}\n"
     "for i = 1, 2000 do cos[i] = coroutine.create(function()\n"
     "  while true do pcall(function() for j = 1, 20000 do end end) coroutine.yield() end end) end\n"
     "function run() while true do for i = 1, #cos do coroutine.resume(cos[i]) end end end"},
    {"finalizers",
     "function run()\n"
     "  for i = 1, 20 do pcall(setmetatable, {}, {__gc = function() while true do end end}) end\n"
     "  local mt = {}; setmetatable({}, mt); mt.__gc = function() while true do end end\n"
     "  collectgarbage()\n"
     "  while true do end end"},
    {"to-be-closed variables",
     "function run() while true do pcall(function()\n"
     "  local x <close> = setmetatable({}, {__close = function() while true do end end})\n"
     "  while true do end end) end end"},
    {"pattern bomb", "function run() return ('a'):rep(200):find(('a*'):rep(4) .. 'b') end"},
    {"pattern bombs under pcall",
     "function run() local s = ('a'):rep(200) while true do pcall(string.find, s, ('a*'):rep(4) .. 'b') end end"},
    {"gsub bomb", "function run() return ('a'):rep(200):gsub(('a*'):rep(4) .. 'b', 'x') end"},
};

// Loads the script, calls its run() and closes the state (finalizers would run there).
void runToEnd(const std::string& script, std::string& error) {
    TempDir dir;
    LuaSandbox sandbox;
    const std::string loadError = loadScript(sandbox, dir, script);
    // A script that does not load is reported here, and the call still goes ahead, so a typing
    // mistake in the table cannot pass for a script that ran out of budget.
    EXPECT_EQ(loadError, "");
    error = callScript(sandbox, "run");
    // Closing belongs to the measured time: finalizers still pending run now and must not loop on
    // beyond the budget.
    sandbox.close();
}

TEST(LuaSandboxBudget, NoEscapeOutlivesTwiceAPlainLoop) {
    struct Run {
        std::string error;
        double seconds = 0;
    };
    // Processor time, not wall time: a machine whose cores other work takes stretches the wall clock of one run
    // and not of another.
    auto cpuSeconds = [] {
        // This clock adds up the processor time of the whole process, so work done on another
        // thread would be counted too.
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    auto run = [&](const char* script) {
        Run r;
        const double start = cpuSeconds();
        runToEnd(script, r.error);
        r.seconds = cpuSeconds() - start;
        return r;
    };
    std::vector<Run> runs;
    const Run plainBefore = run(kEscapes[0].script);
    for (const auto& escape : kEscapes) runs.push_back(run(escape.script));
    const Run plainAfter = run(kEscapes[0].script);
    // The plain loop must have been stopped by the budget, or its time would be no measure for the
    // others.
    EXPECT_EQ(plainBefore.error, kCpu);
    // The slower of two plain loops around the table, and a margin on top. Under AddressSanitizer the pattern
    // matcher's charge for every byte runs instrumented while the Lua VM does not: the same budget of pattern work
    // takes some five plain loops there (half of one in a plain build), still seconds from an escape.
    const double plain = std::max(plainBefore.seconds, plainAfter.seconds);
    // If a plain loop takes 0.2 s, a script may use up to 0.9 s in a plain build and 1.9 s under
    // AddressSanitizer. The fixed part keeps short runs from failing through noise alone.
    const double margin = kUnderAddressSanitizer ? 1.5 : 0.5;
    for (size_t i = 0; i < runs.size(); ++i) {
        const char* name = kEscapes[i].name;
        // A pattern may be stopped by the matcher's own limit or by the instruction budget, and
        // either counts as a proper end.
        EXPECT_TRUE(runs[i].error == kCpu || runs[i].error == kPattern) << name << ": " << runs[i].error;
        std::printf("[ figure   ] %-40s %.2f s of processor time, %.2f x a plain loop\n", name, runs[i].seconds, runs[i].seconds / plain);
        EXPECT_LT(runs[i].seconds, 2 * plain + margin) << name;
    }
}

TEST(LuaSandboxBudget, AFailedCallLeavesTheFullBudgetToTheNext) {
    TempDir dir;
    LuaSandbox sandbox;
    // spin catches the limit error again and again with pcall, so the call ends only if the
    // sandbox does not let a script swallow it. count needs a million loop turns, more than a
    // nearly used-up budget would allow.
    ASSERT_EQ(loadScript(sandbox, dir,
                         "function spin() while true do pcall(function() while true do end end) end end\n"
                         "function count() local n = 0 for i = 1, 1000000 do n = n + 1 end return n end"),
              "");
    EXPECT_EQ(callScript(sandbox, "spin"), kCpu);
    EXPECT_TRUE(sandbox.instructionsExceeded());
    // Starting from 0 shows that the reader really ran and saw the function's result.
    lua_Integer n = 0;
    EXPECT_EQ(callScript(sandbox, "count", [&](lua_State* L) { n = lua_tointeger(L, -1); }), "");
    EXPECT_EQ(n, 1000000);
    // The flag describes the latest call only, so a successful one clears it.
    EXPECT_FALSE(sandbox.instructionsExceeded());
}

TEST(LuaSandboxBudget, ALoopingTopLevelFailsToLoadWithItsPosition) {
    TempDir dir;
    LuaSandbox sandbox;
    const std::string error = loadScript(sandbox, dir, "local x = 1\nwhile true do x = x + 1 end\n");
    // The loop is on the second line of the script, and the position in the message has to say so.
    EXPECT_NE(error.find("script.lua:2:"), std::string::npos) << error;
    EXPECT_NE(error.find(kCpu), std::string::npos) << error;
}

TEST(LuaSandboxBudget, TwoSecondsOfWallClockEndACallWhateverItsInstructionLimit) {
    TempDir dir;
    LuaSandbox sandbox;
    // With the instruction limit this high, the clock is what should end the call.
    sandbox.setInstructionLimit(INT32_MAX);
    ASSERT_EQ(loadScript(sandbox, dir, "function run() while true do pcall(function() while true do end end) end end"), "");
    const auto start = Clock::now();
    EXPECT_EQ(callScript(sandbox, "run"), kCpu);
    const auto elapsed = Clock::now() - start;
    // The lower bound shows that the instruction limit did not end the call early. The upper one
    // leaves two seconds for a slow machine.
    EXPECT_GE(elapsed, LuaSandbox::kWallClockLimit);
    EXPECT_LT(elapsed, LuaSandbox::kWallClockLimit + 2s);
}

TEST(LuaSandboxBudget, ACancelledTokenEndsTheRunningCall) {
    TempDir dir;
    LuaSandbox sandbox;
    auto token = std::make_shared<CancelToken>();
    sandbox.setCancelToken(token);
    // The token is cancelled before the load starts, so the script's top level is the first code
    // to notice it. Cancellation has no text of its own and is reported with the CPU text.
    token->cancel();
    const std::string error = loadScript(sandbox, dir, "while true do end");
    EXPECT_NE(error.find(kCpu), std::string::npos) << error;
}

TEST(LuaSandboxLimits, TwentyMebibytesFailWithTheMemoryText) {
    TempDir dir;
    LuaSandbox sandbox;
    // One library call asks for all 20 MiB at once, so hardly any instructions are spent and the
    // memory limit is what answers.
    ASSERT_EQ(loadScript(sandbox, dir, "function big() return string.rep('x', 20 * 1024 * 1024) end"), "");
    EXPECT_EQ(callScript(sandbox, "big"), "Memory limit exceeded");
    EXPECT_TRUE(sandbox.memoryExceeded());
    // A call that needs little memory must work again in the same state after the failure.
    EXPECT_EQ(callScript(sandbox, "print"), "");
}

TEST(LuaSandboxLimits, BytecodeIsRefusedByTheLoaderAndByLoad) {
    // Bytecode made by a plain Lua state of the test's own.
    lua_State* plain = luaL_newstate();
    luaL_openlibs(plain);
    ASSERT_EQ(luaL_dostring(plain, "return string.dump(function() return 42 end)"), LUA_OK);
    size_t length = 0;
    const char* data = lua_tolstring(plain, -1, &length);
    // The pointer belongs to the plain state and is invalid once that is closed, so the bytes are
    // copied first. The length is passed along because bytecode contains zero bytes.
    const std::string bytecode(data, length);
    lua_close(plain);

    TempDir dir;
    writeFile(dir / "compiled.lua", bytecode);
    LuaSandbox sandbox;
    std::string error;
    EXPECT_FALSE(sandbox.load((dir / "compiled.lua").string(), error));
    EXPECT_NE(error.find("attempt to load a binary chunk"), std::string::npos) << error;

    // The bytes are handed in from outside because scripts have no string.dump to make them with.
    // Pushing a string allocates and can raise a Lua error, hence protect.
    ASSERT_TRUE(sandbox.protect([&](lua_State* L) {
        lua_pushlstring(L, bytecode.data(), bytecode.size());
        lua_setglobal(L, "compiled");
    }, error));
    // The script asks for binary mode, and the message names mode 't': the sandbox's load sets the
    // mode itself, whatever the script passes.
    EXPECT_EQ(evalText(sandbox, dir, "select(2, load(compiled, 'c', 'b'))"),
              "attempt to load a binary chunk (mode is 't')");
    EXPECT_EQ(evalText(sandbox, dir, "type(string.dump)"), "nil");
    EXPECT_NE(evalText(sandbox, dir, "load(string.dump(print))").find("attempt to call a nil value"), std::string::npos);
    // Refusing bytecode must not take load away from ordinary source text.
    EXPECT_EQ(evalText(sandbox, dir, "load('return 7')() == 7 and 'text loads'"), "text loads");
}

// A plug-in folder's plugin.lua is read only when it is a regular file the state could hold: a FIFO (no writer
// ever comes) does not hold the plug-in thread, and a script over the memory limit is refused before it is read.
TEST(LuaSandboxLimits, OnlyARegularScriptWithinTheMemoryLimitIsLoaded) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.lua").c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "folder.lua");
    writeFile(dir / "large.lua", "x = 1\n--" + std::string(300 * 1024, 'x'));
    writeFile(dir / "fine.lua", "x = 1");
    LuaSandbox sandbox;
    // This is 262,144 bytes, the figure in the expected message. The large script has 300 KiB of
    // filler and is over it. The limit has to be set before the loads, since it decides what may
    // be read.
    sandbox.setMemoryLimit(256 * 1024);
    const auto started = Clock::now();
    const struct {
        const char* file;
        std::string error;
    } kCases[] = {
        {"fifo.lua", (dir / "fifo.lua").string() + " is not a regular file"},
        {"folder.lua", (dir / "folder.lua").string() + " is not a regular file"},
        {"large.lua", (dir / "large.lua").string() + " is larger than 262144 bytes"},
        {"missing.lua", "cannot open " + (dir / "missing.lua").string() + ": No such file or directory"},
    };
    for (const auto& c : kCases) {
        std::string error;
        EXPECT_FALSE(sandbox.load((dir / c.file).string(), error)) << c.file;
        EXPECT_EQ(error, c.error);
    }
    // Opening a FIFO for reading normally waits for a writer, so the time shows that the load did
    // not wait for one.
    EXPECT_LT(Clock::now() - started, 5s);
    std::string error;
    // Four refusals in a row must leave the state able to load a good script.
    EXPECT_TRUE(sandbox.load((dir / "fine.lua").string(), error)) << error;
}

TEST(LuaSandboxLimits, ErrorsInArgumentsAndResultsFailTheCallInsteadOfAborting) {
    TempDir dir;
    LuaSandbox sandbox;
    // The __index function reads the same missing field again and so calls itself. Any ordinary
    // read of the result in host code therefore raises an error.
    ASSERT_EQ(loadScript(sandbox, dir,
                         "function hostile() return setmetatable({}, {__index = function(t, k) return t[k] end}) end\n"
                         "function echo(x) return x end"),
              "");
    // A reader that reads through the result's looping __index.
    const std::string error = callScript(sandbox, "hostile", [](lua_State* L) { lua_getfield(L, -1, "field"); });
    EXPECT_NE(error.find("stack overflow"), std::string::npos) << error;
    std::string pushError;
    // A C++ exception thrown while arguments are being pushed becomes the error text of the call
    // and does not reach the caller.
    EXPECT_FALSE(sandbox.callFunction(
        "echo", [](lua_State*) -> int { throw std::runtime_error("bad argument table"); }, {}, pushError));
    EXPECT_EQ(pushError, "bad argument table");
    // An argument too large for the memory ceiling.
    EXPECT_FALSE(sandbox.callFunction("echo", [](lua_State* L) {
        std::string big(20 * 1024 * 1024, 'x');
        lua_pushlstring(L, big.data(), big.size());
        return 1;
    }, {}, pushError));
    EXPECT_EQ(pushError, "Memory limit exceeded");
    // Three calls failed at different stages, and none may leave a value on the stack. Leftovers
    // would pile up over the life of the state.
    EXPECT_EQ(lua_gettop(sandbox.state()), 0);
}

TEST(LuaSandboxLibrary, PrintLogsItsArgumentsJoinedByTabs) {
    TempDir dir;
    LuaSandbox sandbox;
    CapturedLog log;
    ASSERT_EQ(loadScript(sandbox, dir, "print(1, nil, true)\nprint()\n"), "");
    EXPECT_EQ(log.count(spdlog::level::info, "[Lua] 1\tnil\ttrue"), 1);
    int empty = 0;
    // The text is compared as a whole because the log's count also finds partial matches, and the
    // first print's line begins with the same prefix.
    for (const auto& e : log.entries()) empty += e.text == "[Lua] ";
    EXPECT_EQ(empty, 1);
}

TEST(LuaSandboxLibrary, OnlyTheListedFunctionsAreReachable) {
    TempDir dir;
    LuaSandbox sandbox;
    // Each name is put into a type() expression, so a missing function reads as "nil" and does not
    // raise an error.
    for (const char* present : {"os.time", "os.date", "os.difftime", "os.clock", "load", "pcall", "setmetatable",
                                "collectgarbage", "string.find", "utf8.char", "coroutine.wrap", "math.floor"}) {
        EXPECT_EQ(evalText(sandbox, dir, std::string("type(") + present + ")"), "function") << present;
    }
    for (const char* absent : {"os.execute", "os.remove", "os.getenv", "io", "require", "dofile", "loadfile", "rawget",
                               "rawset", "rawequal", "rawlen", "debug", "package", "string.dump"}) {
        EXPECT_EQ(evalText(sandbox, dir, std::string("type(") + absent + ")"), "nil") << absent;
    }
    // difftime returns a float, which Lua prints with its fraction.
    EXPECT_EQ(evalText(sandbox, dir, "tostring(os.difftime(os.time(), os.time() - 5))"), "5.0");
}

TEST(LuaSandboxLibrary, AGlobalThatIsNoFunctionFailsAndLeavesTheStackAlone) {
    TempDir dir;
    LuaSandbox sandbox;
    ASSERT_EQ(loadScript(sandbox, dir, "collect = {}"), "");
    // A global of the wrong type and one that does not exist give the same message.
    EXPECT_EQ(callScript(sandbox, "collect"), "'collect' is not a function");
    EXPECT_EQ(callScript(sandbox, "missing"), "'missing' is not a function");
    // The value that was looked up has to be popped on this failing path too.
    EXPECT_EQ(lua_gettop(sandbox.state()), 0);
}

TEST(LuaSandboxLibrary, PatternsStillMatchWithinTheBudget) {
    TempDir dir;
    LuaSandbox sandbox;
    // The pattern has two captures and evalText takes the last result, so the expected text is the
    // second one.
    EXPECT_EQ(evalText(sandbox, dir, "('key = value'):match('^(%w+)%s*=%s*(%w+)$')"), "value");
    // The outer parentheses cut gsub down to its first result. Without them the last result would
    // be the number of replacements, 3.
    EXPECT_EQ(evalText(sandbox, dir, "(('a,b,,c'):gsub(',', ';'))"), "a;b;;c");
    // Matching 100,000 short lines is honest work on half a megabyte of text, and the charge for
    // pattern matching must leave room for it.
    EXPECT_EQ(evalText(sandbox, dir,
                       "(function() local n = 0 for l in (('line\\n'):rep(100000)):gmatch('[^\\n]+') do n = n + 1 end "
                       "return tostring(n) end)()"),
              "100000");
    // A faulty pattern keeps its own message and is not reported as one of the limits.
    EXPECT_EQ(evalText(sandbox, dir, "tostring(select(2, pcall(string.find, 'x', '%')))"),
              "malformed pattern (ends with '%')");
}

TEST(LuaSandboxLibrary, WithoutAStateEveryCallSaysSo) {
    LuaSandbox sandbox;
    sandbox.close();
    // Setting a limit on a closed sandbox must be harmless, although there is no state left to
    // apply it to.
    sandbox.setInstructionLimit(1000);
    std::string error;
    // The path does not exist either, so this text shows that the state is checked before the file
    // is opened.
    EXPECT_FALSE(sandbox.load("/nonexistent.lua", error));
    EXPECT_EQ(error, "Lua state not initialized");
    EXPECT_FALSE(sandbox.callFunction("run", {}, {}, error));
    EXPECT_EQ(error, "Lua state not initialized");
}

} // namespace
} // namespace ovrin::test
