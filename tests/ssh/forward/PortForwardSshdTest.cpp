/*
 * Runs local, remote and dynamic (SOCKS5) port forwards through an SSH server and checks the
 * bytes, counters, states and error texts they produce. The fixture connects a JumpHostChain and
 * starts an SshTransport on its last session; tests open forwards on it, wait until the handles
 * report Listening, and send traffic with curl or raw sockets, mostly to local HTTP servers.
 * Handle states change while the test runs, so they are polled rather than read once. A forward
 * ends by stop(), by dropping its handle, or with the transport.
 */
#include "app/platform/Metrics.h"
#include "ssh/JumpHostChain.h"
#include "ssh/SshSession.h"
#include "ssh/SshTransport.h"
#include "ssh/forward/DynamicForward.h"
#include "ssh/forward/ForwardSocket.h"
#include "tests/ssh/SshTestUtil.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/HttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ovrin::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = 10s) {
    // The predicate runs once more after the deadline, so a change during the last sleep still
    // counts, and a limit of zero still tests once.
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

void writeFile(const std::filesystem::path& path, const std::string& data) {
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the function returns.
    std::ofstream(path, std::ios::binary) << data;
}

// A raw client: sends `request`, then reads until the peer closes (or 5 s pass).
struct RawResult {
    std::string received;
    // Stays false if the connect failed or the read timed out.
    bool closed = false;
};
RawResult rawExchange(int port, const std::string& request) {
    RawResult r;
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    // Without this limit a peer that neither sends nor closes would block recv, and the test, for
    // good.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[256];
        ssize_t n;
        while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) r.received.append(buf, static_cast<size_t>(n));
        // A client closed with its request unread gets a reset rather than an orderly end.
        r.closed = n == 0 || (n < 0 && errno == ECONNRESET);
    }
    ::close(s);
    return r;
}

class PortForwardTest : public SshdTest {
protected:
    void SetUp() override {
        SshdTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before the server is used.
        if (HasFatalFailure() || IsSkipped()) return;
        chain.connect({keyHop(*server)}, {});
        // Comes after the connect and before the transport starts to work on the session.
        chain.setAllNonBlocking();
        // No shell: the transport carries only the forwards, as for a session without a terminal.
        transport = std::make_unique<SshTransport>(&chain.lastSession(), nullptr, chain.socket());
        transport->start();
    }
    void TearDown() override {
        // The transport works on the chain's last session and socket, so it goes first, then the
        // chain, then the server. After a skipped SetUp the pointer is null and reset() does
        // nothing.
        transport.reset();
        chain.disconnectAll();
        SshdTest::TearDown();
    }

    // Returns null after recording a failure, so callers assert on the result before they use it.
    // A file written as `name` is fetched under /files/.
    std::unique_ptr<HttpServer> startHttp(const std::string& name, const std::string& content) {
        std::string error;
        auto http = HttpServer::start(HttpServer::Tls::Off, error);
        EXPECT_TRUE(http) << error;
        if (http) writeFile(http->root() / name, content);
        return http;
    }

    // Waits for the first state after Requested, so a forward that fails ends the wait at once
    // instead of using up the time limit.
    static bool listening(const ForwardHandle& h) {
        return waitUntil([&] { return h.status() != ForwardStatus::Requested; }) &&
               h.status() == ForwardStatus::Listening;
    }
    // A local and a remote forward on free loopback ports, both to the HTTP server's port.
    struct BothWays {
        int localPort = 0, remotePort = 0;
        std::shared_ptr<ForwardHandle> local, remote;
    };
    // Returns void because the ASSERT macros need it; they leave only this function, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    void openBothWays(int httpPort, BothWays& f) {
        f.localPort = freeLoopbackPort();
        f.remotePort = freeLoopbackPort();
        f.local = transport->openLocalForward("127.0.0.1", f.localPort, "127.0.0.1", httpPort);
        f.remote = transport->openRemoteForward("127.0.0.1", f.remotePort, "localhost", httpPort);
        ASSERT_TRUE(listening(*f.local)) << f.local->errorText();
        ASSERT_TRUE(listening(*f.remote)) << f.remote->errorText() << readFile(server->logFile());
    }
    // The HTTP server's "blob" file fetched through the forward listening on the port.
    static std::string fetchBlob(int port) {
        return curlGet({}, "http://127.0.0.1:" + std::to_string(port) + "/files/blob");
    }

    // Declared first, so it is destroyed after the chain and the transport.
    ScopedHome home;
    JumpHostChain chain;
    std::unique_ptr<SshTransport> transport;
};

TEST_F(PortForwardTest, LocalAndRemoteForwardsCarryAFileByteIdentical) {
    // 3 MiB plus 17 bytes, so the transfer ends in a short piece rather than on a round size.
    const std::string blob = randomBytes(3 * 1024 * 1024 + 17, 1);
    auto http = startHttp("blob", blob);
    ASSERT_TRUE(http);
    BothWays f;
    ASSERT_NO_FATAL_FAILURE(openBothWays(http->port(), f));
    const auto& local = f.local;
    const auto& remote = f.remote;

    for (int port : {f.localPort, f.remotePort}) {
        const std::string got = fetchBlob(port);
        ASSERT_EQ(got.size(), blob.size()) << "port " << port;
        EXPECT_TRUE(got == blob) << "port " << port;
    }
    // Payload only, both ways: at least the file came back, and the request went out.
    EXPECT_GE(local->bytesFromRemote(), blob.size());
    // The local forward's client sits on our side, so its request counts as bytes to the remote
    // and the file as bytes from it.
    EXPECT_GT(local->bytesToRemote(), 0u);
    // In a remote forward the roles swap: the client is on the server's side and the file travels
    // towards it.
    EXPECT_GE(remote->bytesToRemote(), blob.size());
    // curl returning does not mean that the forward has already closed its side, so the counters
    // get time to drop to zero.
    EXPECT_TRUE(waitUntil([&] { return local->activeConnections() == 0 && remote->activeConnections() == 0; }))
        << local->activeConnections() << " " << remote->activeConnections();

    local->stop();
    remote->stop();
    EXPECT_TRUE(waitUntil([&] { return local->finished() && remote->finished(); }));
    EXPECT_EQ(local->status(), ForwardStatus::Stopped);
    EXPECT_EQ(remote->status(), ForwardStatus::Stopped);
}

// The server renews the session keys every 256 KiB, so a few MiB each way go through dozens of fresh cipher states
// on both sides. chacha20-poly1305 is pinned: our libssh2 build runs it on libcrypto's primitives.
class PortForwardRekeyTest : public PortForwardTest {
protected:
    // The fixture's options() hook lets the same set-up run against a server with other settings.
    SshdServer::Options options() const override {
        SshdServer::Options o;
        o.extraConfig = "Ciphers chacha20-poly1305@openssh.com\nRekeyLimit 256K\n";
        return o;
    }
};

TEST_F(PortForwardRekeyTest, ForwardsCarryFilesIntactWhileTheServerRenewsTheKeys) {
    // Confirms that the pinned cipher was agreed on; with another one the test would pass without
    // exercising it.
    ASSERT_EQ(transport->sessionAlgorithms().cipher, "chacha20-poly1305@openssh.com");
    // An odd size, so the last packets each way are short ones.
    const std::string blob = randomBytes(4 * 1024 * 1024 + 4099, 7);
    auto http = startHttp("blob", blob);
    ASSERT_TRUE(http);
    BothWays f;
    ASSERT_NO_FATAL_FAILURE(openBothWays(http->port(), f));

    // Through the local forward the server seals the file and we open it; through the remote one, the other way.
    for (int port : {f.localPort, f.remotePort}) {
        const std::string got = fetchBlob(port);
        ASSERT_EQ(got.size(), blob.size()) << "port " << port << "\n" << readFile(server->logFile());
        // Comparing digests keeps a failure message short; comparing the strings would print
        // megabytes.
        EXPECT_EQ(sha256Hex(got), sha256Hex(blob)) << "port " << port;
    }
    EXPECT_FALSE(transport->isDisconnected()) << transport->disconnectReason();
}

TEST_F(PortForwardTest, TwoLocalForwardsWithParallelClientsEachGetTheirOwnBackend) {
    const std::string a = randomBytes(256 * 1024, 2), b = randomBytes(256 * 1024, 3);
    auto httpA = startHttp("f", a);
    auto httpB = startHttp("f", b);
    ASSERT_TRUE(httpA && httpB);
    const int portA = freeLoopbackPort(), portB = freeLoopbackPort();
    // One forward is bound by name and the other by address; the clients reach both through
    // 127.0.0.1.
    auto fa = transport->openLocalForward("localhost", portA, "127.0.0.1", httpA->port());
    auto fb = transport->openLocalForward("127.0.0.1", portB, "127.0.0.1", httpB->port());
    ASSERT_TRUE(listening(*fa) && listening(*fb));

    constexpr int kClients = 8;
    // Sized before the threads start: each writes only its own element and the vector never grows,
    // so no lock is needed.
    std::vector<std::string> results(2 * kClients);
    std::vector<std::thread> clients;
    // The index is captured by value because the loop changes it while the threads run. Even
    // clients use the first forward and odd ones the second.
    for (int i = 0; i < 2 * kClients; ++i)
        clients.emplace_back([&, i] {
            results[i] = curlGet({}, "http://127.0.0.1:" + std::to_string(i % 2 ? portB : portA) + "/files/f");
        });
    // The results may be read only after every writer has been joined.
    for (auto& t : clients) t.join();
    // EXPECT_TRUE on the comparison keeps 256 KiB of random bytes out of a failure message.
    for (int i = 0; i < 2 * kClients; ++i) EXPECT_TRUE(results[i] == (i % 2 ? b : a)) << "client " << i;
}

TEST_F(PortForwardTest, DynamicForwardServesSocks5ClientsToTwoBackends) {
    const std::string a = randomBytes(128 * 1024, 4), b = randomBytes(128 * 1024, 5);
    auto httpA = startHttp("f", a);
    auto httpB = startHttp("f", b);
    ASSERT_TRUE(httpA && httpB);
    const int port = freeLoopbackPort();
    auto socks = transport->openDynamicForward("127.0.0.1", port);
    ASSERT_TRUE(listening(*socks)) << socks->errorText();
    // A dynamic forward has no fixed target, since each client names its own, so host and port
    // stay empty and zero.
    EXPECT_EQ(socks->context().targetHost, "");
    EXPECT_EQ(socks->context().targetPort, 0);

    const std::vector<std::string> proxy{"--socks5-hostname", "127.0.0.1:" + std::to_string(port)};
    // The host name travels to the server, which resolves it.
    EXPECT_TRUE(curlGet(proxy, "http://localhost:" + std::to_string(httpA->port()) + "/files/f") == a);

    constexpr int kClients = 20;
    std::vector<std::string> results(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            // Half by name, half by IPv4 address (curl's plain --socks5 resolves locally).
            const int backend = i % 2 ? httpB->port() : httpA->port();
            // i % 2 picks the backend and i % 4 the proxy option, so all four combinations occur:
            // clients 0 and 1 use --socks5-hostname for the first and second backend, clients 2
            // and 3 use --socks5 for the same two.
            std::vector<std::string> args = i % 4 < 2 ? proxy
                                                      : std::vector<std::string>{"--socks5", proxy[1]};
            results[i] = curlGet(args, "http://127.0.0.1:" + std::to_string(backend) + "/files/f");
        });
    for (auto& t : clients) t.join();
    for (int i = 0; i < kClients; ++i) EXPECT_TRUE(results[i] == (i % 2 ? b : a)) << "client " << i;
}

TEST_F(PortForwardTest, Socks5HandshakesThatAreRefused) {
    const int port = freeLoopbackPort();
    auto socks = transport->openDynamicForward("127.0.0.1", port);
    ASSERT_TRUE(listening(*socks));
    // The port was free a moment ago and nothing is started on it, so the server's connect to it
    // fails.
    const std::string closedPort = std::to_string(freeLoopbackPort());
    const std::string hi = std::to_string(std::stoi(closedPort) >> 8), lo = std::to_string(std::stoi(closedPort) & 255);
    const auto connectTo = [&](const std::string& host) {
        // Sends greeting and request in one go: version 5 with one method, no authentication, then
        // CONNECT with a host name. The length 7 is needed because the literal contains NUL bytes.
        std::string r("\x05\x01\x00\x05\x01\x00\x03", 7);
        // The name is preceded by its length in one byte, so it can be at most 255 characters
        // long.
        r += static_cast<char>(host.size());
        r += host;
        const int p = std::stoi(closedPort);
        // The port goes high byte first: 40000 is 0x9C40 and is sent as 9C 40.
        r += static_cast<char>(p >> 8);
        r += static_cast<char>(p & 255);
        return r;
    };
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    };
    // The answer that accepts "no authentication"; its second byte is NUL, hence the explicit
    // length.
    const std::string ok("\x05\x00", 2);
    // A SOCKS4 client is closed without a byte, and one offering only passwords gets FF, no
    // acceptable method. The others pass the greeting, so their reply is that acceptance followed
    // by an error: 7 for an unsupported command, 8 for an unsupported address type, 4 for an
    // unreachable host.
    const Case cases[] = {
        {"SOCKS4 greeting", std::string("\x04\x01\x00\x50\x7f\x00\x00\x01\x00", 9), ""},
        {"only user/password offered", std::string("\x05\x01\x02", 3), std::string("\x05\xff", 2)},
        {"BIND command", std::string("\x05\x01\x00\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", 13),
         ok + socks5::reply(7)},
        {"unknown address type", std::string("\x05\x01\x00\x05\x01\x00\x09\x00\x00", 9), ok + socks5::reply(8)},
        {"server cannot connect", connectTo("localhost"), ok + socks5::reply(4)},
    };
    // The cases run one after another through the same forward, so each also shows that the one
    // before did not end it.
    for (const auto& c : cases) {
        const RawResult r = rawExchange(port, c.request);
        EXPECT_TRUE(r.closed) << c.name;
        EXPECT_EQ(r.received, c.reply) << c.name;
    }
    // The forward keeps serving after refusing.
    EXPECT_EQ(socks->status(), ForwardStatus::Listening);
    EXPECT_TRUE(waitUntil([&] { return socks->activeConnections() == 0; }));
}

TEST_F(PortForwardTest, StartFailuresShowInTheContextAndTheTransportCarriesOn) {
    const int taken = freeLoopbackPort();
    // No client connects to this forward, so its target port 9 is never dialled; it only keeps the
    // local port occupied.
    auto holder = transport->openLocalForward("127.0.0.1", taken, "127.0.0.1", 9);
    ASSERT_TRUE(listening(*holder));
    EXPECT_FALSE(isLocalPortFree("127.0.0.1", taken));
    // The port is free here, so the false answer comes from the host, which is not accepted as a
    // bind address.
    EXPECT_FALSE(isLocalPortFree("example.com", static_cast<uint16_t>(freeLoopbackPort())));
    EXPECT_TRUE(isLocalPortFree("localhost", static_cast<uint16_t>(freeLoopbackPort())));

    struct Case {
        const char* host;
        int port;
        std::string errorStart;
    };
    const Case cases[] = {
        {"::1", freeLoopbackPort(), "Invalid bind address: ::1"},
        {"example.com", freeLoopbackPort(), "Invalid bind address: example.com"},
        {"127.0.0.1", taken, "Could not bind 127.0.0.1:" + std::to_string(taken) + " \u2014 Address already in use"},
    };
    // Every case runs for both forward kinds, which must report the same error.
    for (const auto& c : cases) {
        auto local = transport->openLocalForward(c.host, static_cast<uint16_t>(c.port), "127.0.0.1", 9);
        auto dynamic = transport->openDynamicForward(c.host, static_cast<uint16_t>(c.port));
        for (auto* h : {local.get(), dynamic.get()}) {
            // finished() has to turn true for a forward that never got to listen as well.
            ASSERT_TRUE(waitUntil([&] { return h->finished(); })) << c.host;
            EXPECT_EQ(h->status(), ForwardStatus::Failed) << c.host;
            // The whole text must match, not just its beginning.
            EXPECT_EQ(h->errorText(), c.errorStart) << c.host;
        }
    }
    // The server refuses a remote listener on a port it cannot bind (a privileged one, as a normal user).
    if (getuid() != 0) {
        auto remote = transport->openRemoteForward("127.0.0.1", 1, "127.0.0.1", 9);
        ASSERT_TRUE(waitUntil([&] { return remote->finished(); }));
        EXPECT_EQ(remote->status(), ForwardStatus::Failed);
        // Only the start is compared, as the reason after the dash comes later in the text and is
        // not fixed here.
        EXPECT_EQ(remote->errorText().rfind("Could not request remote listener on port 1 \u2014 ", 0), 0u)
            << remote->errorText();
    }
    EXPECT_FALSE(transport->isDisconnected());
    // The failed attempts on its port must not disturb the forward that holds it.
    EXPECT_EQ(holder->status(), ForwardStatus::Listening);
}

TEST_F(PortForwardTest, AStoppedForwardRestartsOnTheSamePortAtOnce) {
    auto http = startHttp("f", "hello");
    ASSERT_TRUE(http);
    const int port = freeLoopbackPort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/files/f";
    // Repeating the cycle makes rounds two and three bind a port that has just carried a
    // connection.
    for (int round = 0; round < 3; ++round) {
        auto f = transport->openLocalForward("127.0.0.1", port, "127.0.0.1", http->port());
        ASSERT_TRUE(listening(*f)) << "round " << round << ": " << f->errorText();
        // A finished connection leaves the port in TIME_WAIT on our side.
        EXPECT_EQ(curlGet({}, url), "hello");
        f.reset();  // dropping the handle stops the forward
        // With the handle gone there is no state left to ask, so the end of the forward shows only
        // in the port becoming free.
        ASSERT_TRUE(waitUntil([&] { return isLocalPortFree("127.0.0.1", port); }));
    }
}

TEST_F(PortForwardTest, StoppingWithClientsConnectedClosesThemAndAChannelRefusalEndsOnlyThatClient) {
    auto http = startHttp("f", "x");
    ASSERT_TRUE(http);
    const int port = freeLoopbackPort();
    auto f = transport->openLocalForward("127.0.0.1", port, "127.0.0.1", http->port());
    const int deadPort = freeLoopbackPort();
    // Nothing listens on the target port, so the forward itself comes up but every channel through
    // it is refused.
    auto dead = transport->openLocalForward("127.0.0.1", deadPort, "127.0.0.1", freeLoopbackPort());
    ASSERT_TRUE(listening(*f) && listening(*dead));

    // The server cannot reach the target: the client is closed, the forward listens on.
    EXPECT_TRUE(rawExchange(deadPort, "GET / HTTP/1.0\r\n\r\n").closed);
    // A refused channel belongs to one client and must not change the state of the listener.
    EXPECT_EQ(dead->status(), ForwardStatus::Listening);

    // Idle clients holding open channels.
    std::vector<int> sockets;
    for (int i = 0; i < 3; ++i) {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // These clients send nothing, so only the stop can end their connections.
        ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        sockets.push_back(s);
    }
    // connect() succeeds as soon as the kernel queues the client, before the forward has accepted
    // it. Stopping earlier could leave some of the three without an open channel.
    ASSERT_TRUE(waitUntil([&] { return f->activeConnections() == 3; }));
    f->stop();
    ASSERT_TRUE(waitUntil([&] { return f->finished(); }));
    EXPECT_EQ(f->status(), ForwardStatus::Stopped);
    // Once finished, the forward must have given up all its clients as well as its listener.
    EXPECT_EQ(f->activeConnections(), 0);
    for (int s : sockets) {
        timeval tv{5, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        // An orderly close returns 0 and a reset returns -1; a received byte would return 1 and
        // fail.
        EXPECT_LE(::recv(s, &c, 1, 0), 0);
        ::close(s);
    }
}

TEST_F(PortForwardTest, ForwardsEndWhenTheTransportStops) {
    const int port = freeLoopbackPort();
    auto f = transport->openDynamicForward("127.0.0.1", port);
    ASSERT_TRUE(listening(*f));
    transport->stop();
    // There is no waiting here on purpose: by the time stop() returns, the forwards must already
    // have ended and released their ports.
    EXPECT_TRUE(f->finished());
    EXPECT_EQ(f->status(), ForwardStatus::Stopped);
    EXPECT_TRUE(isLocalPortFree("127.0.0.1", port));
}

TEST_F(PortForwardTest, RemoteForwardsRequestedTogetherEachListenOnTheirOwnPortAndAStopAmongThemIsFollowedThrough) {
    // libssh2 keeps one listen request per session: requests made in one breath must be answered one by one,
    // each with its own port, and one stopped before its answer must not take a later one's answer.
    std::vector<std::unique_ptr<HttpServer>> https;
    std::vector<std::shared_ptr<ForwardHandle>> forwards;
    std::vector<int> ports;
    for (int i = 0; i < 3; ++i) {
        // Each backend serves its own number, so an answer delivered to the wrong forward shows up
        // as the wrong text.
        https.push_back(startHttp("f", "backend " + std::to_string(i)));
        ASSERT_TRUE(https.back());
    }
    auto stopped = transport->openRemoteForward("127.0.0.1", freeLoopbackPort(), "127.0.0.1", 9);
    // Stopped right after the request, without waiting for the server's answer, and ahead of three
    // further requests that must still be answered.
    stopped->stop();
    // All three are requested before any is waited for, so the requests overlap.
    for (int i = 0; i < 3; ++i) {
        ports.push_back(freeLoopbackPort());
        forwards.push_back(transport->openRemoteForward("127.0.0.1", ports[i], "127.0.0.1", https[i]->port()));
    }
    ASSERT_TRUE(waitUntil([&] { return stopped->finished(); }));
    EXPECT_EQ(stopped->status(), ForwardStatus::Stopped);
    for (int i = 0; i < 3; ++i) {
        // The port was fixed by the test, so the fetch below also proves that each request got its
        // own listener.
        ASSERT_TRUE(listening(*forwards[i])) << i << ": " << forwards[i]->errorText();
        EXPECT_EQ(curlGet({}, "http://127.0.0.1:" + std::to_string(ports[i]) + "/files/f"), "backend " + std::to_string(i));
    }
}

TEST_F(PortForwardTest, IdleForwardsCostNoWakeupsAndAStopIsServedAtOnce) {
    auto local = transport->openLocalForward("127.0.0.1", freeLoopbackPort(), "127.0.0.1", 9);
    auto dynamic = transport->openDynamicForward("127.0.0.1", freeLoopbackPort());
    auto remote = transport->openRemoteForward("127.0.0.1", freeLoopbackPort(), "127.0.0.1", 9);
    ASSERT_TRUE(listening(*local) && listening(*dynamic) && listening(*remote));
    auto* wakeups = Metrics::instance().counter("ssh.net.wakeups");
    // Read only once all three forwards listen, so set-up work is not counted. The counter is
    // shared by the process, which is why the test looks at the difference.
    const uint64_t before = wakeups->load();
    std::this_thread::sleep_for(2s);
    // A tick would wake the thread some 200 times here; waiting on the sockets it wakes for the keep-alive only.
    EXPECT_LT(wakeups->load() - before, 10u);

    // The stop rings the thread: it does not wait for the next keep-alive time-out (5 s).
    const auto t0 = Clock::now();
    local->stop();
    ASSERT_TRUE(waitUntil([&] { return local->finished(); }));
    // The limit lies well below the 5 second keep-alive, so a stop noticed only at that time-out
    // would normally exceed it.
    EXPECT_LT(Clock::now() - t0, 2s);
}

} // namespace
} // namespace ovrin::test
