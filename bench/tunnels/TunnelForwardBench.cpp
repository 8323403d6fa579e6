// Timing program: downloads through local (-L), dynamic (-D) and remote (-R) forwards of SshTransport against a
// local sshd, each next to the system's OpenSSH client forwarding alike (ssh -N) on the same server; then the
// network thread's wake-ups and the process's CPU time over an idle stretch with three forwards open, next to a
// transport with none.
//
//   TunnelForwardBench [MiB per download = 1024] [runs = 5] [idle seconds = 30]
#include "app/platform/Metrics.h"
#include "bench/ssh/ForwardBenchSupport.h"
#include "ssh/JumpHostChain.h"
#include "ssh/SshSession.h"
#include "ssh/SshTransport.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <netinet/in.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ovrin;
using namespace ovrin::bench;
using Clock = std::chrono::steady_clock;

namespace {

enum class Kind { Local, Dynamic, Remote };
// Serves both as the option handed to the ssh command and as the label in the printed results, so
// the strings must stay valid ssh flags.
const char* flagOf(Kind k) { return k == Kind::Local ? "-L" : k == Kind::Dynamic ? "-D" : "-R"; }

// Makes one send call and takes a short count as failure; the callers pass only a few handshake
// bytes. MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
// SIGPIPE that would end the process.
bool sendAll(int s, const void* data, size_t n) {
    return ::send(s, data, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

// TCP may deliver a reply in pieces, so this loops until n bytes are in. A closed connection (0),
// an error or an expired receive timeout (-1) gives false.
bool recvExactly(int s, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(s, buf + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Connects to the forward's port (through a SOCKS5 CONNECT to the source for a dynamic one), reads everything and
// returns the seconds taken, or a negative value when fewer than `bytes` bytes came.
double download(Kind kind, int port, int sourcePort, size_t bytes) {
    const int s = connectWhenUp(port);
    if (s < 0) return -1;
    // A forward that stalls fails the run instead of hanging it.
    timeval limit{30, 0};
    // The limit applies to each recv, not to the whole download, so a slow transfer that keeps
    // moving is not cut off.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The clock starts once the connection stands, so waiting for the port is not counted, but a
    // dynamic forward's SOCKS exchange is.
    const auto t0 = Clock::now();
    if (kind == Kind::Dynamic) {
        char reply[10];
        // SOCKS version 5, offering one method: 0, no authentication.
        const unsigned char greeting[] = {5, 1, 0};
        const unsigned char request[] = {5, 1, 0, 1, 127, 0, 0, 1, static_cast<unsigned char>(sourcePort >> 8),
                                         static_cast<unsigned char>(sourcePort & 255)};
        // Each step waits for the one before. The last reply is read as exactly 10 bytes (4 of
        // header, 4 of IPv4 address, 2 of port), so no payload byte behind it is lost from the
        // count; its second byte is 0 on success.
        if (!sendAll(s, greeting, sizeof greeting) || !recvExactly(s, reply, 2) ||
            !sendAll(s, request, sizeof request) || !recvExactly(s, reply, 10) || reply[1] != 0) {
            ::close(s);
            return -1;
        }
    }
    static char buf[1 << 17];
    size_t total = 0;
    // The loop ends alike on a normal close, an error and a timeout; only comparing the total with
    // the expected size tells a whole download from a broken one.
    ssize_t n;
    while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) total += static_cast<size_t>(n);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ::close(s);
    if (total != bytes) std::fprintf(stderr, "%s: %zu of %zu bytes arrived\n", flagOf(kind), total, bytes);
    return total == bytes ? seconds : -1;
}

// Takes a copy, so the caller's run order survives the sort. With an even count it gives the upper
// of the two middle values: for 4 runs, the third smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Adds to the session one call that opens a forward of any Kind, all on loopback. A dynamic
// forward ignores sourcePort, because its target arrives with the SOCKS request in download().
struct Session : ForwardSession {
    using ForwardSession::ForwardSession;
    std::shared_ptr<ForwardHandle> open(Kind kind, int port, int sourcePort) {
        const auto p = static_cast<uint16_t>(port);
        const auto sp = static_cast<uint16_t>(sourcePort);
        switch (kind) {
        case Kind::Local: return transport->openLocalForward("127.0.0.1", p, "127.0.0.1", sp);
        case Kind::Dynamic: return transport->openDynamicForward("127.0.0.1", p);
        case Kind::Remote: return transport->openRemoteForward("127.0.0.1", p, "127.0.0.1", sp);
        }
        return nullptr;
    }
};

// Each run gets its own session and port. Connecting and opening the forward happen before
// download() starts its clock, so they stay out of the result.
double oursOnce(const test::SshdServer& server, Kind kind, const Source& source) {
    Session session(server);
    const int port = test::freeLoopbackPort();
    auto forward = session.open(kind, port, source.port);
    if (!waitListening(*forward)) return -1;
    const double seconds = download(kind, port, source.port, source.bytes);
    forward->stop();
    return seconds;
}

double theirsOnce(const test::SshdServer& server, Kind kind, const Source& source) {
    const int port = test::freeLoopbackPort();
    const std::string sp = std::to_string(source.port);
    const std::string spec = kind == Kind::Dynamic ? std::to_string(port) : std::to_string(port) + ":127.0.0.1:" + sp;
    // The options keep the run independent of the user's ssh configuration and known hosts, and
    // BatchMode makes ssh fail rather than wait at a prompt.
    test::Subprocess ssh({"ssh", "-F", "/dev/null", "-N", "-i", server.userKey().string(), "-p",
                          std::to_string(server.port()), "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                          "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o", "IdentitiesOnly=yes",
                          flagOf(kind), spec, server.user() + "@" + server.host()},
                         false);
    if (!test::waitForPort(port, 10000)) return -1;
    return download(kind, port, source.port, source.bytes);
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Wake-ups per second and CPU seconds of the process over `seconds` idle, with the given forwards open.
void idle(const test::SshdServer& server, const std::vector<Kind>& kinds, int sourcePort, int seconds) {
    Session session(server);
    // Holds the handles until the measurement is over.
    std::vector<std::shared_ptr<ForwardHandle>> forwards;
    for (Kind k : kinds) {
        forwards.push_back(session.open(k, test::freeLoopbackPort(), sourcePort));
        if (!waitListening(*forwards.back())) std::fprintf(stderr, "forward %s did not start\n", flagOf(k));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // let start-up work settle
    auto* wakeups = Metrics::instance().counter("ssh.net.wakeups");
    // The counter is cumulative, so only the difference between two readings counts: 60 more over
    // 30 s prints as 2.00 per second. The CPU figure is the total for the stretch, not a rate.
    const uint64_t w0 = wakeups->load();
    const double c0 = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const uint64_t w1 = wakeups->load();
    const double c1 = processCpuSeconds();
    std::printf("idle %d s with %zu forward(s) open: %.2f ssh.net.wakeups/s, CPU %.1f ms\n", seconds, kinds.size(),
                static_cast<double>(w1 - w0) / seconds, (c1 - c0) * 1000.0);
}

} // namespace

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    const size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 30;
    const size_t bytes = mebibytes << 20;
    test::ScopedHome home;
    auto server = bench::startServer();
    if (!server) return 1;
    Source source(bytes);
    {
        // The block closes this session before the first timed run.
        Session probe(*server);
        const auto algorithms = probe.transport->sessionAlgorithms();
        std::printf("SshTransport cipher %s, mac %s; ssh uses its own defaults\n", algorithms.cipher.c_str(),
                    algorithms.mac.c_str());
        std::fflush(stdout);
    }

    bool ok = true;
    for (Kind kind : {Kind::Local, Kind::Dynamic, Kind::Remote}) {
        std::vector<double> ours, theirs;
        // Alternating runs, so a busy stretch of the machine falls on both sides alike.
        for (int i = 0; i < runs; ++i) {
            ours.push_back(oursOnce(*server, kind, source));
            theirs.push_back(theirsOnce(*server, kind, source));
        }
        // A failed run is stored as -1 and sorts first, so with one failure in five the median
        // still looks like a normal time; the flag marks the printed line and makes the exit
        // status 1.
        const bool failed = std::any_of(ours.begin(), ours.end(), [](double s) { return s < 0; }) ||
                            std::any_of(theirs.begin(), theirs.end(), [](double s) { return s < 0; });
        ok = ok && !failed;
        const double mib = static_cast<double>(mebibytes);
        const double a = median(ours), b = median(theirs);
        // Time is the inverse of speed, so b / a is the ratio of throughputs: 2 s here against 3 s
        // for ssh prints 1.50, and above 1 means SshTransport was faster.
        std::printf("%s %zu MiB, median of %d: SshTransport %.2f s = %.0f MiB/s; ssh -N %s %.2f s = %.0f MiB/s; "
                    "ratio ours/OpenSSH %.2f%s\n",
                    flagOf(kind), mebibytes, runs, a, mib / a, flagOf(kind), b, mib / b, b / a,
                    failed ? " (A DOWNLOAD FAILED)" : "");
        std::fflush(stdout);
    }
    // Zero skips the idle part, which divides by the number of seconds. The run without forwards
    // comes first, as the baseline for the run with three.
    if (idleSeconds > 0) {
        idle(*server, {}, source.port, idleSeconds);
        idle(*server, {Kind::Local, Kind::Dynamic, Kind::Remote}, source.port, idleSeconds);
    }
    return ok ? 0 : 1;
}
