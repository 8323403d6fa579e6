// Timing program: shell-stream throughput and keystroke echo round trip of SshTransport against a local sshd,
// each next to the system's OpenSSH client on the same server.
// Arguments: [megabytes, 200] [keystrokes, 1000] [the one cipher the server offers] [its MAC list].
#include "ssh/JumpHostChain.h"
#include "ssh/SshChannel.h"
#include "ssh/SshSession.h"
#include "ssh/SshTransport.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"

#include "app/MainLoopWake.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <libssh2.h>
#include <poll.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Handed to posix_spawnp, so the ssh child inherits this process's environment, including the HOME
// that main sets.
extern char** environ;

using namespace ovrin;
using Clock = std::chrono::steady_clock;

namespace {

// sshd_config lines that replace the user's login shell: a requested command runs under /bin/sh
// -c, and a session without one gets an interactive /bin/sh. The drains that wait for "$ " rely on
// that shell's prompt.
const char* kPlainShell =
    "SetEnv SHLVL=1\n"
    "ForceCommand if [ -n \"$SSH_ORIGINAL_COMMAND\" ]; then exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"; "
    "else exec /bin/sh -i; fi\n";

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The destination must stay last and "ssh" first: callers insert a TTY flag at index 1 and append
// the remote command after the destination.
std::vector<std::string> sshArgs(const test::SshdServer& server) {
    return {"ssh", "-F", "/dev/null", "-i", server.userKey().string(), "-p", std::to_string(server.port()),
            "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
            "-o", "LogLevel=ERROR", "-o", "IdentitiesOnly=yes", server.user() + "@" + server.host()};
}

// An OpenSSH client with pipes on both ends.
struct Client {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    explicit Client(std::vector<std::string> args) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) std::abort();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
        // The child drops its copies of the parent's ends. If it kept the write end of its own
        // stdin pipe, it would never see end of file there.
        posix_spawn_file_actions_addclose(&fa, toChild[1]);
        posix_spawn_file_actions_addclose(&fa, fromChild[0]);
        std::vector<char*> argv;
        // These pointers refer into `args`, which is taken by value and so outlives the spawn;
        // exec needs the closing null.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
        posix_spawn_file_actions_destroy(&fa);
        // The parent must close the child's ends too: while it held the write end of the output
        // pipe, reads from `out` would not report end of file after ssh exits.
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
    }
    ~Client() {
        close(in);
        close(out);
        // After the pipes are closed, SIGTERM ends a client that is still running, and waitpid
        // then reaps it so no zombie stays behind.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    // Appends to `buf` until it contains the marker, and returns at once if it already does, so a
    // caller waiting for a repeated marker must clear the buffer first. The timeout covers the
    // whole wait, not each read.
    bool readFor(std::string& buf, const std::string& marker, int timeoutMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        char tmp[4096];
        while (buf.find(marker) == std::string::npos) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            // A negative timeout would make poll wait forever, so an expired deadline has to be
            // caught before the call.
            if (left <= 0) return false;
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) return false;
            ssize_t n = read(out, tmp, sizeof tmp);
            if (n <= 0) return false;
            buf.append(tmp, static_cast<size_t>(n));
        }
        return true;
    }
};

struct Session {
    // Declared first and so destroyed last: the shell and the transport both depend on the chain's
    // session.
    JumpHostChain chain;
    std::unique_ptr<SshChannel> shell;
    std::unique_ptr<SshTransport> transport;
    // With a command, the channel runs it without a PTY instead of an interactive shell.
    explicit Session(const test::SshdServer& server, const std::string& command = "") {
        HopConfig hop;
        hop.host = server.host();
        hop.port = server.port();
        hop.user = server.user();
        hop.keyPath = server.userKey().string();
        hop.authMethod = "key";
        hop.label = "bench";
        chain.connect({hop}, {});
        shell = chain.lastSession().openChannel();
        if (command.empty())
            shell->requestPtyAndShell("xterm-256color", 80, 24);
        else if (libssh2_channel_process_startup(shell->raw(), "exec", 4, command.c_str(),
                                                 static_cast<unsigned>(command.size())) != 0)
            std::abort();
        // Switched only after the channel is set up: on a non-blocking session libssh2 may answer
        // "try again", which the startup check above would take for a failure.
        chain.setAllNonBlocking();
        transport = std::make_unique<SshTransport>(&chain.lastSession(), shell.get(), chain.socket());
        // Wired as the tab manager wires it.
        transport->setWakeHook([](SshTransport::Wake) { MainLoopWake::request(MainLoopWake::Source::SshData); });
        transport->start();
    }
    ~Session() {
        // The transport goes first because it was given a raw pointer to the shell channel.
        transport.reset();
        shell.reset();
    }
    void type(const std::string& s) { transport->send(s.data(), s.size()); }
    // Drains until marker; returns bytes read.
    size_t drainUntil(const std::string& marker, double timeoutSec) {
        static char buf[65536];
        std::string tail;
        size_t total = 0;
        auto start = Clock::now();
        while (secondsSince(start) < timeoutSec) {
            size_t n = transport->readInbound(buf, sizeof buf);
            if (n == 0) {
                // An empty read polls again after a short sleep instead of spinning, so the end of
                // a stream may be noticed slightly late.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            total += n;
            tail.append(buf, n);
            if (tail.find(marker) != std::string::npos) return total;
            // A marker can be split between two reads, so the last 64 bytes are kept. "END-MARK"
            // needs at most 7 bytes from the earlier read. The trim keeps the search short however
            // long the stream is.
            if (tail.size() > 256) tail.erase(0, tail.size() - 64);
        }
        // A timeout also returns the count so far, so the caller can't tell it from success by the
        // result alone.
        return total;
    }
};

void throughput(const test::SshdServer& server, const std::string& file, size_t fileBytes) {
    Session s(server);
    // With terminal echo off, the typed cat command is not sent back and counted as part of the
    // stream.
    s.type("stty -echo\n");
    s.drainUntil("$ ", 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A marker that isn't expected in the output makes this drain run its full 0.2 s, clearing
    // leftover prompt text before the clock starts.
    s.drainUntil("\x01", 0.2);
    auto t0 = Clock::now();
    // The shell drops the empty quotes and prints END-MARK, while the command text itself doesn't
    // contain that word, so an echo of the command can't end the drain early.
    s.type("cat " + file + "; echo EN''D-MARK\n");
    // The terminal turns each newline into CR LF, so a 100-byte line arrives as 101 bytes. The
    // rates below therefore use the file size, not this count.
    size_t got = s.drainUntil("END-MARK", 300);
    double ours = secondsSince(t0);

    // The same stream without a PTY, as ssh -T has it: the channel runs cat directly.
    double oursNoPty = 0;
    {
        // Started before the session is made, so connecting is included; this figure is compared
        // with the whole ssh -T time, not the one less setup.
        auto t = Clock::now();
        Session raw(server, "cat " + file + "; echo EN''D-MARK");
        raw.drainUntil("END-MARK", 300);
        oursNoPty = secondsSince(t);
    }
    auto openssh = [&](const std::string& command, const char* ttyFlag = "-T") {
        auto args = sshArgs(server);
        args.insert(args.begin() + 1, ttyFlag);
        args.push_back(command);
        std::string cmd;
        // Each argument is wrapped in single quotes for sh, so none may contain a single quote
        // itself.
        for (auto& a : args) cmd += "'" + a + "' ";
        std::string ignored;
        auto t = Clock::now();
        test::runCommand({"sh", "-c", cmd + "< /dev/null > /dev/null"}, &ignored);
        return secondsSince(t);
    };
    const double setup = openssh("true");  // process start, handshake and login, to take out of the cat figure
    const double theirs = openssh("cat " + file);
    // For example, 2.5 s in total less 0.5 s of setup leaves 2.0 s of streaming, or 100 MB/s for a
    // 200 MB file.
    const double theirsStream = theirs - setup;
    // The server's terminal is the narrow part of a PTY stream: the same client through a PTY, for comparison.
    const double theirsPty = openssh("cat " + file, "-tt") - setup;
    std::printf("throughput: file %.1f MB; SshTransport (PTY shell, reader drain) %.2f s = %.1f MB/s (%zu bytes with CR); "
                "ssh -T cat > /dev/null %.2f s, less %.2f s connect = %.2f s = %.1f MB/s; ratio of rates ours(PTY)/OpenSSH %.2f; "
                "SshTransport without PTY (exec channel, connect included) %.2f s = %.1f MB/s, ratio to ssh -T incl. connect %.2f; "
                "ssh -tt (PTY) %.2f s = %.1f MB/s, ratio %.2f\n",
                fileBytes / 1e6, ours, fileBytes / 1e6 / ours, got, theirs, setup, theirsStream,
                fileBytes / 1e6 / theirsStream, theirsStream / ours, oursNoPty, fileBytes / 1e6 / oursNoPty,
                theirs / oursNoPty, theirsPty, fileBytes / 1e6 / theirsPty,
                theirsPty / ours);
}

void report(const char* who, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    // Picks a sample by rank without interpolating: of 1000 sorted values, 0.5 takes index 500 and
    // 0.99 index 990. The min keeps q = 1 inside the list, which must not be empty.
    auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; };
    std::printf("echo round trip %-28s n=%zu median %.0f us p99 %.0f us\n", who, us.size(), at(0.5), at(0.99));
}

void echoLatency(const test::SshdServer& server, int keys) {
    std::vector<double> ours;
    std::mutex wakeMutex;
    std::condition_variable wakeCv;
    bool woke = false;
    // Sets the flag under the mutex and notifies after releasing it, so the woken waiter doesn't
    // run straight into a held lock.
    MainLoopWake::setHandler([&](MainLoopWake::Source) {
        {
            std::lock_guard lock(wakeMutex);
            woke = true;
        }
        wakeCv.notify_one();
    });
    {
        Session s(server);
        s.drainUntil("$ ", 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        s.drainUntil("\x01", 0.2);
        char buf[256];
        for (int i = 0; i < keys; ++i) {
            if (i % 200 == 199) {  // keep the line short: erase it now and then (not timed)
                // Ctrl-U, the terminal's line-kill character. It goes out at i = 199, 399 and so
                // on, so the line never grows past 200 characters.
                s.type("\x15");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // Discards what the erase printed, so it isn't taken for the echo of the next key.
                while (s.transport->readInbound(buf, sizeof buf) > 0) {
                }
            }
            // Waits the way the program's main loop does: asleep until the transport's wake request.
            {
                std::lock_guard lock(wakeMutex);
                // Cleared before the key is sent, so a wake left over from earlier output doesn't
                // cut the first wait short.
                woke = false;
            }
            MainLoopWake::resetFlags();
            auto t = Clock::now();
            s.type("x");
            size_t n = 0;
            // A lost echo is given up after about 5 s and still recorded, so it shows up as a
            // sample near 5,000,000 us.
            while (n == 0 && secondsSince(t) < 5) {
                std::unique_lock lock(wakeMutex);
                // The predicate catches a wake that came before the wait began; the 50 ms limit
                // makes the loop read again even if no wake arrives.
                wakeCv.wait_for(lock, std::chrono::milliseconds(50), [&] { return woke; });
                // Cleared before the read, not after: a wake for data arriving during the read
                // then stays set for the next wait.
                woke = false;
                lock.unlock();
                MainLoopWake::resetFlags();
                n = s.transport->readInbound(buf, sizeof buf);
            }
            ours.push_back(secondsSince(t) * 1e6);
        }
    }
    std::vector<double> theirs;
    {
        auto args = sshArgs(server);
        // Forces a PTY although stdin is a pipe; the server's terminal is what echoes the keys.
        args.insert(args.begin() + 1, "-tt");
        Client c(args);
        std::string buf;
        c.readFor(buf, "$ ", 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < keys; ++i) {
            if (i % 200 == 199) {
                (void)!write(c.in, "\x15", 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                pollfd p{c.out, POLLIN, 0};
                char tmp[256];
                // A zero poll timeout takes only what has already arrived, so the read can't block
                // here.
                while (poll(&p, 1, 0) > 0 && read(c.out, tmp, sizeof tmp) > 0) {
                }
            }
            auto t = Clock::now();
            (void)!write(c.in, "x", 1);
            // Without this, the "x" of the previous key would satisfy readFor at once and the
            // sample would measure nothing.
            buf.clear();
            c.readFor(buf, "x", 5000);
            theirs.push_back(secondsSince(t) * 1e6);
        }
    }
    report("SshTransport", ours);
    report("OpenSSH ssh -tt", theirs);
}

} // namespace

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const int keys = argc > 2 ? std::atoi(argv[2]) : 1000;
    // Optional: the one cipher (and MAC list) the server offers, so both clients use it.
    std::string algorithms;
    // Each directive ends in a newline so it stays separate from the shell lines appended after
    // it; with no arguments sshd keeps its default algorithms.
    if (argc > 3) algorithms += std::string("Ciphers ") + argv[3] + "\n";
    if (argc > 4) algorithms += std::string("MACs ") + argv[4] + "\n";
    test::TempDir home("ovrin-bench-home");
    // Set before the server and the clients start, so they run with the temporary home.
    setenv("HOME", home.path().c_str(), 1);
    std::string error;
    auto server = test::SshdServer::start({.extraConfig = algorithms + kPlainShell}, error);
    if (!server) {
        std::fprintf(stderr, "sshd: %s\n", error.c_str());
        return 1;
    }
    const std::string file = (server->dir() / "big.txt").string();
    {
        std::ofstream out(file, std::ios::binary);
        std::string line;
        // 99 letters and a newline make 100 bytes, so 200 MB is 2,000,000 lines. The text is all
        // lowercase and can't contain END-MARK.
        for (int i = 0; i < 99; ++i) line.push_back(static_cast<char>('a' + i % 26));
        line.push_back('\n');
        for (size_t written = 0; written < megabytes * 1000000; written += line.size()) out << line;
    }
    // Measured after the block above has closed the stream, so buffered output is already in the
    // file.
    const size_t bytes = std::filesystem::file_size(file);
    {
        // A short session of its own, just to read the negotiated algorithms; the raw pointer is
        // good only while it lives. The cipher and MAC shown are those for client to server.
        Session probe(*server, "true");
        LIBSSH2_SESSION* raw = probe.chain.lastSession().rawSession();
        std::printf("negotiated: kex %s, cipher %s, MAC %s\n", libssh2_session_methods(raw, LIBSSH2_METHOD_KEX),
                    libssh2_session_methods(raw, LIBSSH2_METHOD_CRYPT_CS),
                    libssh2_session_methods(raw, LIBSSH2_METHOD_MAC_CS));
    }
    throughput(*server, file, bytes);
    echoLatency(*server, keys);
    return 0;
}
