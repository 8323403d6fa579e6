#include "ssh/LineSplitter.h"

namespace ovrin {

std::vector<std::string> LineSplitter::feed(const char* data, size_t length) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '\n') {
            if (!partial.empty() && partial.back() == '\r') partial.pop_back();
            lines.push_back(std::move(partial));
            partial.clear();
            continue;
        }
        partial.push_back(c);
        if (partial.size() > maxLineLength) {
            partial += "<truncated>";
            lines.push_back(std::move(partial));
            partial.clear();
        }
    }
    return lines;
}

std::vector<std::string> LineSplitter::flush() {
    std::vector<std::string> lines;
    if (!partial.empty() && partial.back() == '\r') partial.pop_back();
    if (!partial.empty()) lines.push_back(std::move(partial));
    partial.clear();
    return lines;
}

} // namespace ovrin
