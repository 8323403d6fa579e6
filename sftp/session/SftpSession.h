#pragma once

#include "sftp/browser/SftpFs.h"
#include "sftp/remotefs/RemoteFsWorker.h"
#include "ssh/HopConfig.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

class CancelToken;
class ConnectionDb;
class ICredentialStore;
class SettingsManager;
class SftpBrowserModel;
class TransferQueue;

// The connection behind one SFTP pane: a saved profile's jump-host chain, the SFTP channel on its last hop and the
// browser model of what the pane shows. The network is never touched on the UI thread: connecting and every file
// operation run on the session's worker (a RemoteFsWorker whose one thread owns the connection), and their results
// come back through `pump`, which the pane calls every frame. Disconnecting returns at once: it shuts the
// connection's socket, so a call still waiting on the server ends on the worker, which then closes the connection
// there. Transfers go to the shared queue with a copy of the hop list, so workers open connections of their own.
// Created, used and destroyed on the UI thread; owned by its pane.
//
// Passwords: a connect that stops for a password names the hop that asked or refused (passwordPromptTarget,
// "user@host", and passwordPromptProfileId, the saved profile behind that hop). So does a hop whose agent or key
// file could not log in (no agent running, a key the server refused): its password is asked for too. The password
// typed for it goes to that hop on the next connect, not always to the target, and logs in there whatever the hop's
// method (the agent is not asked); it is remembered for the session's profile, so a chain where both a jump host
// and the target need a typed password asks for each once.
class SftpSession final {
public:
    enum class ConnectStatus : int {
        Connected = 0,         // channel open, home directory listed
        NeedsPassword = 1,     // a hop needs a password it does not have
        PasswordRejected = 2,  // a hop's server refused the password that was tried
        Failed = 3,            // anything else; lastError holds the sentence
    };
    using Slot = remotefs::RemoteFsWorker::Slot;
    template <class T>
    using Op = std::function<T(SftpFs&, const std::atomic<bool>& cancel)>;
    template <class T>
    using Done = std::function<void(remotefs::Result<T>)>;

    // The connect path's limit for each blocking call on the connection, browsing included.
    static constexpr int kDefaultTimeoutMs = 30000;

    // Takes an owner id from TransferQueue::nextOwnerId; connects nothing.
    SftpSession(ConnectionDb& db, SettingsManager& settings, ICredentialStore* credentials,
                TransferQueue* transferQueue);
    // Disconnects (without waiting) and removes the temp folder.
    ~SftpSession();
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;

    // Drops any connection, resolves the profile's chain and starts connecting it on the worker, then the channel
    // and the home listing; returns at once. `done` runs from `pump` with the outcome (at once when the profile
    // cannot be resolved). `password` is empty on a first attempt and the typed password on a retry after
    // NeedsPassword or PasswordRejected; it goes to the hop the last prompt was for (the target when there was
    // none).
    void connect(int profileId, const std::string& password, std::function<void(ConnectStatus)> done);
    // A connect started and not yet answered.
    bool connecting() const { return connecting_; }
    // Drops the connection, the hop list and the temp folder without waiting for the server: work in flight is
    // abandoned and never reported. Safe when not connected.
    void disconnect();
    // UI thread, every frame: runs the callbacks of finished work; returns how many ran.
    uint64_t pump();

    // Runs `op` on the worker over the connection and hands its value, or the sentence it threw, to `done` from
    // `pump`. On a slot only the newest request counts: an older one still waiting or running is cancelled and
    // never reported. A connection that broke under `op` is dropped after `done` ran (lostReason says why).
    template <class T>
    void run(Slot slot, Op<T> op, Done<T> done) {
        submit(slot, [op = std::move(op), done = std::move(done)](SftpFs* fs, const std::atomic<bool>& cancel) {
            auto result = std::make_shared<std::optional<remotefs::Result<T>>>();
            result->emplace(attempt<T>(fs, cancel, op));
            return std::function<void()>([result, done] {
                if (done) done(std::move(**result));
            });
        });
    }
    // Work of the slot waits or runs.
    bool busy(Slot slot) const { return busy_[slot]; }
    // Nothing connects and no work waits or runs.
    bool idle() const { return !connecting_ && !busy_[0] && !busy_[1] && !busy_[2]; }
    // Drops the slot's work at once; a composite operation stops at its next step.
    void cancel(Slot slot);

    // Keeps the password for the profile, which logs in with it from then on (saveLoginPassword). When `profileId`
    // is the session's profile and the password typed at the last connect went to one of its jump hosts, that jump
    // host's profile gets it instead (the pane passes its own profile id). Returns the profile it was kept for, or
    // -1 when nothing was kept (an unavailable store, a jump host typed as text, a profile gone).
    int savePassword(int profileId, const std::string& password);
    // configDir() + "/temp/" + ownerId, made (0700) on every call; throws std::filesystem::filesystem_error when
    // it cannot be made. Gone after the next disconnect.
    std::string tempDir();

    // Copies the remote file into the temp folder under `name` (the remote entry's name) for an editor or another
    // program, chunk by chunk on the worker, readable by this user only (0600); `done` gets the local path. A name
    // that is not a plain file name ("", ".", "..", one holding "/" or NUL) is refused.
    void copyToTemp(const std::string& remotePath, const std::string& name, Done<std::string> done);

    // Hand a transfer to the queue with this session's hop list and owner id; return the job id.
    std::string downloadFile(const std::string& remotePath, const std::string& localPath, uint64_t size,
                             bool preserveTimestamps, int64_t mtime);
    std::string uploadFile(const std::string& localPath, const std::string& remotePath, unsigned mode);
    void downloadDirectory(const std::string& remoteDir, const std::string& localDir, bool preserveTimestamps);

    // For the pane's per-frame update: now and then, while nothing else runs, the worker sends a keep-alive on the
    // idle connection. Never throws.
    void keepAlive() noexcept;

    bool connected() const { return browser_ != nullptr; }
    SftpBrowserModel* browser() const { return browser_.get(); }
    // The home folder the server named at connect.
    const std::string& homePath() const { return home_; }
    const std::vector<HopConfig>& hops() const { return hops_; }
    int profileId() const { return profileId_; }
    const std::string& profileName() const { return profileName_; }
    // "user@host" of the hop the password prompt is for; kept until the next prompt.
    const std::string& passwordPromptTarget() const { return passwordPromptTarget_; }
    // The saved profile behind that hop: the session's own, a jump host's, or -1 for a jump host typed as text
    // (whose password cannot be saved).
    int passwordPromptProfileId() const { return passwordPromptProfileId_; }
    // Why the hop's own way in failed when that is why the password is asked ("SSH agent not found. Is your agent
    // running?"); empty when the hop simply needs a password or refused the one tried.
    const std::string& passwordPromptReason() const { return passwordPromptReason_; }
    const std::string& lastError() const { return lastError_; }
    // The pane reports a failed browse action here and clears it when the user has read the dialog.
    void setLastError(const std::string& text) { lastError_ = text; }
    // Why the last connection was dropped by the session itself (it broke or timed out); empty after a connect.
    const std::string& lostReason() const { return lostReason_; }
    uint32_t ownerId() const { return ownerId_; }
    TransferQueue* transferQueue() const { return transferQueue_; }

    // Tests shorten the bound on each blocking call; takes effect at the next connect.
    void setTimeoutMs(int timeoutMs) { timeoutMs_ = timeoutMs; }

    struct ConnectOutcome;

private:
    struct TypedPassword {
        std::string hopKey;  // "user@host:port" of the hop it is for
        std::string password;
        int profileId = -1;  // the saved profile behind that hop; -1 for a jump host typed as text
    };
    // Runs on the worker with the connection's file system (null when not connected) and returns what the UI
    // thread runs later.
    using Job = std::function<std::function<void()>(SftpFs* fs, const std::atomic<bool>& cancel)>;

    template <class T>
    static remotefs::Result<T> attempt(SftpFs* fs, const std::atomic<bool>& cancel, const Op<T>& op) {
        if (!fs) return remotefs::RemoteError{remotefs::Network, "SFTP: Not connected.", {}};
        try {
            return op(*fs, cancel);
        } catch (const std::exception& e) {
            return remotefs::RemoteError{remotefs::Failed, e.what(), {}};
        } catch (...) {
            return remotefs::remoteErrorUnexpected();
        }
    }

    void submit(Slot slot, Job job);
    ConnectStatus finishConnect(ConnectOutcome& outcome);
    ConnectStatus classifyFailure(const std::string& message, size_t reachedHop, bool chainStarted);
    void connectionLost(const std::string& reason);
    void removeTempDir() noexcept;

    ConnectionDb& db_;
    SettingsManager& settings_;
    ICredentialStore* credentials_;
    TransferQueue* transferQueue_;
    uint32_t ownerId_ = 0;
    std::unique_ptr<SftpBrowserModel> browser_;
    std::vector<HopConfig> hops_;
    // The saved profile of each hop in hops_ (-1 for a jump host typed as text); filled while connecting.
    std::vector<int> hopProfiles_;
    std::string home_;
    int profileId_ = -1;
    std::string profileName_;
    std::string passwordPromptTarget_;
    int passwordPromptProfileId_ = -1;
    std::string passwordPromptReason_;
    // The hop the prompt is for, as "user@host:port"; the next typed password goes there.
    std::string promptHopKey_;
    // Passwords typed during this session for its current profile, one per hop; never stored unless saved.
    std::vector<TypedPassword> typedPasswords_;
    // The saved profile the password given to the last connect went to (-1: a jump host typed as text); empty
    // when that connect had none.
    std::optional<int> typedTarget_;
    std::string lastError_;
    std::string lostReason_;
    std::string tempDirPath_;
    int timeoutMs_ = kDefaultTimeoutMs;
    int connectBudgetMs_ = 0;
    bool connecting_ = false;
    std::array<bool, remotefs::RemoteFsWorker::kSlotCount> busy_{};
    int64_t lastKeepAliveMs_ = 0;
    // Cancelled by disconnect: shuts the connection's socket, so the worker's call in flight returns at once.
    std::shared_ptr<CancelToken> abandon_;
    // Last: one per connection, made by connect and dropped (without waiting) by disconnect.
    std::unique_ptr<remotefs::RemoteFsWorker> worker_;
};

} // namespace ovrin
