// The crash handler's cost: the time from the fault to the process's end, for crashes deeper than the 128 frames the
// handler writes (a recursion, and 140 different functions), beside the same crash with no handler installed.
// Runs interleaved, medians.
//
//   CrashHandlerBench [runs]
#include "bench/BenchSupport.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
#ifdef OVRIN_CRASH_CHILD

struct Sample {
    double wallMs = -1;  // from the child's mark just before the fault to its reaping
    double cpuMs = -1;   // the child's whole user + system time
};

double monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

Sample runChild(const std::string& dir, const char* which) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        dup2(out[1], 1);
        execl(OVRIN_CRASH_CHILD, OVRIN_CRASH_CHILD, dir.c_str(), which, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[64];
    for (ssize_t n; (n = read(out[0], buf, sizeof(buf))) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double end = monotonicNs();
    Sample s;
    if (!WIFSIGNALED(status) || text.empty()) return s;
    s.wallMs = (end - std::stod(text)) / 1e6;
    s.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return s;
}
#endif

} // namespace

int main(int argc, char** argv) {
#ifndef OVRIN_CRASH_CHILD
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "built without the tests' crash_handler_child: nothing to time\n");
    return 1;
#else
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("ovrin-crash-bench-" + std::to_string(getpid()));
    // Each case beside its run without the handler: a recursion (one name repeated) and 140 different functions.
    for (const char* which : {"deep", "distinct"}) {
        const std::string without = std::string(which) + "-no-handler";
        std::vector<double> withWall, withoutWall, withCpu, withoutCpu;
        for (int i = 0; i < runs; ++i) {
            fs::remove_all(dir);
            fs::create_directories(dir);
            const Sample a = runChild(dir.string(), which);
            const Sample b = runChild(dir.string(), without.c_str());
            if (a.wallMs < 0 || b.wallMs < 0) {
                std::fprintf(stderr, "a child did not die of its signal\n");
                fs::remove_all(dir);
                return 1;
            }
            withWall.push_back(a.wallMs);
            withoutWall.push_back(b.wallMs);
            withCpu.push_back(a.cpuMs);
            withoutCpu.push_back(b.cpuMs);
        }
        using ovrin::bench::median;
        std::printf("%s (128 frames written), %d runs each, medians\n", which, runs);
        std::printf("  fault to exit, wall ms: handler %.2f, no handler %.2f, handler's share %.2f\n",
                    median(withWall), median(withoutWall), median(withWall) - median(withoutWall));
        std::printf("  child CPU ms:           handler %.2f, no handler %.2f, ratio %.2f\n", median(withCpu),
                    median(withoutCpu), median(withCpu) / std::max(0.001, median(withoutCpu)));
    }
    fs::remove_all(dir);
    return 0;
#endif
}
