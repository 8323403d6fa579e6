#pragma once

// Resident memory as the kernel reports it in /proc/<pid>/status, for the tests and benches that bound what a run
// may grow a process by, and what a sanitizer build does to those figures.

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace ovrin::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

// A sanitizer's allocator keeps freed blocks in quarantine and maps shadow memory, so resident size says nothing
// about what the code under test holds.
inline constexpr bool kResidentSizeMeaningful = !kUnderAddressSanitizer && !kUnderThreadSanitizer;

// A field of the status of process `pid` (0: this process) in KiB: "VmRSS:" is the resident size now, "VmHWM:" its
// peak since the process started or since the last resetPeakResident. 0 when it cannot be read.
inline int64_t residentKiB(const char* field, pid_t pid = 0) {
    std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::strtoll(line.c_str() + std::strlen(field), nullptr, 10);
    return 0;
}

// Starts a new peak for this process's "VmHWM:"; false when the kernel offers no reset.
inline bool resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

} // namespace ovrin::test
