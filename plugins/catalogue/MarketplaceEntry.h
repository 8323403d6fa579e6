#pragma once

#include <string>

namespace ovrin {

// One published package of the catalogue index. Plain value, copied freely.
struct MarketplaceEntry {
    enum class Type : int { Plugin = 0, Screensaver = 1 };
    Type type = Type::Plugin;
    std::string id;
    std::string name;
    std::string description;
    std::string author;
    std::string category;
    std::string version;
    std::string ovrin_min_version;
    std::string api_version;
    std::string source_url;
    std::string sha256;
    std::string homepage;
};

} // namespace ovrin
