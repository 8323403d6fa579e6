#include "plugins/runtime/StoreApi.h"
#include "plugins/runtime/LuaJson.h"
#include "plugins/runtime/PluginDataStore.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ResidentMemory.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <chrono>
#include <fstream>
#include <string>

namespace ovrin::test {
namespace {


double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A global `data` table as the render hooks receive it, and `show`, which writes a method's answer as text:
// numbers with their Lua subtype, sample lists by value, log lists by level and message.
class StoreApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(loadScript(sandbox, dir, R"(
function show(v)
  if type(v) == 'number' then return math.type(v) .. ' ' .. tostring(v) end
  if type(v) ~= 'table' then return tostring(v) end
  local out = {}
  for _, e in ipairs(v) do
    out[#out + 1] = e.level and (e.level .. ':' .. e.message) or tostring(e.v)
  end
  return '[' .. table.concat(out, ',') .. ']'
end)",
                             "show.lua"),
                  "");
    }

    void attach(PluginDataStore* to, const nlohmann::json& snapshot = nlohmann::json::object()) {
        std::string error;
        ASSERT_TRUE(sandbox.protect(
            [&](lua_State* L) {
                ASSERT_TRUE(pushJson(L, snapshot));
                attachStoreApi(L, to, "cpu", 7);
                lua_setglobal(L, "data");
            },
            error))
            << error;
    }

    std::string eval(const std::string& expression) { return evalText(sandbox, dir, expression); }

    void sample(const std::string& series, double value, double age, const std::string& plugin = "cpu",
                int32_t connection = 7) {
        store.insertSample(plugin, connection, series, value, "%", "{}", now - age);
    }
    void log(const std::string& level, const std::string& message, double age) {
        store.insertLog("cpu", 7, PluginLogEntry{now - age, level, message, "syslog", R"({"k":"v"})"});
    }

    TempDir dir;
    PluginDataStore store{(dir / "plugins.db").string()};
    LuaSandbox sandbox;
    const double now = nowSeconds();
};

TEST_F(StoreApiTest, MethodsAnswerFromTheStoredHistoryOfTheirPluginAndConnection) {
    sample("cpu", 50, 3 * 3600);
    sample("cpu", 10, 1800);
    sample("cpu", 30, 60);
    sample("", 7, 5000);
    sample("", 5, 600);
    // Rows of another plug-in and another connection stay out of every answer.
    sample("cpu", 900, 10, "memory", 7);
    sample("cpu", 900, 10, "cpu", 8);
    log("info", "a", 100);
    log("warn", "b", 50);
    log("error", "c", 100);
    attach(&store);

    const std::pair<const char*, const char*> cases[] = {
        {"show(data:avg('1h', 'cpu'))", "float 20.0"},
        {"show(data:max('1h', 'cpu'))", "float 30.0"},
        {"show(data:min('1h', 'cpu'))", "float 10.0"},
        {"show(data:avg('60m', 'cpu'))", "float 20.0"},
        {"show(data:avg('3600s', 'cpu'))", "float 20.0"},
        {"show(data:avg('4h', 'cpu'))", "float 30.0"},
        {"show(data:avg('1d', 'cpu'))", "float 30.0"},
        // Unreadable text is one hour; a bare number counts hours.
        {"show(data:avg('abc', 'cpu'))", "float 20.0"},
        {"show(data:avg(2, 'cpu'))", "float 20.0"},
        {"show(data:avg(30, 'cpu'))", "float 30.0"},
        // A window reaching into the future holds nothing.
        {"show(data:avg('-1h', 'cpu'))", "float 0.0"},
        {"show(data:range('-1h', 'cpu'))", "[]"},
        {"show(data:avg('1h', 'disk'))", "float 0.0"},
        // The series is matched exactly; none given is the series stored without a name.
        {"show(data:range('2h'))", "[7.0,5.0]"},
        {"show(data:range('1h', 'cpu'))", "[10.0,30.0]"},
        {"show(data:latest('cpu').v)", "float 30.0"},
        {"math.type(data:latest('cpu').t)", "float"},
        {"show(data:latest().v)", "float 5.0"},
        {"show(data:latest('disk'))", "nil"},
        {"show(data:count('cpu'))", "integer 3"},
        {"show(data:count())", "integer 2"},
        {"show(data:count_logs())", "integer 3"},
        // Oldest first; equal timestamps keep their insertion order.
        {"show(data:logs('1d'))", "[info:a,error:c,warn:b]"},
        {"show(data:logs('75s'))", "[warn:b]"},
        {"show(data:latest_logs(2))", "[error:c,warn:b]"},
        {"show(data:latest_logs(0))", "[]"},
        {"show(data:latest_logs(-1))", "[error:c,warn:b,info:a]"},
        {"data:logs('1d')[1].labels", R"({"k":"v"})"},
        {"data:logs('1d')[1].source", "syslog"},
    };
    for (const auto& [expression, expected] : cases) EXPECT_EQ(eval(expression), expected) << expression;
}

TEST_F(StoreApiTest, LatestLogsDefaultsToAHundred) {
    for (int i = 0; i < 150; ++i) log("info", std::to_string(i), 150 - i);
    attach(&store);
    EXPECT_EQ(eval("show(#data:latest_logs())"), "integer 100");
    EXPECT_EQ(eval("data:latest_logs()[1].message"), "149");
}

TEST_F(StoreApiTest, BadArgumentsFailTheCall) {
    attach(&store);
    for (const char* expression : {"data:avg()", "data:range()", "data:logs()", "data:range({})",
                                   "data:latest({})", "data:avg('1h', true)", "data:latest_logs('many')",
                                   "data:latest_logs(1.5)"}) {
        const std::string result = eval(expression);
        EXPECT_EQ(result.rfind("error: ", 0), 0u) << expression << " gave " << result;
        EXPECT_NE(result.find("bad argument"), std::string::npos) << expression << " gave " << result;
    }
}

TEST_F(StoreApiTest, WithoutAStoreMethodsAnswerEmpty) {
    sample("cpu", 10, 60);
    log("info", "a", 10);
    attach(nullptr);
    const std::pair<const char*, const char*> cases[] = {
        {"show(data:latest('cpu'))", "nil"},      {"show(data:range('1h', 'cpu'))", "[]"},
        {"show(data:avg('1h', 'cpu'))", "float 0.0"}, {"show(data:max('1h', 'cpu'))", "float 0.0"},
        {"show(data:count('cpu'))", "integer 0"}, {"show(data:logs('1d'))", "[]"},
        {"show(data:latest_logs())", "[]"},       {"show(data:count_logs())", "integer 0"},
    };
    for (const auto& [expression, expected] : cases) EXPECT_EQ(eval(expression), expected) << expression;
}

TEST_F(StoreApiTest, ASnapshotFieldNamedAsAMethodHidesItAndIsWarnedOnce) {
    sample("cpu", 10, 60);
    CapturedLog log;
    attach(&store, {{"count", 5}, {"load", 1}});
    EXPECT_EQ(log.count(spdlog::level::warn, "StoreAPI: snapshot field 'count' on plugin 'cpu' shadows the reserved "
                                             "store:count() method"),
              1);
    EXPECT_EQ(log.count(spdlog::level::warn, "StoreAPI:"), 1);
    EXPECT_EQ(eval("show(data.count)"), "integer 5");
    EXPECT_EQ(eval("show(data:avg('1h', 'cpu'))"), "float 10.0");

    // Every attach warns again.
    attach(&store, {{"count", 5}});
    EXPECT_EQ(log.count(spdlog::level::warn, "StoreAPI:"), 2);
}

// A hundred rows of 1 MiB each: the rows reach Lua one at a time, so only what the Lua memory limit admits is
// ever held, not the whole window first in host memory.
TEST_F(StoreApiTest, WindowsOfLargeRowsAreBoundedByTheLuaLimit) {
    const std::string rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) ";
    const std::string big = "hex(zeroblob(524288))";
    const std::string at = std::to_string(now) + " - i";
    sqliteShell(dir / "plugins.db",
                rows + "INSERT INTO plugin_timeseries (plugin_id, connection_id, series, value, unit, labels, "
                       "timestamp) SELECT 'cpu', 7, '', i, '', " + big + ", " + at + " FROM n;" +
                    rows + "INSERT INTO plugin_logs (plugin_id, connection_id, timestamp, level, message) "
                           "SELECT 'cpu', 7, " + at + ", 'info', " + big + " FROM n;");
    attach(&store);
    if (!resetPeakResident() || residentKiB("VmHWM:") == 0) GTEST_SKIP() << "no resettable peak RSS";
    const int64_t before = residentKiB("VmHWM:");
    // What is bounded here is memory: under AddressSanitizer a hundred megabytes of rows take longer to pass than a
    // call's two seconds.
    if (kUnderAddressSanitizer) sandbox.setWallClockLimit(std::chrono::seconds(60));

    // Labels stay behind: a hundred samples are small in Lua.
    EXPECT_EQ(eval("show(#data:range('1h'))"), "integer 100");
    // Messages come along: the log window passes the Lua limit long before its last row.
    EXPECT_EQ(eval("show(#data:logs('1h'))"), "error: Memory limit exceeded");
    EXPECT_EQ(eval("show(#data:latest_logs(-1))"), "error: Memory limit exceeded");
    if (kResidentSizeMeaningful) {
        EXPECT_LT(residentKiB("VmHWM:") - before, 64 * 1024);
    }
}

} // namespace
} // namespace ovrin::test
