// Multi-execute: one command on several connections' terminal sessions.
#include "terminal/tabs/TabManager.h"

namespace ovrin {

int TabManager::multiExecute(const std::vector<int>& /*profileIds*/, const std::string& /*command*/) { return 0; }

} // namespace ovrin
