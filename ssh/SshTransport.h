#pragma once

#include "ssh/ChannelOpener.h"
#include "ssh/CommandStart.h"
#include "ssh/ExecRun.h"
#include "ssh/ExecResult.h"
#include "ssh/SpscByteRing.h"
#include "ssh/SshSocket.h"
#include "ssh/StreamHandle.h"
#include "ssh/WakeupPipe.h"
#include "ssh/forward/DynamicForward.h"
#include "ssh/forward/ForwardHandle.h"
#include "ssh/forward/LocalForward.h"
#include "ssh/forward/RemoteForward.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrin {

class SshSession;
class SshChannel;

struct SessionAlgorithms {
    std::string kex;
    std::string hostKey;
    std::string cipher;
    std::string mac;
};

// The I/O engine of one live SSH session. From start() to stop() its network thread is the only thread that
// calls libssh2 on the session: it moves the shell stream between the channel and two lock-free rings, applies
// resizes, sends keep-alives, serves one-shot and streaming commands and runs the port forwards. Nothing it does
// waits on the server: a command, a stream's start and a forward each advance a step per pass of the loop, so none
// holds up the others. Other threads use the methods below. The transport owns neither the session, the channel
// nor the socket.
class SshTransport final {
public:
    // What the network thread tells its owner about; the owner turns it into a main-loop wake.
    // ForwardStatus: a forward started listening, failed or finished.
    enum class Wake { InboundData, ExecResult, ForwardStatus };
    using WakeHook = std::function<void(Wake)>;
    using ExecDone = std::function<void(ExecResult)>;

    SshTransport(SshSession* session, SshChannel* shell, SOCKET socket);
    SshTransport(SshSession* session, SshChannel* shell);
    ~SshTransport();
    SshTransport(const SshTransport&) = delete;
    SshTransport& operator=(const SshTransport&) = delete;

    // Before start(). Rung on the network thread after it stored inbound shell data and after it finished a
    // one-shot exec; it must only ring (the SSH layer knows nothing of the program's main loop).
    void setWakeHook(WakeHook hook) { wakeHook_ = std::move(hook); }

    // What stop() does with a one-shot command the network thread is serving.
    enum class InFlight { Finish, Abandon };

    void start();
    // Owner's thread, never the network thread. Fails queued exec requests with "Transport stopped". A command
    // being served runs to its end or its time-out, or with Abandon ends at once with that text too (an owner that
    // must not wait; its channel is closed without waiting for the server).
    void stop(InFlight inFlight = InFlight::Finish);

    // UI thread. Takes every byte: what does not fit the ring waits in order behind it, so a paste is never cut.
    size_t send(const char* data, size_t length);
    // UI thread. Never blocks; 0 when nothing is waiting.
    size_t readInbound(char* dst, size_t length);
    void requestResize(int columns, int rows);
    bool isDisconnected() const { return disconnected_.load(); }
    bool exitedCleanly() const { return exitedCleanly_.load(); }
    // Once isDisconnected() is true and the end was not clean: why, in the library's words (for the pane).
    // Empty after a clean exit or a stop.
    std::string disconnectReason() const;
    SessionAlgorithms sessionAlgorithms();

    // Whether a finished one-shot command rings the wake hook: a caller on the owner's thread that looks at its
    // future once per turn needs the ring; a worker waiting on its future does not, and its commands would only
    // wake the owner for nothing.
    enum class ExecWake { Owner, None };
    // Any thread. The future suits a caller that may block (a worker, a test). Once the network thread has ended
    // (stopped, or the connection was lost) a request fails at once with the reason.
    // `maxOutputBytes` bounds what is kept of standard output and of standard error each: a command passing it is
    // ended at once with the bytes kept so far and a sentence saying so.
    std::future<ExecResult> exec(const std::string& command, int timeoutMs = 10000, ExecWake wake = ExecWake::Owner,
                                 size_t maxOutputBytes = ExecRun::kUnlimited);
    // Any thread. `done` runs once on the network thread (or in stop() on the owner's thread) with the result;
    // a UI-side caller posts it into its Mailbox there, and never polls.
    void exec(const std::string& command, int timeoutMs, ExecDone done, ExecWake wake = ExecWake::Owner,
              size_t maxOutputBytes = ExecRun::kUnlimited);
    // Any thread; null when the stream pool is full or the network thread has ended.
    std::shared_ptr<StreamHandle> openStream(const std::string& command);

    // Any thread. The handle comes back at once; whether the forward started shows in its context.
    std::shared_ptr<ForwardHandle> openLocalForward(const std::string& listenHost, uint16_t listenPort,
                                                    const std::string& targetHost, uint16_t targetPort);
    std::shared_ptr<ForwardHandle> openRemoteForward(const std::string& listenHost, uint16_t listenPort,
                                                     const std::string& targetHost, uint16_t targetPort);
    std::shared_ptr<ForwardHandle> openDynamicForward(const std::string& listenHost, uint16_t listenPort);

    static constexpr int kMaxStreams = 3;
    static constexpr size_t kChunk = 4096;
    // How long a stream's channel open, and then its command's start, may take.
    static constexpr std::chrono::milliseconds kStreamStartLimit{2000};

private:
    struct ExecRequest {
        std::string command;
        int timeoutMs = 10000;
        ExecDone done;
        ExecWake wake = ExecWake::Owner;
        size_t maxOutputBytes = ExecRun::kUnlimited;
    };
    // A stream whose channel is being opened and its command started; each phase has kStreamStartLimit.
    struct OpeningStream {
        std::shared_ptr<SshStreamContext> context;
        CommandStart start;
        CommandStart::State phase = CommandStart::State::Opening;
        std::chrono::steady_clock::time_point phaseStarted;
    };

    void networkLoop();
    int pollTimeoutMs(int keepAliveSeconds, bool forwardsTimed);
    // The wait the shell, the queues, the resize, the forwards and the keep-alive allow.
    int loopWaitMs(int keepAliveSeconds, bool forwardsTimed);
    bool pumpShell();
    void flushOutbound();
    bool writeShell(const char* data, size_t length, size_t& accepted);
    void applyResize();
    bool outboundPending() const;

    // Takes the next queued command when none runs (and no stop came) and steps the one that runs.
    void serveExec();
    void deliverExec();
    // A stop that lets the running command finish keeps the loop going for it.
    bool finishingExec() const;
    void openPendingStreams();
    // false once the stream left the opening list (open, or failed).
    bool stepOpeningStream(OpeningStream& opening, std::chrono::steady_clock::time_point now);
    void pumpStreams();
    void endStream(SshStreamContext& context);
    void shutdownStreams();
    // Marks a stream ended, tells its listener and forgets the way back to this transport.
    static void finishStream(SshStreamContext& context, const std::string& error);
    // Network thread, as it ends: later requests fail at once, queued ones now.
    void refuseFurtherRequests();
    // Frees what is left on closedChannels_, waiting briefly for the server's closes; the rest is forgotten.
    void releaseClosedChannels();
    std::string endedText() const;
    // The wait the running command and the opening streams allow, at most `longest`.
    int commandWaitMs(int longest) const;
    struct ForwardRequest {
        ForwardKind kind;
        std::shared_ptr<ForwardContext> context;
    };
    std::shared_ptr<ForwardHandle> queueForward(ForwardKind kind, std::shared_ptr<ForwardContext> context);
    void startPendingForwards();
    void stepForwards();
    void shutdownForwards();
    bool forwardsQueued();
    bool hasForwards() const;
    // The forwards' listeners and client sockets that the next wait watches; `timed` as the forwards set it.
    void addForwardPollEntries(std::vector<sshsock::PollEntry>& entries, bool& timed) const;
    // libssh2 holds something a forward can take now (see ForwardConnection::libraryHoldsWork).
    bool forwardsHoldWork() const;
    bool forwardsWantSessionData() const;
    // The shell or a stream has data libssh2 queued, taken in by a later read of the pass (a remote forward's
    // accept, a command's close): no socket wait would see it.
    bool sessionChannelsHoldWork() const;
    void acceptRemoteForwards();
    void ringForwardStatus();

    // Network thread: ends the loop's session as lost, keeping `reason` for the owner.
    void markLost(const std::string& reason);
    // The session's last libssh2 error as "text (libssh2 error N)".
    std::string libraryReason() const;

    SshSession* session_;
    SshChannel* shell_;
    SOCKET socket_;

    SpscByteRing inbound_;
    SpscByteRing outbound_;
    // Bytes sent while the outbound ring was full, in order after it; producer the UI thread.
    std::mutex overflowMutex_;
    std::string overflow_;
    std::atomic<size_t> overflowBytes_{0};
    std::atomic<bool> inboundBlocked_{false};
    bool writeBlockedOnWindow_ = false;

    std::atomic<uint64_t> pendingResize_{0};
    std::atomic<int64_t> resizeRequestedAt_{0};
    std::atomic<bool> disconnected_{false};
    std::atomic<bool> exitedCleanly_{false};
    // Written by the network thread before it sets disconnected_, read by others only after they saw it set.
    std::string disconnectReason_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> abandonInFlight_{false};
    // Shared with the forwards' contexts, whose handles ring it on stop and may outlive the transport.
    std::shared_ptr<WakeupPipe> wakeup_ = std::make_shared<WakeupPipe>();

    std::mutex execMutex_;
    std::deque<ExecRequest> execQueue_;
    bool loopEnded_ = false;  // under execMutex_ (and under streamMutex_ for the stream side, streamsEnded_)
    // Network thread: the command being served, one at a time in request order, and where its result goes.
    std::unique_ptr<ExecRun> execRun_;
    ExecDone execDone_;
    ExecWake execWake_ = ExecWake::Owner;
    // Network thread: channels closed without waiting for the server, freed on later passes.
    std::vector<LIBSSH2_CHANNEL*> closedChannels_;

    std::string kex_, hostKey_, cipher_, mac_;
    bool algorithmsCached_ = false;

    int maxStreams_ = kMaxStreams;
    std::atomic<int> activeStreamCount_{0};
    int openingStreamCount_ = 0;  // taken off pendingStreams_ but not yet open or failed; under streamMutex_
    std::mutex streamMutex_;
    std::vector<std::shared_ptr<SshStreamContext>> pendingStreams_;
    std::vector<OpeningStream> openingStreams_;  // network thread
    std::vector<std::shared_ptr<SshStreamContext>> activeStreams_;
    bool streamsEnded_ = false;  // under streamMutex_

    std::mutex forwardMutex_;
    std::vector<ForwardRequest> pendingForwards_;
    // Network thread: remote forward requests held back while another one's listen request awaits its answer.
    std::vector<ForwardRequest> deferredRemote_;
    bool remoteListenPending() const;
    bool forwardsEnded_ = false;  // under forwardMutex_: the loop has ended, a request now fails at once
    std::vector<std::unique_ptr<LocalForward>> localForwards_;
    std::vector<std::unique_ptr<RemoteForward>> remoteForwards_;
    std::vector<std::unique_ptr<DynamicForward>> dynamicForwards_;

    std::vector<sshsock::PollEntry> pollEntries_;  // network thread: the set of the current wait, reused
    std::unique_ptr<ChannelOpener> opener_;
    std::atomic<uint64_t>* wakeupsCounter_ = nullptr;
    WakeHook wakeHook_;
    std::thread thread_;  // last: started after everything above exists
};

} // namespace ovrin
