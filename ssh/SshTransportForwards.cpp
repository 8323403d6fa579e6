// Port forwards of SshTransport: requests from any thread, started, stepped and shut down on its network thread.
#include "ssh/SshTransport.h"

#include "ssh/SshSession.h"

#include <algorithm>
#include <libssh2.h>

namespace ovrin {

namespace {

// Fills the context while only the calling thread knows it, so these fields need no lock.
std::shared_ptr<ForwardContext> newContext(const std::string& listenHost, uint16_t listenPort,
                                           const std::string& targetHost, uint16_t targetPort) {
    auto context = std::make_shared<ForwardContext>();
    context->listenHost = listenHost;
    context->listenPort = listenPort;
    context->targetHost = targetHost;
    context->targetPort = targetPort;
    return context;
}

// Marks a forward that never started as over. The finished flag is stored last, so a caller that
// sees it finds the status and error already in place.
void abandon(ForwardContext& context, ForwardStatus status, const std::string& error) {
    if (!error.empty()) context.setError(error);
    context.status.store(status);
    context.finished.store(true);
}

} // namespace

std::shared_ptr<ForwardHandle> SshTransport::openLocalForward(const std::string& listenHost, uint16_t listenPort,
                                                              const std::string& targetHost, uint16_t targetPort) {
    return queueForward(ForwardKind::Local, newContext(listenHost, listenPort, targetHost, targetPort));
}

std::shared_ptr<ForwardHandle> SshTransport::openRemoteForward(const std::string& listenHost, uint16_t listenPort,
                                                               const std::string& targetHost, uint16_t targetPort) {
    return queueForward(ForwardKind::Remote, newContext(listenHost, listenPort, targetHost, targetPort));
}

// A dynamic forward has no fixed target, hence the empty host and port 0.
std::shared_ptr<ForwardHandle> SshTransport::openDynamicForward(const std::string& listenHost, uint16_t listenPort) {
    return queueForward(ForwardKind::Dynamic, newContext(listenHost, listenPort, "", 0));
}

// Returns a handle in either case. After shutdown it is already finished, with status Stopped and
// an error, so callers learn of the refusal through the handle and not through a null pointer.
std::shared_ptr<ForwardHandle> SshTransport::queueForward(ForwardKind kind, std::shared_ptr<ForwardContext> context) {
    {
        std::lock_guard lock(forwardMutex_);
        if (forwardsEnded_) {
            abandon(*context, ForwardStatus::Stopped, "transport shut down before forward started");
            return std::make_shared<ForwardHandle>(std::move(context));
        }
        // Set before the request is queued, while the network thread cannot yet see the context.
        context->wakeup = wakeup_;
        // Copies the shared_ptr, because the handle returned below needs the same context.
        pendingForwards_.push_back({kind, context});
    }
    wakeup_->notify();
    return std::make_shared<ForwardHandle>(std::move(context));
}

// Looks only at requests not yet taken over; remote ones put off by startPendingForwards wait in
// deferredRemote_ and do not count here.
bool SshTransport::forwardsQueued() {
    std::lock_guard lock(forwardMutex_);
    return !pendingForwards_.empty();
}

bool SshTransport::hasForwards() const {
    return !localForwards_.empty() || !remoteForwards_.empty() || !dynamicForwards_.empty();
}

bool SshTransport::remoteListenPending() const {
    return std::any_of(remoteForwards_.begin(), remoteForwards_.end(), [](const auto& f) { return f->listenPending(); });
}

// Starts the queued forwards, but lets only one remote listen request be outstanding at a time.
// With remote requests A and B queued, A starts, and B is put off while A's listen is unanswered;
// a later call tries B again.
void SshTransport::startPendingForwards() {
    std::vector<ForwardRequest> pending;
    // Requests put off earlier go first, so they keep their place ahead of newer ones.
    pending.swap(deferredRemote_);
    {
        std::lock_guard lock(forwardMutex_);
        for (auto& r : pendingForwards_) pending.push_back(std::move(r));
        pendingForwards_.clear();
    }
    LIBSSH2_SESSION* s = session_ ? session_->rawSession() : nullptr;
    bool any = false;
    for (auto& request : pending) {
        // Asked anew for each request, so a remote forward started earlier in this same loop
        // already holds back the next one.
        if (request.kind == ForwardKind::Remote && remoteListenPending()) {
            deferredRemote_.push_back(std::move(request));
            continue;
        }
        // Set even if the start then fails, since a failure is a status change the owner has to
        // hear about as well.
        any = true;
        bool started = false;
        switch (request.kind) {
        case ForwardKind::Local: {
            auto f = std::make_unique<LocalForward>(request.context, socket_, opener_.get());
            if ((started = f->start())) localForwards_.push_back(std::move(f));
            break;
        }
        case ForwardKind::Remote: {
            auto f = std::make_unique<RemoteForward>(request.context, socket_);
            if ((started = f->start(s))) remoteForwards_.push_back(std::move(f));
            break;
        }
        case ForwardKind::Dynamic: {
            auto f = std::make_unique<DynamicForward>(request.context, socket_, opener_.get());
            if ((started = f->start())) dynamicForwards_.push_back(std::move(f));
            break;
        }
        }
        // A forward that failed to start is destroyed at the end of its case and gets no further
        // step, so its context is marked finished here.
        if (!started) request.context->finished.store(true);
    }
    if (any) ringForwardStatus();
}

void SshTransport::ringForwardStatus() {
    if (wakeHook_) wakeHook_(Wake::ForwardStatus);
}

void SshTransport::addForwardPollEntries(std::vector<sshsock::PollEntry>& entries, bool& timed) const {
    for (const auto& f : localForwards_) f->addPollEntries(entries, timed);
    for (const auto& f : remoteForwards_) f->addPollEntries(entries, timed);
    for (const auto& f : dynamicForwards_) f->addPollEntries(entries, timed);
}

// Tells whether any forward reports work held inside libssh2. The session's outbound block is read
// once and passed to each forward, which judges its own state by it; without a session it counts
// as not blocked.
bool SshTransport::forwardsHoldWork() const {
    if (!hasForwards()) return false;
    LIBSSH2_SESSION* s = session_ ? session_->rawSession() : nullptr;
    const bool blockedOut = s && (libssh2_session_block_directions(s) & LIBSSH2_SESSION_BLOCK_OUTBOUND);
    const auto holds = [blockedOut](const auto& list) {
        return std::any_of(list.begin(), list.end(), [blockedOut](const auto& f) { return f->libraryHoldsWork(blockedOut); });
    };
    return holds(localForwards_) || holds(remoteForwards_) || holds(dynamicForwards_);
}

bool SshTransport::forwardsWantSessionData() const {
    const auto wants = [](const auto& list) {
        return std::any_of(list.begin(), list.end(), [](const auto& f) { return f->wantsSessionData(); });
    };
    return wants(localForwards_) || wants(remoteForwards_) || wants(dynamicForwards_);
}

void SshTransport::acceptRemoteForwards() {
    for (auto& f : remoteForwards_) f->acceptPending();
}

// Moves each forward on by one step and drops those that stopped. The owner is rung at most once
// per pass, however many forwards changed.
void SshTransport::stepForwards() {
    if (!hasForwards()) return;
    LIBSSH2_SESSION* s = session_ ? session_->rawSession() : nullptr;
    // Channel opens that other work left waiting move on before the forwards look at theirs.
    if (opener_) opener_->drive();
    // Forwards are only removed below, so a different total afterwards means at least one stopped.
    const size_t before = localForwards_.size() + remoteForwards_.size() + dynamicForwards_.size();
    std::erase_if(localForwards_, [s](auto& f) {
        f->step(s);
        return f->stopped();
    });
    bool answered = false;
    std::erase_if(remoteForwards_, [&answered](auto& f) {
        f->step();
        // The call stands left of the ||, so each forward's change is taken even when an earlier
        // one already set answered. It also comes before the stopped check, so a forward about to
        // be erased still reports.
        answered = f->takeStatusChange() || answered;
        return f->stopped();
    });
    std::erase_if(dynamicForwards_, [s](auto& f) {
        f->step(s);
        return f->stopped();
    });
    if (answered || localForwards_.size() + remoteForwards_.size() + dynamicForwards_.size() != before)
        ringForwardStatus();
}

// Ends every forward, whether queued, put off or running, and rings the owner once if there was
// one.
void SshTransport::shutdownForwards() {
    std::vector<ForwardRequest> pending;
    {
        std::lock_guard lock(forwardMutex_);
        // Set under the same lock that empties the queue, so a request is either in the swapped
        // list and abandoned below, or refused by queueForward.
        forwardsEnded_ = true;
        pending.swap(pendingForwards_);
    }
    // Worked out before the lists are cleared, as nothing would be left to count afterwards.
    const bool any = !pending.empty() || !deferredRemote_.empty() || hasForwards();
    for (auto& request : deferredRemote_) pending.push_back(std::move(request));
    deferredRemote_.clear();
    for (auto& request : pending)
        abandon(*request.context, ForwardStatus::Stopped, "transport shut down before forward started");
    for (auto& f : localForwards_) f->shutdown();
    localForwards_.clear();
    for (auto& f : remoteForwards_) f->shutdown();
    remoteForwards_.clear();
    for (auto& f : dynamicForwards_) f->shutdown();
    dynamicForwards_.clear();
    if (any) ringForwardStatus();
}

} // namespace ovrin
