/*
 * Cuts Lua source text into tokens, one for each successful call of next. next looks at the byte
 * at pos_, skips spaces and comments in its loop, and hands strings and numbers to helpers that
 * move an index of their own. pos_ moves on once a token, space or comment is complete, so after a
 * failure it still marks where the failed piece began, and fail reports that byte. The first error
 * stays in error_, and later calls return false at once. Reading past the end gives a negative
 * value, which the helpers test instead of a length.
 */
#include "plugins/catalogue/LuaLexer.h"

#include <array>
#include <utility>

namespace ovrin {

namespace {

bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isHexDigit(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Lua's own classes, ASCII only: a byte above 127 is neither a letter nor a space to it.
bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Wants a hexadecimal digit. Setting bit 0x20 folds a capital to lower case: 'B' (0x42) becomes
// 'b' (0x62), and 'b' - 'a' + 10 is 11.
int hexValue(int c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

constexpr std::array<std::pair<std::string_view, LuaTokenKind>, 22> kReserved{{
    {"and", LuaTokenKind::And},       {"break", LuaTokenKind::Break},   {"do", LuaTokenKind::Do},
    {"else", LuaTokenKind::Else},     {"elseif", LuaTokenKind::Elseif}, {"end", LuaTokenKind::EndWord},
    {"false", LuaTokenKind::False},   {"for", LuaTokenKind::For},       {"function", LuaTokenKind::Function},
    {"goto", LuaTokenKind::Goto},     {"if", LuaTokenKind::If},         {"in", LuaTokenKind::In},
    {"local", LuaTokenKind::Local},   {"nil", LuaTokenKind::Nil},       {"not", LuaTokenKind::Not},
    {"or", LuaTokenKind::Or},         {"repeat", LuaTokenKind::Repeat}, {"return", LuaTokenKind::Return},
    {"then", LuaTokenKind::Then},     {"true", LuaTokenKind::True},     {"until", LuaTokenKind::Until},
    {"while", LuaTokenKind::While},
}};

// Lua's encoding of a \u{...} escape: UTF-8 extended to 31 bits (up to six bytes).
void appendUtf8(std::string& out, uint32_t x) {
    if (x < 0x80) {
        out += static_cast<char>(x);
        return;
    }
    char buffer[8];
    int n = 0;
    uint32_t firstByteMax = 0x3f;
    // Writes the bytes from last to first, six bits at a time, until the rest fits the first byte.
    // For 0x20AC: 0xAC, then 0x82, leaving 2 with firstByteMax at 0x0f; the first byte is then
    // 0xE0 | 2, so the result is E2 82 AC.
    do {
        buffer[7 - n++] = static_cast<char>(0x80 | (x & 0x3f));
        x >>= 6;
        firstByteMax >>= 1;
    } while (x > firstByteMax);
    buffer[7 - n] = static_cast<char>((~firstByteMax << 1) | x);
    out.append(buffer + 7 - n, static_cast<size_t>(n) + 1);
}

} // namespace

// Accepts the whole text or nothing, and no sign in front. Digits may be missing on one side of
// the point but not on both: "3." and ".5" pass, "." and "0x" don't.
bool isLuaNumeral(std::string_view t) {
    size_t i = 0;
    const auto digitsWhile = [&](bool (*isOf)(int)) {
        const size_t from = i;
        while (i < t.size() && isOf(static_cast<unsigned char>(t[i]))) ++i;
        return i - from;
    };
    const bool hex = t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    if (hex) i = 2;
    bool (*mantissa)(int) = hex ? isHexDigit : isDigit;
    size_t digits = digitsWhile(mantissa);
    if (i < t.size() && t[i] == '.') {
        ++i;
        digits += digitsWhile(mantissa);
    }
    if (digits == 0) return false;
    if (i < t.size() && (hex ? (t[i] == 'p' || t[i] == 'P') : (t[i] == 'e' || t[i] == 'E'))) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        // Exponent digits are decimal even after a hexadecimal mantissa, and at least one is
        // needed: "1e+" is refused.
        if (digitsWhile(isDigit) == 0) return false;
    }
    return i == t.size();
}

// Returns false so that a caller can fail and return in one statement. For the text x = "abc the
// message names byte 4, the opening quote, not the end where the string ran out.
bool LuaLexer::fail(const char* reason) {
    error_ = std::string(reason) + " at byte " + std::to_string(pos_);
    return false;
}

// Wants a line break at i. Takes "\r\n" or "\n\r" as one break but "\n\n" as two, since the second
// byte must differ from the first.
size_t LuaLexer::skipNewline(size_t i) const {
    const int first = at(i);
    ++i;
    if (isNewline(i) && at(i) != first) ++i;
    return i;
}

// Serves opening and closing brackets alike, as it looks for a second bracket equal to the first.
// Gives 2 plus the number of '=' for a full delimiter ("[[" is 2, "[==[" is 4), 1 for a lone
// bracket and 0 for "[=" with no second one. `end` is left at the second bracket or at the byte
// found in its place.
size_t LuaLexer::bracketLevel(size_t i, size_t& end) const {
    const int bracket = at(i);
    size_t count = 0;
    ++i;
    while (at(i) == '=') {
        ++i;
        ++count;
    }
    end = i;
    if (at(i) == bracket) return count + 2;
    return count == 0 ? 1 : 0;
}

// From just after the opening bracket; `i` ends past the closing one. A comment passes no value.
bool LuaLexer::longBracket(size_t& i, size_t level, std::string* value) {
    // A line break right after the opening bracket is not part of the value.
    if (isNewline(i)) i = skipNewline(i);
    for (;;) {
        const int c = at(i);
        if (c < 0) return fail("unfinished long string or comment");
        if (c == ']') {
            size_t end = 0;
            if (bracketLevel(i, end) == level) {
                i = end + 1;
                return true;
            }
            // Takes the text up to `end` but not the byte there, which may begin the true
            // delimiter: in "[==[a]=]==]" this adds "]=" and the next round starts at "]==]",
            // giving "a]=".
            if (value) value->append(s_.substr(i, end - i));
            i = end;
        } else if (c == '\n' || c == '\r') {
            if (value) *value += '\n';
            i = skipNewline(i);
        } else {
            if (value) *value += static_cast<char>(c);
            ++i;
        }
    }
}

// At the backslash of an escape in a short string.
bool LuaLexer::escape(size_t& i, std::string& value) {
    ++i;
    const int c = at(i);
    switch (c) {
        case 'a': value += '\a'; ++i; return true;
        case 'b': value += '\b'; ++i; return true;
        case 'f': value += '\f'; ++i; return true;
        case 'n': value += '\n'; ++i; return true;
        case 'r': value += '\r'; ++i; return true;
        case 't': value += '\t'; ++i; return true;
        case 'v': value += '\v'; ++i; return true;
        case '\\': case '"': case '\'': value += static_cast<char>(c); ++i; return true;
        case '\n': case '\r': value += '\n'; i = skipNewline(i); return true;
        case 'x': {
            if (!isHexDigit(at(i + 1)) || !isHexDigit(at(i + 2))) return fail("hexadecimal digit expected");
            value += static_cast<char>(hexValue(at(i + 1)) * 16 + hexValue(at(i + 2)));
            i += 3;
            return true;
        }
        case 'z': {
            ++i;
            while (isSpace(at(i))) i = isNewline(i) ? skipNewline(i) : i + 1;
            return true;
        }
        case 'u': {
            if (at(i + 1) != '{') return fail("missing '{' in \\u{xxxx}");
            i += 2;
            if (!isHexDigit(at(i))) return fail("hexadecimal digit expected");
            uint32_t code = 0;
            while (isHexDigit(at(i))) {
                // Tested before the shift: 0x7FFFFFF is the largest value that can take one more
                // digit and stay within 31 bits.
                if (code > (0x7FFFFFFFu >> 4)) return fail("UTF-8 value too large");
                code = (code << 4) + static_cast<uint32_t>(hexValue(at(i)));
                ++i;
            }
            if (at(i) != '}') return fail("missing '}' in \\u{xxxx}");
            ++i;
            appendUtf8(value, code);
            return true;
        }
        default: {
            if (!isDigit(c)) return fail(c < 0 ? "unfinished string" : "invalid escape sequence");
            int code = 0;
            // Stops after three digits, so "\0651" is byte 65 followed by the character '1'.
            for (int n = 0; n < 3 && isDigit(at(i)); ++n, ++i) code = code * 10 + (at(i) - '0');
            if (code > 255) return fail("decimal escape too large");
            value += static_cast<char>(code);
            return true;
        }
    }
}

// At the opening quote; `i` ends past the closing one.
bool LuaLexer::shortString(size_t& i, std::string& value) {
    const int quote = at(i);
    ++i;
    for (;;) {
        const int c = at(i);
        if (c == quote) {
            ++i;
            return true;
        }
        if (c < 0 || c == '\n' || c == '\r') return fail("unfinished string");
        if (c == '\\') {
            // escape moves i past what it reads, so an escaped quote doesn't reach the test for
            // the closing one.
            if (!escape(i, value)) return false;
        } else {
            value += static_cast<char>(c);
            ++i;
        }
    }
}

// At the first digit (or the '.' before it): gathered as Lua gathers it, then checked as Lua checks it.
bool LuaLexer::numeral(size_t& i, LuaToken& token) {
    const size_t start = i;
    if (at(i) == '.') ++i;
    const bool hex = at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X') && s_[start] != '.';
    i += hex ? 2 : 1;
    const char* exponent = hex ? "Pp" : "Ee";
    // Gathers more than a numeral may hold and leaves the judging to isLuaNumeral: "1..2" is taken
    // whole and refused. A sign is taken just after an exponent letter, so "0x1e+5" ends at
    // "0x1e", where 'e' is a digit.
    for (;;) {
        const int c = at(i);
        if (c >= 0 && (c == exponent[0] || c == exponent[1])) {
            ++i;
            if (at(i) == '+' || at(i) == '-') ++i;
        } else if (isHexDigit(c) || c == '.') {
            ++i;
        } else {
            break;
        }
    }
    if (isLetter(at(i))) ++i;  // a numeral touching a letter is malformed
    token.kind = LuaTokenKind::Number;
    token.text.assign(s_.substr(start, i - start));
    if (!isLuaNumeral(token.text)) return fail("malformed number");
    return true;
}

// Gives true with a token, End included, and false on an error. The text is filled for names,
// numbers and strings; the other kinds leave it empty.
bool LuaLexer::next(LuaToken& token) {
    if (!error_.empty()) return false;
    token.text.clear();
    using K = LuaTokenKind;
    for (;;) {
        size_t i = pos_;
        const int c = at(i);
        token.offset = i;
        const auto symbol = [&](K kind, size_t length) {
            token.kind = kind;
            pos_ = i + length;
            return true;
        };
        // The second character decides between a one- and a two-character symbol.
        const auto pair = [&](int second, K both, K one) {
            return at(i + 1) == second ? symbol(both, 2) : symbol(one, 1);
        };
        switch (c) {
            // Length 0 keeps pos_ at the end, so asking again gives End again.
            case -1: return symbol(K::End, 0);
            // continue goes on with the for loop, not the switch: a fresh round starts at the new
            // pos_.
            case '\n': case '\r': pos_ = skipNewline(i); continue;
            case ' ': case '\t': case '\v': case '\f': pos_ = i + 1; continue;
            case '-': {
                if (at(i + 1) != '-') return symbol(K::Minus, 1);
                i += 2;
                // A comment is long if a full delimiter follows the dashes; "--[" or "--[=x" falls
                // through to the line comment below, whose line break is left for the next round.
                if (at(i) == '[') {
                    size_t end = 0;
                    const size_t level = bracketLevel(i, end);
                    if (level >= 2) {
                        i = end + 1;
                        if (!longBracket(i, level, nullptr)) return false;
                        pos_ = i;
                        continue;
                    }
                }
                while (i < s_.size() && !isNewline(i)) ++i;
                pos_ = i;
                continue;
            }
            case '[': {
                size_t end = 0;
                const size_t level = bracketLevel(i, end);
                if (level == 0) return fail("invalid long string delimiter");
                if (level == 1) return symbol(K::OpenBracket, 1);
                i = end + 1;
                if (!longBracket(i, level, &token.text)) return false;
                token.kind = K::String;
                pos_ = i;
                return true;
            }
            case '"': case '\'': {
                if (!shortString(i, token.text)) return false;
                token.kind = K::String;
                pos_ = i;
                return true;
            }
            case '.': {
                // Longest first: "..." before "..", then a lone dot unless a digit follows, as in
                // ".5".
                if (at(i + 1) == '.') return at(i + 2) == '.' ? symbol(K::Dots, 3) : symbol(K::Concat, 2);
                if (!isDigit(at(i + 1))) return symbol(K::Dot, 1);
                if (!numeral(i, token)) return false;
                pos_ = i;
                return true;
            }
            case '=': return pair('=', K::Equal, K::Assign);
            case '~': return pair('=', K::NotEqual, K::Tilde);
            case '/': return pair('/', K::FloorDivide, K::Slash);
            case ':': return pair(':', K::Label, K::Colon);
            case '<': return at(i + 1) == '<' ? symbol(K::ShiftLeft, 2) : pair('=', K::LessEqual, K::Less);
            case '>': return at(i + 1) == '>' ? symbol(K::ShiftRight, 2) : pair('=', K::GreaterEqual, K::Greater);
            case '+': return symbol(K::Plus, 1);
            case '*': return symbol(K::Star, 1);
            case '%': return symbol(K::Percent, 1);
            case '^': return symbol(K::Caret, 1);
            case '#': return symbol(K::Hash, 1);
            case '&': return symbol(K::Ampersand, 1);
            case '|': return symbol(K::Pipe, 1);
            case '(': return symbol(K::OpenParen, 1);
            case ')': return symbol(K::CloseParen, 1);
            case '{': return symbol(K::OpenBrace, 1);
            case '}': return symbol(K::CloseBrace, 1);
            case ']': return symbol(K::CloseBracket, 1);
            case ';': return symbol(K::Semicolon, 1);
            case ',': return symbol(K::Comma, 1);
            default: break;
        }
        if (isDigit(c)) {
            if (!numeral(i, token)) return false;
            pos_ = i;
            return true;
        }
        if (!isLetter(c)) return fail("unexpected symbol");
        while (isLetter(at(i)) || isDigit(at(i))) ++i;
        const std::string_view word = s_.substr(pos_, i - pos_);
        token.kind = K::Name;
        for (const auto& [reserved, kind] : kReserved)
            if (word == reserved) token.kind = kind;
        // A reserved word is told by its kind alone; its text stays empty.
        if (token.kind == K::Name) token.text.assign(word);
        pos_ = i;
        return true;
    }
}

} // namespace ovrin
