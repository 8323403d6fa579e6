#pragma once

#include <string>

namespace ovrin {

// One remembered quick-connect target, keyed by the exact text the user typed.
struct QuickConnectEntry {
    int id = 0;
    std::string inputText;
    std::string hostname;
    int port = 22;
    std::string username;
    std::string lastUsed;
    int useCount = 0;

    bool operator==(const QuickConnectEntry&) const = default;
};

} // namespace ovrin
