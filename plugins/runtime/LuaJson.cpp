/*
 * Converts Lua values to compact JSON text and JSON back to Lua values, with limits on size and
 * nesting in both directions. On the way out, luaToJson runs one Converter, which walks the value
 * recursively, picks an array or object shape for each table, and adds up the bytes produced in a
 * single running total. On the way in, parseStoredJson scans the nesting of stored text before the
 * parser sees it, and pushJson measures a parsed value before it builds tables. The depth limit is
 * shared, so nesting accepted in one direction is accepted in the other.
 */
#include "plugins/runtime/LuaJson.h"

#include <fmt/format.h>
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

namespace ovrin {

namespace {

constexpr const char* kTooLarge = "value too large";

// Serves one conversion: the byte total and the first error build up and are not reset. Indexes
// passed between its methods must be absolute, because the table walks push keys and values while
// still using them.
class Converter {
public:
    Converter(lua_State* L, LuaJsonRules rules, size_t maxBytes) : L_(L), rules_(rules), maxBytes_(maxBytes) {}

    bool convert(int index, int depth, std::string& out) {
        switch (lua_type(L_, index)) {
        case LUA_TNIL:
            return emit(out, "null");
        case LUA_TBOOLEAN:
            return emit(out, lua_toboolean(L_, index) ? "true" : "false");
        case LUA_TNUMBER:
            return number(index, out);
        case LUA_TSTRING:
            return string(index, out);
        case LUA_TTABLE:
            return table(index, depth, out);
        default:  // none, function, userdata, thread
            if (rules_ == LuaJsonRules::Transform) return emit(out, "null");
            return fail("unsupported type");
        }
    }

    const std::string& error() const { return error_; }

private:
    bool fail(const char* text) {
        // The first failure is kept, so the text reported is that of the innermost cause.
        if (error_.empty()) error_ = text;
        return false;
    }

    // Every byte of the text is counted once, as it is produced.
    bool emit(std::string& out, std::string_view text) {
        bytes_ += text.size();
        if (bytes_ > maxBytes_) return fail(kTooLarge);
        out.append(text);
        return true;
    }

    bool number(int index, std::string& out) {
        if (lua_isinteger(L_, index)) return emit(out, std::to_string(lua_tointeger(L_, index)));
        const double value = lua_tonumber(L_, index);
        // JSON has no spelling for NaN or the infinities.
        if (!std::isfinite(value)) return emit(out, "null");
        std::string text = fmt::format("{}", value);
        // Without the suffix a float whose text is 3 would be read back as an integer; as 3.0 it
        // stays a float.
        if (text.find_first_of(".eE") == std::string::npos) text += ".0";
        return emit(out, text);
    }

    bool string(int index, std::string& out) {
        size_t length = 0;
        const char* data = lua_tolstring(L_, index, &length);
        std::string_view text(data, length);
        // When there is no NUL, find returns npos and substr keeps the whole text.
        if (rules_ == LuaJsonRules::Transform) text = text.substr(0, text.find('\0'));
        return quoted(text, out);
    }

    bool quoted(std::string_view text, std::string& out) {
        if (!isValidUtf8(text)) return fail("invalid UTF-8");
        size_t size = 2;
        // The escaped size is worked out before anything is copied, so an oversized string is
        // refused without allocating. Example: the letter a, a quote, a newline and byte 0x01 take
        // 1 + 2 + 2 + 6, plus 2 for the enclosing quotes, 13 in all.
        for (unsigned char c : text) size += c == '"' || c == '\\' ? 2 : c < 0x20 ? (escapeShort(c) ? 2 : 6) : 1;
        bytes_ += size;
        if (bytes_ > maxBytes_) return fail(kTooLarge);
        out.reserve(out.size() + size);
        out.push_back('"');
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out.push_back('\\');
                out.push_back(static_cast<char>(c));
            } else if (c < 0x20) {
                if (char e = escapeShort(c)) {
                    out.push_back('\\');
                    out.push_back(e);
                } else {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                }
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        out.push_back('"');
        return true;
    }

    static char escapeShort(unsigned char c) {
        switch (c) {
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        default: return 0;
        }
    }

    enum class Shape { Array, Object };

    // Reads the table's keys once to pick its shape; `count` is the array's length.
    bool shape(int index, Shape& result, lua_Integer& count) {
        const lua_Integer rawLength = static_cast<lua_Integer>(lua_rawlen(L_, index));
        lua_Integer keys = 0;
        bool allIntegers = true;
        // An empty table has raw length 0, so it starts as not an array here, and having no keys
        // makes it an object under Transform too: both rule sets write {}.
        bool allInRange = rawLength > 0;
        bool allStrings = true;
        lua_pushnil(L_);
        while (lua_next(L_, index) != 0) {
            // Only the value is popped; lua_next needs the key on top to find the following one.
            lua_pop(L_, 1);
            ++keys;
            const bool integer = lua_isinteger(L_, -1);
            allIntegers = allIntegers && integer;
            allStrings = allStrings && lua_type(L_, -1) == LUA_TSTRING;
            if (!integer || lua_tointeger(L_, -1) < 1 || lua_tointeger(L_, -1) > rawLength) allInRange = false;
        }
        if (rules_ == LuaJsonRules::KeyValue) {
            if (allInRange) {
                result = Shape::Array;
                count = rawLength;
                return true;
            }
            if (!allStrings) return fail("table keys must all be strings or sequential integers");
            result = Shape::Object;
            return true;
        }
        // Transform goes by the number of keys, not the raw length: integer keys 1, 2 and 4 give a
        // count of 3, so elements 1 to 3 are written and the third is null.
        result = keys > 0 && allIntegers ? Shape::Array : Shape::Object;
        count = keys;
        return true;
    }

    bool table(int index, int depth, std::string& out) {
        // The outermost table has depth 0, so 64 nested tables pass and the 65th is refused.
        if (depth >= kLuaJsonMaxDepth) return fail("value nested too deeply");
        const void* identity = lua_topointer(L_, index);
        // Only tables still being written are on the path, so one table referenced twice side by
        // side is written twice, while a reference back to an enclosing table fails.
        if (std::find(path_.begin(), path_.end(), identity) != path_.end()) return fail("table contains itself");
        // Each level keeps values on the Lua stack while its children are converted, so room is
        // asked for per level; lua_checkstack reports failure by its result and does not raise.
        if (!lua_checkstack(L_, 4)) return fail("value nested too deeply");
        Shape kind = Shape::Object;
        lua_Integer count = 0;
        if (!shape(index, kind, count)) return false;
        path_.push_back(identity);
        const bool ok = kind == Shape::Array ? array(index, depth, count, out) : object(index, depth, out);
        path_.pop_back();
        return ok;
    }

    bool array(int index, int depth, lua_Integer count, std::string& out) {
        if (!emit(out, "[")) return false;
        for (lua_Integer i = 1; i <= count; ++i) {
            if (i > 1 && !emit(out, ",")) return false;
            lua_rawgeti(L_, index, i);
            // The element was just pushed, so the stack top is its absolute index.
            const bool ok = convert(lua_gettop(L_), depth + 1, out);
            lua_pop(L_, 1);
            if (!ok) return false;
        }
        return emit(out, "]");
    }

    // Lua gives keys in no fixed order, so each member is first written to its own string, then
    // all are sorted by key and joined. Equal tables thus give equal text.
    bool object(int index, int depth, std::string& out) {
        struct Member {
            std::string key;   // raw bytes: members go out in their order
            std::string text;  // "key":value
        };
        std::vector<Member> members;
        lua_pushnil(L_);
        while (lua_next(L_, index) != 0) {
            std::string key;
            if (lua_type(L_, -2) == LUA_TSTRING) {
                size_t length = 0;
                const char* data = lua_tolstring(L_, -2, &length);
                key.assign(data, length);
            } else if (lua_isinteger(L_, -2)) {
                // Formatted from the integer: lua_tolstring would turn the key on the stack into a
                // string and confuse the next lua_next.
                key = std::to_string(lua_tointeger(L_, -2));
            } else {
                lua_pop(L_, 1);  // other keys are left out (transform rules only reach here with them)
                continue;
            }
            std::string text;
            const bool ok = quoted(key, text) && emit(text, ":") && convert(lua_gettop(L_), depth + 1, text);
            lua_pop(L_, 1);
            if (!ok) {
                // The value is already gone; the key goes too, since the walk stops here and
                // lua_next will not consume it.
                lua_pop(L_, 1);
                return false;
            }
            members.push_back({std::move(key), std::move(text)});
        }
        std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
        // An integer key and its decimal text as a string name one member: the first one read stays.
        members.erase(std::unique(members.begin(), members.end(),
                                  [](const Member& a, const Member& b) { return a.key == b.key; }),
                      members.end());
        if (!emit(out, "{")) return false;
        for (size_t i = 0; i < members.size(); ++i) {
            if (i > 0 && !emit(out, ",")) return false;
            // Appended without emit, as these bytes were counted while the member was built;
            // counting them again would charge nested values once more per level.
            out += members[i].text;
        }
        return emit(out, "}");
    }

    lua_State* L_;
    LuaJsonRules rules_;
    size_t maxBytes_;
    size_t bytes_ = 0;
    std::vector<const void*> path_;
    std::string error_;
};

// Recursion stops as soon as the limit is used up, so the check itself goes no deeper than the
// limit allows. An empty array or object counts as a level.
bool deeperThan(const nlohmann::json& value, int limit) {
    if (!value.is_structured()) return false;
    if (limit <= 0) return true;
    for (const auto& child : value) {
        if (deeperThan(child, limit - 1)) return true;
    }
    return false;
}

// Leaves exactly one value on the stack. It recurses without a depth check of its own, so pushJson
// must have measured the value first.
void push(lua_State* L, const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
    case T::object:
        luaL_checkstack(L, 3, "JSON value nested too deeply");
        // The size is only a hint to Lua, capped at 1,048,576 slots; a larger object still fits,
        // as the table grows.
        lua_createtable(L, 0, static_cast<int>(std::min<size_t>(value.size(), 1 << 20)));
        for (const auto& [key, member] : value.items()) {
            // Assigning nil to a table key stores nothing, so a null member is simply absent.
            if (member.is_null()) continue;
            lua_pushlstring(L, key.data(), key.size());
            push(L, member);
            lua_rawset(L, -3);
        }
        return;
    case T::array: {
        luaL_checkstack(L, 3, "JSON value nested too deeply");
        lua_createtable(L, static_cast<int>(std::min<size_t>(value.size(), 1 << 20)), 0);
        lua_Integer i = 0;
        for (const auto& element : value) {
            // Counted before the null test so later elements keep their positions: [1,null,3]
            // fills indexes 1 and 3.
            ++i;
            if (element.is_null()) continue;
            push(L, element);
            lua_rawseti(L, -2, i);
        }
        return;
    }
    case T::string: {
        const auto& text = value.get_ref<const std::string&>();
        lua_pushlstring(L, text.data(), text.size());
        return;
    }
    case T::boolean:
        lua_pushboolean(L, value.get<bool>());
        return;
    case T::number_integer:
        lua_pushinteger(L, static_cast<lua_Integer>(value.get<int64_t>()));
        return;
    case T::number_unsigned:
        lua_pushinteger(L, static_cast<lua_Integer>(value.get<uint64_t>()));
        return;
    case T::number_float:
        lua_pushnumber(L, value.get<double>());
        return;
    default:
        lua_pushnil(L);
        return;
    }
}

} // namespace

LuaJsonResult luaToJson(lua_State* L, int index, LuaJsonRules rules, size_t maxBytes) {
    LuaJsonResult result;
    if (rules == LuaJsonRules::KeyValue && lua_type(L, index) == LUA_TNONE) {
        result.error = "unsupported type";
        return result;
    }
    Converter converter(L, rules, maxBytes);
    std::string text;
    const int top = lua_gettop(L);
    const bool ok = converter.convert(lua_absindex(L, index), 0, text);
    // Puts the stack back to its height at entry, whether or not the conversion succeeded.
    lua_settop(L, top);
    if (!ok) {
        result.error = converter.error();
        return result;
    }
    result.text = std::move(text);
    return result;
}

bool pushJson(lua_State* L, const nlohmann::json& value) {
    if (deeperThan(value, kLuaJsonMaxDepth)) return false;
    push(L, value);
    return true;
}

// Tracks only brackets and strings and does not validate: malformed text may pass and is left to
// the parser. With a maximum of 1, [[]] fails at the second bracket, while ["[["] passes.
bool jsonDepthWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so an escaped quote does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

nlohmann::json parseStoredJson(std::string_view text) {
    if (text.empty() || text.size() > kMaxTransformResultBytes || !jsonDepthWithin(text, kLuaJsonMaxDepth))
        return nullptr;
    // With exceptions turned off, bad text gives a discarded value instead of a throw. It is
    // turned into null below, so a caller cannot tell a failure from stored text that is itself
    // null.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return nullptr;
    return parsed;
}

} // namespace ovrin
