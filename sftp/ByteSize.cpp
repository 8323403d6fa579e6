#include "sftp/ByteSize.h"

#include <cstdio>

namespace ovrin {

std::string formatByteSize(uint64_t bytes) {
    // The longest result, 2^64 - 1 bytes in gigabytes, is 17179869184.00 GB: well inside the buffer.
    char buf[32];
    if (bytes < 1024) {
        std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1048576) {
        std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    } else if (bytes < 1073741824) {
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    } else {
        std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(bytes) / 1073741824.0);
    }
    return buf;
}

} // namespace ovrin
