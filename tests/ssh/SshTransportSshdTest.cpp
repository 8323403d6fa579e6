#include "app/Mailbox.h"
#include "ssh/SshTransport.h"
#include "tests/support/HttpServer.h"
#include "tests/support/ShellSshdTest.h"
#include "tests/support/WaitUntil.h"
#include "tests/ssh/SshTestUtil.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <thread>

namespace ovrin::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SshTransportTest : public ShellSshdTest {
protected:
    SshdServer::Options options() const override { return {.extraConfig = kPlainShellConfig}; }
    void SetUp() override {
        ShellSshdTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        // Quiet terminal: no echo of what we type, so output holds only what commands print. The echo of this
        // line shows RE''ADY; only the shell's answer shows READY.
        type("stty -echo; PS1=''; export PS1; echo RE''ADY\n");
        ASSERT_NE(drainUntil("READY", 60s).find("READY"), std::string::npos);
    }
    void type(const std::string& text) { ASSERT_EQ(transport->send(text.data(), text.size()), text.size()); }

    // Drains the inbound ring until `marker` appears (or only waits, for an empty marker). `pause` between reads
    // makes a slow reader.
    std::string drainUntil(const std::string& marker, std::chrono::milliseconds limit,
                           std::chrono::microseconds pause = 200us) {
        std::string out;
        char buf[4096];
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            size_t n = transport->readInbound(buf, sizeof buf);
            out.append(buf, n);
            if (!marker.empty() && out.find(marker) != std::string::npos) break;
            std::this_thread::sleep_for(pause);
        }
        return out;
    }

};

TEST_F(SshTransportTest, ShellOutputArrivesCompleteAndInOrderThroughASlowReader) {
    type("echo ST''ART; seq 1 300000; echo EN''D\n");
    // A slow reader: 4 KiB per millisecond while the server writes far faster, so the ring fills again and again.
    std::string out = drainUntil("END", 60s, 1ms);
    auto start = out.find("START\r\n");
    auto end = out.find("END");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::string expected;
    for (int i = 1; i <= 300000; ++i) expected += std::to_string(i) + "\r\n";
    const std::string got = out.substr(start + 7, end - start - 7);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(SshTransportTest, AOneMebibytePasteArrivesWhole) {
    std::string paste;
    for (int i = 0; paste.size() < 1024 * 1024; ++i) paste += "line " + std::to_string(i) + " of the pasted text\n";
    paste.resize(1024 * 1024 - 1);
    paste += "\n";
    const auto file = server->dir() / "pasted.txt";
    type("cat > " + file.string() + "; sha256sum < " + file.string() + "; echo DO''NE\n");
    type(paste);
    type(std::string(1, '\x04'));  // end of input for cat
    std::string out = drainUntil("DONE", 60s);
    EXPECT_NE(out.find(sha256Hex(paste)), std::string::npos) << out.substr(0, 500) << readFile(server->logFile());
    EXPECT_EQ(readFile(file), paste);
}

TEST_F(SshTransportTest, ResizesReachTheRemoteTerminalOnceSettled) {
    for (int i = 0; i < 5; ++i) transport->requestResize(90 + i, 30);
    // The resize leaves once the requests settle; asked until the remote terminal shows it.
    std::string out;
    for (const auto deadline = Clock::now() + 60s; out.find("30 94") == std::string::npos && Clock::now() < deadline;) {
        type("stty size; echo SI''ZE\n");
        out = drainUntil("SIZE", 20s);
    }
    EXPECT_NE(out.find("30 94"), std::string::npos) << out;
}

TEST_F(SshTransportTest, ExecReturnsOutputStatusAndTimeouts) {
    struct Case { const char* command; int timeoutMs; bool ok; const char* output; const char* error; int exitCode; };
    const Case cases[] = {
        {"printf 'a\\r\\nb'", 10000, true, "a\r\nb", "", 0},
        {"echo warn >&2; echo out", 10000, true, "out\n", "warn\n", 0},
        {"echo bad >&2; exit 3", 10000, false, "", "bad\n", 3},
        {"echo early; sleep 20", 4000, false, "early\n", "Timeout reading command output", -1},
    };
    for (const auto& c : cases) {
        auto f = transport->exec(c.command, c.timeoutMs);
        ASSERT_EQ(f.wait_for(20s), std::future_status::ready) << c.command;
        ExecResult r = f.get();
        EXPECT_EQ(r.ok, c.ok) << c.command;
        EXPECT_EQ(r.output, c.output) << c.command;
        EXPECT_EQ(r.error, c.error) << c.command;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.command;
    }
    // The shell is still served after all that.
    type("echo ST''ILL-HERE\n");
    EXPECT_NE(drainUntil("STILL-HERE", 10s).find("STILL-HERE"), std::string::npos);
}

TEST_F(SshTransportTest, ExecResultsReachTheCallersMailboxAndTheOwnersWakeHookIsRung) {
    std::atomic<int> execRings{0}, dataRings{0};
    transport.reset();
    transport = std::make_unique<SshTransport>(&chain.lastSession(), shell.get(), chain.socket());
    transport->setWakeHook([&](SshTransport::Wake w) { ++(w == SshTransport::Wake::ExecResult ? execRings : dataRings); });
    transport->start();
    auto box = std::make_shared<Mailbox<ExecResult>>();
    for (const char* command : {"echo one", "echo two"})
        transport->exec(command, 10000, [box](ExecResult r) { box->post(std::move(r)); });
    std::vector<ExecResult> got;
    for (const auto deadline = Clock::now() + 20s; got.size() < 2 && Clock::now() < deadline;) {
        for (auto& r : box->drain()) got.push_back(std::move(r));
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].output, "one\n");
    EXPECT_EQ(got[1].output, "two\n");
    // A worker waiting on its own future asks for no ring: its commands do not wake the owner's loop.
    EXPECT_EQ(transport->exec("echo quiet", 10000, SshTransport::ExecWake::None).get().output, "quiet\n");
    EXPECT_EQ(transport->exec("echo rung", 10000).get().output, "rung\n");
    // The ring follows the result on the network thread; a later command is served only after it.
    transport->exec("true", 10000, SshTransport::ExecWake::None).get();
    EXPECT_EQ(execRings, 3);  // the two posted into the mailbox, and the one asked for
    type("echo D''ATA\n");
    EXPECT_NE(drainUntil("DATA", 10s).find("DATA"), std::string::npos);
    EXPECT_GT(dataRings, 0);
    transport.reset();  // before the counters the hook refers to
}

TEST_F(SshTransportTest, TheShellAStreamAndAForwardKeepMovingWhileACommandRuns) {
    // The command runs until the test lets it go: everything below happens while it is being served.
    const auto started = server->dir() / "started";
    const auto go = server->dir() / "go";
    auto held = transport->exec("touch " + started.string() + "; while [ ! -e " + go.string() +
                                    " ]; do sleep 0.05; done; echo released",
                                120000);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(started); }));

    std::string error;
    auto http = HttpServer::start(HttpServer::Tls::Off, error);
    ASSERT_TRUE(http) << error;
    const std::string blob = randomBytes(2 * 1024 * 1024 + 5, 11);
    std::ofstream(http->root() / "blob", std::ios::binary) << blob;
    const int port = freeLoopbackPort();
    auto forward = transport->openLocalForward("127.0.0.1", static_cast<uint16_t>(port), "127.0.0.1",
                                               static_cast<uint16_t>(http->port()));
    ASSERT_TRUE(waitUntil([&] { return forward->status() != ForwardStatus::Requested; }));
    ASSERT_EQ(forward->status(), ForwardStatus::Listening) << forward->errorText();
    EXPECT_TRUE(curlGet({}, "http://127.0.0.1:" + std::to_string(port) + "/files/blob") == blob);

    type("echo SH''ELL\n");
    EXPECT_NE(drainUntil("SHELL", 60s).find("SHELL"), std::string::npos);
    auto stream = transport->openStream("echo from-stream");
    ASSERT_TRUE(stream);
    ASSERT_TRUE(waitUntil([&] { return stream->finished(); }));
    EXPECT_EQ(stream->takeLines(), std::vector<std::string>{"from-stream"});
    // A second command waits its turn behind the first.
    auto next = transport->exec("echo next", 60000);

    EXPECT_EQ(held.wait_for(0s), std::future_status::timeout) << "the command was let go by nobody";
    EXPECT_EQ(next.wait_for(0s), std::future_status::timeout);
    std::ofstream(go).put('x');
    ASSERT_EQ(held.wait_for(60s), std::future_status::ready);
    const ExecResult r = held.get();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.output, "released\n");
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(next.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(next.get().output, "next\n");
}

TEST_F(SshTransportTest, OnAFrozenServerACommandTimesOutOnTimeAndAnAbandoningStopReturnsAtOnce) {
    const auto started = server->dir() / "started";
    auto timed = transport->exec("touch " + started.string() + "; sleep 60", 3000);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(started); }));
    server->pauseConnections();
    // Its time-out counts from when it was taken up, not from when it was asked, so one that waited its turn
    // still gets all of its time.
    auto queued = transport->exec("echo never", 60000);
    ASSERT_EQ(timed.wait_for(30s), std::future_status::ready);
    const ExecResult t = timed.get();
    EXPECT_EQ(t.error, "Timeout reading command output");
    EXPECT_EQ(t.exitCode, -1);
    EXPECT_EQ(queued.wait_for(1s), std::future_status::timeout);

    const auto t0 = Clock::now();
    transport->stop(SshTransport::InFlight::Abandon);
    EXPECT_LT(Clock::now() - t0, 1s);
    ASSERT_EQ(queued.wait_for(0s), std::future_status::ready);
    const ExecResult q = queued.get();
    EXPECT_EQ(q.error, "Transport stopped");
    EXPECT_EQ(q.exitCode, -1);
    server->resumeConnections();
}

TEST_F(SshTransportTest, AnOpenGivenUpOnDoesNotHandItsChannelToTheNextRequester) {
    // A zero time-out gives the exec up while its channel open (or, on a quick server, its start or its first read)
    // is in flight.
    auto abandoned = transport->exec("echo never", 0).get();
    EXPECT_TRUE(abandoned.error == "Timeout opening exec channel" || abandoned.error == "Timeout executing command" ||
                abandoned.error == "Timeout reading command output")
        << abandoned.error;
    auto stream = transport->openStream("echo from-stream");
    ASSERT_TRUE(stream);
    auto r = transport->exec("echo from-exec", 10000).get();
    EXPECT_EQ(r.output, "from-exec\n");
    EXPECT_TRUE(r.ok) << r.error;
    const auto deadline = Clock::now() + 10s;
    std::vector<std::string> lines;
    while (!stream->finished() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    lines = stream->takeLines();
    EXPECT_EQ(lines, std::vector<std::string>{"from-stream"});
}

TEST_F(SshTransportTest, ThreeStreamsRunAtOnceAndAFourthIsRefused) {
    std::vector<std::shared_ptr<StreamHandle>> streams;
    for (int i = 0; i < 3; ++i) {
        streams.push_back(transport->openStream("for n in 1 2 3; do echo s" + std::to_string(i) +
                                                "-$n; sleep 0.2; done"));
        ASSERT_TRUE(streams.back()) << i;
    }
    EXPECT_EQ(transport->openStream("echo four"), nullptr);
    const auto deadline = Clock::now() + 15s;
    std::vector<std::vector<std::string>> lines(3);
    while (Clock::now() < deadline) {
        bool all = true;
        for (int i = 0; i < 3; ++i) {
            for (auto& l : streams[i]->takeLines()) lines[i].push_back(l);
            all &= streams[i]->finished();
        }
        if (all) break;
        std::this_thread::sleep_for(20ms);
    }
    for (int i = 0; i < 3; ++i) {
        for (auto& l : streams[i]->takeLines()) lines[i].push_back(l);
        const std::string p = "s" + std::to_string(i) + "-";
        EXPECT_EQ(lines[i], (std::vector<std::string>{p + "1", p + "2", p + "3"}));
        EXPECT_FALSE(streams[i]->hasError()) << streams[i]->errorText();
    }
    // Finished streams free their places.
    EXPECT_NE(transport->openStream("echo again"), nullptr);
}

TEST_F(SshTransportTest, ClosingAStreamEndsItAndKeepsItsLastPartialLine) {
    // One write, so the partial line arrives with the whole one.
    auto stream = transport->openStream("printf 'first\\npartial'; sleep 30");
    ASSERT_TRUE(stream);
    const auto started = Clock::now() + 60s;
    while (stream->takeLines().empty() && Clock::now() < started) std::this_thread::sleep_for(10ms);
    stream->close();
    const auto deadline = Clock::now() + 5s;
    while (!stream->finished() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(stream->finished());
    EXPECT_EQ(stream->takeLines(), std::vector<std::string>{"partial"});
}

TEST_F(SshTransportTest, StopFailsQueuedExecsAndACleanExitIsReported) {
    // The blocker is being served once its file exists; the second request is then still queued.
    const auto started = server->dir() / "blocker-started";
    auto blocker = transport->exec("touch " + started.string() + "; sleep 1", 60000);
    auto queued = transport->exec("echo late", 5000);
    for (const auto deadline = Clock::now() + 60s; !std::filesystem::exists(started) && Clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(std::filesystem::exists(started));
    transport->stop();
    ExecResult b = blocker.get();
    EXPECT_TRUE(b.ok) << b.error << " " << b.exitCode;
    ExecResult r = queued.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Transport stopped");
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_FALSE(transport->isDisconnected());

    // A fresh transport on the same channel sees the shell's own end.
    transport = std::make_unique<SshTransport>(&chain.lastSession(), shell.get(), chain.socket());
    transport->start();
    type("exit\n");
    const auto deadline = Clock::now() + 30s;
    char buf[4096];
    while (!transport->isDisconnected() && Clock::now() < deadline) {
        transport->readInbound(buf, sizeof buf);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(transport->isDisconnected());
    EXPECT_TRUE(transport->exitedCleanly());
}

} // namespace
} // namespace ovrin::test
