// Comparison tabs: one snippet run over exec channels on several live sessions.
#include "terminal/tabs/TabManager.h"

namespace ovrin {

uint32_t TabManager::openComparison(const Snippet& /*snippet*/, const std::vector<int>& /*profileIds*/) { return 0; }

} // namespace ovrin
