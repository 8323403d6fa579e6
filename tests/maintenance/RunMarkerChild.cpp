// A program that starts as Ovrin does (the crash handler, the configuration folder's lock, the run's mark), writes
// two log lines, and then ends the way its case says, for the tests of what the next start finds.
//
//   run_marker_child <config folder> <case>
//
// Cases:
//   clean             the clean shut-down: the mark goes; exit 0
//   fatal             an error ends the start (as "Fatal error: ..."): exit 1, the mark stays
//   wait              prints "marked" and waits to be killed
//   crash             SIGSEGV on the main thread: the handler writes a crash file; the mark stays
//   foreign-overflow  unbounded recursion on a thread that has no alternate signal stack (as the OpenGL driver's
//                     threads): the process dies of SIGSEGV with no crash file
// A start that finds the folder locked prints "busy" and exits 2, touching nothing. Core dumps are switched off.

#include "app/platform/CrashHandler.h"
#include "app/platform/InstanceLock.h"
#include "maintenance/RunMarker.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

volatile int* volatile g_null = nullptr;
volatile int g_sink = 0;
volatile bool g_deeper = true;  // always true; keeps the compiler from seeing an endless recursion

__attribute__((noinline)) int recurseForever(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    const int below = g_deeper ? recurseForever(depth + 1) : 0;
    return below + frame[0];  // not a tail call
}

void logLines(const std::string& configDir, const std::string& which) {
    std::ofstream log(configDir + "/logs/ovrin.log", std::ios::app);
    log << "[2026-12-17 10:00:00.000] [info] child " << which << " pid " << ::getpid()
        << " connecting with password=Hunter2Child\n";
    log << "[2026-12-17 10:00:01.000] [error] child " << which << " last line\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <config folder> <case>\n", argv[0]);
        return 2;
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const std::string configDir = argv[1];
    const std::string which = argv[2];
    ovrin::installCrashHandler(configDir);
    const ovrin::InstanceLock lock = ovrin::lockConfigFolder(configDir);
    if (lock.state != ovrin::InstanceLock::State::Held) {
        std::printf("busy\n");
        return 2;
    }
    ovrin::RunMarker marker = ovrin::RunMarker::begin(configDir);
    logLines(configDir, which);

    if (which == "clean") {
        marker.endCleanly();
        return 0;
    }
    if (which == "fatal") return 1;
    if (which == "wait") {
        std::printf("marked\n");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    if (which == "crash") {
        *g_null = 42;
        return 3;
    }
    if (which == "foreign-overflow") {
        // A plain thread: nothing of the program gave it an alternate signal stack.
        std::thread([] { g_sink = recurseForever(0); }).join();
        return 3;
    }
    std::fprintf(stderr, "unknown case: %s\n", which.c_str());
    return 2;
}
