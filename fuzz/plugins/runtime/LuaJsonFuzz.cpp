// Bytes as a plug-in's stored key-value text, and as a plug-in's Lua source, in the sandbox.
// As stored text: what parses is pushed into Lua and written back as JSON; writing that back once more changes
// nothing. As source: the script loads and its collect runs within the budget, ending within two seconds whatever
// it does, and its result converts to JSON or fails with a sentence.
// The first byte picks the use.
// run-all: -max_len=8192 -timeout=20
#include "fuzz/FuzzSupport.h"
#include "plugins/runtime/LuaJson.h"
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/PluginDataStore.h"

#include <lua.hpp>
#include <spdlog/spdlog.h>

#include <chrono>
#include <string>

using namespace ovrin;

namespace {

void storedText(const std::string& text) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text);
    } catch (const std::exception&) {
        return;  // the kv API reads it as nil and logs a warning
    }
    LuaSandbox sandbox;
    std::string first;
    std::string second;
    std::string error;
    const bool ok = sandbox.protect([&](lua_State* L) {
        if (!pushJson(L, value)) return;
        const LuaJsonResult once = luaToJson(L, -1, LuaJsonRules::KeyValue, 1 << 20);
        if (!once.text) {
            if (once.error.empty()) fuzz::fail("a conversion failed without a sentence");
            return;
        }
        first = *once.text;
        if (!pushJson(L, nlohmann::json::parse(first))) fuzz::fail("JSON written by the converter nests too deep");
        const LuaJsonResult twice = luaToJson(L, -1, LuaJsonRules::KeyValue, 1 << 20);
        if (!twice.text) fuzz::fail("JSON written by the converter does not convert again: " + twice.error);
        second = *twice.text;
    }, error);
    if (ok && first != second) fuzz::fail("converting twice changed the text: " + first + " / " + second);
}

void luaSource(const std::string& source) {
    const std::string path = fuzz::writeScratchFile("plugin.lua", source);
    LuaSandbox sandbox;
    sandbox.setInstructionLimit(2'000'000);
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    if (sandbox.load(path, error)) {
        sandbox.callFunction("collect", {}, [&](lua_State* L) {
            if (lua_gettop(L) == 0) return;
            const LuaJsonResult json = luaToJson(L, -1, LuaJsonRules::Transform, kMaxTransformResultBytes);
            if (!json.text && json.error.empty()) fuzz::fail("a result failed to convert without a sentence");
            lua_settop(L, 0);
        }, error);
    }
    sandbox.close();
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3))
        fuzz::fail("a script ran past its two seconds");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        spdlog::set_level(spdlog::level::off);
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    const std::string rest(fuzz::asText(data + 1, size - 1));
    if (data[0] & 1) {
        storedText(rest);
    } else {
        luaSource(rest);
    }
    return 0;
}
