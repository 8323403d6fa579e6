/*
 * Calls ovrin.kv from Lua expressions and checks both ends: the value or error text the script
 * gets, and the JSON text that lands in the SQLite file. The fixture registers the API for plug-in
 * "cpu" on connection 7, and tests write through the store directly when they need another
 * plug-in's rows, another connection's rows or broken text. The two LuaJson tests at the end leave
 * the store out and check the converter and the parser on their own. Several cases also carry a
 * time bound, because a limit has to take effect before the costly work and not after it.
 */
#include "plugins/runtime/KvApi.h"
#include "plugins/runtime/LuaJson.h"
#include "plugins/runtime/PluginDataStore.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <chrono>

namespace ovrin::test {
namespace {

// The order of the members matters. The store opens its file inside dir, and the API registered in
// the sandbox holds a pointer to the store. Members are destroyed in reverse order, so the sandbox
// goes first, then the store, then the folder.
class KvApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // Registration runs under protect, so a Lua error during it becomes a text in error and
        // fails the set-up.
        ASSERT_TRUE(sandbox.protect([&](lua_State* L) { registerKvApi(L, &store, "cpu", 7); }, error)) << error;
    }
    // The last result of the Lua expression as text (strings as they are, other values by their type).
    std::string eval(const std::string& expression) { return evalText(sandbox, dir, expression); }
    // Reads the row past the API. The key is pasted into the SQL as it is, so it must not contain
    // a quote, and the query does not filter by plug-in or connection, so the key should exist in
    // one namespace only.
    std::string stored(const std::string& key) {
        return sqliteShell(dir / "plugins.db", "SELECT value_json FROM plugin_kv WHERE key = '" + key + "';");
    }

    TempDir dir;
    PluginDataStore store{(dir / "plugins.db").string()};
    LuaSandbox sandbox;
};

// One row checks both directions. The value read back need not equal the value stored: 0/0 is
// written as null and comes back as nil.
struct RoundTrip {
    const char* value;     // Lua expression stored under "v"
    const char* json;      // the stored text
    const char* readBack;  // Lua expression over `v` (the value read back) that must be the text "yes"
};

TEST_F(KvApiTest, ValuesRoundTripThroughTheirJsonText) {
    // The text keeps what Lua tells apart: 2.0 keeps its ".0" and so returns as a float, and a
    // hole in a list becomes null to hold its position. Object keys come out sorted. JSON has no
    // NaN or infinity, so both become null. In the last row the Lua string is the letter a, a
    // quote, a backslash, a newline and byte 1.
    const RoundTrip cases[] = {
        {"3", "3", "math.type(v) == 'integer' and v == 3"},
        {"2.0", "2.0", "math.type(v) == 'float' and v == 2.0"},
        {"'abc'", "\"abc\"", "v == 'abc'"},
        {"{1, 2, 3}", "[1,2,3]", "#v == 3 and math.type(v[3]) == 'integer'"},
        {"{}", "{}", "type(v) == 'table' and next(v) == nil"},
        {"{b = true, a = {x = 'é'}}", "{\"a\":{\"x\":\"é\"},\"b\":true}", "v.a.x == 'é' and v.b == true"},
        {"nil", "null", "v == nil"},
        {"0/0", "null", "v == nil"},
        {"1/0", "null", "v == nil"},
        {"{1, nil, 3}", "[1,null,3]", "v[1] == 1 and v[2] == nil and v[3] == 3"},
        {"'a\"\\\\\\n\\1'", "\"a\\\"\\\\\\n\\u0001\"", "v == 'a\"\\\\\\n\\1'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eval(std::string("ovrin.kv:set('v', ") + c.value + ") and 'stored'"), "stored") << c.value;
        // This check is what gives the nil rows their meaning: get would also return nil for a key
        // that was never written, while the stored text shows that null really was.
        EXPECT_EQ(stored("v"), c.json) << c.value;
        EXPECT_EQ(eval(std::string("(function() local v = ovrin.kv:get('v') return (") + c.readBack +
                       ") and 'yes' or 'no' end)()"),
                  "yes")
            << c.value;
    }
}

TEST_F(KvApiTest, BadValuesAndKeysFailWithTheirTexts) {
    // A missing value is an error here, although an explicit nil is stored as null. With 65,535
    // characters plus two quotes the JSON text is one byte over the limit. The last case costs Lua
    // about one mebibyte, since all 100 entries share one string, but would be some 100 MiB as
    // JSON.
    const std::pair<const char*, const char*> cases[] = {
        {"ovrin.kv:set('k', {1, x = 2})", "table keys must all be strings or sequential integers"},
        {"ovrin.kv:set('k', {[true] = 1})", "table keys must all be strings or sequential integers"},
        {"ovrin.kv:set('k', {print})", "unsupported type"},
        {"ovrin.kv:set('k')", "unsupported type"},
        {"ovrin.kv:set({}, 1)", "key must be a string"},
        {"ovrin.kv:set('', 1)", "key must not be empty"},
        {"ovrin.kv:set('other:cpu', 1)", "keys must not contain ':' (reserved for namespaced reads)"},
        {"ovrin.kv:delete('other:cpu')", "delete is scoped to caller's namespace; ':' not allowed"},
        {"ovrin.kv:set('k', string.rep('x', 65535))", "value too large"},
        // A table that holds itself, nesting past 64 levels, bytes that are not UTF-8, one big string many times.
        {"(function() local t = {} t.self = t return ovrin.kv:set('k', t) end)()", "table contains itself"},
        {"(function() local t = {} local a = {t} t[1] = a return ovrin.kv:set('k', t) end)()", "table contains itself"},
        {"(function() local t = {} for i = 1, 200 do t = {t} end return ovrin.kv:set('k', t) end)()",
         "value nested too deeply"},
        {"ovrin.kv:set('k', {name = '\\xff'})", "invalid UTF-8"},
        {"ovrin.kv:set('k', {['\\xc0\\x80'] = 1})", "invalid UTF-8"},
        {"(function() local s = string.rep('x', 1024 * 1024) local t = {} for i = 1, 100 do t[i] = s end "
         "return ovrin.kv:set('k', t) end)()",
         "value too large"},
    };
    // A good value goes in first, so that the check after the loop can show that no failing call
    // overwrote or removed it.
    ASSERT_EQ(eval("ovrin.kv:set('k', 'kept') and 'ok'"), "ok");
    for (const auto& [call, message] : cases) {
        const auto start = std::chrono::steady_clock::now();
        // A failing call returns its message as the second result, which select picks out.
        EXPECT_EQ(eval(std::string("select(2, ") + call + ")"), message) << call;
        // The bound catches a conversion that builds the whole text, or follows a cycle, before it
        // looks at its limits.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << call;
    }
    EXPECT_EQ(stored("k"), "\"kept\"");
}

TEST_F(KvApiTest, AScriptAtItsKeyLimitIsToldSo) {
    // The keys are written straight to the store, so the values have to be JSON text already.
    for (int i = 0; i < PluginDataStore::kMaxKvKeys; ++i) ASSERT_TRUE(store.kvSet(7, "cpu", "k" + std::to_string(i), "1"));
    EXPECT_EQ(eval("select(2, ovrin.kv:set('new', 1))"), "too many keys (at most 1000 per plugin on a connection)");
    // The limit is on the number of keys, so a script that has reached it can still change a key
    // it has.
    EXPECT_EQ(eval("ovrin.kv:set('k1', 2) and 'ok'"), "ok");
}

TEST_F(KvApiTest, AValueOfExactlyTheLimitIsStored) {
    // 65,534 characters and two quotes.
    EXPECT_EQ(eval("ovrin.kv:set('k', string.rep('x', 65534)) and 'ok'"), "ok");
    // 65,534 characters and two quotes are 65,536 bytes. This length is accepted and the next one
    // is refused, so the limit is inclusive.
    EXPECT_EQ(stored("k").size(), 65536u);
}

TEST_F(KvApiTest, KeysAreTextAndScopedToTheirPlugin) {
    // A number is accepted as a key and turned into text, so 42 and '42' name the same entry. A
    // table is refused.
    EXPECT_EQ(eval("ovrin.kv:set(42, 'n') and ovrin.kv:get('42')"), "n");
    // The first row belongs to another plug-in on the same connection, the second to this plug-in
    // on another connection. Neither may appear in the list below.
    ASSERT_TRUE(store.kvSet(7, "other", "cpu", "\"theirs\""));
    ASSERT_TRUE(store.kvSet(8, "cpu", "elsewhere", "1"));
    // The colon form reads another plug-in's entry. With nothing before the colon it finds nothing
    // and does not fall back to the caller's own keys.
    EXPECT_EQ(eval("ovrin.kv:get('other:cpu')"), "theirs");
    EXPECT_EQ(eval("ovrin.kv:get(':cpu')"), "nil");
    EXPECT_EQ(eval("ovrin.kv:get({})"), "nil");
    ASSERT_EQ(eval("ovrin.kv:set('b', 1) and ovrin.kv:set('a', 1) and 'ok'"), "ok");
    // The list is sorted by key, not by time of writing: b was set before a.
    EXPECT_EQ(eval("table.concat(ovrin.kv:list(), ',')"), "42,a,b");
    // The result tells whether there was anything to delete, so the second call gives false
    // without being an error.
    EXPECT_EQ(eval("tostring(ovrin.kv:delete('a'))"), "true");
    EXPECT_EQ(eval("tostring(ovrin.kv:delete('a'))"), "false");
}

TEST_F(KvApiTest, AnUnparseableStoredValueReadsAsNilWithAWarning) {
    ASSERT_TRUE(store.kvSet(7, "cpu", "broken", "{not json"));
    // This text is valid JSON, but 100 levels deep, so it is refused for its depth and not for its
    // syntax.
    ASSERT_TRUE(store.kvSet(7, "cpu", "deep", std::string(100, '[') + std::string(100, ']')));
    CapturedLog log;
    EXPECT_EQ(eval("ovrin.kv:get('broken')"), "nil");
    EXPECT_EQ(eval("ovrin.kv:get('deep')"), "nil");
    EXPECT_EQ(log.count(spdlog::level::warn, "KvAPI: stored value for cpu:broken is unparseable"), 1);
    EXPECT_EQ(log.count(spdlog::level::warn, "KvAPI: stored value for cpu:deep is unparseable"), 1);
}

TEST(LuaJsonTransform, TransformRulesKeepTheirOwnShapesUnderTheSameGuards) {
    LuaSandbox sandbox;
    TempDir dir;
    ASSERT_EQ(loadScript(sandbox, dir,
                         "function sparse() return {[1] = 'a', [3] = 'c'} end\n"
                         "function mixed() return {x = 1, [2] = 'two', [1.5] = 'dropped'} end\n"
                         "function nul() return {s = 'ab\\0cd', f = print} end\n"
                         "function loop() local t = {} t[1] = t return t end\n"),
              "");
    // The conversion has to happen inside the reader, while the function's result is still on the
    // Lua stack. The "error: " prefix tells a failed conversion from a failed call.
    auto convert = [&](const char* name) {
        std::string text;
        std::string error = callScript(sandbox, name, [&](lua_State* L) {
            const auto json = luaToJson(L, -1, LuaJsonRules::Transform, kMaxTransformResultBytes);
            text = json.text ? *json.text : "error: " + json.error;
        });
        return error.empty() ? text : error;
    };
    // Two entries give an array of two: index 2 is empty and becomes null, and index 3 falls
    // outside.
    EXPECT_EQ(convert("sparse"), "[\"a\",null]");
    // The key-value rules refuse a table with mixed keys. Here integer keys become text and the
    // key 1.5 is dropped.
    EXPECT_EQ(convert("mixed"), "{\"2\":\"two\",\"x\":1}");
    // A string ends at its first zero byte, and a function becomes null where the key-value rules
    // would fail.
    EXPECT_EQ(convert("nul"), "{\"f\":null,\"s\":\"ab\"}");
    // Lenient shapes do not lift the guard against a table that contains itself.
    EXPECT_EQ(convert("loop"), "error: table contains itself");
}

// Stored text is parsed only when it is small and shallow enough; the depth is found before any node is built.
TEST(LuaJsonStored, StoredTextParsesOnlyWithinItsDepthAndSize) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The nesting cases sit on both sides of the depth limit. The long string is only one level
    // deep but, with its brackets and quotes, four bytes over the size limit.
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"not json", false},
        {R"({"a":[1,{"b":2}]})", true},
        {nested(kLuaJsonMaxDepth), true},
        {nested(kLuaJsonMaxDepth + 1), false},
        // Brackets inside strings, escaped quotes included, are text.
        {"[\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"]", true},
        {std::string(2 * 1024 * 1024, '[') + std::string(2 * 1024 * 1024, ']'), false},
        {"[\"" + std::string(kMaxTransformResultBytes, 'x') + "\"]", false},
    };
    for (const auto& [text, parses] : cases) {
        const auto start = std::chrono::steady_clock::now();
        // A null result is how the parser reports failure. The text "null" would look the same, so
        // it cannot be a row that is expected to parse.
        EXPECT_EQ(!parseStoredJson(text).is_null(), parses) << text.substr(0, 80);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << text.substr(0, 80);
    }
}

} // namespace
} // namespace ovrin::test
