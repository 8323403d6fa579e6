#pragma once

#include "app/CancelToken.h"
#include "ssh/HopConfig.h"
#include "ssh/JumpProfileSource.h"
#include "ssh/SshSocket.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _LIBSSH2_CHANNEL LIBSSH2_CHANNEL;

namespace ovrin {

class SshSession;

// The connected hops of one connection, outermost first; every later hop runs inside a direct-tcpip channel of
// the hop before it, so the whole chain shares the first hop's socket. Destroying it disconnects every hop.
class JumpHostChain final {
public:
    static constexpr int kMaxHops = 5;
    using ProgressCallback = std::function<void(const std::string&)>;

    JumpHostChain() = default;
    ~JumpHostChain();
    JumpHostChain(const JumpHostChain&) = delete;
    JumpHostChain& operator=(const JumpHostChain&) = delete;

    // Blocking; throws with a sentence for the user and leaves nothing connected on failure. A cancel of `cancel`
    // (from any thread) shuts the chain's socket, so the connect throws at once; it stays wired until the chain
    // is disconnected, so a later channel request is cut short too.
    void connect(const std::vector<HopConfig>& hops, const ProgressCallback& progress,
                 const std::shared_ptr<CancelToken>& cancel = nullptr);
    // The connected chain changes hands: the cancel given to connect no longer reaches it.
    void releaseCancelToken();
    // A cancel of `token` shuts the chain's socket (every hop travels over the first hop's), until the chain is
    // disconnected: a teardown the server does not answer then ends at once.
    void watchCancel(const std::shared_ptr<CancelToken>& token);
    SshSession& lastSession();
    SOCKET socket() const;
    void setAllNonBlocking();
    // SshSession::setBlockingTimeout on every hop: an inner hop's blocked read waits inside the outer hops.
    void setBlockingTimeout(int timeoutMs);
    void disconnectAll();
    size_t size() const { return hops_.size(); }

private:
    struct Hop {
        std::unique_ptr<SshSession> session;
        LIBSSH2_CHANNEL* tunnel = nullptr;  // belongs to the previous hop's session
    };
    static void release(Hop& hop, SshSession* previous);

    std::vector<Hop> hops_;
};

// "[user@]host[:port]" or "[user@][v6-address][:port]" with the defaults of a typed destination. A port outside
// 1..65535 throws std::out_of_range with a sentence that names the text.
HopConfig parseJumpHostString(const std::string& text);

// The hop list of a profile: its jump profiles followed through `jumpHostId`, the last one's raw jump host as the
// outermost hop, passwords from the store. Outermost first, the target last.
std::vector<HopConfig> resolveJumpChain(const JumpProfile& target, const JumpProfileSource& source);

} // namespace ovrin
