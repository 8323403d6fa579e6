/*
 * Tests the Lua `ssh` functions, and the plug-in engine on top of them, against a real sshd.
 * `SshApiTest` takes the connected transport from its base class, puts it behind a lease in an
 * `SshApiContext`, registers the functions in a sandbox, and evaluates Lua expressions to text.
 * `SshApiTcshTest` repeats the main calls for an account with another login shell. `SshEngineTest`
 * lets a `PluginEngine` build script instances over the same transport, to check that closing a
 * pane or stopping the engine ends a call that is still waiting. Teardown goes from the user of
 * the transport to the transport itself.
 */
#include "app/CancelToken.h"
#include "app/EventBus.h"
#include "app/platform/NotificationCenter.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "plugins/runtime/PluginEngine.h"
#include "plugins/runtime/SshApi.h"
#include "plugins/runtime/TransportLease.h"
#include "ssh/SshTransport.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ShellSshdTest.h"
#include "tests/support/Subprocess.h"
#include "tests/support/WaitUntil.h"
#include "tests/plugins/runtime/RegistryWait.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <fstream>
#include <regex>

namespace ovrin::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The context is registered by address, so tests can change fields such as `waitLeft` or revoke
// the lease afterwards. It is declared before the sandbox, so the Lua state that refers to it is
// destroyed first.
class SshApiTest : public ShellSshdTest {
protected:
    // DEBUG3 makes sshd log the negotiated algorithms, which one engine test reads back. The
    // cipher is one that needs a separate MAC, so the log and the status bar both have a MAC to
    // name. The variables serve the `env` tests, one of them set but empty.
    SshdServer::Options options() const override {
        return {.extraConfig = std::string(kPlainShellConfig) + "Ciphers aes256-ctr\nMACs hmac-sha2-256\n",
                .logLevel = "DEBUG3",
                .sessionEnv = {"OVRIN_SET=hello", "OVRIN_EMPTY="}};
    }
    void SetUp() override {
        ShellSshdTest::SetUp();
        // A failed ASSERT or a skip in the base SetUp just leaves that function, so this has to be
        // checked here before the transport and the server are used.
        if (HasFatalFailure() || IsSkipped()) return;
        context.lease = std::make_shared<TransportLease>(transport.get());
        context.profile = keyProfile(*server, "fixture");
        context.cancel = std::make_shared<CancelToken>();
        std::string error;
        ASSERT_TRUE(sandbox.protect([&](lua_State* L) { registerSshApi(L, &context); }, error)) << error;
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after SetUp stopped early, so lease and transport may be
        // null. Revoking first keeps later script calls off a transport that is about to stop.
        if (context.lease) context.lease->revoke();
        // A command the plug-ins gave up on may still be running on the server: the pane's teardown drops it.
        if (transport) transport->stop(SshTransport::InFlight::Abandon);
        ShellSshdTest::TearDown();
    }
    // Every result of `expression` joined by '|' (non-strings by their type name), or "error: ...".
    std::string eval(const std::string& expression) {
        // The expression is pasted into Lua source as the body of a function, so quotes and
        // backslashes in it follow Lua's rules. Replacing `__eval` on each call keeps the
        // sandbox's other state, such as cached probe results.
        writeFile(dir / "eval.lua", "function __eval() return " + expression + " end");
        std::string error;
        if (!sandbox.load((dir / "eval.lua").string(), error)) return "load error: " + error;
        std::string text;
        const bool ok = sandbox.callFunction("__eval", {}, [&](lua_State* L) {
            for (int i = 1; i <= lua_gettop(L); ++i) {
                if (i > 1) text += "|";
                // Strings and integers appear as text, while floats, booleans and nil show just
                // their type name. Tests that care about such a value therefore wrap it in
                // tostring or compare it inside Lua.
                const int type = lua_type(L, i);
                if (type == LUA_TSTRING) text += lua_tostring(L, i);
                else if (type == LUA_TNUMBER && lua_isinteger(L, i)) text += std::to_string(lua_tointeger(L, i));
                else text += luaL_typename(L, i);
            }
            lua_settop(L, 0);
        }, error);
        return ok ? text : "error: " + error;
    }

    SshApiContext context;
    LuaSandbox sandbox;
    TempDir dir;
};

TEST_F(SshApiTest, ExecReturnsOutputOrOutputAndTheErrorText) {
    // On exit status 0 the output is the single result. Otherwise the standard error text comes
    // second, and the first is the output so far, or nil if there was none: `false` prints
    // nothing, which gives "nil|" with an empty second part.
    EXPECT_EQ(eval("ssh:exec('echo hi')"), "hi\n");
    EXPECT_EQ(eval("ssh:exec('false')"), "nil|");
    EXPECT_EQ(eval("ssh:exec('echo line; echo oops >&2; exit 3')"), "line\n|oops\n");
    EXPECT_EQ(eval("ssh:exec(\"printf '%s' \\\"$OVRIN_SET\\\"\")"), "hello");
    // Called with a dot, the command takes the place of `self`, and so argument 2 is the one
    // reported missing.
    EXPECT_NE(eval("ssh.exec('echo hi')").find("bad argument #2 to 'exec'"), std::string::npos);
    EXPECT_NE(eval("ssh:exec('echo', 2.5)").find("number has no integer representation"), std::string::npos);
    // A time-out below the floor is raised to 1 ms, not passed on as 0 or less.
    EXPECT_EQ(eval("select(2, ssh:exec('sleep 5', -1))").rfind("Timeout ", 0), 0u);
}

TEST_F(SshApiTest, ExecStopsAnEndlessOutputAtSixteenMebibytes) {
    // The Lua state has to hold the 16 MiB result, so its memory limit is raised well above that.
    sandbox.setMemoryLimit(96 * 1024 * 1024);
    // The cap on output is what ends the command here, not the run's waiting budget: under ThreadSanitizer on busy
    // cores 16 MiB over ssh can take longer than a run may wait.
    context.waitLeft = std::chrono::milliseconds(kSshExecMaxTimeoutMs);
    const auto start = Clock::now();
    // 16 * 1024 * 1024 = 16777216. The output up to the cap is returned along with the error, not
    // thrown away.
    EXPECT_EQ(eval("(function() local out, err = ssh:exec('cat /dev/zero', 120000) return tostring(#out), err end)()"),
              "16777216|output exceeds 16777216 bytes");
    // Finishing well under the 120 s time-out shows that the cap ended the command.
    EXPECT_LT(Clock::now() - start, 60s);
}

TEST_F(SshApiTest, ProbesReadTheHost) {
    EXPECT_EQ(eval("ssh:os()"), "Linux");
    context.lease->revoke();  // cached: the second call needs no transport
    EXPECT_EQ(eval("ssh:os()"), "Linux");
    // ping has not been called before and the lease is gone, yet it still gives a number. exec
    // does need the transport and gets the error sentence.
    EXPECT_EQ(eval("ssh:ping()"), "number");
    EXPECT_EQ(eval("ssh:exec('true')"), "nil|SSH transport not available");
}

TEST_F(SshApiTest, CpuCountIsTheHostsAndPingAMeasuredTime) {
    std::string nproc;
    // sshd runs on this machine, so the local `nproc` gives the number the remote call should
    // find. stoi ignores the trailing newline.
    ASSERT_EQ(runCommand({"nproc"}, &nproc), 0);
    EXPECT_EQ(eval("ssh:cpu_count()"), std::to_string(std::stoi(nproc)));
    EXPECT_EQ(eval("math.type(ssh:ping())"), "float");
    EXPECT_EQ(eval("ssh:ping() >= 0 and 'measured'"), "measured");
}

TEST_F(SshApiTest, ReadFileHonoursItsCeilingAndOddPaths) {
    const std::string mebibyte(1024 * 1024, 'm');
    // One file exactly at the default ceiling of 1048576 bytes and one a single byte over it, so
    // an off-by-one in the limit fails one of the two checks.
    writeFile(dir / "exact.bin", mebibyte);
    writeFile(dir / "over.bin", mebibyte + "x");
    writeFile(dir / "it's here.txt", std::string("a\0b", 3));
    const std::string d = dir.path().string();
    EXPECT_EQ(eval("tostring(#ssh:read_file('" + d + "/exact.bin'))"), "1048576");
    EXPECT_EQ(eval("ssh:read_file('" + d + "/over.bin')"), "nil|file exceeds max_bytes (1048576)");
    // A ceiling of 0 falls back to the default and does not mean "no limit", as the message shows.
    // Larger values, also as a numeric string, let the longer file through.
    EXPECT_EQ(eval("ssh:read_file('" + d + "/over.bin', {max_bytes = 0})"), "nil|file exceeds max_bytes (1048576)");
    EXPECT_EQ(eval("tostring(#ssh:read_file('" + d + "/over.bin', {max_bytes = 100000000}))"), "1048577");
    EXPECT_EQ(eval("tostring(#ssh:read_file('" + d + "/over.bin', {max_bytes = '2000000'}))"), "1048577");
    // The comparison happens in Lua because eval's lua_tostring would stop at the NUL byte. The [[
    // ]] quotes let the apostrophe in the path through the Lua source unescaped.
    EXPECT_EQ(eval("(ssh:read_file([[" + d + "/it's here.txt]]) == 'a\\0b') and 'intact'"), "intact");
    EXPECT_NE(eval("ssh:read_file('" + d + "/missing')").find("nil|head: cannot open"), std::string::npos);
}

TEST_F(SshApiTest, StatParsesGnuOutput) {
    writeFile(dir / "it's.txt", "12345");
    // The mode is set explicitly so the result does not depend on the umask; octal 0640 is
    // expected back as the digits 640.
    std::filesystem::permissions(dir / "it's.txt", std::filesystem::perms(0640));
    const std::string path = (dir / "it's.txt").string();
    EXPECT_EQ(eval("(function() local s = ssh:stat([[" + path + "]]) return tostring(s.size), s.permissions, "
                   "math.type(s.modified) end)()"),
              "5|640|integer");
    EXPECT_EQ(eval("ssh:stat('/nonexistent/x')"), "nil|stat failed");
}

TEST_F(SshApiTest, EnvTellsSetEmptyAndUnsetApart) {
    // A variable that is set but empty gives an empty string and an unset one a plain nil. A
    // second result, the sentence, comes just with a name that breaks the pattern.
    EXPECT_EQ(eval("ssh:env('OVRIN_SET')"), "hello");
    EXPECT_EQ(eval("ssh:env('OVRIN_EMPTY')"), "");
    EXPECT_EQ(eval("ssh:env('OVRIN_UNSET_SURELY')"), "nil");
    for (const char* bad : {"1ABC", "A-B", ""}) {
        EXPECT_EQ(eval(std::string("ssh:env('") + bad + "')"),
                  "nil|invalid env var name (must be [A-Za-z_][A-Za-z0-9_]*)")
            << bad;
    }
}

TEST_F(SshApiTest, MetaAndHostnameAnswerFromTheProfile) {
    EXPECT_EQ(eval("ssh:hostname()"), context.profile.hostname);
    // The fixture's profile names no jump host, so both of those fields are nil; tostring makes
    // that visible as text.
    EXPECT_EQ(eval("(function() local m = ssh:meta() return m.profile_name, tostring(m.port), tostring(m.jump_host), "
                   "tostring(m.jump_host_id) end)()"),
              "fixture|" + std::to_string(server->port()) + "|nil|nil");
}

// What sshd would end the whole connection over (a NUL byte in a request) or the SSH library refuse to send (a
// request past its packet size) never leaves: the script gets a sentence and the pane's connection stays up.
TEST_F(SshApiTest, WhatTheServerWouldRefuseGetsASentenceAndTheConnectionStays) {
    writeFile(dir / "file", "content");
    const std::string file = (dir / "file").string();
    EXPECT_EQ(eval("ssh:exec('echo a\\0b; echo c')"), "nil|command contains a NUL byte");
    EXPECT_EQ(eval("ssh:read_file('" + file + "\\0x')"), "nil|path contains a NUL byte");
    EXPECT_EQ(eval("ssh:stat('" + file + "\\0x')"), "nil|path contains a NUL byte");
    // Both lengths are one over the limit: 8189 spaces plus "true" make 8193 bytes, and the path
    // has 4097. The long command further down hits the limit exactly: 13 bytes before the filler,
    // 8178 of filler and the closing quote make 8192.
    EXPECT_EQ(eval("ssh:exec(string.rep(' ', 8189) .. 'true')"), "nil|command is longer than 8192 bytes");
    EXPECT_EQ(eval("ssh:read_file(string.rep('/', 4097))"), "nil|path is longer than 4096 bytes");
    // The longest command, made of the bytes that grow most on the wire, goes through and runs.
    EXPECT_EQ(eval("#ssh:exec(\"printf '%s' '\" .. string.rep('\\255', 8178) .. \"'\")"), "8178");
    EXPECT_EQ(eval("ssh:read_file('" + file + "')"), "content");
    EXPECT_FALSE(transport->isDisconnected()) << transport->disconnectReason();
    // The pane's shell still answers.
    const std::string typed = "echo shell-$((40 + 2))\n";
    // A terminal may echo the typed line back, but that holds "$((40 + 2))" and not "42". Finding
    // "shell-42" therefore means that the shell really evaluated it.
    transport->send(typed.data(), typed.size());
    std::string seen;
    EXPECT_TRUE(waitUntil([&] {
        char buffer[4096];
        // Takes what has arrived until a read gives nothing, and collects it across polls, since
        // the answer may come in pieces.
        for (size_t n; (n = transport->readInbound(buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
        return seen.find("shell-42") != std::string::npos;
    }, 20s)) << seen;
}

// An account whose login shell is tcsh, whose syntax is not sh's: every function still runs its command under sh.
class SshApiTcshTest : public SshApiTest {
protected:
    // Starts from default options instead of the base class's, so the pinned ciphers, the debug
    // log and OVRIN_EMPTY do not apply here.
    SshdServer::Options options() const override {
        SshdServer::Options options;
        options.sessionEnv = {"OVRIN_SET=hello"};
        options.loginShell = "/usr/bin/tcsh";
        return options;
    }
};

TEST_F(SshApiTcshTest, EveryFunctionWorksForAUserWhoseLoginShellIsTcsh) {
    // The server really hands commands to tcsh.
    const ExecResult login = transport->exec("echo $version", 20000).get();
    // `$version` is set by tcsh itself and begins with "tcsh". If another shell ran the command,
    // the checks below would prove nothing, so the test stops here.
    ASSERT_EQ(login.output.rfind("tcsh ", 0), 0u) << login.output << login.error;
    EXPECT_EQ(eval("ssh:exec('uptime >/dev/null && echo up')"), "up\n");
    // tcsh has no `${NAME:-default}` and treats `!` as history expansion, so "hello!" can come
    // just from sh. The `>&2` in the next check likewise means something else in tcsh.
    EXPECT_EQ(eval("ssh:exec(\"printf '%s!' \\\"${OVRIN_SET:-unset}\\\"\")"), "hello!");
    EXPECT_EQ(eval("ssh:exec('echo line; echo oops >&2; exit 3')"), "line\n|oops\n");
    EXPECT_EQ(eval("ssh:os()"), "Linux");
    EXPECT_EQ(eval("ssh:cpu_count() > 0 and 'counted'"), "counted");
    EXPECT_EQ(eval("ssh:ping() >= 0 and 'measured'"), "measured");
    // The apostrophe, `$HOME` and `!` in the name would each be changed by a shell if the path
    // were not quoted for both of them.
    writeFile(dir / "it's $HOME!.txt", "12345");
    const std::string path = (dir / "it's $HOME!.txt").string();
    EXPECT_EQ(eval("ssh:read_file([[" + path + "]])"), "12345");
    EXPECT_EQ(eval("ssh:stat([[" + path + "]]).size"), "5");
    EXPECT_EQ(eval("ssh:env('OVRIN_SET')"), "hello");
    EXPECT_EQ(eval("ssh:env('OVRIN_UNSET_SURELY')"), "nil");
}

// The engine over the real transport, with an instance that runs Lua like the program's.
class SshEngineTest : public SshApiTest {
protected:
    void TearDown() override {
        engine.reset();  // the panes go before their transport does
        SshApiTest::TearDown();
    }
    // Sets up one plug-in whose instances run `script`, waits until the registry is ready and then
    // starts the engine. An ASSERT that fails here leaves just this helper, not the calling test.
    void makeEngine(const std::string& script) {
        settings.addSection(makePluginsSettings());
        writePlugin(config / "plugins", "waiter", "id = 'waiter', name = 'Waiter', version = '1', statusbar = true");
        PluginEngine::Options options;
        options.pluginsDir = (config / "plugins").string();
        options.databasePath = (config / "plugins.db").string();
        // The test keeps a share of the instance, so it can still read `finished` and the last
        // result after the engine has let the pane go. A second build would replace the pointer.
        options.factory = [this, script](const PluginMetadata& m, const ConnectionProfile& p,
                                         const PluginEngine::InstanceContext& c) {
            instance = std::make_shared<ScriptInstance>(m, SshApiContext{c.transport, p, c.cancel, c.watch}, script);
            return instance;
        };
        engine = std::make_unique<PluginEngine>(&bus, &settings, &center, options);
        ASSERT_TRUE(test::awaitRegistry(*engine));
        engine->start();
    }

    // The engine builds the pane's instance on a worker: once no build is pending, `instance` is written, and the
    // engine's lock orders that write before this thread's reads.
    bool builtFor(uint32_t paneId) {
        return waitUntil([&] { return !engine->hasPendingBuilds(paneId); });
    }

    // Order matters here: `env` reads the path of `config` while it is being built, and the engine
    // comes last because it holds pointers to the bus, settings and centre above it.
    TempDir config;
    ScopedEnv env{"OVRIN_CONFIG_DIR", config.path().string()};
    EventBus bus;
    SettingsManager settings{"", &bus};
    NotificationCenter center;
    PaneStatusBarData status;
    PanePluginViewData panel;
    std::shared_ptr<ScriptInstance> instance;
    std::unique_ptr<PluginEngine> engine;
};

// The odd fraction makes the command recognisable in the process list, and 60 seconds is far
// longer than the tests allow a cancelled call to take.
constexpr const char* kLongWait = "function collect() return ssh:exec('sleep 60.4321', 60000) end";

bool remoteSleepRunning() {
    // pgrep exits with 0 when at least one process matches; `-f` compares the whole command line,
    // including the argument.
    return runCommand({"pgrep", "-f", "sleep 60.4321"}) == 0;
}

TEST_F(SshEngineTest, ClosingThePaneEndsAWaitingCallAtOnce) {
    makeEngine(kLongWait);
    engine->activateForPane(1, context.profile.id, transport.get(), context.profile, &status, &panel);
    ASSERT_TRUE(builtFor(1));
    // Waits until the command is really running on the server, so that closing the pane meets a
    // call in the middle of its wait and not one that has yet to start.
    ASSERT_TRUE(waitUntil([&] { return instance && instance->collecting && remoteSleepRunning(); }));
    const auto start = Clock::now();
    engine->deactivateForPane(1);
    // The 5 s limit merely stops a hanging test; the bound that matters is the one second measured
    // from just before the pane was closed.
    ASSERT_TRUE(waitUntil([&] { return instance->finished == 1; }, 5s));
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(instance->lastResult(), "nil|SSH transport not available");
}

TEST_F(SshEngineTest, StopEndsAWaitingCallAtOnce) {
    makeEngine(kLongWait);
    engine->activateForPane(1, context.profile.id, transport.get(), context.profile, &status, &panel);
    ASSERT_TRUE(builtFor(1));
    ASSERT_TRUE(waitUntil([&] { return instance && instance->collecting && remoteSleepRunning(); }));
    const auto start = Clock::now();
    engine->stop();
    EXPECT_LT(Clock::now() - start, 1s);
    // Read without waiting, unlike after closing a pane: by the time stop() returns, the run has
    // to be over.
    EXPECT_EQ(instance->finished, 1);
    EXPECT_NE(instance->lastResult().find("SSH transport not available"), std::string::npos) << instance->lastResult();
}

TEST_F(SshEngineTest, ActivationShowsTheAlgorithmsTheServerChose) {
    makeEngine("function collect() return 'x' end");
    engine->activateForPane(1, context.profile.id, transport.get(), context.profile, &status, &panel);
    ASSERT_TRUE(builtFor(1));
    std::ifstream log(server->logFile());
    // Kept in a named string because the smatch objects point into it and are read until the end
    // of the test.
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    std::smatch kex, hostKey, cipher;
    ASSERT_TRUE(std::regex_search(text, kex, std::regex("kex: algorithm: (\\S+)")));
    ASSERT_TRUE(std::regex_search(text, hostKey, std::regex("kex: host key algorithm: (\\S+)")));
    ASSERT_TRUE(std::regex_search(text, cipher, std::regex("kex: client->server cipher: (\\S+) MAC: (\\S+)")));
    // The status bar data is shared with the engine, so its fields are read under its own lock.
    std::lock_guard lock(status.lock);
    EXPECT_EQ(status.keyExchange, kex[1]);
    EXPECT_EQ(status.hostKey, hostKey[1]);
    EXPECT_EQ(status.cipher, cipher[1]);
    EXPECT_EQ(status.mac, cipher[2]);
    EXPECT_EQ(status.host, context.profile.hostname);
    // One segment is expected because the manifest written by makeEngine asks for a status bar
    // entry.
    ASSERT_EQ(status.segments.size(), 1u);
    EXPECT_EQ(status.segments[0].id, "waiter");
}

} // namespace
} // namespace ovrin::test
