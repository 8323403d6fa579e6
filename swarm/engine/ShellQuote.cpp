/*
 * Wraps text in single quotes so that a POSIX shell reads it as one literal word.
 */
#include "swarm/engine/SwarmCollector.h"

namespace ovrin::swarm {

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += '\'';
    return quoted;
}

} // namespace ovrin::swarm
