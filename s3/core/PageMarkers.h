#pragma once

#include "s3/core/S3Error.h"

#include <string>
#include <unordered_set>

namespace ovrin::s3 {

// The markers a paged listing was told to go on from (continuation tokens, or key and version or upload markers
// joined). A store that names a page it already sent would have a walk or a delete follow it for ever; the second
// time a marker comes, the listing stops with `repeatedError`.
class PageMarkers final {
public:
    // True when `marker` is new, and from now on it is known; false when the store named it before.
    bool advance(const std::string& marker) { return seen_.insert(marker).second; }
    // Two markers that together name the next page.
    bool advance(const std::string& first, const std::string& second) {
        return advance(first + std::string(1, '\0') + second);
    }

    static S3Error repeatedError() {
        return localError("The store sent a page of the listing it had already sent, so the listing was stopped "
                          "instead of going round in circles");
    }

private:
    std::unordered_set<std::string> seen_;
};

} // namespace ovrin::s3
