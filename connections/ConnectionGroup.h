#pragma once

#include <optional>
#include <string>

namespace ovrin {

// A folder of the connections sidebar; groups nest through parentId.
struct ConnectionGroup {
    int id = 0;
    std::string name;
    std::string color;
    std::optional<int> parentId;  // empty = top level
    int sortOrder = 0;
    std::string createdAt;
    std::string updatedAt;

    bool operator==(const ConnectionGroup&) const = default;
};

} // namespace ovrin
