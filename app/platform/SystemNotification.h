#pragma once

#include <string>

namespace ovrin::platform {

// One notification for the desktop's notification area.
struct SystemNotification {
    std::string title;
    std::string body;
    bool critical = false;  // shown with critical urgency
};

} // namespace ovrin::platform
