// Large pastes into a remote terminal that does not echo, while every core of the machine is busy. sshd answers
// each write into such a terminal with an SSH_MSG_IGNORE packet as long as the write; under load it writes larger
// chunks, and those packets outgrow what the library accepted before our packet-size patch (the session then died
// with "transport read"). These tests load every core on purpose, so ctest runs them while nothing else runs.
//
// OVRIN_STRESS_RUNS sets the runs per case (default 2; 20 for the full soak).
#include "tests/support/ShellSshdTest.h"
#include "tests/ssh/SshTestUtil.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <thread>

namespace ovrin::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int runsWanted() {
    const char* text = std::getenv("OVRIN_STRESS_RUNS");
    const int runs = text ? std::atoi(text) : 0;
    return runs > 0 ? runs : 2;
}

// Lines of printable text, each ending in a line feed, `bytes` long in all: what a terminal in line mode takes.
std::string pasteOf(size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) text += "line " + std::to_string(i) + " of the pasted text\n";
    text.resize(bytes - 1);
    return text + "\n";
}

// One interactive shell through the transport, with the remote echo off.
struct Shell {
    JumpHostChain chain;
    std::unique_ptr<SshChannel> channel;
    std::unique_ptr<SshTransport> transport;

    explicit Shell(const SshdServer& server) : transport(startShellTransport(server, chain, channel)) {}
    ~Shell() {
        transport.reset();
        channel.reset();
        chain.disconnectAll();
    }
    void type(const std::string& text) { transport->send(text.data(), text.size()); }
    // Reads until `marker` shows, the session ends or the time is up.
    std::string drainUntil(const std::string& marker, std::chrono::seconds limit) {
        std::string out;
        char buf[4096];
        for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
            const size_t n = transport->readInbound(buf, sizeof buf);
            out.append(buf, n);
            if (out.find(marker) != std::string::npos || (n == 0 && transport->isDisconnected())) break;
            if (n == 0) std::this_thread::sleep_for(1ms);
        }
        return out;
    }
};

// Every core busy for the life of the object: stress-ng, bounded by its own time-out and stopped by pid.
class CpuLoad final {
public:
    CpuLoad() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        if (runCommand({"stress-ng", "--version"}) != 0) return;
        process_ = std::make_unique<Subprocess>(
            std::vector<std::string>{"stress-ng", "--cpu", std::to_string(cores), "--timeout", "1200s", "--quiet"},
            false);
    }
    bool running() const { return process_ && process_->running(); }

private:
    std::unique_ptr<Subprocess> process_;
};

class PasteStressTest : public SshdTest {
protected:
    SshdServer::Options options() const override { return {.extraConfig = kPlainShellConfig}; }

    // Runs `command` in a fresh shell with echo off, types `paste` and then `after`, and returns what the shell
    // printed up to "DONE" (the session's end reason when it ended first).
    std::string pasteRun(const std::string& command, const std::string& paste, const std::string& after) {
        Shell shell(*server);
        shell.type("stty -echo; PS1=''; export PS1; echo RE''ADY\n");
        if (shell.drainUntil("READY", 120s).find("READY") == std::string::npos) return "shell did not start";
        shell.type(command + "; echo DO''NE\n");
        shell.type(paste);
        shell.type(after);
        std::string out = shell.drainUntil("DONE", 600s);
        if (shell.transport->isDisconnected()) out += "\nsession lost: " + shell.transport->disconnectReason();
        return out;
    }

    void soak(const std::string& command, const std::string& paste, const std::string& after) {
        CpuLoad load;
        ASSERT_TRUE(load.running()) << "stress-ng is missing: run scripts/install-deps.sh --with-tests";
        const std::string expected = sha256Hex(paste);
        int failures = 0;
        const int runs = runsWanted();
        for (int run = 0; run < runs; ++run) {
            const auto started = Clock::now();
            const std::string out = pasteRun(command, paste, after);
            const bool ok = out.find(expected) != std::string::npos;
            if (!ok) ++failures;
            std::printf("run %d: %s in %.1f s\n", run + 1, ok ? "ok" : "FAILED",
                        std::chrono::duration<double>(Clock::now() - started).count());
            EXPECT_TRUE(ok) << "run " << run + 1 << ": " << out.substr(0, 400);
        }
        std::printf("%d runs, %d failures\n", runs, failures);
    }

    ScopedHome home;
};

TEST_F(PasteStressTest, AMebibyteIntoCatWithEchoOffArrivesWholeUnderLoad) {
    const auto file = server->dir() / "pasted.txt";
    // ^D at the start of a line ends cat's input.
    soak("cat > " + file.string() + "; sha256sum < " + file.string(), pasteOf(1024 * 1024), "\x04");
}

TEST_F(PasteStressTest, FiveMegabytesAtAReadSilentPromptArriveWholeUnderLoad) {
    const auto file = server->dir() / "secret.txt";
    const auto script = server->dir() / "read-silent.sh";
    // `read -s` keeps the terminal in line mode with echo off, as a password prompt does.
    writeFile(script, "while IFS= read -rs line && [ \"$line\" != END ]; do printf '%s\\n' \"$line\"; done > " +
                          file.string() + "\nsha256sum < " + file.string() + "\n");
    soak("bash " + script.string(), pasteOf(5 * 1000 * 1000), "END\n");
}

} // namespace
} // namespace ovrin::test
