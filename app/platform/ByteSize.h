#pragma once

#include <cstdint>
#include <string>

namespace ovrin {

// The program's one way of showing a byte count to people, in binary units named as such: "21 B", "1.5 KiB",
// "12.0 MiB", "2.00 GiB" (gibibytes and above keep two decimals, so large transfers still show movement). Whole
// bytes never get decimals, and a value that would round up to 1024 of a unit is shown in the next one.
std::string formatByteSize(uint64_t bytes);

} // namespace ovrin
