#include "plugins/runtime/SshApi.h"

#include "app/CancelToken.h"
#include "plugins/runtime/LuaHost.h"
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/ScriptWatch.h"
#include "plugins/runtime/TransportLease.h"
#include "ssh/SshTransport.h"

#include <lua.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <future>
#include <optional>
#include <sstream>

namespace ovrin {

namespace {

constexpr const char* kTransportKey = "ovrin_ssh_transport";
constexpr const char* kProfileKey = "ovrin_ssh_profile";
constexpr const char* kOsCacheKey = "ovrin_os_cache";
constexpr const char* kCpuCacheKey = "ovrin_cpu_cache";
constexpr const char* kUnavailable = "SSH transport not available";
// Beyond the time-out the transport enforces, a wait gives up on its own after this much more.
constexpr std::chrono::seconds kWaitGrace{5};

SshApiContext* contextOf(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kTransportKey);
    auto* context = static_cast<SshApiContext*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return context;
}

bool hasTransport(lua_State* L) {
    SshApiContext* context = contextOf(L);
    return context && context->lease && !context->lease->revoked();
}

std::string waitSpentText() {
    return "this run has waited " + std::to_string(kSshRunWaitBudget.count() / 1000) +
           " s on the server already; no more commands until the next run";
}

// Runs one command; empty with `failure` set when there is no transport, the wait was ended or the run has no
// waiting left. Holds the lease only while queuing; waits in slices so a revoked lease or a stop ends the call
// within one slice. The time-out is cut to the run's waiting left, and the wait (queue included) ends there.
// A stop ends the script's run, not only the wait in progress: the wait it ended answers "not available", and a
// script that asks again (a loop of commands) would otherwise queue one more and wait one more slice for each turn,
// holding the stop until the run's waiting is spent. Charging a whole check's worth makes the sandbox look at its
// stop token now and raise its budget error.
void endRunIfStopped(lua_State* L, const SshApiContext& context) {
    if (context.cancel && context.cancel->cancelled()) LuaSandbox::charge(L, LuaSandbox::kHookCount);
}

std::optional<ExecResult> runRemote(lua_State* L, const std::string& command, int32_t timeoutMs, size_t maxBytes,
                                    std::string& failure) {
    SshApiContext* context = contextOf(L);
    if (context) endRunIfStopped(L, *context);
    if (!context || !context->lease) {
        failure = kUnavailable;
        return std::nullopt;
    }
    // The callers keep within it; sent larger, the request would fail in the SSH library, never reach the server.
    if (command.size() > kSshMaxWireCommandBytes || command.find('\0') != std::string::npos) {
        failure = "command too long for the server";
        return std::nullopt;
    }
    if (context->waitLeft.count() <= 0) {
        failure = waitSpentText();
        return std::nullopt;
    }
    timeoutMs = static_cast<int32_t>(std::min<int64_t>(timeoutMs, context->waitLeft.count()));
    const auto start = std::chrono::steady_clock::now();
    std::future<ExecResult> future;
    {
        TransportLease::Use use(*context->lease);
        if (!use.transport()) {
            failure = kUnavailable;
            return std::nullopt;
        }
        // This worker waits on the future itself: the finished command need not wake the main loop.
        future = use.transport()->exec(command, timeoutMs, SshTransport::ExecWake::None, maxBytes);
    }
    LuaSandbox::WallClockPause pause(LuaSandbox::of(L));
    const auto giveUpAt = start + std::min<std::chrono::milliseconds>(std::chrono::milliseconds(timeoutMs) + kWaitGrace,
                                                                      context->waitLeft);
    // Waiting on the server is not script time for the one watching this worker either.
    ScriptWatch::Wait watched(context->watch.get(), giveUpAt + kSshWaitSlice);
    struct Charge {
        SshApiContext* context;
        std::chrono::steady_clock::time_point start;
        ~Charge() {
            context->waitLeft -= std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
        }
    } charge{context, start};
    while (future.wait_for(kSshWaitSlice) != std::future_status::ready) {
        if (context->lease->revoked() || (context->cancel && context->cancel->cancelled())) {
            failure = kUnavailable;
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() > giveUpAt) {
            failure = "Timeout executing command";
            return std::nullopt;
        }
    }
    return future.get();
}

// Runs the POSIX sh script `script` (see posixShellCommand).
std::optional<ExecResult> runScript(lua_State* L, const std::string& script, int32_t timeoutMs, size_t maxBytes,
                                    std::string& failure) {
    return runRemote(L, posixShellCommand(script), timeoutMs, maxBytes, failure);
}

using luahost::pushText;

// A byte every login shell leaves as it is inside a single-quoted word (sh, bash, zsh, csh, tcsh and fish alike:
// csh expands '!' even there and fish reads backslashes, and a newline ends csh's word), and that a printf format
// inside sh's double quotes leaves as it is too.
bool plainEverywhere(unsigned char c) {
    if (c < 0x20 || c > 0x7e) return false;
    switch (c) {
    case '\'':
    case '!':
    case '\\':
    case '"':
    case '$':
    case '`':
    case '%':
        return false;
    default:
        return true;
    }
}

// `text` as a printf format that prints exactly it: the bytes that are not plain everywhere as octal escapes, and a
// leading '-' too, so printf never reads the format as an option.
std::string printfFormat(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (plainEverywhere(c) && !(i == 0 && c == '-')) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        out.push_back('\\');
        out.push_back(static_cast<char>('0' + ((c >> 6) & 7)));
        out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
        out.push_back(static_cast<char>('0' + (c & 7)));
    }
    return out;
}

// sh code that sets the variable `name` to `text` byte for byte (a command substitution drops trailing newlines:
// a mark after the text keeps them). `text` holds no NUL, which no shell variable can.
std::string shAssign(const char* name, const std::string& text) {
    const std::string n(name);
    return n + "=\"$(printf \"" + printfFormat(text) + "_\")\"; " + n + "=\"${" + n + "%_}\"; ";
}

// The wire form of `plain`, sh code whose every byte is plain everywhere but for the printf formats shAssign made.
std::string posixShellWire(const std::string& plain) { return "exec /bin/sh -c '" + plain + "'"; }

std::string pathRefusal(const std::string& path) {
    if (path.find('\0') != std::string::npos) return "path contains a NUL byte";
    if (path.size() > kSshMaxPathBytes) return "path is longer than " + std::to_string(kSshMaxPathBytes) + " bytes";
    return {};
}


// A required string argument (numbers convert), all of its bytes.
std::string checkText(lua_State* L, int index) {
    size_t length = 0;
    const char* data = luaL_checklstring(L, index, &length);
    return std::string(data, length);
}

int pushFailure(lua_State* L, const std::string& message) {
    lua_pushnil(L);
    pushText(L, message);
    return 2;
}

std::string trimTrailing(std::string text, const char* characters) {
    const auto end = text.find_last_not_of(characters);
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

int32_t timeoutArgument(lua_State* L, int index, lua_Integer fallback) {
    const lua_Integer requested = luaL_optinteger(L, index, fallback);
    return static_cast<int32_t>(std::clamp<lua_Integer>(requested, kSshExecMinTimeoutMs, kSshExecMaxTimeoutMs));
}

int sshExec(lua_State* L) {
    const std::string command = checkText(L, 2);
    const int32_t timeoutMs = timeoutArgument(L, 3, 10000);
    if (const std::string refusal = commandRefusal(command); !refusal.empty()) return pushFailure(L, refusal);
    try {
        std::string failure;
        auto result = runRemote(L, execWireCommand(command), timeoutMs, kSshExecMaxOutputBytes, failure);
        if (!result) return pushFailure(L, failure);
        if (result->output.size() > kSshExecMaxOutputBytes) {
            result->output.resize(kSshExecMaxOutputBytes);
            result->ok = false;
            result->error = "output exceeds " + std::to_string(kSshExecMaxOutputBytes) + " bytes";
        }
        if (result->ok) {
            pushText(L, result->output);
            return 1;
        }
        if (result->output.empty()) {
            lua_pushnil(L);
        } else {
            pushText(L, result->output);
        }
        pushText(L, result->error);
        return 2;
    } catch (const std::exception& e) {
        return pushFailure(L, e.what());
    }
}

int sshOs(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kOsCacheKey);
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) return 1;
    lua_pop(L, 1);
    if (!hasTransport(L)) {
        lua_pushliteral(L, "unknown");
        return 1;
    }
    std::string name;
    try {
        std::string failure;
        auto result = runScript(L, "uname -s", 5000, kSshProbeMaxOutputBytes, failure);
        if (!result) {
            lua_pushliteral(L, "unknown");
            return 1;
        }
        name = trimTrailing(result->output, "\n\r \t");
    } catch (const std::exception&) {
        lua_pushliteral(L, "unknown");
        return 1;
    }
    if (name.empty()) name = "unknown";
    pushText(L, name);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kOsCacheKey);
    return 1;
}

int sshCpuCount(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kCpuCacheKey);
    if (lua_isinteger(L, -1)) return 1;
    lua_pop(L, 1);
    if (!hasTransport(L)) {
        lua_pushinteger(L, 1);
        return 1;
    }
    int32_t count = 1;
    try {
        std::string failure;
        auto result = runScript(L, "nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 1", 5000,
                                kSshProbeMaxOutputBytes, failure);
        if (!result) {
            lua_pushinteger(L, 1);
            return 1;
        }
        count = parseCpuCount(result->output);
    } catch (const std::exception&) {
        lua_pushinteger(L, 1);
        return 1;
    }
    lua_pushinteger(L, count);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kCpuCacheKey);
    return 1;
}

int sshHostname(lua_State* L) {
    if (lua_type(L, lua_upvalueindex(1)) == LUA_TSTRING) {
        lua_pushvalue(L, lua_upvalueindex(1));
    } else {
        lua_pushliteral(L, "unknown");
    }
    return 1;
}

int sshMeta(lua_State* L) {
    lua_newtable(L);
    lua_getfield(L, LUA_REGISTRYINDEX, kProfileKey);
    const auto* profile = static_cast<const ConnectionProfile*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (!profile) return 1;
    pushText(L, profile->hostname);
    lua_setfield(L, -2, "hostname");
    lua_pushinteger(L, profile->port);
    lua_setfield(L, -2, "port");
    pushText(L, profile->username);
    lua_setfield(L, -2, "username");
    pushText(L, profile->authMethod);
    lua_setfield(L, -2, "auth_method");
    lua_pushinteger(L, profile->id);
    lua_setfield(L, -2, "connection_id");
    pushText(L, profile->name);
    lua_setfield(L, -2, "profile_name");
    if (!profile->jumpHostRaw.empty()) {
        pushText(L, profile->jumpHostRaw);
        lua_setfield(L, -2, "jump_host");
    }
    if (profile->jumpHostId) {
        lua_pushinteger(L, *profile->jumpHostId);
        lua_setfield(L, -2, "jump_host_id");
    }
    return 1;
}

int sshPing(lua_State* L) {
    if (!hasTransport(L)) {
        lua_pushnumber(L, -1);
        return 1;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        std::string failure;
        if (!runScript(L, "echo pong", 5000, kSshProbeMaxOutputBytes, failure)) {
            lua_pushnumber(L, -1);
            return 1;
        }
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        lua_pushnumber(L, elapsed.count());
    } catch (const std::exception&) {
        lua_pushnumber(L, -1);
    }
    return 1;
}

lua_Integer maxBytesOption(lua_State* L) {
    constexpr lua_Integer kDefault = 1024 * 1024;
    constexpr lua_Integer kCeiling = 16 * 1024 * 1024;
    if (lua_type(L, 3) != LUA_TTABLE) return kDefault;
    lua_pushliteral(L, "max_bytes");
    lua_rawget(L, 3);
    lua_Integer value = 0;
    if (lua_type(L, -1) == LUA_TNUMBER || lua_type(L, -1) == LUA_TSTRING) {
        int isNumber = 0;
        value = lua_tointegerx(L, -1, &isNumber);
        if (!isNumber) value = 0;
    }
    lua_pop(L, 1);
    if (value <= 0) return kDefault;
    return std::min(value, kCeiling);
}

int sshReadFile(lua_State* L) {
    const std::string path = checkText(L, 2);
    const lua_Integer ceiling = maxBytesOption(L);
    if (const std::string refusal = pathRefusal(path); !refusal.empty()) return pushFailure(L, refusal);
    try {
        std::string failure;
        auto result = runRemote(L, posixShellWire(shAssign("p", path) + "head -c " + std::to_string(ceiling + 1) +
                                                  " -- \"$p\""),
                                30000, static_cast<size_t>(ceiling) + 1, failure);
        if (!result) return pushFailure(L, failure);
        if (!result->ok && result->output.empty())
            return pushFailure(L, result->error.empty() ? "read_file failed" : result->error);
        if (result->output.size() > static_cast<size_t>(ceiling))
            return pushFailure(L, "file exceeds max_bytes (" + std::to_string(ceiling) + ")");
        pushText(L, result->output);
        return 1;
    } catch (const std::exception& e) {
        return pushFailure(L, e.what());
    }
}

int sshStat(lua_State* L) {
    const std::string path = checkText(L, 2);
    if (const std::string refusal = pathRefusal(path); !refusal.empty()) return pushFailure(L, refusal);
    try {
        std::string failure;
        auto result = runRemote(L,
                                posixShellWire(shAssign("p", path) +
                                               "stat -c \"%s %Y %a %U %G\" -- \"$p\" 2>/dev/null || "
                                               "stat -f \"%z %m %p %Su %Sg\" \"$p\" 2>/dev/null"),
                                5000, kSshProbeMaxOutputBytes, failure);
        if (!result) return pushFailure(L, failure);
        if (result->output.empty()) return pushFailure(L, result->error.empty() ? "stat failed" : result->error);
        StatFields fields;
        if (!parseStatOutput(result->output, fields)) return pushFailure(L, "could not parse stat output");
        lua_createtable(L, 0, 5);
        lua_pushinteger(L, fields.size);
        lua_setfield(L, -2, "size");
        lua_pushinteger(L, fields.modified);
        lua_setfield(L, -2, "modified");
        pushText(L, fields.permissions);
        lua_setfield(L, -2, "permissions");
        pushText(L, fields.owner);
        lua_setfield(L, -2, "owner");
        pushText(L, fields.group);
        lua_setfield(L, -2, "group");
        return 1;
    } catch (const std::exception& e) {
        return pushFailure(L, e.what());
    }
}

bool validEnvName(const std::string& name) {
    if (name.empty()) return false;
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!alpha(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

int sshEnv(lua_State* L) {
    const std::string name = checkText(L, 2);
    if (!validEnvName(name)) return pushFailure(L, "invalid env var name (must be [A-Za-z_][A-Za-z0-9_]*)");
    try {
        std::string failure;
        auto result = runScript(L, "printf '%s\\n%s' \"${" + name + "+x}\" \"${" + name + "-}\"", 5000,
                                kSshProbeMaxOutputBytes, failure);
        if (!result) return pushFailure(L, failure);
        if (!result->ok) return pushFailure(L, result->error.empty() ? "env probe command failed" : result->error);
        std::string value;
        switch (parseEnvOutput(result->output, value)) {
        case EnvProbe::Set:
            pushText(L, value);
            return 1;
        case EnvProbe::Unset:
            lua_pushnil(L);
            return 1;
        case EnvProbe::Unexpected:
            break;
        }
        return pushFailure(L, "env probe produced unexpected output");
    } catch (const std::exception& e) {
        return pushFailure(L, e.what());
    }
}

} // namespace

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted.push_back(c);
        }
    }
    quoted.push_back('\'');
    return quoted;
}

std::string posixShellCommand(const std::string& script) {
    return posixShellWire(shAssign("s", script) + "eval \"$s\"");
}

std::string execWireCommand(const std::string& command) {
    // The command, rebuilt in a variable, runs under a /bin/sh of its own; its standard output goes through head,
    // which stops it one byte past the cap; its exit status travels on descriptor 3 to the last command of the
    // outer pipeline, whose status the channel reports.
    return posixShellWire(shAssign("c", command) + "{ { { /bin/sh -c \"$c\" 3>&- 4>&-; echo $? >&3; } | head -c " +
                          std::to_string(kSshExecMaxOutputBytes + 1) +
                          " >&4 3>&-; } 3>&1 | { read -r s; exit \"${s:-1}\"; }; } 4>&1");
}

std::string commandRefusal(const std::string& command) {
    if (command.find('\0') != std::string::npos) return "command contains a NUL byte";
    if (command.size() > kSshMaxCommandBytes)
        return "command is longer than " + std::to_string(kSshMaxCommandBytes) + " bytes";
    return {};
}

bool parseStatOutput(const std::string& output, StatFields& fields) {
    std::istringstream in(output);
    StatFields parsed;
    if (!(in >> parsed.size >> parsed.modified >> parsed.permissions >> parsed.owner >> parsed.group)) return false;
    fields = std::move(parsed);
    return true;
}

EnvProbe parseEnvOutput(const std::string& output, std::string& value) {
    const auto newline = output.find('\n');
    if (newline == std::string::npos) return EnvProbe::Unexpected;
    const std::string first = output.substr(0, newline);
    if (first == "x") {
        value = output.substr(newline + 1);
        return EnvProbe::Set;
    }
    return first.empty() ? EnvProbe::Unset : EnvProbe::Unexpected;
}

int32_t parseCpuCount(const std::string& output) {
    const std::string text = trimTrailing(output, "\n\r");
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return 1;
    return static_cast<int32_t>(value);
}

void registerSshApi(lua_State* L, SshApiContext* context) {
    lua_pushlightuserdata(L, context);
    lua_setfield(L, LUA_REGISTRYINDEX, kTransportKey);
    lua_pushlightuserdata(L, context ? &context->profile : nullptr);
    lua_setfield(L, LUA_REGISTRYINDEX, kProfileKey);
    lua_newtable(L);
    const luaL_Reg before[] = {{"exec", sshExec}, {"os", sshOs}, {"cpu_count", sshCpuCount}, {nullptr, nullptr}};
    luaL_setfuncs(L, before, 0);
    if (context) {
        pushText(L, context->profile.hostname);
    } else {
        lua_pushnil(L);
    }
    lua_pushcclosure(L, sshHostname, 1);
    lua_setfield(L, -2, "hostname");
    const luaL_Reg after[] = {{"meta", sshMeta},  {"ping", sshPing}, {"read_file", sshReadFile},
                              {"stat", sshStat}, {"env", sshEnv},   {nullptr, nullptr}};
    luaL_setfuncs(L, after, 0);
    lua_setglobal(L, "ssh");
}

} // namespace ovrin
