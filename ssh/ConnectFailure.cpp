#include "ssh/ConnectFailure.h"

#include <utility>

namespace ovrin {

namespace {

struct Marker {
    ConnectFailure::Cause cause;
    const char* prefix;
};

constexpr Marker kMarkers[] = {
    {ConnectFailure::Cause::NeedsPassword, ConnectFailure::kNeedsPassword},
    {ConnectFailure::Cause::PpkFormat, ConnectFailure::kPpkFormat},
    {ConnectFailure::Cause::HostKeyMismatch, ConnectFailure::kHostKeyMismatch},
    {ConnectFailure::Cause::HostKeyCheckFailed, ConnectFailure::kHostKeyCheckFailed},
};

} // namespace

ConnectFailure ConnectFailure::parse(const std::string& text) {
    for (const auto& marker : kMarkers) {
        const std::string prefix = marker.prefix;
        if (text.compare(0, prefix.size(), prefix) == 0) return {marker.cause, text.substr(prefix.size()), text};
    }
    return {Cause::Other, text, text};
}

std::string ConnectFailure::compose(Cause cause, const std::string& payload) {
    for (const auto& marker : kMarkers)
        if (marker.cause == cause) return marker.prefix + payload;
    return payload;
}

} // namespace ovrin
