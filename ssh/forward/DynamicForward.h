#pragma once

#include "ssh/forward/ForwardConnection.h"
#include "ssh/forward/ForwardContext.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

namespace ovrin {

// A local SOCKS5 proxy (no authentication, CONNECT only) whose connections leave through direct-tcpip channels.
// Network thread only; nothing here blocks.
class DynamicForward final {
public:
    static constexpr size_t kMaxConnections = 64;  // clients in their handshake and established ones together

    enum class HandshakeState : uint8_t { ReadGreeting, SendMethod, ReadRequest, OpenChannel, SendReply, Established };

    struct Client {
        ForwardConnection connection;
        HandshakeState state = HandshakeState::ReadGreeting;
        std::string inBuf;
        std::string targetHost;
        uint16_t targetPort = 0;
        std::string outBuf;
        uint8_t replyCode = 0;
        std::chrono::steady_clock::time_point deadline{};
    };

    DynamicForward(std::shared_ptr<ForwardContext> context, SOCKET sessionSocket, ChannelOpener* opener);
    ~DynamicForward();
    DynamicForward(const DynamicForward&) = delete;
    DynamicForward& operator=(const DynamicForward&) = delete;

    bool start();
    void step(LIBSSH2_SESSION* session);
    void shutdown();
    bool stopped() const { return stopped_; }
    // The sockets this forward waits on (its listener while below the connection cap, its clients). `timed` is
    // set when a deadline of its own (a connect, a channel open, a handshake) wants a bounded wait.
    void addPollEntries(std::vector<sshsock::PollEntry>& entries, bool& timed) const;
    bool libraryHoldsWork(bool sessionBlockedOutbound) const;
    bool wantsSessionData() const;

private:
    void acceptClients();
    // False drops the client.
    bool advance(Client& client);
    bool openChannel(Client& client, bool& waiting);

    std::shared_ptr<ForwardContext> context_;
    SOCKET sessionSocket_;
    ChannelOpener* opener_;
    SOCKET listenSocket_ = INVALID_SOCKET;
    std::vector<Client> clients_;
    std::vector<ForwardConnection> connections_;
    std::vector<LIBSSH2_CHANNEL*> closedChannels_;
    bool stopped_ = false;
};

// The SOCKS5 handshake messages, kept apart from the sockets so they can be read without a client.
namespace socks5 {

enum class Parse { NeedMore, Done, Refused };

// Version identifier and method selection. On Done, `reply` holds the method answer and `accepted` whether
// "no authentication" was offered; Refused means the version is not 5 and nothing is answered.
Parse readGreeting(std::string& inBuf, std::string& reply, bool& accepted, uint8_t& version);

struct Request {
    std::string host;
    uint16_t port = 0;
    uint8_t replyCode = 0;  // non-zero: refuse with this code
    uint8_t command = 0;
    uint8_t addressType = 0;
};
// The CONNECT request; on Done the request bytes are removed from inBuf (what follows is early payload). Port 0,
// an empty name and a name holding a zero byte are refused with code 4.
Parse readRequest(std::string& inBuf, Request& request);

// The ten-byte reply with the given code and an unspecified IPv4 bound address.
std::string reply(uint8_t code);

} // namespace socks5

} // namespace ovrin
