#pragma once

#include <cstdint>

namespace ovrin {

// The key of one connection row of the sidebar: which kind of record and its id.
struct ConnectionRef {
    enum Kind : int32_t { Profile = 0, ObjectStorage = 1 };

    int32_t kind = Profile;
    int32_t id = 0;

    bool operator==(const ConnectionRef&) const = default;
};

} // namespace ovrin
