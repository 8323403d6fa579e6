/*
 * Reads a retention text either as a time span or as a count of entries, with a default when no
 * number can be read.
 */
#include "plugins/runtime/Retention.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace ovrin {

double retentionSeconds(const std::string& text) {
    constexpr double kDefault = 3600;
    if (text.empty()) return kDefault;
    double amount = 0;
    char unit = 'h';
    // A bare number converts one item and leaves `unit` at 'h'.
    if (std::sscanf(text.c_str(), "%lf%c", &amount, &unit) < 1) return kDefault;
    switch (unit) {
    case 'd': return amount * 86400;
    case 'm': return amount * 60;
    case 's': return amount;
    default: return amount * 3600;
    }
}

int logRetentionCount(const std::string& retention) {
    constexpr int kDefault = 500;
    if (retention.empty()) return kDefault;
    const char* begin = retention.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value > INT_MAX || value < INT_MIN) return kDefault;
    if (*end != '\0' || value <= 0) return kDefault;
    return static_cast<int>(value);
}

} // namespace ovrin
