// Timing program: a local forward's download rate while a one-shot command (`sleep N`) runs on the same session,
// next to its rate over a stretch of the same length with no command, the two alternating in the same run on one
// session against a local sshd. The forward carries an endless download the whole time.
//
//   ForwardDuringExecBench [rounds = 3] [seconds per stretch = 3]
#include "bench/BenchSupport.h"
#include "app/platform/Metrics.h"
#include "bench/ssh/ForwardBenchSupport.h"
#include "ssh/JumpHostChain.h"
#include "ssh/SshSession.h"
#include "ssh/SshTransport.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <spdlog/spdlog.h>
#include <thread>

using namespace ovrin;
using namespace ovrin::bench;

namespace {

// Reads the forward for as long as it lives, counting the bytes.
struct Reader {
    int socket = -1;
    std::atomic<uint64_t> bytes{0};
    std::thread thread;
    explicit Reader(int port) : socket(connectWhenUp(port)) {
        thread = std::thread([this] {
            static char buf[1 << 17];
            ssize_t n;
            while (socket >= 0 && (n = ::recv(socket, buf, sizeof buf, 0)) > 0)
                bytes.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
        });
    }
    ~Reader() {
        if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
        thread.join();
        if (socket >= 0) ::close(socket);
    }
};

// The forward's rate, the network thread's passes and this process's CPU time per MiB carried (a figure a busy
// machine disturbs less than the rate) over what `during` takes.
struct Stretch {
    double mibPerSecond = 0;
    double wakeupsPerSecond = 0;
    double cpuMsPerMib = 0;
};

template <typename F>
Stretch measureWhile(const Reader& reader, F during) {
    auto* wakeups = Metrics::instance().counter("ssh.net.wakeups");
    const uint64_t bytesBefore = reader.bytes.load();
    const uint64_t wakeupsBefore = wakeups->load();
    const double cpuBefore = processCpuSeconds(getpid());
    const auto t0 = Clock::now();
    during();
    const double seconds = secondsSince(t0);
    const double mib = static_cast<double>(reader.bytes.load() - bytesBefore) / (1024.0 * 1024.0);
    return {mib / seconds, static_cast<double>(wakeups->load() - wakeupsBefore) / seconds,
            mib > 0 ? (processCpuSeconds(getpid()) - cpuBefore) * 1000.0 / mib : 0};
}

} // namespace

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    test::ScopedHome home;
    auto server = bench::startServer();
    if (!server) return 1;
    Source source(std::numeric_limits<size_t>::max());

    ForwardSession session(*server);
    SshTransport& transport = *session.transport;
    const int port = test::freeLoopbackPort();
    auto forward = transport.openLocalForward("127.0.0.1", static_cast<uint16_t>(port), "127.0.0.1",
                                              static_cast<uint16_t>(source.port));
    if (!waitListening(*forward)) {
        std::fprintf(stderr, "forward: %s\n", forward->errorText().c_str());
        return 1;
    }
    int failures = 0;
    std::vector<double> plain, duringExec, ratios, plainCpu, execCpu;
    {
        Reader reader(port);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start of the download
        const std::string command = "sleep " + std::to_string(seconds);
        for (int round = 0; round < rounds; ++round) {
            const Stretch plainStretch =
                measureWhile(reader, [&] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); });
            ExecResult result;
            const Stretch execStretch = measureWhile(reader, [&] { result = transport.exec(command, 60000).get(); });
            const double without = plainStretch.mibPerSecond, with = execStretch.mibPerSecond;
            if (!result.ok) {
                std::fprintf(stderr, "exec: %s\n", result.error.c_str());
                ++failures;
            }
            plain.push_back(without);
            duringExec.push_back(with);
            ratios.push_back(with / without);
            std::printf("round %d: %.1f MiB/s without a command, %.1f MiB/s while `%s` runs: ratio %.2f "
                        "(network thread passes/s %.0f and %.0f; CPU ms per MiB %.2f and %.2f)\n",
                        round + 1, without, with, command.c_str(), with / without, plainStretch.wakeupsPerSecond,
                        execStretch.wakeupsPerSecond, plainStretch.cpuMsPerMib, execStretch.cpuMsPerMib);
            plainCpu.push_back(plainStretch.cpuMsPerMib);
            execCpu.push_back(execStretch.cpuMsPerMib);
        }
    }
    forward->stop();
    std::printf("local forward, medians of %d rounds of %d s: %.1f MiB/s without a command, %.1f MiB/s during "
                "one; ratio during/without %.2f (median of the rounds' ratios); CPU ms per MiB %.2f without, %.2f "
                "during\n",
                rounds, seconds, median(plain), median(duringExec), median(ratios), median(plainCpu),
                median(execCpu));
    return failures == 0 ? 0 : 1;
}
