/*
 * Runs Lua snippets for the plug-in tests and supplies two plug-in instances for them to drive.
 * loadScript and callScript return the error text, and evalText builds on both. FakeInstance
 * answers from fields the test sets and records its calls, while ScriptInstance really runs a
 * script's `collect` in its own sandbox with the ssh API registered. Both keep their results
 * behind a mutex or in atomics, so that a test can read them while another thread runs the
 * instance.
 */
#include "tests/plugins/runtime/PluginTestSupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <fstream>

namespace ovrin::test {

std::string loadScript(LuaSandbox& sandbox, const TempDir& dir, const std::string& script, const std::string& name) {
    writeFile(dir / name, script);
    std::string error;
    sandbox.load((dir / name).string(), error);
    return error;
}

std::string callScript(LuaSandbox& sandbox, const std::string& name, const LuaSandbox::Reader& read) {
    std::string error;
    sandbox.callFunction(name, {}, read, error);
    return error;
}

std::string evalText(LuaSandbox& sandbox, const TempDir& dir, const std::string& expression) {
    // The expression becomes the body of a global function. With several results the last one
    // counts: "1, 'a'" gives "a", and "1" alone gives "number".
    const std::string error = loadScript(sandbox, dir, "function __eval() return " + expression + " end", "eval.lua");
    if (!error.empty()) return "load error: " + error;
    std::string text;
    const std::string callError = callScript(sandbox, "__eval", [&](lua_State* L) {
        if (lua_gettop(L) == 0) {
            text = "none";
        } else if (lua_type(L, -1) == LUA_TSTRING) {
            text = lua_tostring(L, -1);
        } else {
            text = luaL_typename(L, -1);
        }
        // The text has been copied by now; Lua's string pointer is good only while the value stays
        // on the stack.
        lua_settop(L, 0);
    });
    return callError.empty() ? text : "error: " + callError;
}

void writePlugin(const std::filesystem::path& root, const std::string& folder, const std::string& manifest,
                 const std::string& code) {
    std::filesystem::create_directories(root / folder);
    writeFile(root / folder / "plugin.lua", "plugin = {" + manifest + "}\n" + code);
}

bool FakeInstance::runCollection() {
    {
        // The lock ends before onCollect runs, so the callback may call runTimes() or config()
        // without deadlocking on this non-recursive mutex.
        std::lock_guard lock(mutex_);
        runTimes_.push_back(std::chrono::steady_clock::now());
    }
    if (onCollect) onCollect();
    ++runs;
    return true;
}

IPluginInstance::StatusbarRender FakeInstance::callRenderStatusbar(StatusBarSegment& segment) {
    // Loaded once, so the filled segment and the returned outcome agree even if the test changes
    // the field meanwhile.
    const StatusbarRender outcome = statusbar.load();
    if (outcome == StatusbarRender::Rendered) {
        segment.label = metadata_.name;
        segment.value = segmentValue;
    }
    return outcome;
}

bool FakeInstance::callRender(std::vector<widget::WidgetDesc>& widgets) {
    if (!renders) return false;
    widgets.push_back(widget::Text{"run " + std::to_string(runs.load()), ""});
    return true;
}

bool FakeInstance::reload(std::string& error) {
    // Failed attempts count too, and a successful one leaves `error` as it was.
    ++reloads;
    if (!reloadSucceeds) error = "syntax error near 'end'";
    return reloadSucceeds;
}

void FakeInstance::setConfig(const nlohmann::json& config) {
    std::lock_guard lock(mutex_);
    config_ = config;
    ++configs;
}

std::chrono::steady_clock::time_point FakeInstance::nextRetryAt() const {
    std::lock_guard lock(mutex_);
    return retryAt;
}

PluginHealth FakeInstance::health(size_t) const {
    std::lock_guard lock(mutex_);
    PluginHealth h = fixedHealth;
    h.nextRetry = retryAt;
    return h;
}

void FakeInstance::retryNow() {
    std::lock_guard lock(mutex_);
    retryAt = {};
    ++retries;
}

std::vector<std::chrono::steady_clock::time_point> FakeInstance::runTimes() const {
    std::lock_guard lock(mutex_);
    return runTimes_;
}

nlohmann::json FakeInstance::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

} // namespace ovrin::test

#include "tests/support/Subprocess.h"

namespace ovrin::test {

std::string sqliteShell(const std::filesystem::path& path, const std::string& sql) {
    const CapturedRun run = runCaptured({"/usr/bin/sqlite3", path.string(), sql}, {}, 30000);
    // A failed run is reported but does not end the test; whatever was printed is still returned.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string out = run.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

} // namespace ovrin::test

namespace ovrin::test {

ScriptInstance::ScriptInstance(PluginMetadata metadata, SshApiContext context, const std::string& script)
    : metadata_(std::move(metadata)), context_(std::move(context)) {
    sandbox_.setCancelToken(context_.cancel);
    std::string error;
    // Lua gets the address of the member, not of the moved-from parameter. context_ is declared
    // before sandbox_, so it is destroyed after the sandbox that points to it.
    EXPECT_TRUE(sandbox_.protect([&](lua_State* L) { registerSshApi(L, &context_); }, error)) << error;
    EXPECT_TRUE(sandbox_.protect([&](lua_State* L) { EXPECT_EQ(luaL_loadstring(L, script.c_str()), LUA_OK); lua_call(L, 0, 0); }, error)) << error;
}

bool ScriptInstance::runCollection() {
    collecting = true;
    std::string text;
    std::string error;
    const bool ok = sandbox_.callFunction("collect", {}, [&](lua_State* L) {
        // Results are joined with a bar, non-strings by type name: `return 'a', 5` gives
        // "a|number".
        for (int i = 1; i <= lua_gettop(L); ++i) {
            if (i > 1) text += "|";
            text += lua_type(L, i) == LUA_TSTRING ? lua_tostring(L, i) : luaL_typename(L, i);
        }
        lua_settop(L, 0);
    }, error);
    {
        std::lock_guard lock(mutex_);
        // Stored before `finished` goes up, so a test that waits for the count reads this run's
        // result.
        result_ = ok ? text : "error: " + error;
    }
    collecting = false;
    ++finished;
    return ok;
}

std::string ScriptInstance::lastResult() const {
    std::lock_guard lock(mutex_);
    return result_;
}

} // namespace ovrin::test
