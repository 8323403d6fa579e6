#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovrin {

enum class LuaTokenKind : uint8_t {
    End,
    Name,
    String,
    Number,
    // Reserved words.
    And,
    Break,
    Do,
    Else,
    Elseif,
    EndWord,
    False,
    For,
    Function,
    Goto,
    If,
    In,
    Local,
    Nil,
    Not,
    Or,
    Repeat,
    Return,
    Then,
    True,
    Until,
    While,
    // Symbols.
    Plus,
    Minus,
    Star,
    Slash,
    FloorDivide,
    Percent,
    Caret,
    Hash,
    Ampersand,
    Tilde,
    Pipe,
    ShiftLeft,
    ShiftRight,
    Concat,
    Dots,
    Equal,
    NotEqual,
    LessEqual,
    GreaterEqual,
    Less,
    Greater,
    Assign,
    OpenParen,
    CloseParen,
    OpenBrace,
    CloseBrace,
    OpenBracket,
    CloseBracket,
    Label,
    Semicolon,
    Colon,
    Comma,
    Dot,
};

struct LuaToken {
    LuaTokenKind kind = LuaTokenKind::End;
    size_t offset = 0;   // where it starts in the source
    std::string text;    // a name as written, a string's value (escapes decoded, as Lua builds it), a numeral
};

// Cuts a chunk of Lua 5.4 source into tokens exactly as Lua's own reader does when it loads a text chunk: every
// line ending (LF, CR, CRLF, LFCR) ends a short comment and counts as one in a long bracket, long brackets of any
// level, every escape of a short string (\z, \x, \ddd, \u{...}, a backslash before a line ending), numerals read
// greedily and then checked. A text Lua would refuse to load stops the reader with an error: what follows an
// unreadable spot is never guessed at.
class LuaLexer final {
public:
    explicit LuaLexer(std::string_view source) : s_(source) {}

    // The next token into `token` (End at the end of the text); false once the text cannot be read, with the
    // reason in error().
    bool next(LuaToken& token);
    const std::string& error() const { return error_; }

private:
    int at(size_t i) const { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : -1; }
    bool isNewline(size_t i) const { return at(i) == '\n' || at(i) == '\r'; }
    // Past one line ending at `i`: "\n", "\r", "\r\n" or "\n\r".
    size_t skipNewline(size_t i) const;
    // At '[' or ']': the level + 2 of a well-formed long bracket, 1 for a lone bracket, 0 for '=' without the
    // second bracket. `end` is set past the '=' signs.
    size_t bracketLevel(size_t i, size_t& end) const;
    bool longBracket(size_t& i, size_t level, std::string* value);
    bool shortString(size_t& i, std::string& value);
    bool escape(size_t& i, std::string& value);
    bool numeral(size_t& i, LuaToken& token);
    bool fail(const char* reason);

    std::string_view s_;
    size_t pos_ = 0;
    std::string error_;
};

// Whether `text` is a numeral Lua accepts (what the reader gathered greedily for one).
bool isLuaNumeral(std::string_view text);

} // namespace ovrin
