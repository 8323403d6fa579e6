// A program that installs the crash handler and then crashes on purpose, for the handler's tests and bench (and
// for any test that needs a real crash file).
//
//   crash_handler_child <config folder> <case>
//
// It writes <config folder>/crash/crash-<UTC time>.json and dies of the signal. Cases:
//   null-write        SIGSEGV: a write through a null pointer in an internal (non-exported) function
//   abort             SIGABRT: abort() from a named function
//   worker-exception  SIGABRT: an exception escaping a WorkerThread's body
//   main-overflow     SIGSEGV: unbounded recursion on the main thread
//   worker-overflow   SIGSEGV: unbounded recursion on a WorkerThread
//   thread-overflow   SIGSEGV: unbounded recursion on a thread from startGuardedThread
//   two-threads       SIGSEGV: two threads write through null pointers at the same moment
//   deep              SIGSEGV: a null write 300 calls deep (more frames than a crash file holds)
//   deep-no-handler   as deep, without installing the handler (the bench's baseline)
//   distinct          SIGSEGV: a null write 140 different functions deep
//   distinct-no-handler  as distinct, without the handler
//   heap-corruption   SIGABRT: a WorkerThread writes past a heap block and frees it; the allocator aborts while it
//                     holds its arena's lock, so anything in the handler that allocates hangs
// Before crashing it prints the CLOCK_MONOTONIC time in nanoseconds on stdout (one line), for the bench.
// Core dumps are switched off. An unknown case exits with status 2.

#include "app/WorkerThread.h"
#include "app/platform/CrashHandler.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

volatile int* volatile g_null = nullptr;
volatile int g_sink = 0;
volatile bool g_deeper = true;  // always true; keeps the compiler from seeing an endless recursion

void markTime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::printf("%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
    std::fflush(stdout);
}

__attribute__((noinline)) void crashByNullWrite() {
    *g_null = 42;
    g_sink = 1;
}

__attribute__((noinline)) void crashByAbort() {
    std::abort();
}

__attribute__((noinline)) void throwFromWorker() {
    throw std::runtime_error("escaping the worker");
}

__attribute__((noinline)) int recurseForever(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    const int below = g_deeper ? recurseForever(depth + 1) : 0;
    return below + frame[0];  // not a tail call
}

__attribute__((noinline)) int recurseThenCrash(int depth) {
    volatile char frame[64];
    frame[0] = static_cast<char>(depth);
    if (depth == 0) {
        crashByNullWrite();
        return frame[0];
    }
    const int below = recurseThenCrash(depth - 1);
    return below + frame[0];
}

// 140 different functions deep, each calling the next: every frame has a name of its own to look up.
template <int N>
__attribute__((noinline)) int distinctFrames() {
    volatile char frame[16];
    frame[0] = static_cast<char>(N);
    if constexpr (N == 0) {
        crashByNullWrite();
        return frame[0];
    } else {
        const int below = distinctFrames<N - 1>();
        return below + frame[0];
    }
}

// Overwrites the header of the block after `a` (its size field), then frees `a`: the allocator finds the next size
// invalid and aborts inside free, with the arena locked. Blocks this large bypass the per-thread caches.
__attribute__((noinline)) void corruptHeapAndFree() {
    constexpr size_t kSize = 4000;
    // Volatile, so the blocks are not optimised away; the writes after each free keep it a call of this frame.
    char* volatile a = static_cast<char*>(std::malloc(kSize));
    char* volatile b = static_cast<char*>(std::malloc(kSize));
    volatile char* past = a;
    for (size_t i = 0; i < kSize + 16; ++i) past[i] = 0;
    std::free(a);
    g_sink = 1;
    std::free(b);
    g_sink = 2;
}

void runWorker(ovrin::WorkerThread::Body body) {
    ovrin::WorkerThread worker(std::move(body));
    worker.join();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <config folder> <case>\n", argv[0]);
        return 2;
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const std::string which = argv[2];
    if (which.find("no-handler") == std::string::npos) ovrin::installCrashHandler(argv[1]);

    if (which == "null-write") {
        markTime();
        crashByNullWrite();
    } else if (which == "abort") {
        markTime();
        crashByAbort();
    } else if (which == "worker-exception") {
        markTime();
        runWorker([](const auto&) { throwFromWorker(); });
    } else if (which == "main-overflow") {
        markTime();
        g_sink = recurseForever(0);
    } else if (which == "worker-overflow") {
        markTime();
        runWorker([](const auto&) { g_sink = recurseForever(0); });
    } else if (which == "thread-overflow") {
        markTime();
        ovrin::startGuardedThread([] { g_sink = recurseForever(0); }).join();
    } else if (which == "two-threads") {
        std::atomic<int> ready{0};
        auto body = [&ready] {
            const ovrin::ThreadSignalStack stack;
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            crashByNullWrite();
        };
        markTime();
        std::thread a(body);
        std::thread b(body);
        a.join();
        b.join();
    } else if (which == "heap-corruption") {
        markTime();
        runWorker([](const auto&) { corruptHeapAndFree(); });
    } else if (which == "deep" || which == "deep-no-handler") {
        markTime();
        g_sink = recurseThenCrash(300);
    } else if (which == "distinct" || which == "distinct-no-handler") {
        markTime();
        g_sink = distinctFrames<140>();
    } else {
        std::fprintf(stderr, "unknown case: %s\n", argv[2]);
        return 2;
    }
    return 3;  // not reached when the crash happened
}
