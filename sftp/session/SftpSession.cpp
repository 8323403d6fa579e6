#include "sftp/session/SftpSession.h"

#include "app/CancelToken.h"
#include "app/platform/LogEscape.h"
#include "app/platform/Paths.h"
#include "connections/ConnectionDb.h"
#include "connections/ICredentialStore.h"
#include "connections_ui/ssh/ProfileJumpSource.h"
#include "sftp/browser/SftpBrowserModel.h"
#include "sftp/browser/SftpFs.h"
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

// Connecting runs on the UI thread, and a server that accepts the TCP connection but never speaks would hold the
// handshake for ever: past the deadline the token shuts the chain's socket, so the connect throws. The thread is
// joined when the connect is over.
class ConnectDeadline final {
public:
    ConnectDeadline(std::shared_ptr<CancelToken> token, int timeoutMs)
        : token_(std::move(token)), thread_([this, timeoutMs] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return finished_; }))
                  token_->cancel();
          }) {}
    ~ConnectDeadline() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    ConnectDeadline(const ConnectDeadline&) = delete;
    ConnectDeadline& operator=(const ConnectDeadline&) = delete;

private:
    std::shared_ptr<CancelToken> token_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;  // last: it reads the members above
};

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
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

SftpSession::ConnectStatus SftpSession::connect(int profileId, const std::string& password) {
    disconnect();
    lastError_.clear();
    // Which hop the chain was connecting when it failed: it reports each hop before trying it.
    size_t reachedHop = 0;
    bool chainStarted = false;
    auto connectCancel = std::make_shared<CancelToken>();
    int connectBudgetMs = 0;
    try {
        auto profile = db_.getProfile(profileId);
        if (!profile) {
            lastError_ = "Connection profile not found";
            return ConnectStatus::Failed;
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
                if (hopKey(hop) == typed.hopKey) hop.password = typed.password;
        hops_ = hops;
        // Each hop gets its TCP connect, handshake and login within twice the bound on one call.
        connectBudgetMs = 2 * timeoutMs_ * static_cast<int>(std::max<size_t>(hops_.size(), 1));

        chain_ = std::make_unique<JumpHostChain>();
        chainStarted = true;
        size_t progressCalls = 0;
        {
            ConnectDeadline deadline(connectCancel, connectBudgetMs);
            chain_->connect(
                hops_,
                [&](const std::string& text) {
                    reachedHop = progressCalls++;
                    spdlog::info("SFTP: {}", escapeForLog(text));
                },
                connectCancel);
        }
        chain_->releaseCancelToken();
        if (connectCancel->cancelled()) throw std::runtime_error("cancelled");
        // Every hop is bounded, not only the last: an inner hop's blocked read waits inside the outer ones.
        chain_->setBlockingTimeout(timeoutMs_);
        reachedHop = hops_.size();
        channel_ = std::make_unique<SftpChannel>(&chain_->lastSession(), timeoutMs_);
        fs_ = std::make_unique<SftpFs>(channel_.get());
        browser_ = std::make_unique<SftpBrowserModel>(fs_.get());

        const std::string home = fs_->homeDirectory();
        if (!browser_->navigate(home)) {
            lastError_ = "Connected but failed to list home directory: " + browser_->lastError();
            spdlog::error("SFTP: {}", escapeForLog(lastError_));
            disconnect();
            return ConnectStatus::Failed;
        }
        promptHopKey_.clear();
        spdlog::info("SFTP: Connected to '{}', home={}", escapeForLog(profileName_), escapeForLog(home));
        return ConnectStatus::Connected;
    } catch (const std::exception& e) {
        const std::string message =
            connectCancel->cancelled()
                ? "SFTP: Connecting to '" + profileName_ + "' took longer than " +
                      std::to_string((connectBudgetMs + 999) / 1000) + " seconds; the server did not answer."
                : std::string(e.what());
        spdlog::error("SFTP: Connection failed: {}", escapeForLog(message));
        const std::vector<HopConfig> hops = hops_;
        const std::vector<int> hopProfiles = hopProfiles_;
        disconnect();

        const ConnectFailure failure = ConnectFailure::parse(message);
        const bool rejected = failure.cause == ConnectFailure::Cause::PasswordRejected ||
                              (failure.cause == ConnectFailure::Cause::Other &&
                               (lowerAscii(message).find("password authentication failed") != std::string::npos ||
                                lowerAscii(message).find("password was rejected") != std::string::npos));
        if ((failure.cause == ConnectFailure::Cause::NeedsPassword || rejected) && chainStarted &&
            reachedHop < hops.size()) {
            const HopConfig& hop = hops[reachedHop];
            const bool jump = reachedHop + 1 < hops.size();
            std::string target = failure.cause == ConnectFailure::Cause::Other ? effectiveUser(hop) + "@" + hop.host
                                                                                : failure.payload;
            if (jump) target += " (jump host " + hop.label + ")";
            passwordPromptTarget_ = target;
            passwordPromptProfileId_ = hopProfiles[reachedHop];
            promptHopKey_ = hopKey(hop);
            // A refused typed password is not tried again on the next connect.
            if (rejected) std::erase_if(typedPasswords_, [&](const TypedPassword& t) { return t.hopKey == promptHopKey_; });
            return rejected ? ConnectStatus::PasswordRejected : ConnectStatus::NeedsPassword;
        }
        switch (failure.cause) {
        case ConnectFailure::Cause::NeedsPassphrase:
        case ConnectFailure::Cause::PassphraseRejected:
        case ConnectFailure::Cause::HostKeyMismatch:
        case ConnectFailure::Cause::HostKeyCheckFailed:
            // These markers carry facts for a program, not for the eye.
            lastError_ = failure.sentence();
            break;
        default:
            // "PPK_FORMAT:" stays: the pane recognises it and words the advice itself.
            lastError_ = message;
            break;
        }
        return ConnectStatus::Failed;
    }
}

void SftpSession::disconnect() {
    browser_.reset();
    fs_.reset();
    channel_.reset();
    chain_.reset();
    hops_.clear();
    removeTempDir();
}

void SftpSession::removeTempDir() noexcept {
    if (tempDirPath_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(tempDirPath_, ec);
    if (ec) spdlog::warn("SFTP: could not remove the temporary folder {}: {}", escapeForLog(tempDirPath_),
                         ec.message());
    tempDirPath_.clear();
}

void SftpSession::savePassword(int profileId, const std::string& password) {
    if (!credentials_ || !credentials_->isAvailable()) return;
    if (profileId == profileId_ && typedTarget_ && *typedTarget_ != profileId) {
        if (*typedTarget_ < 0) {
            spdlog::info("SFTP: the password for a jump host without a saved profile is not saved ('{}')",
                         escapeForLog(profileName_));
            return;
        }
        profileId = *typedTarget_;
    }
    auto profile = db_.getProfile(profileId);
    if (!profile) return;
    const std::string key = !profile->credentialRef.empty()
                                ? profile->credentialRef
                                : "connection:" + std::to_string(profile->id) + ":" + profile->hostname;
    if (!credentials_->store(key, password)) {
        spdlog::warn("SFTP: failed to save password for '{}'", escapeForLog(profile->name));
        return;
    }
    if (profile->credentialRef != key) {
        profile->credentialRef = key;
        db_.updateProfile(*profile);
    }
    spdlog::info("SFTP: saved password for '{}'", escapeForLog(profile->name));
}

std::string SftpSession::tempDir() {
    if (tempDirPath_.empty()) tempDirPath_ = configDir() + "/temp/" + std::to_string(ownerId_);
    std::filesystem::create_directories(tempDirPath_);
    // Copies of remote files may be private; nobody else lists or reads them.
    std::filesystem::permissions(tempDirPath_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    return tempDirPath_;
}

std::string SftpSession::copyToTemp(const std::string& remotePath, const std::string& name) {
    if (!fs_) throw std::runtime_error("SFTP: Not connected.");
    if (!isSafeRemoteName(name))
        throw std::runtime_error("SFTP: The name '" + name + "' is not a plain file name, so it was not copied.");
    const std::string local = tempDir() + "/" + name;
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
    try {
        fs_->downloadToLocal(remotePath, local);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(local, ec);
        throw;
    }
    return local;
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

void SftpSession::keepAlive() noexcept {
    if (channel_) channel_->keepAlive();
}

} // namespace ovrin
