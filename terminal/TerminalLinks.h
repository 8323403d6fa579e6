#pragma once

#include <string>
#include <vector>

namespace ovrin {

struct TerminalLink {
    int row = 0;       // the buffer row scanned
    int startCol = 0;
    int endCol = 0;    // exclusive
    std::string url;   // the address to open
};

// Web addresses in one row's text ("http://", "https://" or "www."); columns count code points.
std::vector<TerminalLink> findLinks(const std::string& text, int row);

} // namespace ovrin
