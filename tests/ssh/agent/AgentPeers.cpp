/*
 * Provides the peers the agent tests talk to: a real ssh-agent process, a scripted server on its
 * own thread, and a guard for environment variables. RealAgent starts the process, polls its
 * socket until a connect succeeds, and then works through ssh-add with SSH_AUTH_SOCK set for that
 * command alone. ScriptedAgent listens before its constructor returns and serves one connection at
 * a time; its destructor wakes the thread through a pipe, joins it, and only then closes the
 * descriptors.
 */
#include "tests/ssh/agent/AgentPeers.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ovrin::test {

namespace {

// The socket file appears when the agent binds, a moment before it listens: only a connect shows it is ready.
bool acceptsConnections(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most one byte less than the zeroed field keeps the terminating NUL; a longer path
    // is cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// If no connect succeeds within 30 seconds the constructor still returns normally with started_
// false, so callers must check started().
RealAgent::RealAgent(const std::filesystem::path& socketPath) : path_(socketPath.string()) {
    // With -D the agent stays in the foreground, so the process held here is the agent itself and
    // stop() reaches it.
    process_ = std::make_unique<Subprocess>(std::vector<std::string>{"ssh-agent", "-D", "-a", path_}, true);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (acceptsConnections(path_)) {
            started_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

RealAgent::~RealAgent() { process_->stop(); }

bool RealAgent::add(const std::filesystem::path& privateKey) {
    return runCommand({"env", "SSH_AUTH_SOCK=" + path_, "ssh-add", "-q", privateKey.string()}) == 0;
}

std::vector<std::string> RealAgent::listedFingerprints() {
    std::string out;
    runCommand({"env", "SSH_AUTH_SOCK=" + path_, "ssh-add", "-l", "-E", "sha256"}, &out);
    std::vector<std::string> fingerprints;
    std::istringstream lines(out);
    std::string bits, fingerprint, rest;
    // A key line reads like "256 SHA256:abc first (ED25519)": two words are taken and the rest is
    // dropped. An empty agent's "The agent has no identities." yields "agent" as second word,
    // which the prefix test rejects.
    while (lines >> bits >> fingerprint && std::getline(lines, rest))
        if (fingerprint.rfind("SHA256:", 0) == 0) fingerprints.push_back(fingerprint);
    return fingerprints;
}

namespace {

sockaddr_un unixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// One read on a stream may return less than asked, so it loops; end of stream or an error before
// `length` bytes gives false.
bool readFully(int fd, std::uint8_t* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::read(fd, buffer + done, length - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

Bytes ScriptedAgent::frame(const Bytes& body) {
    Bytes out;
    putSshString(out, body);
    return out;
}

ScriptedAgent::ScriptedAgent(const std::filesystem::path& socketPath, Mode mode, Bytes reply)
    : path_(socketPath.string()), mode_(mode), reply_(std::move(reply)) {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = unixAddress(path_);
    // Once this has passed, a client can connect at once without polling, even before the thread
    // runs.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listenFd_, 8) != 0 ||
        ::pipe2(wakeFds_, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot listen on " + path_);
    thread_ = std::thread([this] { serve(); });
}

ScriptedAgent::~ScriptedAgent() {
    char byte = 1;
    (void)!::write(wakeFds_[1], &byte, 1);
    // The byte in the pipe ends the poll in serve(); joining before the close keeps the thread
    // from polling closed descriptors.
    thread_.join();
    for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]}) ::close(fd);
}

void ScriptedAgent::serve() {
    std::vector<int> held;  // silent connections stay open until the agent stops
    while (true) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Checked before accepting, so a stop wins over a client that is still waiting.
        if (fds[1].revents) break;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        if (mode_ == Mode::Silent) {
            held.push_back(fd);
            continue;
        }
        std::uint8_t header[4];
        // Hangup skips this block and goes straight to the close, leaving the request unread.
        if (mode_ == Mode::Reply && readFully(fd, header, 4)) {
            // The length is big-endian: header 0, 0, 1, 2 gives 1 * 256 + 2 = 258.
            std::size_t length = (std::size_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
            Bytes request(length);
            // Stored before the reply is sent, so a client that has its answer finds the request
            // recorded.
            if (readFully(fd, request.data(), length)) lastRequest_ = request;
            (void)!::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
    }
    for (int fd : held) ::close(fd);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // The value is copied before setenv, which may invalidate the pointer from getenv. had_ tells
    // a variable that was set but empty from one that was not set.
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
    else ::unsetenv(name_.c_str());
}

} // namespace ovrin::test
