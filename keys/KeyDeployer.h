#pragma once

#include "ssh/HopConfig.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ovrin {

class CancelToken;
class ConnectionDb;
class ICredentialStore;

// Installs one public key into the authorized_keys file of the account a saved connection logs into: connects the
// profile's whole jump-host chain, opens SFTP on the last hop, creates ~/.ssh (0700) when missing, leaves the file
// alone when the key is already there and otherwise appends the key line (creating the file 0600).
//
// The work runs on one owned worker; the UI thread calls start, cancel and the three accessors. The worker writes
// the texts first and the state last. `cancel` returns at once: it shuts the run's sockets and bumps the run
// number, so whatever the old worker still reports is dropped; the thread is joined by the next start or by the
// destructor (which also returns at once for a worker stuck in a connect, since its socket is shut).
class KeyDeployer final {
public:
    enum class State : int32_t { Idle = 0, Running = 1, Succeeded = 2, Failed = 3 };

    // Bytes of authorized_keys read for the presence check.
    static constexpr uint64_t kMaxAuthorizedKeysRead = 1024 * 1024;
    static constexpr int kDefaultTimeoutMs = 30000;

    // `timeoutMs` bounds every blocking SSH and SFTP call of a run; the connect of each hop gets twice that.
    KeyDeployer(ConnectionDb& db, ICredentialStore* credentials, int timeoutMs = kDefaultTimeoutMs);
    ~KeyDeployer();
    KeyDeployer(const KeyDeployer&) = delete;
    KeyDeployer& operator=(const KeyDeployer&) = delete;

    // Deploys `publicKey` (one OpenSSH public-key line) to profile `profileId`. A non-empty `password` is what the
    // final hop logs in with this run, whatever the profile's method. Returns at once; Failed at once for an unknown
    // profile, an unresolvable chain or a key text that is not one public-key line. A failed login leaves the SSH
    // layer's text in error(), marker included (see ConnectFailure).
    void start(int profileId, const std::string& publicKey, const std::string& password);
    // Stops the current deployment and reads Idle at once; the texts keep their values.
    void cancel();
    State state() const { return state_.load(std::memory_order_acquire); }
    std::string status() const;
    std::string error() const;

private:
    void setStatus(uint64_t run, const std::string& text);
    // Texts first, state last; nothing when `run` is no longer the current run.
    void finish(uint64_t run, State state, const std::string& status, const std::string& error);
    void deployWorker(uint64_t run, std::vector<HopConfig> hops, std::string publicKey,
                      std::shared_ptr<CancelToken> token);
    void joinWorker();

    ConnectionDb& db_;
    ICredentialStore* credentials_;
    const int timeoutMs_;
    std::atomic<State> state_{State::Idle};
    mutable std::mutex mutex_;
    uint64_t run_ = 0;  // under mutex_: the run whose reports count
    std::shared_ptr<CancelToken> token_;  // under mutex_: the current run's
    std::string error_;
    std::string status_;
    std::thread worker_;  // last: its body reads the members above
};

// A leading "~" replaced with HOME (only HOME); otherwise the path unchanged.
std::string expandHomePath(const std::string& path);

// The key type and Base64 blob of an authorized_keys line ("[options] type blob [comment]"); both empty for a
// blank line, a "#" comment or a line without a key.
struct AuthorizedKeyEntry {
    std::string type;
    std::string blob;
};
AuthorizedKeyEntry parseAuthorizedKeyLine(std::string_view line);
// True when some line of `content` holds the key of `publicKeyLine` (same type and blob, any options and comment).
bool authorizedKeysContain(std::string_view content, std::string_view publicKeyLine);

} // namespace ovrin
