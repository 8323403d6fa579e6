/*
 * Splits the text of a UI-test script into verbs with their arguments, and reads the values such
 * arguments hold: wait counts, key names, chords, button letters and backslash escapes. The parser
 * looks only at the shape of a line, so an unknown verb passes through, and it calls none of the
 * value readers itself. The functions share no changing state; a bad count, key or chord comes
 * back as an empty optional, 0 or false.
 */
#include "app/uitest/UiTestScript.h"

#include "app/platform/KeyCodes.h"

#include <spdlog/spdlog.h>

#include <charconv>
#include <cstdlib>
#include <sstream>

namespace ovrin {

namespace {

// "text" and "feed" keep everything after the verb's four letters, less one leading space.
std::string rawRemainder(const std::string& line, const std::string& verb) {
    // The verb is the line's first word, so the first match is the verb itself, even when an
    // argument repeats it.
    auto pos = line.find(verb);
    if (pos == std::string::npos) return {};
    std::string rest = line.substr(pos + verb.size());
    // Only one space separates verb and text: "text  hi" with two spaces yields " hi".
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    return rest;
}

} // namespace

std::vector<UiTestLine> parseUiTestScript(const std::string& text) {
    std::vector<UiTestLine> lines;
    std::istringstream in(text);
    std::string line;
    // Dropped lines are counted too, so the number in the warning is the line's place in the
    // script.
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The words of a line are C strings to the handlers behind them: "wait 8\0junk" would run as "wait 8".
        if (line.find('\0') != std::string::npos) {
            spdlog::warn("AppUiTest: line {} holds a NUL byte — dropped", number);
            continue;
        }
        // The cut comes before the raw remainder is taken, so "text a#b" leaves "a" there as well.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        UiTestLine parsed;
        if (!(words >> parsed.verb)) continue;
        for (std::string w; words >> w;) parsed.args.push_back(w);
        // These verbs get both forms: for "text a  b" the args are "a" and "b", while rest keeps
        // both inner spaces.
        if (parsed.verb == "text" || parsed.verb == "feed" || parsed.verb == "waituntil" || parsed.verb == "clickon" ||
            parsed.verb == "rclickon" || parsed.verb == "clickrel" || parsed.verb == "rclickrel" || parsed.verb == "set")
            parsed.rest = rawRemainder(line, parsed.verb);
        lines.push_back(std::move(parsed));
    }
    return lines;
}

std::string unescapeFeed(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Stepping over the escaped character here keeps it from starting another escape: two
        // backslashes and an n give one backslash and an n, not a newline.
        const char c = text[++i];
        switch (c) {
        case 'e': out += '\x1b'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += c; break;
        }
    }
    return out;
}

std::optional<uint32_t> parseWaitCount(const std::string& text) {
    // from_chars takes no sign, no white space and no base prefix, and stops at nothing but the text's end here.
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, value);
    // "12x" fails because parsing stops before the end, 4294967296 because it overflows; 3600000
    // is still accepted.
    if (text.empty() || ec != std::errc() || stop != end || value > kUiTestMaxWait) return std::nullopt;
    return value;
}

int32_t uiTestKeyCode(const std::string& name) {
    struct Named { const char* name; int32_t code; };
    static const Named kNames[] = {
        {"escape", keys::Escape}, {"esc", keys::Escape}, {"enter", keys::Return}, {"return", keys::Return},
        {"tab", keys::Tab},       {"space", keys::Space}, {"backspace", keys::Backspace}, {"delete", keys::Delete},
        {"del", keys::Delete},    {"left", keys::Left},   {"right", keys::Right},  {"up", keys::Up},
        {"down", keys::Down},     {"home", keys::Home},   {"end", keys::End},
    };
    for (const auto& n : kNames)
        if (name == n.name) return n.code;
    // "f1" to "f12".
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' && name[1] >= '1' && name[1] <= '9') {
        // atoi ignores trailing characters, so "f1x" reads as 1; comparing the number's own text
        // with the name turns it away.
        const int n = std::atoi(name.c_str() + 1);
        if (n >= 1 && n <= 12 && std::to_string(n) == name.substr(1)) return keys::function(n);
    }
    // A letter, a digit or a punctuation key by its unshifted character ("[", "."); "+" separates a chord's parts.
    if (name.size() == 1 && name[0] > ' ' && name[0] < 0x7f && name[0] != '+' && !(name[0] >= 'A' && name[0] <= 'Z'))
        return name[0];
    return 0;
}

bool parseUiTestChord(const std::string& text, int32_t* modifiers, int32_t* key) {
    struct Named { const char* name; int32_t mask; };
    static const Named kModifiers[] = {
        {"ctrl", keys::kModCtrl}, {"shift", keys::kModShift}, {"alt", keys::kModAlt}, {"super", keys::kModSuper}};
    int32_t mask = 0;
    size_t start = 0;
    for (;;) {
        const size_t plus = text.find('+', start);
        // For "ctrl+shift+w" the parts start at 0, 5 and 11. "ctrl+" ends in an empty part, which
        // is no key, so the chord fails.
        const std::string part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (plus == std::string::npos) {
            const int32_t code = uiTestKeyCode(part);
            if (code == 0) return false;
            *modifiers = mask;
            *key = code;
            return true;
        }
        const Named* found = nullptr;
        for (const auto& m : kModifiers)
            if (part == m.name) found = &m;
        if (!found) return false;
        // A repeated modifier changes nothing, since its bits are already set.
        mask |= found->mask;
        start = plus + 1;
    }
}

int uiTestButton(const std::vector<std::string>& args, size_t index) {
    if (index >= args.size()) return 1;
    const std::string& b = args[index];
    if (b == "r" || b == "R") return 3;
    if (b == "m" || b == "M") return 2;
    return 1;
}

} // namespace ovrin
