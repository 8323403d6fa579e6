/*
 * Runs Lua screensavers that loop, hoard memory, raise errors or pass absurd arguments, and checks
 * that the engine stays in charge. For each script the test triggers it, asks for a few frames,
 * and measures both the calling thread's processor time and the wait for the worker. Afterwards
 * the log must hold one error line, the grid must still show the mark drawn by init, and input
 * must dismiss the run as usual. A separate test feeds the engine precompiled bytecode, which has
 * to be refused when loaded.
 */
#include "plugins/runtime/screensaver/ScreensaverEngine.h"

#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "tests/plugins/runtime/screensaver/ScreensaverTestSupport.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <ctime>

namespace ovrin::test {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// Processor time of this thread: what a call costs, whatever else the machine runs.
double threadSeconds() {
    // The engine's worker is a different thread, so its work does not count here, nor does time
    // spent asleep.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct HostileCase {
    const char* name;
    const char* init;   // runs after init has drawn its mark
    const char* frame;  // empty: frame only redraws the mark
    const char* error;  // a fragment of the logged error
};

// Where the calls are meant to do no harm, the script ends with an error of its own, such as
// 'after print'. Finding that text in the log proves that the calls before it returned. In the
// memory case s doubles each round, so it would reach 8 MiB, 2^23 bytes, after 23 rounds. The
// coordinate 2^40 + 1 would become 1 if cut to 32 bits, which is the cell that holds the mark.
// Backslashes are doubled so that Lua, not C++, reads the escapes.
const HostileCase kCases[] = {
    {"plain loop", "", "while true do end", "CPU instruction limit exceeded"},
    {"pcall", "", "while true do pcall(function() while true do end end) end", "CPU instruction limit exceeded"},
    {"200 coroutines", "",
     "for i = 1, 200 do coroutine.resume(coroutine.create(function() for j = 1, 1e6 do end end)) end",
     "CPU instruction limit exceeded"},
    {"looping xpcall handler", "",
     "while true do xpcall(function() while true do end end, function() while true do end end) end",
     "CPU instruction limit exceeded"},
    {"__gc planted on the host's metatable",
     "local mt = getmetatable(term)\n"
     "if type(mt) == 'table' then mt.__gc = function() while true do end end end\n"
     "pcall(setmetatable, {}, {__gc = function() while true do end end})",
     // The first frame's term is collected in the second frame: a finalizer it carried would run there.
     "n = (n or 0) + 1 collectgarbage() if n > 2 then error('after gc') end", "after gc"},
    {"<close> loop", "",
     "local x <close> = setmetatable({}, {__close = function() while true do end end}) while true do end",
     "CPU instruction limit exceeded"},
    {"allocation past 8 MiB", "",
     "local t, s = {}, 'x' while true do s = s .. s t[#t + 1] = s end", "Memory limit exceeded"},
    {"load(string.dump(f))", "", "load(string.dump(function() end))()", "attempt to call a nil value"},
    {"bytecode through load", "", "local f, err = load('\\27Lua\\84\\0') error(tostring(err))",
     "attempt to load a binary chunk"},
    {"init that errors", "error('boom')", "", "boom"},
    {"1 MiB of invalid UTF-8 to print", "",
     "term:print(2, 1, string.rep('\\255\\128\\193', 350000)) error('after print')", "after print"},
    {"coordinates 2^40", "",
     "term:set(2^40 + 1, 2^40 + 1, 'x') term:fill(2^40, 2^40, 2^41, 2^41, 'y') term:print(2^40, 1, 'z')\n"
     "term:box(-2^41, -2^41, -2^40, -2^40) term:hline(2^40 + 1, 1, 9) error('after coordinates')",
     "after coordinates"},
    {"NaN and infinities to the helpers", "",
     "local s = noise(0/0) .. noise(1/0, -1/0) .. hsv(0/0, 0/0, 0/0) .. hsv(1e300, 1, 1)\n"
     "s = s .. lerp_color('#000000', '#FFFFFF', 0/0) .. noise(1e300, -1e300) error('after helpers')",
     "after helpers"},
};

class ScreensaverHostileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(ScreensaverHostileTest, EachCallEndsQuicklyLogsOnceAndKeepsTheLastGrid) {
    const HostileCase& c = GetParam();
    TempDir dir;
    CapturedLog log;
    SettingsManager settings("", nullptr);
    settings.addSection(makeAppearanceSettings({"dark"}, {"aquarium"}));
    // Tests the first character, so an empty frame text selects the redraw.
    const std::string frame = *c.frame ? c.frame : "term:set(1, 1, 'M')";
    // The mark is drawn ahead of the case's own init code, so it is in place even when that code
    // raises an error.
    writeSaver(dir / "user", "hostile",
               saverScript("hostile", std::string("term:set(1, 1, 'M')\n") + c.init, frame));
    TimePoint now = TimePoint{} + 1000s;
    // The clock function refers to the local now, which is declared before the engine and so
    // outlives it.
    ScreensaverEngine engine(settings, (dir / "builtin").string(), (dir / "user").string(), [&] { return now; });
    engine.triggerById("hostile");
    ASSERT_TRUE(settle(engine));
    ASSERT_TRUE(engine.isActive()) << log.text();

    // Compares with the name in the table, so renaming that case means changing this text too;
    // otherwise the test would look for a frame error.
    const bool inInit = std::string(c.name) == "init that errors";
    // The __gc script raises its error on its third frame, so the rounds must leave room for three
    // steps. The rounds after an error show that it is not logged again.
    for (int i = 0; i < 4; ++i) {
        now += 50ms;
        // The script runs on the engine's worker: the UI thread's part costs next to nothing whatever it does.
        const double start = threadSeconds();
        engine.renderFrame(3, 10);
        EXPECT_LT(threadSeconds() - start, 0.05) << c.name << " call " << i;
        // Bounded by the sandbox's budgets (2 s of wall time at most, far less of the instruction budget).
        const auto wallStart = std::chrono::steady_clock::now();
        ASSERT_TRUE(settle(engine));
        EXPECT_LT(std::chrono::steady_clock::now() - wallStart, 5s) << c.name << " call " << i;
    }
    const std::string line = std::string("LuaScreensaverAnimator: ") + (inInit ? "init" : "frame") +
                             "() error in 'hostile': ";
    EXPECT_EQ(log.count(spdlog::level::warn, line), 1) << c.name << "\n" << log.text();
    EXPECT_TRUE(log.contains(c.error)) << c.name << "\n" << log.text();
    EXPECT_EQ(engine.grid().rows(), 3);
    // The first row must be the mark followed by nine blanks, the full width of 10.
    EXPECT_EQ(rowText(engine.grid(), 0), "M         ") << c.name;

    // The program runs on: input dismisses the stopped screensaver as any other.
    engine.noteUserInput();
    engine.tick();
    EXPECT_FALSE(engine.isActive());
}

// GoogleTest accepts only letters, digits and underscores in these names, so other characters
// become '_'. Names must still differ after that: two cases that differ just in punctuation would
// clash. The cast matters because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Scripts, ScreensaverHostileTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(ScreensaverHostile, APrecompiledScriptIsRefusedAtLoad) {
    TempDir dir;
    CapturedLog log;
    lua_State* L = luaL_newstate();
    // Compiles the text without running it and leaves the resulting function on top of the stack,
    // where lua_dump expects it.
    ASSERT_EQ(luaL_loadstring(L, "screensaver = { id = 'hostile' } function init() end function frame() end"),
              LUA_OK);
    std::string bytecode;
    // Lua may deliver the bytecode in several pieces, so the writer appends to the string, and
    // returning 0 tells Lua to go on. The final 0 keeps the debug information.
    lua_dump(
        L,
        [](lua_State*, const void* p, size_t size, void* out) {
            static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
            return 0;
        },
        &bytecode, 0);
    lua_close(L);
    writeSaver(dir / "user", "hostile", bytecode);
    SettingsManager settings("", nullptr);
    settings.addSection(makeAppearanceSettings({"dark"}, {"aquarium"}));
    ScreensaverEngine engine(settings, (dir / "builtin").string(), (dir / "user").string());
    engine.triggerById("hostile");
    ASSERT_TRUE(settle(engine));
    // The source of this script is harmless and complete, so the refusal is due to its binary
    // form, as the log text below confirms.
    EXPECT_FALSE(engine.isActive());
    EXPECT_TRUE(log.contains("ScreensaverLoader: failed to load")) << log.text();
    EXPECT_TRUE(log.contains("attempt to load a binary chunk")) << log.text();
}

} // namespace
} // namespace ovrin::test
