#pragma once

#include <string>
#include <vector>

namespace ovrin::swarm {

// One finding of a form check: which field it concerns, a full sentence for the user, and whether it must stop
// saving (false is a warning).
struct FormIssue {
    std::string field;
    std::string message;
    bool blocking = false;
};

using FormIssues = std::vector<FormIssue>;

} // namespace ovrin::swarm
