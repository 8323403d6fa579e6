// A screensaver's frame as any text, run through the engine: whatever the script does (loops, escapes from the
// budget, memory, bad arguments, wild numbers), the calls return, the grid keeps its size and nothing is touched
// outside it. The seeds are the known hostile scripts.
// run-all: -max_len=2048 -timeout=20
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "fuzz/FuzzSupport.h"
#include "plugins/runtime/screensaver/ScreensaverEngine.h"

#include <lua.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace ovrin;

namespace {

// The engine runs the script on its worker: waits until it has done what was asked, then takes its reports.
void settle(ScreensaverEngine& engine) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!engine.workerIdle()) {
        if (std::chrono::steady_clock::now() > deadline) fuzz::fail("the screensaver's worker did not finish");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine.poll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SettingsManager* settings = [] {
        auto* s = new SettingsManager("", nullptr);
        s->addSection(makeAppearanceSettings({"dark"}, {"aquarium"}));
        return s;
    }();
    const std::string folder = fuzz::scratchFolder() + "/savers";
    std::filesystem::create_directories(folder + "/f");
    const std::string script = "screensaver = { id = 'f', fps = 60 }\n"
                               "function init(term, settings) term:set(1, 1, 'M') end\n"
                               "function frame(term, dt, settings)\n" +
                               std::string(fuzz::asText(data, size)) + "\nend\n";
    fuzz::writeScratchFile("savers/f/screensaver.lua", script);

    auto now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(1000);
    ScreensaverEngine engine(*settings, fuzz::scratchFolder() + "/none", folder, [&] { return now; });
    engine.triggerById("f");
    settle(engine);
    // A script that compiles defines only its table and two functions at the top: it must start.
    lua_State* L = luaL_newstate();
    const bool compiles = luaL_loadbufferx(L, script.data(), script.size(), "script", "t") == LUA_OK;
    lua_close(L);
    if (compiles && !engine.isActive()) fuzz::fail("a script that compiles did not start");
    for (int i = 0; i < 3; ++i) {
        now += std::chrono::milliseconds(40);
        engine.renderFrame(4, 9);
        settle(engine);
        if (compiles && (engine.grid().rows() != 4 || engine.grid().cols() != 9 || engine.grid().cells().size() != 36))
            fuzz::fail("the grid changed its size");
    }
    engine.noteUserInput();
    engine.tick();
    if (engine.isActive()) fuzz::fail("input did not dismiss the screensaver");
    return 0;
}
