#include "app/uitest/UiTestScript.h"

#include "app/platform/KeyCodes.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace ovrin {

namespace {

// "text" and "feed" keep everything after the verb's four letters, less one leading space.
std::string rawRemainder(const std::string& line, const std::string& verb) {
    auto pos = line.find(verb);
    if (pos == std::string::npos) return {};
    std::string rest = line.substr(pos + verb.size());
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    return rest;
}

} // namespace

std::vector<UiTestLine> parseUiTestScript(const std::string& text) {
    std::vector<UiTestLine> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        UiTestLine parsed;
        if (!(words >> parsed.verb)) continue;
        for (std::string w; words >> w;) parsed.args.push_back(w);
        if (parsed.verb == "text" || parsed.verb == "feed" || parsed.verb == "waituntil")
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
    errno = 0;
    const char* begin = text.c_str();
    char* end = nullptr;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin || *end != '\0' || errno == ERANGE) return std::nullopt;
    const auto asUnsigned = static_cast<unsigned long>(value);
    if (asUnsigned > kUiTestMaxWait) return std::nullopt;
    return static_cast<uint32_t>(asUnsigned);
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
    if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9')))
        return name[0];
    return 0;
}

int uiTestButton(const std::vector<std::string>& args, size_t index) {
    if (index >= args.size()) return 1;
    const std::string& b = args[index];
    if (b == "r" || b == "R") return 3;
    if (b == "m" || b == "M") return 2;
    return 1;
}

} // namespace ovrin
