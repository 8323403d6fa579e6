#include "swarm/engine/SwarmSession.h"

#include "app/CancelToken.h"
#include "app/platform/CrashHandler.h"
#include "app/platform/LogEscape.h"
#include "ssh/ConnectFailure.h"
#include "ssh/JumpHostChain.h"
#include "ssh/SshChannel.h"
#include "ssh/SshSession.h"
#include "ssh/SshTransport.h"
#include "ssh/StreamHandle.h"

#include <chrono>
#include <condition_variable>
#include <spdlog/spdlog.h>

namespace ovrin::swarm {

// Shared between the session and one connect thread.
struct SwarmSession::Attempt {
    std::mutex mutex;
    bool abandoned = false;  // set by stop
    std::shared_ptr<CancelToken> cancel = std::make_shared<CancelToken>();
};

// One command waiting for its result; completed by the transport, or failed by stop.
struct SwarmSession::PendingExec {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    CollectorExecResult result;

    void complete(CollectorExecResult r) {
        {
            std::lock_guard lock(mutex);
            if (done) return;
            result = std::move(r);
            done = true;
        }
        cv.notify_all();
    }
};

namespace {

struct Connection {
    std::unique_ptr<JumpHostChain> chain;
    std::unique_ptr<SshChannel> channel;
    std::shared_ptr<SshTransport> transport;
};

// The transport first (its network thread uses the channel and the session), then the channel, then the hops.
void tearDown(Connection c) {
    if (c.transport) c.transport->stop(SshTransport::InFlight::Abandon);
    c.transport.reset();
    c.channel.reset();
    if (c.chain) c.chain->disconnectAll();
    c.chain.reset();
}

CollectorExecResult failedExec(std::string text) {
    CollectorExecResult r;
    r.stderrText = std::move(text);
    return r;
}

} // namespace

SwarmSession::SwarmSession(std::vector<HopConfig> hops, std::string name)
    : hops_(std::move(hops)), name_(std::move(name)) {}

SwarmSession::~SwarmSession() { stop(); }

SessionState SwarmSession::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::string SwarmSession::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void SwarmSession::noticeLostTransportLocked() {
    if (state_ != SessionState::Connected || !transport_ || !transport_->isDisconnected()) return;
    const std::string reason = transport_->disconnectReason();
    state_ = SessionState::Failed;
    error_ = reason.empty() ? "the connection to the manager ended" : "connection lost: " + reason;
    spdlog::warn("swarm session '{}': {}", escapeForLog(name_), escapeForLog(error_));
}

void SwarmSession::startConnect() {
    std::thread previous;
    Connection old;
    std::shared_ptr<Attempt> attempt;
    {
        std::lock_guard lock(mutex_);
        noticeLostTransportLocked();
        if (state_ == SessionState::Connecting || state_ == SessionState::Connected ||
            state_ == SessionState::Stopped)
            return;
        if (hops_.empty()) {
            state_ = SessionState::Failed;
            error_ = "no jump chain resolved";
            return;
        }
        state_ = SessionState::Connecting;
        error_.clear();
        previous = std::move(connectThread_);
        old = Connection{std::move(chain_), std::move(channel_), std::move(transport_)};
        attempt = std::make_shared<Attempt>();
        attempt_ = attempt;
    }
    if (previous.joinable()) previous.join();
    tearDown(std::move(old));
    std::thread thread = startGuardedThread([this, attempt, hops = hops_, name = name_]() mutable {
        connectAttempt(attempt, std::move(hops), std::move(name));
    });
    std::unique_lock lock(mutex_);
    if (state_ != SessionState::Stopped) {
        connectThread_ = std::move(thread);
        return;
    }
    // stop ran meanwhile and has already cancelled this attempt.
    lock.unlock();
    thread.join();
}

void SwarmSession::connectAttempt(std::shared_ptr<Attempt> attempt, std::vector<HopConfig> hops, std::string name) {
    auto chain = std::make_unique<JumpHostChain>();
    std::unique_ptr<SshChannel> channel;
    std::string failure;
    try {
        chain->connect(hops, nullptr, attempt->cancel);
        channel = chain->lastSession().openChannel();
        chain->setAllNonBlocking();
    } catch (const std::exception& e) {
        // Shown on the dashboard and logged: the sentence, never the SSH layer's marker ("NEEDS_PASSWORD:...").
        failure = ConnectFailure::parse(ConnectFailure::describe(e)).sentence();
        if (failure.empty()) failure = "connect failed";
    }
    std::unique_lock attemptLock(attempt->mutex);
    if (attempt->abandoned) {
        spdlog::debug("swarm session '{}': connect abandoned, dropping result", escapeForLog(name));
        attemptLock.unlock();
        channel.reset();
        chain->disconnectAll();
        return;
    }
    if (failure.empty()) {
        // The hops stay registered with the attempt's token: stop cancels it, which shuts the socket, so closing
        // a connection whose manager stopped answering never waits for its reply.
        installConnection(std::move(chain), std::move(channel));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (state_ != SessionState::Stopped) {
            state_ = SessionState::Failed;
            error_ = failure;
        }
        spdlog::warn("swarm session '{}': connect failed — {}", escapeForLog(name), escapeForLog(failure));
    }
    attemptLock.unlock();
    channel.reset();
    chain->disconnectAll();
}

void SwarmSession::installConnection(std::unique_ptr<JumpHostChain> chain, std::unique_ptr<SshChannel> channel) {
    std::shared_ptr<SshTransport> transport;
    try {
        transport = std::make_shared<SshTransport>(&chain->lastSession(), channel.get());
        transport->start();
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(mutex_);
            if (state_ != SessionState::Stopped) {
                state_ = SessionState::Failed;
                error_ = e.what();
            }
        }
        tearDown(Connection{std::move(chain), std::move(channel), std::move(transport)});
        return;
    }
    Connection old;
    {
        std::lock_guard lock(mutex_);
        if (state_ == SessionState::Stopped) {
            old = Connection{std::move(chain), std::move(channel), std::move(transport)};
        } else {
            const size_t hopCount = chain->size();
            old = Connection{std::move(chain_), std::move(channel_), std::move(transport_)};
            chain_ = std::move(chain);
            channel_ = std::move(channel);
            transport_ = std::move(transport);
            state_ = SessionState::Connected;
            error_.clear();
            spdlog::info("swarm session '{}': connected ({} hop(s))", escapeForLog(name_), hopCount);
        }
    }
    tearDown(std::move(old));
}

void SwarmSession::stop() {
    std::shared_ptr<Attempt> attempt;
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (state_ == SessionState::Stopped && !connectThread_.joinable()) return;
        // From here on no attempt installs anything and no new one starts.
        state_ = SessionState::Stopped;
        attempt = attempt_;
        thread = std::move(connectThread_);
    }
    if (attempt) {
        // Shuts the socket of the attempt (and of the connection it installed) first, so a connect stuck in a
        // handshake returns now and the close below does not wait on the manager; then waits for an install in
        // progress.
        attempt->cancel->cancel();
        std::lock_guard lock(attempt->mutex);
        attempt->abandoned = true;
    }
    Connection old;
    {
        std::lock_guard lock(mutex_);
        old = Connection{std::move(chain_), std::move(channel_), std::move(transport_)};
    }
    failPendingExecs("swarm session stopped");
    tearDown(std::move(old));
    if (thread.joinable()) thread.join();
}

void SwarmSession::failPendingExecs(const std::string& text) {
    std::vector<std::shared_ptr<PendingExec>> pending;
    {
        std::lock_guard lock(mutex_);
        pending.swap(pendingExecs_);
    }
    for (auto& p : pending) p->complete(failedExec(text));
}

CollectorExecResult SwarmSession::runExec(const std::string& command, int timeoutMs) {
    auto pending = std::make_shared<PendingExec>();
    std::shared_ptr<SshTransport> transport;
    CollectorExecResult refused;
    bool reconnect = false;
    {
        std::lock_guard lock(mutex_);
        noticeLostTransportLocked();
        if (state_ == SessionState::Connected && transport_) {
            transport = transport_;
            pendingExecs_.push_back(pending);
        } else {
            refused = failedExec(!error_.empty() ? error_ : "swarm session not connected");
            reconnect = state_ == SessionState::Failed;
        }
    }
    if (!transport) {
        // A monitor keeps its collector across failures, so its next polls come here: each one after a failed
        // attempt starts the next, and the cluster recovers once the manager answers again.
        if (reconnect) startConnect();
        return refused;
    }
    try {
        transport->exec(command, timeoutMs, [pending](ExecResult r) {
            CollectorExecResult out;
            out.ok = r.ok;
            out.stdoutText = std::move(r.output);
            out.stderrText = std::move(r.error);
            out.exitCode = r.exitCode;
            pending->complete(std::move(out));
        });
    } catch (const std::exception& e) {
        pending->complete(failedExec(e.what()));
    }
    {
        // The network thread answers within the time-out; the margin covers closing the channel. Past it the
        // thread is wedged or gone, and the caller must not wait for it any longer.
        std::unique_lock lock(pending->mutex);
        const auto limit = std::chrono::milliseconds(std::max(timeoutMs, 0) + kExecMarginMs);
        if (!pending->cv.wait_for(lock, limit, [&] { return pending->done; })) {
            pending->done = true;
            pending->result = failedExec("swarm session: no answer within " + std::to_string(timeoutMs) + " ms");
        }
    }
    std::lock_guard lock(mutex_);
    std::erase(pendingExecs_, pending);
    // A command that failed because the connection ended fails the session too, so the next poll reconnects.
    noticeLostTransportLocked();
    return pending->result;
}

CollectorExecFn SwarmSession::execFn() {
    std::shared_ptr<SwarmSession> self = shared_from_this();
    return [self](const std::string& command, int timeoutMs) { return self->runExec(command, timeoutMs); };
}

std::shared_ptr<StreamHandle> SwarmSession::openStream(const std::string& command) {
    std::lock_guard lock(mutex_);
    noticeLostTransportLocked();
    if (state_ != SessionState::Connected || !transport_) return nullptr;
    return transport_->openStream(command);
}

std::function<std::unique_ptr<ISwarmCollector>()> sessionCollectorFactory(std::shared_ptr<SwarmSession> session,
                                                                          CollectorConfig config) {
    return [session = std::move(session), config = std::move(config)]() -> std::unique_ptr<ISwarmCollector> {
        // Does nothing on a live connection; a transport that ended counts as failed and is replaced.
        session->startConnect();
        if (session->state() != SessionState::Connected) return nullptr;
        return std::make_unique<SshCollector>(session->execFn(), config);
    };
}

} // namespace ovrin::swarm
