#include "maintenance/Redaction.h"

namespace ovrin {

// Placeholder until the rules land: everything is withheld.
std::string redactSensitive(std::string_view text) {
    return text.empty() ? std::string() : std::string("[REDACTED]");
}

} // namespace ovrin
