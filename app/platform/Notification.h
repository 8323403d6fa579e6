#pragma once

#include <cstdint>
#include <string>

namespace ovrin {

// One in-app notification, shown by the toast view as a card.
struct Notification {
    std::string key;    // source and rate-limit key, such as "swarm:<alert>" or a plug-in id; required
    std::string title;  // UTF-8, required; at most 200 bytes once posted
    std::string body;   // UTF-8; at most 1000 bytes once posted
    int32_t level = 0;  // 0 information, 1 warning, 2 error
    int32_t timeoutMs = 0;   // 0..60000 once posted; the toast view interprets it
    uint8_t clickAction = 0; // 0 none, 1 open the producer's view, 2 open the logs, 3 custom (actionData)
    std::string actionData;
    // The producer caps its own rate (and folds what it holds back into a notice of its own), so the centre's
    // per-key limit does not apply to this post.
    bool producerRateLimited = false;
    int64_t postedAtNs = 0;  // steady clock, stamped by the centre
};

} // namespace ovrin
