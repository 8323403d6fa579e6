#include "plugins/runtime/SshApi.h"
#include "tests/plugins/runtime/PluginTestSupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>

namespace ovrin::test {
namespace {

TEST(SshApiParsers, ProbeOutputsReadAsTheRemoteToolsPrintThem) {
    const std::pair<const char*, int32_t> counts[] = {{"8\n", 8}, {"  12\r\n", 12}, {"abc\n", 1}, {"", 1},
                                                      {"99999999999\n", 1}, {"4 cores", 4}};
    for (const auto& [text, expected] : counts) EXPECT_EQ(parseCpuCount(text), expected) << text;

    StatFields fields;
    ASSERT_TRUE(parseStatOutput("1234 1700000000 644 root wheel\n", fields));
    EXPECT_EQ(fields.size, 1234);
    EXPECT_EQ(fields.owner, "root");
    EXPECT_FALSE(parseStatOutput("1234 soon 644 root wheel", fields));
    EXPECT_FALSE(parseStatOutput("1234 1700000000 644 root", fields));

    std::string value;
    EXPECT_EQ(parseEnvOutput("x\nline one\nline two", value), EnvProbe::Set);
    EXPECT_EQ(value, "line one\nline two");
    EXPECT_EQ(parseEnvOutput("\n", value), EnvProbe::Unset);
    EXPECT_EQ(parseEnvOutput("x", value), EnvProbe::Unexpected);
    EXPECT_EQ(parseEnvOutput("y\n1", value), EnvProbe::Unexpected);
    EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
}

TEST(SshApiWithoutTransport, EveryFunctionFallsBack) {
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

} // namespace
} // namespace ovrin::test
