/*
 * Checks the text side of the ssh table without any server. The first two tests feed sample tool
 * output to the parsers and call the Lua functions with no transport, where they must give a
 * fallback value or an error as second result. The wire tests hand wrapped commands to the login
 * shells installed here, compare output and exit status with what sh should give, and then check
 * the limits that keep a wrapped command small enough to send.
 */
#include "plugins/runtime/SshApi.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <filesystem>

namespace ovrin::test {
namespace {

TEST(SshApiParsers, ProbeOutputsReadAsTheRemoteToolsPrintThem) {
    // Text without a leading number counts as one CPU, and so does 99999999999, which does not fit
    // an int32_t. Words after the number, as in "4 cores", are ignored.
    const std::pair<const char*, int32_t> counts[] = {{"8\n", 8}, {"  12\r\n", 12}, {"abc\n", 1}, {"", 1},
                                                      {"99999999999\n", 1}, {"4 cores", 4}};
    for (const auto& [text, expected] : counts) EXPECT_EQ(parseCpuCount(text), expected) << text;

    StatFields fields;
    ASSERT_TRUE(parseStatOutput("1234 1700000000 644 root wheel\n", fields));
    EXPECT_EQ(fields.size, 1234);
    EXPECT_EQ(fields.owner, "root");
    // Both lines must fail as a whole: the first has a word where the second number belongs, the
    // second has four fields instead of five.
    EXPECT_FALSE(parseStatOutput("1234 soon 644 root wheel", fields));
    EXPECT_FALSE(parseStatOutput("1234 1700000000 644 root", fields));

    std::string value;
    // The first line is a marker, x for a set variable and empty for an unset one. The value is
    // everything after the first newline, inner newlines included, so a lone x without a newline
    // is unexpected and not an empty value.
    EXPECT_EQ(parseEnvOutput("x\nline one\nline two", value), EnvProbe::Set);
    EXPECT_EQ(value, "line one\nline two");
    EXPECT_EQ(parseEnvOutput("\n", value), EnvProbe::Unset);
    EXPECT_EQ(parseEnvOutput("x", value), EnvProbe::Unexpected);
    EXPECT_EQ(parseEnvOutput("y\n1", value), EnvProbe::Unexpected);
    // A single quote cannot be escaped inside single quotes, so the quoting ends, adds \' and
    // starts again.
    EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
}

TEST(SshApiWithoutTransport, EveryFunctionFallsBack) {
    // Only the profile is filled in: hostname and meta can still answer from it, while whatever
    // needs the remote side cannot.
    SshApiContext context;
    context.profile.name = "p";
    context.profile.hostname = "h.example";
    context.profile.port = 2222;
    LuaSandbox sandbox;
    TempDir dir;
    std::string error;
    ASSERT_TRUE(sandbox.protect([&](lua_State* L) { registerSshApi(L, &context); }, error));
    EXPECT_EQ(evalText(sandbox, dir, "select(2, ssh:exec('true'))"), "SSH transport not available");
    EXPECT_EQ(evalText(sandbox, dir, "select(2, ssh:read_file('/x'))"), "SSH transport not available");
    EXPECT_EQ(evalText(sandbox, dir, "select(2, ssh:stat('/x'))"), "SSH transport not available");
    EXPECT_EQ(evalText(sandbox, dir, "select(2, ssh:env('HOME'))"), "SSH transport not available");
    EXPECT_EQ(evalText(sandbox, dir, "ssh:os()"), "unknown");
    EXPECT_EQ(evalText(sandbox, dir, "tostring(ssh:cpu_count())"), "1");
    EXPECT_EQ(evalText(sandbox, dir, "tostring(ssh:ping())"), "-1.0");
    EXPECT_EQ(evalText(sandbox, dir, "ssh:hostname()"), "h.example");
    EXPECT_EQ(evalText(sandbox, dir, "(function() local m = ssh:meta() return tostring(m.port) .. m.hostname .. "
                                     "tostring(m.jump_host) .. tostring(m.jump_host_id) end)()"),
              "2222h.examplenilnil");
}

// sshd hands a command to the user's login shell: what ssh:exec sends must reach /bin/sh intact whichever shell that
// is, and stay within what the SSH library sends.
struct WireCase {
    const char* name;
    std::string command;
    std::string output;
    int status;
};

TEST(SshApiWire, CommandsReachShUnchangedUnderEveryLoginShell) {
    // The byte 0xff never occurs in valid UTF-8, so it shows that commands pass as bytes and not
    // as decoded text.
    const std::string high(1, '\xff');
    const std::vector<WireCase> cases = {
        {"quotes and expansions", R"sh(printf '%s|' "a b" 'it'"'"'s' "$((6 * 7))" '!x' '$HOME' "\\"; echo)sh",
         "a b|it's|42|!x|$HOME|\\|\n", 0},
        {"lines and sh syntax", "for w in one two; do\n  echo \"$w\"\ndone >&2; echo ${UNSET:-dflt}", "dflt\n", 0},
        {"bytes beyond ASCII", "printf 'caf\xc3\xa9 %s' '" + high + "'", "caf\xc3\xa9 " + high, 0},
        {"the command's own status", "echo out; exit 3", "out\n", 3},
        {"percent signs and backquotes", "echo 100% `echo ok`", "100% ok\n", 0},
    };
    // The shells a server's account may log in with that this machine has (tcsh is one the test setup installs).
    int shells = 0;
    for (const char* shell : {"/bin/sh", "/bin/bash", "/usr/bin/tcsh", "/usr/bin/zsh", "/usr/bin/fish"}) {
        if (!std::filesystem::exists(shell)) continue;
        ++shells;
        for (const WireCase& c : cases) {
            const CapturedRun run = runCaptured({shell, "-c", execWireCommand(c.command)}, {}, 20000);
            EXPECT_EQ(run.out, c.output) << shell << ": " << c.name << "\n" << run.err;
            EXPECT_EQ(run.exitCode, c.status) << shell << ": " << c.name << "\n" << run.err;
        }
        // ${HOME+x} expands to x only when HOME is set, so this needs HOME in the environment. Its
        // output has the marker line that parseEnvOutput reads as Set.
        const CapturedRun probe = runCaptured({shell, "-c", posixShellCommand("printf '%s\\n%s' \"${HOME+x}\" ok")},
                                              {}, 20000);
        EXPECT_EQ(probe.out, "x\nok") << shell << "\n" << probe.err;
    }
    // Shells that are not installed are skipped above, so without this minimum the test could pass
    // having run almost nothing.
    EXPECT_GE(shells, 3);
}

TEST(SshApiWire, WhatAServerWouldRefuseIsRefusedWithASentence) {
    // The explicit length keeps the bytes after the embedded NUL; built from the literal alone,
    // the string would end at "echo a".
    EXPECT_EQ(commandRefusal(std::string("echo a\0b; echo c", 17)), "command contains a NUL byte");
    // The limit is inclusive: 8193 bytes are refused and exactly 8192 are accepted.
    EXPECT_EQ(commandRefusal(std::string(kSshMaxCommandBytes + 1, 'x')), "command is longer than 8192 bytes");
    EXPECT_EQ(commandRefusal(std::string(kSshMaxCommandBytes, 'x')), "");
    // The longest command, of the bytes that grow most when quoted, still fits the library's request.
    EXPECT_LE(execWireCommand(std::string(kSshMaxCommandBytes, '\'')).size(), kSshMaxWireCommandBytes);
    EXPECT_LE(execWireCommand(std::string(kSshMaxCommandBytes, '\xff')).size(), kSshMaxWireCommandBytes);
}

} // namespace
} // namespace ovrin::test
