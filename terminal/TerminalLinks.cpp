/*
 * Scans one row's UTF-8 text with a shared regular expression and turns each match into a column
 * span and an openable address.
 */
#include "terminal/TerminalLinks.h"

#include "app/platform/TextUtil.h"

#include <regex>

namespace ovrin {
namespace {

const std::regex& linkPattern() {
    // Built on the first call and reused, since compiling a regex costs far more than scanning a
    // row.
    static const std::regex pattern(R"((https?://[^\s<>"{}|\\^`\[\]]+|www\.[^\s<>"{}|\\^`\[\]]+))",
                                    std::regex::ECMAScript | std::regex::optimize);
    return pattern;
}

} // namespace

std::vector<TerminalLink> findLinks(const std::string& text, int row) {
    std::vector<TerminalLink> links;
    if (text.empty()) return links;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), linkPattern()); it != std::sregex_iterator();
         ++it) {
        const size_t begin = static_cast<size_t>(it->position(0));
        std::string match = it->str(0);
        while (!match.empty() && std::string_view(".,:;\"')]").find(match.back()) != std::string_view::npos)
            match.pop_back();
        if (match.empty()) continue;
        TerminalLink link;
        link.row = row;
        link.startCol = static_cast<int>(codepointCount(std::string_view(text).substr(0, begin)));
        link.endCol = link.startCol + static_cast<int>(codepointCount(match));
        // The added scheme is only in url, so the columns still cover just the text on screen.
        link.url = match.rfind("www.", 0) == 0 ? "https://" + match : match;
        links.push_back(std::move(link));
    }
    return links;
}

} // namespace ovrin
