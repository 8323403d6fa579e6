/*
 * Turns a destination into an ordered list of hops and connects them, each SSH session running
 * inside a tunnel opened on the one before. resolveJumpChain walks from the target back through
 * its jump hosts and reverses the result, so the first hop is reached directly and the last is the
 * target. connect fills hops_ in that order, and the whole chain shares the first session's
 * socket. Each tunnel is a channel of the previous session, so teardown runs from the back of
 * hops_ and needs that session still alive.
 */
#include "ssh/JumpHostChain.h"

#include "app/platform/LogEscape.h"
#include "ssh/SshSession.h"

#include <algorithm>
#include <cstdlib>
#include <libssh2.h>
#include <set>
#include <spdlog/spdlog.h>
#include <stdexcept>

namespace ovrin {

namespace {

// A variable that is set but empty counts as unset, so the second name gets its turn.
std::string envOr(const char* first, const char* second) {
    if (const char* v = std::getenv(first); v && *v) return v;
    if (const char* v = std::getenv(second); v && *v) return v;
    return {};
}

// `text` is the whole typed destination, for the sentence.
int parsePort(const std::string& portText, const std::string& text) {
    int port = 0;
    try {
        port = std::stoi(portText);
    } catch (const std::invalid_argument&) {
        // The wording of std::stoi's own exceptions differs between standard libraries; fixed
        // texts keep the message the same everywhere.
        throw std::invalid_argument("invalid stoi argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoi argument out of range");
    }
    if (port < 1 || port > 65535)
        throw std::out_of_range("The port in jump host string " + text + " is not between 1 and 65535");
    return port;
}

HopConfig hopFromProfile(const JumpProfile& p, const JumpProfileSource& source) {
    HopConfig hop;
    hop.host = p.hostname;
    hop.port = p.port;
    hop.user = p.username;
    hop.keyPath = p.keyPath;
    hop.useAgent = p.authMethod == "agent";
    hop.agentSocket = p.agentSocket;
    hop.agentIdentityFingerprint = p.agentIdentityFingerprint;
    hop.authMethod = p.authMethod;
    if (!p.credentialRef.empty()) {
        // A reference that yields no secret is no error here: the hop is built with its password
        // left at the default.
        if (auto secret = source.secret(p.credentialRef)) hop.password = *secret;
    }
    hop.label = p.name.empty() ? p.username + "@" + p.hostname : p.name;
    return hop;
}

} // namespace

// Defaults are filled in first and then replaced by the parts the text holds. "ann@[::1]:2222"
// gives user ann, host ::1 and port 2222, while "box" keeps the environment's user and port 22.
HopConfig parseJumpHostString(const std::string& text) {
    if (text.empty()) throw std::invalid_argument("Jump host string is empty");
    HopConfig hop;
    hop.port = 22;
    hop.user = envOr("USER", "USERNAME");
    const std::string home = envOr("HOME", "USERPROFILE");
    if (!home.empty()) {
        hop.keyPath = home + "/.ssh/id_ed25519";
        hop.knownHostsPath = home + "/.ssh/known_hosts";
    }
    hop.label = text;
    std::string rest = text;
    if (auto at = rest.find('@'); at != std::string::npos) {
        hop.user = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    if (!rest.empty() && rest[0] == '[') {
        auto close = rest.find(']');
        if (close == std::string::npos) throw std::invalid_argument("Malformed IPv6 address in jump host: " + text);
        // `close` is an index, so the length leaves out the opening bracket: in "[::1]" it is 4,
        // and three characters from index 1 give "::1".
        hop.host = rest.substr(1, close - 1);
        std::string after = rest.substr(close + 1);
        if (!after.empty() && after[0] == ':') hop.port = parsePort(after.substr(1), text);
    } else if (auto colon = rest.find(':'); colon != std::string::npos) {
        // The first colon ends the host here, so an IPv6 address has to be written in brackets.
        hop.host = rest.substr(0, colon);
        hop.port = parsePort(rest.substr(colon + 1), text);
    } else {
        hop.host = rest;
    }
    if (hop.host.empty()) throw std::invalid_argument("Empty hostname in jump host string: " + text);
    return hop;
}

std::vector<HopConfig> resolveJumpChain(const JumpProfile& target, const JumpProfileSource& source) {
    std::vector<HopConfig> hops{hopFromProfile(target, source)};
    std::set<int> visited;
    // Only a positive id is recorded, so a target with id 0 takes no part in the circle check.
    if (target.id > 0) visited.insert(target.id);
    JumpProfile current = target;
    bool deletedJump = false;
    while (current.jumpHostId) {
        const int j = *current.jumpHostId;
        // Each pass adds a new id or leaves the loop, so the walk cannot run in circles. With
        // target 1 going through 2 and 2 through 1, the set holds 1 and 2 when 1 comes up again,
        // and this throws.
        if (visited.count(j))
            throw std::runtime_error("Circular jump host reference detected (profile id " + std::to_string(j) + ")");
        auto next = source.profile(j);
        if (!next) {
            spdlog::warn("Jump host profile {} not found (deleted?), treating as direct", j);
            deletedJump = true;
            break;
        }
        visited.insert(j);
        hops.push_back(hopFromProfile(*next, source));
        current = *next;
    }
    // The typed jump host of the last profile reached adds one more hop. After a deleted profile
    // it is ignored, and the chain starts at that last profile.
    if (!deletedJump && !current.jumpHostRaw.empty()) {
        HopConfig raw = parseJumpHostString(current.jumpHostRaw);
        raw.label = current.jumpHostRaw;
        hops.push_back(raw);
    }
    // The walk collected target, jump host, typed host; connecting needs typed host, jump host,
    // target.
    std::reverse(hops.begin(), hops.end());
    // The target itself counts towards the limit.
    if (hops.size() > static_cast<size_t>(JumpHostChain::kMaxHops))
        throw std::runtime_error("Jump host chain exceeds maximum depth of " + std::to_string(JumpHostChain::kMaxHops));
    return hops;
}

JumpHostChain::~JumpHostChain() { disconnectAll(); }

void JumpHostChain::connect(const std::vector<HopConfig>& hops, const ProgressCallback& progress,
                            const std::shared_ptr<CancelToken>& cancel) {
    const size_t n = hops.size();
    if (n == 0) throw std::invalid_argument("Jump host chain is empty");
    if (n > static_cast<size_t>(kMaxHops))
        throw std::runtime_error("Jump host chain exceeds maximum of " + std::to_string(kMaxHops) + " hops");
    // The old chain goes only after the checks above, so an unusable list leaves an existing
    // connection standing.
    disconnectAll();
    // Holds the hop under construction, which is not in hops_ yet, so the handler below can
    // release a half-made session or tunnel.
    Hop pending;
    try {
        if (progress)
            progress(n == 1 ? "Connecting to " + hops[0].label + "..."
                            : "Connecting to " + hops[0].label + " (hop 1/" + std::to_string(n) + ")...");
        pending.session = std::make_unique<SshSession>(hops[0]);
        // Every later hop travels over this session's socket, so shutting it cuts the whole chain short.
        pending.session->setCancelToken(cancel);
        pending.session->connect();
        hops_.push_back(std::move(pending));
        pending = Hop{};
        spdlog::info("JumpHostChain: hop 0 ({}) connected", escapeForLog(hops[0].label));
        for (size_t i = 1; i < n; ++i) {
            const HopConfig& hop = hops[i];
            if (progress)
                progress("Connecting to " + hop.label + " (hop " + std::to_string(i + 1) + "/" + std::to_string(n) +
                         ")...");
            SshSession& previous = *hops_.back().session;
            while (true) {
                // A null result with EAGAIN means the open is still under way. libssh2 keeps its
                // progress in the session, so the same call is repeated after each wait until it
                // yields a channel or another error. The last two arguments are the originator
                // address and port reported to the server.
                pending.tunnel = libssh2_channel_direct_tcpip_ex(previous.rawSession(), hop.host.c_str(), hop.port,
                                                                 "127.0.0.1", 22);
                if (pending.tunnel) break;
                if (libssh2_session_last_errno(previous.rawSession()) != LIBSSH2_ERROR_EAGAIN)
                    throw std::runtime_error("Failed to open direct-tcpip channel to " + hop.host + ":" +
                                             std::to_string(hop.port));
                previous.waitSocket(500);
            }
            pending.session = std::make_unique<SshSession>(hop);
            pending.session->connectThroughTunnel(pending.tunnel, socket(), previous.rawSession());
            hops_.push_back(std::move(pending));
            // A move need not clear the raw tunnel pointer. The fresh Hop keeps the handler from
            // freeing a tunnel that hops_ now owns.
            pending = Hop{};
            spdlog::info("JumpHostChain: hop {} ({}) connected via tunnel", i, escapeForLog(hop.label));
        }
    } catch (...) {
        // The unfinished hop goes first, while the session that carries its tunnel is still at the
        // back of hops_.
        release(pending, hops_.empty() ? nullptr : hops_.back().session.get());
        disconnectAll();
        throw;
    }
}

void JumpHostChain::release(Hop& hop, SshSession* previous) {
    if (hop.session) {
        // The session ends before its tunnel is freed, because its traffic runs through that
        // tunnel.
        hop.session->disconnect();
        hop.session.reset();
    }
    if (hop.tunnel) {
        LIBSSH2_CHANNEL* tunnel = hop.tunnel;
        if (previous)
            previous->freeBounded([tunnel] { return libssh2_channel_free(tunnel); });
        else
            libssh2_channel_free(tunnel);
        hop.tunnel = nullptr;
    }
}

void JumpHostChain::releaseCancelToken() {
    for (auto& hop : hops_) hop.session->releaseCancelToken();
}

void JumpHostChain::watchCancel(const std::shared_ptr<CancelToken>& token) {
    // The first session owns the socket all hops use, so watching it alone covers the chain.
    if (!hops_.empty()) hops_.front().session->watchCancel(token);
}

SshSession& JumpHostChain::lastSession() {
    if (hops_.empty()) throw std::runtime_error("JumpHostChain: no hops connected");
    return *hops_.back().session;
}

SOCKET JumpHostChain::socket() const { return hops_.empty() ? INVALID_SOCKET : hops_.front().session->socket(); }

void JumpHostChain::setAllNonBlocking() {
    for (auto& hop : hops_) hop.session->setNonBlocking();
}

void JumpHostChain::setBlockingTimeout(int timeoutMs) {
    for (auto& hop : hops_) hop.session->setBlockingTimeout(timeoutMs);
}

void JumpHostChain::disconnectAll() {
    // Outer hops first: an inner hop's teardown then never blocks inside a callback of a blocking outer one.
    setAllNonBlocking();
    while (!hops_.empty()) {
        Hop hop = std::move(hops_.back());
        // Once the hop is popped, the back of hops_ is the session carrying its tunnel. With three
        // hops, 2 is released over 1, 1 over 0, and 0 with no previous session.
        hops_.pop_back();
        release(hop, hops_.empty() ? nullptr : hops_.back().session.get());
    }
}

} // namespace ovrin
