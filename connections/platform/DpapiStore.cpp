/*
 * Answers each store, load and remove with its failure value and touches nothing, so a caller that
 * skips isAvailable() sees a refused write or an absent secret.
 */
#include "connections/platform/DpapiStore.h"

namespace ovrin {

bool DpapiStore::store(const std::string&, const std::string&) { return false; }
std::optional<std::string> DpapiStore::load(const std::string&) { return std::nullopt; }
bool DpapiStore::remove(const std::string&) { return false; }
bool DpapiStore::isAvailable() const { return false; }

std::string DpapiStore::unavailableReason() const {
    return "no system keyring is used on Linux; secrets are kept in Ovrin's own encrypted store in the "
           "configuration folder";
}

} // namespace ovrin
