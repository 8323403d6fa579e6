#pragma once

#include "ssh/SshConfig.h"

#include <string>

namespace ovrin {

// One hop of a jump-host chain: its SSH configuration plus the name shown in progress texts and logs.
struct HopConfig : SshConfig {
    std::string label;
};

} // namespace ovrin
