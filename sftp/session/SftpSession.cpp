#include "sftp/session/SftpSession.h"

#include "app/CancelToken.h"
#include "app/ConnectDeadline.h"
#include "app/platform/LogEscape.h"
#include "app/platform/Paths.h"
#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "connections/ICredentialStore.h"
#include "connections_ui/ssh/ProfileJumpSource.h"
#include "sftp/browser/SftpBrowserModel.h"
#include "sftp/channel/SftpChannel.h"
#include "sftp/transfer/SafeLocalPath.h"
#include "sftp/transfer/TransferQueue.h"
#include "ssh/ConnectFailure.h"
#include "ssh/JumpHostChain.h"
#include "ssh/SshSession.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ovrin {

namespace {

// The saved profile behind each hop resolveJumpChain returns, in the same order: the jump profiles followed
// through jumpHostId, then -1 for a jump host typed as text. Follows the resolver's own rules, so the two lists
// line up; a chain the resolver refused never gets here.
std::vector<int> hopProfileIds(const ConnectionProfile& target, ConnectionDb& db, size_t hopCount) {
    std::vector<int> ids{target.id};
    std::set<int> visited{target.id};
    ConnectionProfile current = target;
    bool deleted = false;
    while (current.jumpHostId && !visited.count(*current.jumpHostId)) {
        auto next = db.getProfile(*current.jumpHostId);
        if (!next) {
            deleted = true;
            break;
        }
        visited.insert(next->id);
        ids.push_back(next->id);
        current = *next;
    }
    if (!deleted && !current.jumpHostRaw.empty()) ids.push_back(-1);
    std::reverse(ids.begin(), ids.end());
    if (ids.size() != hopCount) ids.assign(hopCount, -1), ids.back() = target.id;
    return ids;
}

std::string effectiveUser(const HopConfig& hop) {
    if (!hop.user.empty()) return hop.user;
    for (const char* name : {"USER", "USERNAME"})
        if (const char* v = std::getenv(name); v && *v) return v;
    return {};
}

// What tells hops apart for a typed password: two hops on one host and account share it.
std::string hopKey(const HopConfig& hop) {
    return effectiveUser(hop) + "@" + hop.host + ":" + std::to_string(hop.port);
}

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}


// The keep-alive a pane's idle connection gets now and then; the channel itself sends one at most every 15 s.
constexpr int64_t kKeepAliveCheckMs = 5000;

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What a connect hands its worker: everything read from the profile store on the UI thread.
struct ConnectPlan {
    std::vector<HopConfig> hops;
    int timeoutMs = 0;
    int budgetMs = 0;
};

} // namespace

// What the worker's connect reports back.
struct SftpSession::ConnectOutcome {
    bool connected = false;   // channel open and home resolved
    std::string error;        // why not, when not
    bool chainStarted = false;
    bool timedOut = false;    // the deadline cut the connect short
    size_t reachedHop = 0;    // the hop being connected when it failed; the hop count once all are up
    std::string home;
    std::vector<SftpFileEntry> listing;
    std::string listError;    // the home folder could not be listed
};

namespace {

// The connection as the session's worker holds it: made empty on the worker thread by the worker's factory,
// connected by the connect job, used by every later job, and destroyed on the worker thread when the worker goes,
// so neither connecting nor closing ever runs on the UI thread. As a remote file system it serves the generic calls
// too.
class SftpLink final : public remotefs::IRemoteFs {
public:
    ~SftpLink() override { close(); }

    SftpSession::ConnectOutcome open(const ConnectPlan& plan, const std::shared_ptr<CancelToken>& abandon) {
        SftpSession::ConnectOutcome out;
        size_t progressCalls = 0;
        try {
            chain_ = std::make_unique<JumpHostChain>();
            out.chainStarted = true;
            {
                ConnectDeadline deadline(abandon, plan.budgetMs);
                // The token stays wired to the chain's socket: a disconnect cuts a later call short as well.
                chain_->connect(
                    plan.hops,
                    [&](const std::string& text) {
                        out.reachedHop = progressCalls++;
                        spdlog::info("SFTP: {}", escapeForLog(text));
                    },
                    abandon);
            }
            if (abandon->cancelled()) throw std::runtime_error("cancelled");
            // Every hop is bounded, not only the last: an inner hop's blocked read waits inside the outer ones.
            chain_->setBlockingTimeout(plan.timeoutMs);
            out.reachedHop = plan.hops.size();
            channel_ = std::make_unique<SftpChannel>(&chain_->lastSession(), plan.timeoutMs);
            fs_ = std::make_unique<SftpFs>(channel_.get());
            out.home = fs_->homeDirectory();
            out.connected = true;
        } catch (const std::exception& e) {
            // Keeps what kind of failure it was: a login the agent or the key file could not make is answered
            // with a password, like a missing one.
            out.error = ConnectFailure::describe(e);
            out.timedOut = abandon->cancelled();
            close();
            return out;
        }
        try {
            out.listing = fs_->listDir(out.home);
        } catch (const std::exception& e) {
            out.listError = e.what();
        }
        return out;
    }

    SftpFs* fs() const { return fs_.get(); }

    remotefs::Capabilities capabilities() override {
        remotefs::Capabilities c;
        c.permissions = c.symbolicLinks = c.appendWrites = c.atomicRename = true;
        return c;
    }
    remotefs::Result<remotefs::ListPage> list(const std::string& path, const std::string&,
                                              const std::atomic<bool>* cancel) override {
        return guarded<remotefs::ListPage>([&] {
            remotefs::ListPage page;
            for (const SftpFileEntry& e : fs_->listDir(path, cancel))
                page.entries.push_back(remoteEntry(e.name, e.size, e.mtime, e.isDir));
            return page;
        });
    }
    remotefs::Result<remotefs::RemoteEntry> stat(const std::string& path, const std::atomic<bool>*) override {
        return guarded<remotefs::RemoteEntry>([&] {
            const SftpEntry e = channel_->stat(path);
            return remoteEntry(e.name, e.size, e.mtime, e.isDir);
        });
    }
    remotefs::Result<std::string> read(const std::string& path, uint64_t maxBytes,
                                       const std::atomic<bool>*) override {
        return guarded<std::string>([&] { return fs_->readFile(path, maxBytes); });
    }
    remotefs::Result<bool> remove(const std::string& path, const std::atomic<bool>*) override {
        return guarded<bool>([&] { return fs_->unlink(path), true; });
    }
    remotefs::Result<bool> rename(const std::string& from, const std::string& to,
                                  const std::atomic<bool>*) override {
        return guarded<bool>([&] { return fs_->rename(from, to), true; });
    }
    remotefs::Result<bool> makeDirectory(const std::string& path, const std::atomic<bool>*) override {
        return guarded<bool>([&] { return fs_->mkdir(path, 0755), true; });
    }

private:
    template <class T, class Op>
    remotefs::Result<T> guarded(Op&& op) {
        if (!fs_) return remotefs::RemoteError{remotefs::Network, "SFTP: Not connected.", {}};
        try {
            return op();
        } catch (const std::exception& e) {
            return remotefs::RemoteError{remotefs::Failed, e.what(), {}};
        }
    }
    static remotefs::RemoteEntry remoteEntry(const std::string& name, uint64_t size, uint64_t mtime, bool dir) {
        remotefs::RemoteEntry entry;
        entry.name = name;
        entry.size = size;
        entry.modified = static_cast<int64_t>(mtime);
        entry.isDirectory = dir;
        return entry;
    }
    // The subsystem closes over the chain's sessions, so it goes first.
    void close() {
        fs_.reset();
        channel_.reset();
        chain_.reset();
    }

    std::unique_ptr<JumpHostChain> chain_;
    std::unique_ptr<SftpChannel> channel_;
    std::unique_ptr<SftpFs> fs_;
};

// Makes the private local file a copy is written into; throws a sentence.
void makePrivateFile(const std::string& local) {
    // Made private before a byte arrives; O_NOFOLLOW keeps a planted link from redirecting the copy.
    const int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("Failed to open local file: " + local + " (" + std::strerror(errno) + ")");
    const bool privateMode = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!privateMode) {
        std::error_code ec;
        std::filesystem::remove(local, ec);
        throw std::runtime_error("Failed to make the local file private: " + local);
    }
}

} // namespace

SftpSession::SftpSession(ConnectionDb& db, SettingsManager& settings, ICredentialStore* credentials,
                         TransferQueue* transferQueue)
    : db_(db), settings_(settings), credentials_(credentials), transferQueue_(transferQueue),
      ownerId_(TransferQueue::nextOwnerId()) {}

SftpSession::~SftpSession() {
    disconnect();
    // The folder may have been made by an earlier session object with this owner id's path; try once more.
    try {
        std::error_code ec;
        std::filesystem::remove_all(configDir() + "/temp/" + std::to_string(ownerId_), ec);
    } catch (...) {
    }
}

void SftpSession::connect(int profileId, const std::string& password, std::function<void(ConnectStatus)> done) {
    disconnect();
    lastError_.clear();
    lostReason_.clear();
    ConnectPlan plan;
    try {
        auto profile = db_.getProfile(profileId);
        if (!profile) {
            lastError_ = "Connection profile not found";
            if (done) done(ConnectStatus::Failed);
            return;
        }
        if (profile->id != profileId_) {
            // Typed passwords belong to the chain they were typed for.
            typedPasswords_.clear();
            promptHopKey_.clear();
        }
        profileId_ = profile->id;
        profileName_ = profile->name;
        spdlog::info("SFTP: Connecting to '{}'", escapeForLog(profileName_));

        ProfileJumpSource source(db_, credentials_);
        std::vector<HopConfig> hops = resolveJumpChain(toJumpProfile(*profile), source);
        for (auto& hop : hops) hop.keyPath = expandUserPath(hop.keyPath);
        hopProfiles_ = hopProfileIds(*profile, db_, hops.size());

        typedTarget_.reset();
        if (!password.empty() && !hops.empty()) {
            // The password answers the last prompt, which named the hop that asked; without one it is the
            // target's.
            size_t index = hops.size() - 1;
            for (size_t i = 0; i < hops.size(); ++i)
                if (!promptHopKey_.empty() && hopKey(hops[i]) == promptHopKey_) {
                    index = i;
                    break;
                }
            const std::string key = hopKey(hops[index]);
            std::erase_if(typedPasswords_, [&](const TypedPassword& t) { return t.hopKey == key; });
            typedPasswords_.push_back({key, password, hopProfiles_[index]});
            typedTarget_ = hopProfiles_[index];
        }
        for (const auto& typed : typedPasswords_)
            for (auto& hop : hops)
                if (hopKey(hop) == typed.hopKey) {
                    // A typed password is what the hop logs in with, also on a profile that uses the agent or a
                    // key file: those are what failed when the password was asked for.
                    hop.password = typed.password;
                    hop.authMethod = "password";
                    hop.useAgent = false;
                }
        hops_ = hops;
    } catch (const std::exception& e) {
        const ConnectStatus status = classifyFailure(e.what(), 0, false);
        if (done) done(status);
        return;
    }
    plan.hops = hops_;
    plan.timeoutMs = timeoutMs_;
    // Each hop gets its TCP connect, handshake and login within twice the bound on one call.
    plan.budgetMs = connectBudgetMs_ = 2 * timeoutMs_ * static_cast<int>(std::max<size_t>(hops_.size(), 1));

    abandon_ = std::make_shared<CancelToken>();
    worker_ = std::make_unique<remotefs::RemoteFsWorker>([] { return std::make_unique<SftpLink>(); });
    connecting_ = true;
    busy_[remotefs::RemoteFsWorker::Listing] = true;
    worker_->submit(remotefs::RemoteFsWorker::Listing,
                    [this, plan = std::move(plan), abandon = abandon_, done = std::move(done)](
                        remotefs::IRemoteFs* fs, const std::atomic<bool>*,
                        const remotefs::RemoteFsWorker::ProgressFn&) -> std::function<void()> {
                        auto outcome = std::make_shared<ConnectOutcome>();
                        if (auto* link = static_cast<SftpLink*>(fs))
                            *outcome = link->open(plan, abandon);
                        else
                            outcome->error = "SFTP: Could not start the connection.";
                        // Runs on the UI thread from pump, while the session still owns this worker.
                        return [this, outcome, done] {
                            connecting_ = false;
                            busy_[remotefs::RemoteFsWorker::Listing] = false;
                            const ConnectStatus status = finishConnect(*outcome);
                            if (done) done(status);
                        };
                    });
}

SftpSession::ConnectStatus SftpSession::finishConnect(ConnectOutcome& outcome) {
    if (!outcome.connected) {
        const std::string message = outcome.timedOut ? "SFTP: Connecting to '" + profileName_ + "' took longer than " +
                                                           std::to_string((connectBudgetMs_ + 999) / 1000) +
                                                           " seconds; the server did not answer."
                                                     : outcome.error;
        return classifyFailure(message, outcome.reachedHop, outcome.chainStarted);
    }
    if (!outcome.listError.empty()) {
        lastError_ = "Connected but failed to list home directory: " + outcome.listError;
        spdlog::error("SFTP: {}", escapeForLog(lastError_));
        disconnect();
        return ConnectStatus::Failed;
    }
    home_ = outcome.home;
    browser_ = std::make_unique<SftpBrowserModel>();
    browser_->apply(SftpStep::Navigate, home_, std::move(outcome.listing));
    promptHopKey_.clear();
    spdlog::info("SFTP: Connected to '{}', home={}", escapeForLog(profileName_), escapeForLog(home_));
    return ConnectStatus::Connected;
}

SftpSession::ConnectStatus SftpSession::classifyFailure(const std::string& message, size_t reachedHop,
                                                        bool chainStarted) {
    const std::vector<HopConfig> hops = hops_;
    const std::vector<int> hopProfiles = hopProfiles_;
    disconnect();

    const ConnectFailure failure = ConnectFailure::parse(message);
    const bool rejected = failure.cause == ConnectFailure::Cause::PasswordRejected ||
                          (failure.cause == ConnectFailure::Cause::Other &&
                           (lowerAscii(message).find("password authentication failed") != std::string::npos ||
                            lowerAscii(message).find("password was rejected") != std::string::npos));
    // No agent, a key file missing or refused: trying again gives the same answer, and the server's password
    // logs in where the profile's own way cannot, as in a terminal.
    const bool keyLogin = failure.cause == ConnectFailure::Cause::AuthenticationFailed;
    if ((failure.cause == ConnectFailure::Cause::NeedsPassword || rejected || keyLogin) && chainStarted &&
        reachedHop < hops.size()) {
        const HopConfig& hop = hops[reachedHop];
        const bool jump = reachedHop + 1 < hops.size();
        std::string target = failure.cause == ConnectFailure::Cause::NeedsPassword ||
                                     failure.cause == ConnectFailure::Cause::PasswordRejected
                                 ? failure.payload
                                 : effectiveUser(hop) + "@" + hop.host;
        if (jump) target += " (jump host " + hop.label + ")";
        passwordPromptTarget_ = target;
        passwordPromptProfileId_ = hopProfiles[reachedHop];
        passwordPromptReason_ = keyLogin ? failure.sentence() : std::string();
        promptHopKey_ = hopKey(hop);
        // A password to type is a question, not an error; no log line shows the SSH layer's marker.
        if (rejected)
            spdlog::warn("SFTP: the password for {} was rejected; asking again", escapeForLog(target));
        else if (keyLogin)
            spdlog::info("SFTP: {} could not log in: {} Asking for a password", escapeForLog(target),
                         escapeForLog(passwordPromptReason_));
        else
            spdlog::info("SFTP: asking for the password of {}", escapeForLog(target));
        // A refused typed password is not tried again on the next connect.
        if (rejected) std::erase_if(typedPasswords_, [&](const TypedPassword& t) { return t.hopKey == promptHopKey_; });
        return rejected ? ConnectStatus::PasswordRejected : ConnectStatus::NeedsPassword;
    }
    // What the user reads is the sentence, never a marker; only "PPK_FORMAT:" stays, for the pane words that advice
    // itself.
    lastError_ = failure.cause == ConnectFailure::Cause::PpkFormat ? message : failure.sentence();
    if (failure.outcome() == ConnectFailure::Outcome::Question)
        spdlog::info("SFTP: Connecting needs an answer: {}", escapeForLog(failure.sentence()));
    else
        spdlog::error("SFTP: Connection failed: {}", escapeForLog(failure.sentence()));
    return ConnectStatus::Failed;
}

void SftpSession::disconnect() {
    // The socket is shut first, so a call waiting on the server returns at once; the worker then closes the
    // connection on its own thread and ends.
    if (abandon_) abandon_->cancel();
    worker_.reset();
    abandon_.reset();
    connecting_ = false;
    busy_ = {};
    browser_.reset();
    home_.clear();
    hops_.clear();
    removeTempDir();
}

uint64_t SftpSession::pump() {
    if (!worker_) return 0;
    return worker_->pump();
}

void SftpSession::submit(Slot slot, Job job) {
    if (!worker_) {
        // Nothing to wait for: the job reports "not connected" without touching anything.
        const std::atomic<bool> never{false};
        if (std::function<void()> then = job(nullptr, never)) then();
        return;
    }
    busy_[slot] = true;
    worker_->submit(slot, [this, slot, job = std::move(job)](remotefs::IRemoteFs* fs, const std::atomic<bool>* cancel,
                                                            const remotefs::RemoteFsWorker::ProgressFn&) {
        SftpFs* sftp = fs ? static_cast<SftpLink*>(fs)->fs() : nullptr;
        std::function<void()> then = job(sftp, *cancel);
        const std::string broken = sftp ? sftp->brokenReason() : std::string();
        // Runs on the UI thread from pump; only the slot's newest request gets here.
        return std::function<void()>([this, slot, then = std::move(then), broken] {
            busy_[slot] = false;
            if (then) then();
            if (!broken.empty()) connectionLost(broken);
        });
    });
}

void SftpSession::cancel(Slot slot) {
    if (worker_) worker_->cancel(slot);
    busy_[slot] = false;
}

void SftpSession::connectionLost(const std::string& reason) {
    if (!worker_) return;
    spdlog::warn("SFTP: the connection to '{}' was lost: {}", escapeForLog(profileName_), escapeForLog(reason));
    disconnect();
    lostReason_ = reason;
}

void SftpSession::keepAlive() noexcept {
    if (!connected() || !idle()) return;
    const int64_t now = steadyMs();
    if (now - lastKeepAliveMs_ < kKeepAliveCheckMs) return;
    lastKeepAliveMs_ = now;
    try {
        run<bool>(remotefs::RemoteFsWorker::Preview, [](SftpFs& fs, const std::atomic<bool>&) {
            fs.keepAlive();
            return true;
        }, {});
    } catch (...) {
    }
}

void SftpSession::removeTempDir() noexcept {
    if (tempDirPath_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(tempDirPath_, ec);
    if (ec) spdlog::warn("SFTP: could not remove the temporary folder {}: {}", escapeForLog(tempDirPath_),
                         ec.message());
    tempDirPath_.clear();
}

int SftpSession::savePassword(int profileId, const std::string& password) {
    if (!credentials_ || !credentials_->isAvailable()) return -1;
    if (profileId == profileId_ && typedTarget_ && *typedTarget_ != profileId) {
        if (*typedTarget_ < 0) {
            spdlog::info("SFTP: the password for a jump host without a saved profile is not saved ('{}')",
                         escapeForLog(profileName_));
            return -1;
        }
        profileId = *typedTarget_;
    }
    auto profile = db_.getProfile(profileId);
    if (!profile) return -1;
    // The profile logs in with it from now on, in every pane: kept beside the agent or a key file it is never used.
    if (!saveLoginPassword(db_, credentials_, profileId, password)) {
        spdlog::warn("SFTP: failed to save password for '{}'", escapeForLog(profile->name));
        return -1;
    }
    spdlog::info("SFTP: saved password for '{}'", escapeForLog(profile->name));
    return profileId;
}

std::string SftpSession::tempDir() {
    if (tempDirPath_.empty()) tempDirPath_ = configDir() + "/temp/" + std::to_string(ownerId_);
    std::filesystem::create_directories(tempDirPath_);
    // Copies of remote files may be private; nobody else lists or reads them.
    std::filesystem::permissions(tempDirPath_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    return tempDirPath_;
}

void SftpSession::copyToTemp(const std::string& remotePath, const std::string& name, Done<std::string> done) {
    const auto refuse = [&](const std::string& text) {
        if (done) done(remotefs::RemoteError{remotefs::Failed, text, {}});
    };
    if (!connected()) return refuse("SFTP: Not connected.");
    if (!isSafeRemoteName(name))
        return refuse("SFTP: The name '" + name + "' is not a plain file name, so it was not copied.");
    std::string local;
    try {
        local = tempDir() + "/" + name;
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    run<std::string>(remotefs::RemoteFsWorker::Details,
                     [remotePath, local](SftpFs& fs, const std::atomic<bool>&) {
                         makePrivateFile(local);
                         try {
                             fs.downloadToLocal(remotePath, local);
                         } catch (...) {
                             std::error_code ec;
                             std::filesystem::remove(local, ec);
                             throw;
                         }
                         return local;
                     },
                     std::move(done));
}

std::string SftpSession::downloadFile(const std::string& remotePath, const std::string& localPath, uint64_t size,
                                      bool preserveTimestamps, int64_t mtime) {
    if (!transferQueue_) throw std::runtime_error("SFTP: Transfers are not available.");
    if (hops_.empty()) throw std::runtime_error("SFTP: Not connected.");
    return transferQueue_->enqueueDownload(hops_, ownerId_, remotePath, localPath, size, preserveTimestamps, mtime);
}

std::string SftpSession::uploadFile(const std::string& localPath, const std::string& remotePath, unsigned mode) {
    if (!transferQueue_) throw std::runtime_error("SFTP: Transfers are not available.");
    if (hops_.empty()) throw std::runtime_error("SFTP: Not connected.");
    return transferQueue_->enqueueUpload(hops_, ownerId_, localPath, remotePath, mode);
}

void SftpSession::downloadDirectory(const std::string& remoteDir, const std::string& localDir,
                                    bool preserveTimestamps) {
    if (!transferQueue_) throw std::runtime_error("SFTP: Transfers are not available.");
    if (hops_.empty()) throw std::runtime_error("SFTP: Not connected.");
    transferQueue_->enqueueDirectoryDownload(hops_, ownerId_, remoteDir, localDir, preserveTimestamps);
}

} // namespace ovrin
