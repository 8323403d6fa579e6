#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ovrin {

// Turns a byte stream into lines: LF ends a line (one CR before it is dropped); a line longer than the limit is
// cut, marked "<truncated>" and continues as a new line.
class LineSplitter final {
public:
    std::vector<std::string> feed(const char* data, size_t length);
    std::vector<std::string> flush();

    std::string partial;
    uint64_t maxLineLength = 1048576;
};

} // namespace ovrin
