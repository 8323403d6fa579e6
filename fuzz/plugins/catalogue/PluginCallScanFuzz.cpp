// Bytes as a plug-in script for the scan of the commands it runs. The mask keeps the length and every newline;
// every recorded literal is a piece of the source; the scan stays linear (a 64 KiB input within 200 ms of
// the thread's time).
// run-all: -max_len=65536 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "plugins/catalogue/PluginCallScan.h"

#include <time.h>

#include <chrono>
#include <string>

using namespace ovrin;

namespace {

// The time this thread ran: a pause of the whole process on a busy machine is not the scan's.
std::chrono::nanoseconds threadCpuTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string source(fuzz::asText(data, size));
    const auto started = threadCpuTime();
    const std::string masked = maskLuaSource(source);
    if (masked.size() != source.size()) fuzz::fail("the mask changed the length");
    for (size_t i = 0; i < source.size(); ++i)
        if ((source[i] == '\n') != (masked[i] == '\n')) fuzz::fail("the mask moved a newline");
    const PluginCallScan scan = scanHostCalls(source);
    for (const auto* list : {&scan.execCommands, &scan.readPaths})
        for (const std::string& literal : *list)
            if (source.find(literal) == std::string::npos) fuzz::fail("a recorded literal is not in the source");
    if (threadCpuTime() - started > std::chrono::milliseconds(200)) {
        // A superlinear input is slow every time; a stall of this thread on a loaded machine (its page faults count
        // as its time) is not, so the input is scanned once more before it is called slow.
        const auto again = threadCpuTime();
        (void)maskLuaSource(source);
        (void)scanHostCalls(source);
        if (threadCpuTime() - again > std::chrono::milliseconds(200))
            fuzz::fail("the scan took longer than a linear pass");
    }
    return 0;
}
