#pragma once

// A plug-in script run as the plug-in engine runs it, in a real sandbox whose `ssh` table only records what it is
// asked, and the check that a preview lists every call recorded or says that its list is incomplete. Header-only:
// the import confirmation's table test and the host-call fuzz target share it.

#include "plugins/catalogue/PluginCallScan.h"
#include "plugins/runtime/LuaSandbox.h"

#include <lua.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace ovrin::test {

struct HostCall {
    // A function of the `ssh` table, or "stream" for the command a streaming plug-in's collect() returned.
    std::string function;
    std::string argument;  // the command, path or name, as the host function received it
};

namespace recording {

constexpr const char* kFunctions[] = {"exec", "os", "cpu_count", "hostname", "meta", "ping", "read_file", "stat",
                                      "env"};

inline bool takesText(const std::string& function) {
    return function == "exec" || function == "read_file" || function == "stat" || function == "env";
}

// Reads its argument as the real function does (a string, or a number converted; else Lua's argument error) and
// answers as a server might.
inline int record(lua_State* L) {
    auto* calls = static_cast<std::vector<HostCall>*>(lua_touserdata(L, lua_upvalueindex(1)));
    HostCall call{lua_tostring(L, lua_upvalueindex(2)), {}};
    if (takesText(call.function)) {
        size_t length = 0;
        const char* text = luaL_checklstring(L, 2, &length);
        call.argument.assign(text, length);
    }
    const std::string function = call.function;
    calls->push_back(std::move(call));
    if (function == "cpu_count") {
        lua_pushinteger(L, 2);
    } else if (function == "ping") {
        lua_pushnumber(L, 1.5);
    } else if (function == "stat" || function == "meta") {
        lua_newtable(L);
    } else {
        lua_pushliteral(L, "line one\nline two\n");
    }
    return 1;
}

inline void pushGlobal(lua_State* L, const char* name) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

// What the plug-in instance makes of collect()'s result when it streams: the last value, when text, cut at a
// zero byte and without trailing line feeds, carriage returns and blanks.
inline std::string streamedText(lua_State* L) {
    const int top = lua_gettop(L);
    if (top == 0 || (lua_type(L, top) != LUA_TSTRING && lua_type(L, top) != LUA_TNUMBER)) return {};
    size_t length = 0;
    const char* text = lua_tolstring(L, top, &length);
    std::string command(text, length);
    if (const auto nul = command.find('\0'); nul != std::string::npos) command.resize(nul);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r' || command.back() == ' '))
        command.pop_back();
    return command;
}

} // namespace recording

// Runs the script at `path` as a plug-in: its top level, then collect(ssh, cfg) in stream mode and in poll mode,
// then transform, render and render_statusbar, each with the budget `instructions`. Every request to the server
// is recorded, also those of a run that ends in an error.
inline std::vector<HostCall> recordHostCalls(const std::string& path, int32_t instructions = 2'000'000) {
    std::vector<HostCall> calls;
    LuaSandbox sandbox;
    sandbox.setInstructionLimit(instructions);
    std::string error;
    const bool registered = sandbox.protect([&](lua_State* L) {
        lua_newtable(L);
        for (const char* function : recording::kFunctions) {
            lua_pushlightuserdata(L, &calls);
            lua_pushstring(L, function);
            lua_pushcclosure(L, recording::record, 2);
            lua_setfield(L, -2, function);
        }
        lua_setglobal(L, "ssh");
    }, error);
    if (!registered || !sandbox.load(path, error)) return calls;
    // As the loader reads the manifest: a raw field that is the boolean true.
    bool streaming = false;
    sandbox.protect([&](lua_State* L) {
        recording::pushGlobal(L, "plugin");
        if (lua_type(L, -1) == LUA_TTABLE) {
            lua_pushliteral(L, "streaming");
            streaming = lua_rawget(L, -2) == LUA_TBOOLEAN && lua_toboolean(L, -1);
        }
    }, error);
    const auto config = [](lua_State* L, const char* mode) {
        lua_newtable(L);
        lua_pushstring(L, mode);
        lua_setfield(L, -2, "mode");
    };
    const auto none = [](lua_State* L) { lua_settop(L, 0); };
    for (const char* mode : {"stream", "poll"}) {
        std::string command;
        sandbox.callFunction("collect", [&](lua_State* L) {
            recording::pushGlobal(L, "ssh");
            config(L, mode);
            return 2;
        }, [&](lua_State* L) {
            command = recording::streamedText(L);
            lua_settop(L, 0);
        }, error);
        if (streaming && std::string(mode) == "stream" && !command.empty()) calls.push_back({"stream", command});
    }
    sandbox.callFunction("transform", [&](lua_State* L) {
        lua_pushliteral(L, "line one\nline two\n");
        config(L, "poll");
        return 2;
    }, none, error);
    sandbox.callFunction("render", [&](lua_State* L) {
        lua_newtable(L);
        lua_newtable(L);
        config(L, "poll");
        return 3;
    }, none, error);
    sandbox.callFunction("render_statusbar", [&](lua_State* L) {
        lua_newtable(L);
        config(L, "poll");
        return 2;
    }, none, error);
    return calls;
}

// The calls the scan neither lists nor covers with a dynamic flag, one per line; empty when it covers them all.
// The fixed probes (os, cpu_count, ping) send nothing of the script's and the profile's facts send nothing at all.
inline std::string uncoveredCalls(const PluginCallScan& scan, const std::vector<HostCall>& calls) {
    const auto in = [](const std::vector<std::string>& list, const std::string& value) {
        return std::find(list.begin(), list.end(), value) != list.end();
    };
    std::string missing;
    for (const HostCall& call : calls) {
        const std::string& f = call.function;
        bool covered = true;
        if (f == "exec" || f == "stream") covered = scan.execDynamic || in(scan.execCommands, call.argument);
        else if (f == "read_file") covered = scan.readDynamic || in(scan.readPaths, call.argument);
        else if (f == "stat") covered = scan.readDynamic || in(scan.statPaths, call.argument);
        else if (f == "env") covered = scan.readDynamic || in(scan.envNames, call.argument);
        if (!covered) missing += f + " " + call.argument + "\n";
    }
    return missing;
}

} // namespace ovrin::test
