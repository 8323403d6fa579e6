#pragma once

#include "app/platform/TextUtil.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct lua_State;

namespace ovrin {

// Lua values to JSON and back, for every place a plug-in's values become stored text (ovrin.kv, transform
// results) or stored text becomes Lua values. Tables are read raw (no metamethod runs).
//
// Two rule sets share one converter:
//  - KeyValue (ovrin.kv): a table is an array when its raw length n > 0 and its keys are exactly 1..n, otherwise an
//    object whose keys must all be strings ("table keys must all be strings or sequential integers"); functions,
//    userdata, threads and a missing value are "unsupported type".
//  - Transform (a transform hook's result): a table is an array when it has keys and all are integers (elements
//    1..key count, nil as null); otherwise an object of its string keys and its integer keys as decimal text, other
//    keys left out; functions, userdata, threads and nil are null; strings end at their first NUL byte.
// Both refuse, with these texts: a table that contains itself ("table contains itself"), nesting deeper than
// kMaxDepth ("value nested too deeply"), text that is not UTF-8 ("invalid UTF-8"), and a value whose JSON text
// would pass `maxBytes` ("value too large"), counted while converting so a string referenced many times fails
// before it is copied many times. NaN and the infinities are written as null.
enum class LuaJsonRules { KeyValue, Transform };

inline constexpr int kLuaJsonMaxDepth = 64;
// The largest JSON text a transform hook's result may become.
inline constexpr size_t kMaxTransformResultBytes = 4 * 1024 * 1024;

struct LuaJsonResult {
    std::optional<std::string> text;  // compact JSON, object members in byte order of their keys
    std::string error;
};

LuaJsonResult luaToJson(lua_State* L, int index, LuaJsonRules rules, size_t maxBytes);

// Pushes the value: object → table, array → sequence from 1 (null leaves a hole), integers as integers, other
// numbers as floats, null → nil. May raise a Lua (memory) error: call inside a protected call.
// Returns false and pushes nothing when the value nests deeper than kLuaJsonMaxDepth.
bool pushJson(lua_State* L, const nlohmann::json& value);

// Stored JSON text (a snapshot) as a value; null when empty, not JSON, longer than kMaxTransformResultBytes or
// nested deeper than kLuaJsonMaxDepth. The depth is checked before parsing, without allocating, so text that is
// all brackets costs one pass and no memory: parsing a few MiB of `[[[...` builds a node per bracket.
nlohmann::json parseStoredJson(std::string_view text);
// True when the text's arrays and objects nest at most `maxDepth` deep (brackets in strings do not count).
bool jsonDepthWithin(std::string_view text, int maxDepth);


} // namespace ovrin
