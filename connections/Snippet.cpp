#include "connections/Snippet.h"

namespace ovrin {

std::string snippetParseModeName(SnippetParseMode mode) {
    if (mode == 1) return "whitespace";
    if (mode == 2) return "delimited";
    return "none";
}

SnippetParseMode snippetParseModeFromName(const std::string& name) {
    if (name == "whitespace") return 1;
    if (name == "delimited") return 2;
    return 0;
}

std::string joinSnippetColumns(const std::vector<std::string>& columns) {
    std::string text;
    for (const auto& name : columns) {
        if (!text.empty()) text += '\n';
        text += name;
    }
    return text;
}

std::vector<std::string> splitSnippetColumns(const std::string& text) {
    std::vector<std::string> names;
    if (text.empty()) return names;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            names.push_back(text.substr(start));
            break;
        }
        names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

} // namespace ovrin
