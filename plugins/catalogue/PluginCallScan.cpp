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
    return scan;
}

} // namespace ovrin
