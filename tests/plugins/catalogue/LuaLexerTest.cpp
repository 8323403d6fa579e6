/*
 * Checks the Lua lexer against the real Lua library, which serves as the reference for what a text
 * means. The same chunk goes to luaResult, which loads and runs it, and to lexedResult, which
 * reads it from the tokens; both give the string, a shared "(other)" marker or nothing for a
 * refusal, so they can be compared directly. Numerals and symbols are checked by token count and
 * kind instead, with Lua confirming which numerals and stray characters it refuses.
 */
#include "plugins/catalogue/LuaLexer.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <optional>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using K = LuaTokenKind;

// What Lua itself makes of `chunk`: the string it returns, "(other)" for anything else, nothing when it does not
// load. Lua is the reference: the scan must read every text exactly as Lua does.
std::optional<std::string> luaResult(const std::string& chunk) {
    // Each chunk gets a state of its own with no libraries opened, so chunks cannot affect one
    // another. Mode "t" accepts source text and refuses precompiled chunks.
    lua_State* L = luaL_newstate();
    std::optional<std::string> result;
    if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=test", "t") == LUA_OK) {
        result = "(other)";
        // The type is tested first because lua_tolstring would also turn a number into a string. A
        // chunk that loads but fails to run, or returns no string, stays "(other)".
        if (lua_pcall(L, 0, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING) {
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            // Copied with its length so that embedded zero bytes survive, and copied now because
            // lua_close frees the memory behind text.
            result = std::string(text, length);
        }
    }
    lua_close(L);
    return result;
}

// Every token of `text`, or nothing when the lexer refuses it.
std::optional<std::vector<LuaToken>> tokens(const std::string& text) {
    LuaLexer lexer(text);
    std::vector<LuaToken> all;
    LuaToken token;
    do {
        if (!lexer.next(token)) return std::nullopt;
        // The End token is stored too, so "return 'x'" yields three tokens: Return, String and
        // End.
        all.push_back(token);
    } while (token.kind != K::End);
    return all;
}

// The same reading of a chunk "return <string>", as luaResult gives it.
std::optional<std::string> lexedResult(const std::string& chunk) {
    const auto all = tokens(chunk);
    if (!all) return std::nullopt;
    // Three tokens means nothing stands between the string and the end. Whatever else the lexer
    // accepts gets the same marker luaResult uses.
    if (all->size() == 3 && (*all)[0].kind == K::Return && (*all)[1].kind == K::String) return (*all)[1].text;
    return "(other)";
}

struct LexCase {
    std::string text;
    bool loads;  // whether Lua loads it: the case is about what it says it is about
};

TEST(LuaLexer, StringsHoldWhatLuaBuildsAndAreRefusedWhereLuaRefusesThem) {
    // Raw literals pass their backslashes on to Lua, while the ordinary ones contain real line
    // breaks. A decimal escape takes at most three digits, so \0066 is byte 6 followed by the
    // character 6. A long bracket closes at its own level: [==[a]]b]=]c]]==] holds a]]b]=]c]. The
    // line break directly after the opening bracket is dropped, so [[\n\nx]] keeps one of its two.
    const LexCase cases[] = {
        {R"("plain")", true},
        {R"('a\"b\'c\\d')", true},
        {R"("\a\b\f\n\r\t\v")", true},
        {R"("\x41\x6a\xFf")", true},
        {R"("\65\0066\255\0")", true},
        {R"("\u{48}\u{20AC}\u{10FFFF}\u{7FFFFFFF}\u{0}")", true},
        {"\"a\\\nb\"", true},
        {"\"a\\\rb\"", true},
        {"\"a\\\r\nb\"", true},
        {"\"a\\\n\rb\"", true},
        {"\"a\\z  \n\r\n \t\v\f b\"", true},
        {"\"a\\z\"", true},
        {std::string("\"a\0b\xff\"", 6), true},
        {"[[abc]]", true},
        {"[==[a]]b]=]c]]==]", true},
        {"[[\nx]]", true},
        {"[[\r\nx]]", true},
        {"[[\n\rx]]", true},
        {"[[\n\nx]]", true},
        {"[[\rx]]", true},
        {"[[a\r\nb\n\rc\rd\n\ne]]", true},
        {"[=[a]=]", true},
        {R"("\256")", false},
        {R"("\x4")", false},
        {R"("\xg1")", false},
        {R"("\q")", false},
        {R"("\u{80000000}")", false},
        {R"("\u48")", false},
        {R"("\u{}")", false},
        {R"("\u{48")", false},
        {"\"a\\\n\nb\"", false},
        {"\"a\nb\"", false},
        {"\"a\rb\"", false},
        {"\"abc", false},
        {"\"abc\\", false},
        {"[=[unclosed]]", false},
        {"[=x[", false},
    };
    for (const LexCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string chunk = "return " + c.text;
        const auto expected = luaResult(chunk);
        // Tests the table before the lexer: if Lua disagrees with the loads column, the row is
        // wrong and comparing further would mean nothing.
        ASSERT_EQ(expected.has_value(), c.loads);
        EXPECT_EQ(lexedResult(chunk), expected);
    }
}

TEST(LuaLexer, CommentsEndWhereLuasDo) {
    // The returned word tells where the comment ended. "--[==" without a second bracket opens no
    // long comment and ends with its line, and "]]" does not close "--[=[", so 'inside' remains
    // commented out. A chunk with nothing but a comment loads and gives "(other)" on both sides.
    const LexCase cases[] = {
        {"-- c\nreturn 'after'", true},
        {"-- c\rreturn 'after'", true},
        {"-- c\r\nreturn 'after'", true},
        {"-- c\n\rreturn 'after'", true},
        {"--[[ c \n ]] return 'after'", true},
        {"--[==[ ]] ]=] ]==]return 'after'", true},
        {"--[==\nreturn 'after'", true},
        {"--[\rreturn 'after'", true},
        {"--[=[ c ]=]--[[ d ]]\rreturn 'after'", true},
        {"--[=[ c ]] return 'inside' ]=] return 'after'", true},
        {"--[[ unclosed\nreturn 'after'", false},
        {"-- only a comment", true},
    };
    for (const LexCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto expected = luaResult(c.text);
        ASSERT_EQ(expected.has_value(), c.loads);
        EXPECT_EQ(lexedResult(c.text), expected);
    }
}

TEST(LuaLexer, NumeralsAreReadAndCheckedAsLuaReadsThem) {
    // A numeral and how many tokens it is (0: refused).
    const std::pair<const char*, size_t> cases[] = {
        {"3", 1}, {"3.0", 1}, {"3.", 1}, {".5", 1}, {"08", 1}, {"0x10", 1}, {"0XA.8p1", 1}, {"0x.1", 1},
        {"0x1.", 1}, {"1e10", 1}, {"1E+5", 1}, {"2e-3", 1}, {"0x1P-2", 1}, {"0xep1", 1}, {"0xffffffffffffffffff", 1},
        {"0x1e+5", 3}, {"1..2", 0}, {"3e", 0}, {"0x", 0}, {"3g", 0}, {"0x1p", 0}, {"1e5.", 0}, {".5.5", 0},
        {"0x1.2.3", 0}, {".0x1", 0}, {"1e+", 0}, {"9ee1", 0},
    };
    for (const auto& [numeral, count] : cases) {
        SCOPED_TRACE(numeral);
        ASSERT_EQ(luaResult(std::string("return ") + numeral).has_value(), count > 0);
        const auto all = tokens(numeral);
        ASSERT_EQ(all.has_value(), count > 0);
        if (all) {
            EXPECT_EQ(all->size(), count + 1);  // and the end
            EXPECT_EQ((*all)[0].kind, K::Number);
        }
    }
}

TEST(LuaLexer, SymbolsAreCutAsLuaCutsThem) {
    // Without spaces the lexer has to take the longest symbol that fits: "..." before ".." before
    // ".", and "//" as one token. The text is no valid program, so it is compared with a written
    // list and not with Lua.
    const auto all = tokens("a//b<<c>=d~=e::f::...g..h.i~j>>k<=l==m=n;#o");
    ASSERT_TRUE(all);
    std::vector<K> kinds;
    for (const LuaToken& t : *all) kinds.push_back(t.kind);
    const std::vector<K> expected = {
        K::Name, K::FloorDivide, K::Name, K::ShiftLeft, K::Name, K::GreaterEqual, K::Name, K::NotEqual, K::Name,
        K::Label, K::Name, K::Label, K::Dots, K::Name, K::Concat, K::Name, K::Dot, K::Name, K::Tilde, K::Name,
        K::ShiftRight, K::Name, K::LessEqual, K::Name, K::Equal, K::Name, K::Assign, K::Name, K::Semicolon,
        K::Hash, K::Name, K::End};
    EXPECT_EQ(kinds, expected);
    // Outside strings and comments Lua knows no other characters, letters beyond ASCII among them.
    for (const std::string& bad : std::vector<std::string>{"x = 1 @", "x = 1 $", "x = 1 !", "x = 1 `", "x = 1 ?",
                                                           "x = 1 \\", "\xC3\xA9t\xC3\xA9 = 1",
                                  "\xEF\xBB\xBFx = 1", std::string("x = 1\0", 6)}) {
        SCOPED_TRACE(bad);
        // The explicit length of 6 in the last text keeps its zero byte, which would otherwise end
        // the string. A UTF-8 byte order mark is refused even at the very start.
        EXPECT_FALSE(tokens(bad));
        EXPECT_FALSE(luaResult(bad));
    }
}

} // namespace
} // namespace ovrin
