/*
 * Divides a byte count by 1024 until the printed figure stays below 1024, then adds the unit's
 * label; counts under 1024 are printed as plain integers.
 */
#include "app/platform/ByteSize.h"

#include <cstdio>

namespace ovrin {

std::string formatByteSize(uint64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    constexpr int kLastUnit = 6;
    char buf[32];
    if (bytes < 1024) {
        std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
        return buf;
    }
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 1;
    // Rounded as printed: 1023.96 KiB would read "1024.0 KiB", which is 1.0 MiB.
    const auto rounded = [&] { return unit < 3 ? value + 0.05 : value + 0.005; };
    // 1048575 bytes is about 1023.999 KiB; adding 0.05 passes 1024, so it prints "1.0 MiB".
    while (rounded() >= 1024.0 && unit < kLastUnit) {
        value /= 1024.0;
        ++unit;
    }
    std::snprintf(buf, sizeof buf, unit < 3 ? "%.1f %s" : "%.2f %s", value, kUnits[unit]);
    return buf;
}

} // namespace ovrin
