// Timing program: a large download through a local port forward of SshTransport against a local sshd, next to
// the system's OpenSSH client forwarding the same way (ssh -N -L) on the same server.
#include "bench/BenchSupport.h"
#include "bench/ssh/ForwardBenchSupport.h"
#include "ssh/JumpHostChain.h"
#include "ssh/SshSession.h"
#include "ssh/SshTransport.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace ovrin;
using bench::Clock;

namespace {

// Reads everything the forward at `port` delivers; returns the byte count (retries while the forward comes up).
size_t drain(int port, double& seconds) {
    // A negative descriptor means no connection: `seconds` keeps the caller's value, and the count
    // of 0 differs from any non-zero request, so main exits with 1.
    const int s = bench::connectWhenUp(port);
    if (s < 0) return 0;
    static char buf[1 << 17];
    size_t total = 0;
    // The clock starts only once connected, so the retries while the forward comes up stay out of
    // the rate.
    const auto t0 = Clock::now();
    ssize_t n;
    while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) total += static_cast<size_t>(n);
    // recv ends the loop the same way on a closed connection and on an error; only a short total
    // tells them apart.
    seconds = bench::secondsSince(t0);
    ::close(s);
    return total;
}

} // namespace

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
    // A megabyte here is 10^6 bytes: the default 500 asks for 500,000,000.
    const size_t bytes = megabytes * 1000000;
    test::ScopedHome home;
    auto server = bench::startServer();
    if (!server) return 1;
    bench::Source source(bytes);

    double ours = 0;
    size_t oursBytes = 0;
    {
        // The block destroys the forward, then the session, before OpenSSH is timed, so the two
        // never compete for the machine.
        bench::ForwardSession session(*server);
        const int port = test::freeLoopbackPort();
        auto forward = session.transport->openLocalForward("127.0.0.1", static_cast<uint16_t>(port), "127.0.0.1",
                                                           static_cast<uint16_t>(source.port));
        oursBytes = drain(port, ours);
        forward->stop();
    }

    double theirs = 0;
    size_t theirsBytes = 0;
    {
        const int port = test::freeLoopbackPort();
        // -F /dev/null keeps the user's ssh configuration out, BatchMode stops ssh from waiting at
        // a prompt, and -N runs no remote command, leaving only the forward.
        test::Subprocess ssh({"ssh", "-F", "/dev/null", "-N", "-i", server->userKey().string(), "-p",
                              std::to_string(server->port()), "-o", "BatchMode=yes", "-o",
                              "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                              "LogLevel=ERROR", "-o", "IdentitiesOnly=yes", "-L",
                              std::to_string(port) + ":127.0.0.1:" + std::to_string(source.port),
                              server->user() + "@" + server->host()},
                             false);
        test::waitForPort(port, 10000);
        theirsBytes = drain(port, theirs);
    }
    const double mb = bytes / 1e6;
    // Both sides move the same amount, so the ratio of rates is the inverse ratio of times: 2 s
    // for ours against 3 s for ssh prints 1.50, and above 1 ours is faster.
    std::printf("local forward, %.0f MB download: SshTransport %.2f s = %.1f MB/s (%zu bytes); ssh -L %.2f s = %.1f MB/s "
                "(%zu bytes); ratio of rates ours/OpenSSH %.2f\n",
                mb, ours, mb / ours, oursBytes, theirs, mb / theirs, theirsBytes, theirs / ours);
    return oursBytes == bytes && theirsBytes == bytes ? 0 : 1;
}
