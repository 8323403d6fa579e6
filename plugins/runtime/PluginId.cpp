/*
 * Checks a plug-in id character by character against fixed ASCII ranges, whatever the locale.
 */
#include "plugins/runtime/PluginId.h"

namespace ovrin {

namespace {

bool letterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

} // namespace

bool isValidPluginId(std::string_view id) {
    // The empty test comes first because front() needs a character.
    if (id.empty() || id.size() > 64 || !letterOrDigit(id.front())) return false;
    for (const char c : id)
        if (!letterOrDigit(c) && c != '-' && c != '_') return false;
    return true;
}

} // namespace ovrin
