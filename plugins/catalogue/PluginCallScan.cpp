#include "plugins/catalogue/PluginCallScan.h"

#include <array>
#include <cctype>
#include <unordered_map>

namespace ovrin {
namespace {

constexpr size_t npos = std::string::npos;

bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Reads a script's literals and comments. Closing long brackets are looked up through a memo per level: a level
// found unclosed from some position stays unclosed for every later one, so a text of many '[' costs one search per
// level instead of one per bracket.
class Reader final {
public:
    explicit Reader(const std::string& text) : t_(text) {}

    // The position of "]" + level '=' + "]" at or after `from`, or npos.
    size_t closeOf(size_t level, size_t from) {
        Memo& memo = memoFor(level);
        if (memo.known && memo.start <= from && (memo.found == npos || memo.found >= from)) return memo.found;
        const std::string closer = "]" + std::string(level, '=') + "]";
        memo = {true, from, t_.find(closer, from)};
        return memo.found;
    }

    // The level of a long bracket opening at `pos` ('[', '='..., '['), or npos when none opens there.
    size_t openLevel(size_t pos) const {
        if (pos >= t_.size() || t_[pos] != '[') return npos;
        size_t i = pos + 1;
        while (i < t_.size() && t_[i] == '=') ++i;
        if (i >= t_.size() || t_[i] != '[') return npos;
        return i - pos - 1;
    }

    // Where the literal starting at `pos` ends (just after its closing delimiter) and where its contents start and
    // stop; false when none starts there.
    bool bounds(size_t pos, size_t& contentStart, size_t& contentEnd, size_t& end) {
        if (pos >= t_.size()) return false;
        const char c = t_[pos];
        if (c == '"' || c == '\'') {
            for (size_t i = pos + 1; i < t_.size(); ++i) {
                if (t_[i] == '\\') {
                    ++i;
                    continue;
                }
                if (t_[i] == '\n') return false;
                if (t_[i] == c) {
                    contentStart = pos + 1;
                    contentEnd = i;
                    end = i + 1;
                    return true;
                }
            }
            return false;
        }
        const size_t level = openLevel(pos);
        if (level == npos) return false;
        const size_t close = closeOf(level, pos + level + 2);
        if (close == npos) return false;
        contentStart = pos + level + 2;
        contentEnd = close;
        end = close + level + 2;
        return true;
    }

    std::optional<LuaStringLiteral> literal(size_t pos) {
        size_t start = 0, stop = 0, end = 0;
        if (!bounds(pos, start, stop, end)) return std::nullopt;
        return LuaStringLiteral{t_.substr(start, stop - start), end};
    }

    size_t skipSpace(size_t pos) {
        for (;;) {
            while (pos < t_.size() && isSpace(t_[pos])) ++pos;
            if (pos + 1 < t_.size() && t_[pos] == '-' && t_[pos + 1] == '-') {
                const size_t level = openLevel(pos + 2);
                if (level != npos) {
                    const size_t close = closeOf(level, pos + 2 + level + 2);
                    pos = close == npos ? t_.size() : close + level + 2;
                } else {
                    const size_t nl = t_.find('\n', pos);
                    pos = nl == npos ? t_.size() : nl;
                }
                continue;
            }
            return pos;
        }
    }

private:
    struct Memo {
        bool known = false;
        size_t start = 0;
        size_t found = npos;
    };
    Memo& memoFor(size_t level) {
        if (level < shallow_.size()) return shallow_[level];
        return deep_[level];
    }

    const std::string& t_;
    std::array<Memo, 16> shallow_{};
    std::unordered_map<size_t, Memo> deep_;
};

void blank(std::string& s, size_t from, size_t to) {
    for (size_t i = from; i < to && i < s.size(); ++i)
        if (s[i] != '\n') s[i] = ' ';
}

// Finds the `:<name>` method calls; `handled` gets the position of each name that stands in one.
void findCalls(const std::string& masked, const std::string& source, const std::string& name,
               std::vector<std::string>& literals, bool& dynamic, std::vector<size_t>* handled) {
    const std::string needle = ":" + name;
    Reader reader(source);
    size_t pos = 0;
    while ((pos = masked.find(needle, pos)) != npos) {
        const size_t after = pos + needle.size();
        const size_t here = pos;
        pos = after;
        if (after < masked.size() && isIdentChar(masked[after])) continue;
        size_t back = here;
        while (back > 0 && isSpace(masked[back - 1])) --back;
        if (back == 0) continue;
        const char before = masked[back - 1];
        if (!(isIdentChar(before) || before == ')' || before == ']')) continue;
        size_t arg = after;
        while (arg < masked.size() && isSpace(masked[arg])) ++arg;
        if (arg >= masked.size()) continue;
        bool parenthesised = false;
        if (masked[arg] == '(') {
            parenthesised = true;
            arg = reader.skipSpace(arg + 1);
        } else if (masked[arg] != '"' && masked[arg] != '\'' && masked[arg] != '[') {
            continue;
        }
        if (handled) handled->push_back(here + 1);
        auto lit = reader.literal(arg);
        if (!lit) {
            dynamic = true;
            continue;
        }
        if (parenthesised) {
            size_t next = lit->end;
            while (next < source.size() && isSpace(source[next])) ++next;
            if (next < source.size() && (source[next] == ')' || source[next] == ',')) {
                literals.push_back(std::move(lit->contents));
            } else {
                dynamic = true;
            }
        } else {
            literals.push_back(std::move(lit->contents));
        }
    }
}

// Any use of the name outside a recognised method call: as a word of the code (a field read, a call with a dot, a
// method call of another form) or as the whole of a string literal (an index such as ssh["exec"]).
bool usedOtherwise(const std::string& masked, const std::string& source, const std::string& name,
                   const std::vector<size_t>& handled) {
    size_t pos = 0;
    size_t h = 0;
    while ((pos = masked.find(name, pos)) != npos) {
        const size_t end = pos + name.size();
        const bool word = (pos == 0 || !isIdentChar(masked[pos - 1])) && (end >= masked.size() || !isIdentChar(masked[end]));
        if (word) {
            while (h < handled.size() && handled[h] < pos) ++h;
            if (h >= handled.size() || handled[h] != pos) return true;
        }
        pos = end;
    }
    // A string literal holding only the name: masked to blanks between its delimiters, so look in the source at
    // each quoted or bracketed run of the same length.
    Reader reader(source);
    for (size_t i = 0; i + name.size() + 2 <= source.size(); ++i) {
        const char c = masked[i];
        if (c != '"' && c != '\'' && c != '[') continue;
        if (c == '[') {
            const size_t level = reader.openLevel(i);
            if (level == npos || source.compare(i + level + 2, name.size(), name) != 0) continue;
        } else if (source.compare(i + 1, name.size(), name) != 0) {
            continue;
        }
        size_t start = 0, stop = 0, end = 0;
        if (reader.bounds(i, start, stop, end) && source.compare(start, stop - start, name) == 0) return true;
    }
    return false;
}

bool isWordAt(const std::string& masked, size_t pos, const std::string& word) {
    const size_t end = pos + word.size();
    return masked.compare(pos, word.size(), word) == 0 && (pos == 0 || !isIdentChar(masked[pos - 1])) &&
           (end >= masked.size() || !isIdentChar(masked[end]));
}

size_t skipBack(const std::string& masked, size_t pos) {
    while (pos > 0 && isSpace(masked[pos - 1])) --pos;
    return pos;
}

size_t skipAhead(const std::string& masked, size_t pos) {
    while (pos < masked.size() && isSpace(masked[pos])) ++pos;
    return pos;
}

// Whether the word ending just before `end` (after white space) is `word`.
bool wordBefore(const std::string& masked, size_t end, const std::string& word) {
    end = skipBack(masked, end);
    return end >= word.size() && isWordAt(masked, end - word.size(), word);
}

// Whether the name at `pos` stands in the parameter list of a function definition, or after `local`. The look
// back is bounded so that a text of many names costs linear time; a longer list counts as no declaration.
bool isDeclared(const std::string& masked, size_t pos) {
    constexpr size_t kLongestList = 256;
    if (wordBefore(masked, pos, "local")) return true;
    size_t i = pos;
    const size_t floor = pos > kLongestList ? pos - kLongestList : 0;
    while (i > floor && (isIdentChar(masked[i - 1]) || isSpace(masked[i - 1]) || masked[i - 1] == ',')) --i;
    if (i == 0 || masked[i - 1] != '(') return false;
    size_t j = skipBack(masked, i - 1);
    const size_t nameFloor = j > kLongestList ? j - kLongestList : 0;
    while (j > nameFloor && (isIdentChar(masked[j - 1]) || masked[j - 1] == '.' || masked[j - 1] == ':')) --j;
    return wordBefore(masked, j, "function");
}

// The first parameter of `function collect(p` and `collect = function(p`: the name the host table has there.
std::vector<std::string> collectParameters(const std::string& masked) {
    std::vector<std::string> names;
    for (size_t pos = 0; (pos = masked.find("collect", pos)) != npos; pos += 7) {
        if (!isWordAt(masked, pos, "collect")) continue;
        size_t at = skipAhead(masked, pos + 7);
        if (at < masked.size() && masked[at] == '=') {
            at = skipAhead(masked, at + 1);
            if (!isWordAt(masked, at, "function")) continue;
            at = skipAhead(masked, at + 8);
        } else if (!wordBefore(masked, pos, "function")) {
            continue;
        }
        if (at >= masked.size() || masked[at] != '(') continue;
        at = skipAhead(masked, at + 1);
        size_t end = at;
        while (end < masked.size() && isIdentChar(masked[end])) ++end;
        if (end > at) names.push_back(masked.substr(at, end - at));
    }
    return names;
}

// One use of the table's name at `pos`: a named field (`.x`, `:x`, `["x"]`), an assignment to the name or its
// declaration keep the scan whole; anything else is the table reached or passed on in a way it cannot follow.
bool isOpaqueUse(const std::string& masked, const std::string& source, size_t pos, size_t end, Reader& reader) {
    const size_t before = skipBack(masked, pos);
    if (before > 0 && (masked[before - 1] == '.' || masked[before - 1] == ':') &&
        !(before > 1 && masked[before - 2] == '.'))
        return false;  // a field of another table that happens to share the name
    const size_t next = skipAhead(masked, end);
    if (next >= masked.size()) return !isDeclared(masked, pos);
    const char c = masked[next];
    if ((c == '.' && !(next + 1 < masked.size() && masked[next + 1] == '.')) || c == ':') return false;
    if (c == '[' && reader.openLevel(next) == npos) {
        const size_t arg = skipLuaSpaceAndComments(source, next + 1);
        const auto lit = reader.literal(arg);
        if (!lit) return true;
        const size_t close = skipLuaSpaceAndComments(source, lit->end);
        return close >= source.size() || source[close] != ']';
    }
    if (c == '=' && !(next + 1 < masked.size() && masked[next + 1] == '=')) return false;
    return !isDeclared(masked, pos);
}

bool hostReachedOpaquely(const std::string& masked, const std::string& source) {
    Reader reader(source);
    std::vector<std::string> names = {"ssh", "_G", "_ENV"};
    for (std::string& name : collectParameters(masked)) names.push_back(std::move(name));
    for (const std::string& name : names) {
        for (size_t pos = 0; (pos = masked.find(name, pos)) != npos; pos += name.size()) {
            if (!isWordAt(masked, pos, name)) continue;
            if (isOpaqueUse(masked, source, pos, pos + name.size(), reader)) return true;
        }
    }
    // Text made into code at run time: its calls are not in the script's text.
    for (const std::string& name : {std::string("load"), std::string("loadstring")}) {
        for (size_t pos = 0; (pos = masked.find(name, pos)) != npos; pos += name.size()) {
            if (!isWordAt(masked, pos, name)) continue;
            const size_t before = skipBack(masked, pos);
            if (before > 0 && (masked[before - 1] == ':' || (masked[before - 1] == '.' &&
                                                             !(before > 1 && masked[before - 2] == '.'))))
                continue;
            if (isDeclared(masked, pos)) continue;
            // A field or variable of that name being set (a table key `load = 1`) runs nothing.
            const size_t next = skipAhead(masked, pos + name.size());
            if (next < masked.size() && masked[next] == '=' && !(next + 1 < masked.size() && masked[next + 1] == '='))
                continue;
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<LuaStringLiteral> readLuaStringLiteral(const std::string& text, size_t pos) {
    return Reader(text).literal(pos);
}

size_t skipLuaSpaceAndComments(const std::string& text, size_t pos) {
    return Reader(text).skipSpace(pos);
}

std::string maskLuaSource(const std::string& source) {
    std::string masked = source;
    Reader reader(source);
    size_t i = 0;
    while (i < source.size()) {
        const char c = source[i];
        if (c == '"' || c == '\'' || c == '[') {
            size_t start = 0, stop = 0, end = 0;
            if (reader.bounds(i, start, stop, end)) {
                blank(masked, i + 1, end - 1);
                i = end;
            } else {
                ++i;
            }
        } else if (c == '-' && i + 1 < source.size() && source[i + 1] == '-') {
            const size_t end = reader.skipSpace(i);
            blank(masked, i, end);
            i = end > i ? end : i + 1;
        } else {
            ++i;
        }
    }
    return masked;
}

void findLiteralCallArgs(const std::string& masked, const std::string& source, const std::string& name,
                         std::vector<std::string>& literals, bool& dynamic) {
    findCalls(masked, source, name, literals, dynamic, nullptr);
}

PluginCallScan scanHostCalls(const std::string& source) {
    PluginCallScan scan;
    const std::string masked = maskLuaSource(source);
    std::vector<size_t> handled;
    findCalls(masked, source, "exec", scan.execCommands, scan.execDynamic, &handled);
    if (usedOtherwise(masked, source, "exec", handled)) scan.execDynamic = true;
    handled.clear();
    findCalls(masked, source, "read_file", scan.readPaths, scan.readDynamic, &handled);
    if (usedOtherwise(masked, source, "read_file", handled)) scan.readDynamic = true;
    if (hostReachedOpaquely(masked, source)) {
        scan.hostComputed = true;
        scan.execDynamic = true;
        scan.readDynamic = true;
    }
    return scan;
}

} // namespace ovrin
