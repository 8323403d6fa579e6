#pragma once

#include <cstdint>
#include <string>

namespace ovrin {

// A byte count for people in units of 1024: "512 B", "1.5 KB", "12.0 MB", "2.00 GB" (gigabytes and above keep two
// decimals, so large transfers still show movement).
std::string formatByteSize(uint64_t bytes);

} // namespace ovrin
