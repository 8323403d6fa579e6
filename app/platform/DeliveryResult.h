#pragma once

#include <string>

namespace ovrin {

// Outcome of handing a cue to the sound player or a notification to the system, worded for the user.
struct DeliveryResult {
    bool attempted = false;  // the request reached the queue or the back end
    bool ok = false;
    std::string message;     // one sentence
};

} // namespace ovrin
