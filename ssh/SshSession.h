#pragma once

#include "app/CancelToken.h"
#include "ssh/SshConfig.h"
#include "ssh/SshSocket.h"

#include <functional>
#include <memory>
#include <string>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_CHANNEL LIBSSH2_CHANNEL;

namespace ovrin {

class SshChannel;

// One SSH connection to one host: one hop of a jump-host chain. Connecting blocks; run it on a worker thread.
// Used by one thread at a time.
class SshSession final {
public:
    // What a tunnelled session's transport callbacks reach through libssh2's abstract pointer.
    struct TunnelLink {
        LIBSSH2_CHANNEL* channel = nullptr;
        LIBSSH2_SESSION* outer = nullptr;
    };

    // Bounds each TCP connect attempt, so a black-holed address cannot hold a worker for minutes.
    static constexpr int kConnectTimeoutMs = 15000;

    explicit SshSession(const SshConfig& config);
    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // Before connect: a cancel of `token` then shuts this session's socket, so a blocked connect, handshake or
    // login returns at once (and throws).
    void setCancelToken(std::shared_ptr<CancelToken> token) { cancel_ = std::move(token); }
    // Once the connected session is handed to its long-term owner: a later cancel no longer touches it.
    void releaseCancelToken() {
        cancelRegistration_.reset();
        cancel_.reset();
    }
    // On a connected session that changes hands again: a cancel of `token` now shuts its socket, so whatever then
    // waits on the server (a teardown it never answers) ends at once.
    void watchCancel(std::shared_ptr<CancelToken> token);

    // TCP, handshake, host-key check, authentication. Throws std::runtime_error with a sentence for the user; a
    // failure the UI acts on carries a marker (see ConnectFailure).
    void connect();
    // The same over an open direct-tcpip channel of the previous hop; `socket` is the chain's first socket and
    // `outer` the previous hop's session, which owns `tunnel`.
    void connectThroughTunnel(LIBSSH2_CHANNEL* tunnel, SOCKET socket, LIBSSH2_SESSION* outer = nullptr);
    void authenticate();
    void disconnect();

    bool waitSocket(int timeoutMs);
    // Bounds every blocking libssh2 call on this session: one that waits longer for the peer fails with
    // LIBSSH2_ERROR_TIMEOUT, so a vanished server gives an error instead of a frozen caller. 0 waits for ever.
    void setBlockingTimeout(int timeoutMs);
    // Sends one keep-alive (no reply asked) when `intervalSeconds` have passed since the last one and nothing of
    // ours is in flight; returns false when the send failed. libssh2's own timer is not used: it sends from inside
    // a blocked call, and a keep-alive that goes out in part there fails the call it interrupted.
    bool keepAliveIfIdle(int intervalSeconds);
    LIBSSH2_SESSION* rawSession() const { return session_; }
    SOCKET socket() const { return socket_; }
    bool tunnelled() const { return tunnelled_; }
    const SshConfig& config() const { return config_; }
    void setNonBlocking();
    std::string lastError() const;
    // Runs a libssh2 release step until it stops answering "would block", bounded; see disconnect().
    void freeBounded(const std::function<int()>& step);

    // A "session" channel; throws "SSH: Failed to open channel".
    std::unique_ptr<SshChannel> openChannel();

private:
    void tcpConnect();
    void handshake();
    void preferKnownHostKeyTypes();
    void verifyHostKey();
    void authenticateWithKey();
    // Defined with the agent client (SshAgentAuth.cpp).
    void authenticateWithAgent();
    void authenticateWithPassword();
    [[noreturn]] void failWithPasswordProbe(const std::string& message);
    bool keyMethod() const;

    SshConfig config_;
    LIBSSH2_SESSION* session_ = nullptr;
    SOCKET socket_ = INVALID_SOCKET;
    bool tunnelled_ = false;
    TunnelLink tunnel_;
    std::shared_ptr<CancelToken> cancel_;
    // Removed before the socket is closed, so a late cancel never shuts a descriptor number already reused.
    CancelToken::Registration cancelRegistration_;
};

// Process-wide one-time libssh2_init; safe from any thread.
void ensureLibssh2Initialized();
// HOME, else USERPROFILE, else empty.
std::string homeDirectory();
// "~" and the folder tokens of imported bookmarks expanded, backslashes turned into slashes.
std::string expandKeyPath(const std::string& path);
// A leading "~" replaced by the home folder; anything else unchanged.
std::string expandUserPath(const std::string& path);

} // namespace ovrin
