#pragma once

#include "ssh/HopConfig.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

class ConnectionDb;
class ICredentialStore;
class JumpHostChain;
class SettingsManager;
class SftpBrowserModel;
class SftpChannel;
class SftpFs;
class TransferQueue;

// The connection behind one SFTP pane: a saved profile's jump-host chain, the SFTP channel on its last hop, the
// file-system facade and the browser model over it. Connecting, browsing and every file operation the pane starts
// run synchronously on the UI thread, each bounded by the channel's time-out; transfers go to the shared queue
// with a copy of the hop list, so workers open connections of their own. Created, used and destroyed on the UI
// thread; owned by its pane.
//
// Passwords: a connect that stops for a password names the hop that asked or refused (passwordPromptTarget,
// "user@host", and passwordPromptProfileId, the saved profile behind that hop). The password typed for it goes to
// that hop on the next connect, not always to the target, and is remembered for the session's profile, so a chain
// where both a jump host and the target need a typed password asks for each once.
class SftpSession final {
public:
    enum class ConnectStatus : int {
        Connected = 0,         // channel open, home directory listed
        NeedsPassword = 1,     // a hop needs a password it does not have
        PasswordRejected = 2,  // a hop's server refused the password that was tried
        Failed = 3,            // anything else; lastError holds the sentence
    };

    // The connect path's limit for each blocking call on the connection, browsing included.
    static constexpr int kDefaultTimeoutMs = 30000;

    // Takes an owner id from TransferQueue::nextOwnerId; connects nothing.
    SftpSession(ConnectionDb& db, SettingsManager& settings, ICredentialStore* credentials,
                TransferQueue* transferQueue);
    // Disconnects and removes the temp folder.
    ~SftpSession();
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;

    // Resolves the profile's chain, connects it, opens the channel and lists the home folder. `password` is empty
    // on a first attempt and the typed password on a retry after NeedsPassword or PasswordRejected; it goes to
    // the hop the last prompt was for (the target when there was none). Never throws a std::exception.
    ConnectStatus connect(int profileId, const std::string& password);
    // Drops the connection, the hop list and the temp folder; safe when not connected.
    void disconnect();
    // Stores the password for the profile and writes a new credential reference back. When `profileId` is the
    // session's profile and the password typed at the last connect went to one of its jump hosts, that jump host's
    // profile gets it instead (the pane passes its own profile id). Reports nothing; an unavailable store does
    // nothing.
    void savePassword(int profileId, const std::string& password);
    // configDir() + "/temp/" + ownerId, made (0700) on every call; throws std::filesystem::filesystem_error when
    // it cannot be made. Gone after the next disconnect.
    std::string tempDir();

    // Copies the remote file into the temp folder under `name` (the remote entry's name) for an editor or another
    // program, chunk by chunk, readable by this user only (0600); returns the local path. A name that is not a
    // plain file name ("", ".", "..", one holding "/" or NUL) is refused. Throws a sentence; needs a connection.
    std::string copyToTemp(const std::string& remotePath, const std::string& name);

    // Hand a transfer to the queue with this session's hop list and owner id; return the job id.
    std::string downloadFile(const std::string& remotePath, const std::string& localPath, uint64_t size,
                             bool preserveTimestamps, int64_t mtime);
    std::string uploadFile(const std::string& localPath, const std::string& remotePath, unsigned mode);
    void downloadDirectory(const std::string& remoteDir, const std::string& localDir, bool preserveTimestamps);

    // For the pane's per-frame update: sends a keep-alive on an idle connection when one is due. Never throws.
    void keepAlive() noexcept;

    bool connected() const { return browser_ != nullptr; }
    SftpFs* fs() const { return fs_.get(); }
    SftpBrowserModel* browser() const { return browser_.get(); }
    SftpChannel* channel() const { return channel_.get(); }
    const std::vector<HopConfig>& hops() const { return hops_; }
    int profileId() const { return profileId_; }
    const std::string& profileName() const { return profileName_; }
    // "user@host" of the hop the password prompt is for; kept until the next prompt.
    const std::string& passwordPromptTarget() const { return passwordPromptTarget_; }
    // The saved profile behind that hop: the session's own, a jump host's, or -1 for a jump host typed as text
    // (whose password cannot be saved).
    int passwordPromptProfileId() const { return passwordPromptProfileId_; }
    const std::string& lastError() const { return lastError_; }
    // The pane reports a failed browse action (such as the home button) here and clears it when the user has read
    // the dialog.
    void setLastError(const std::string& text) { lastError_ = text; }
    uint32_t ownerId() const { return ownerId_; }
    TransferQueue* transferQueue() const { return transferQueue_; }

    // Tests shorten the bound on each blocking call; takes effect at the next connect.
    void setTimeoutMs(int timeoutMs) { timeoutMs_ = timeoutMs; }

private:
    struct TypedPassword {
        std::string hopKey;  // "user@host:port" of the hop it is for
        std::string password;
        int profileId = -1;  // the saved profile behind that hop; -1 for a jump host typed as text
    };

    void removeTempDir() noexcept;

    ConnectionDb& db_;
    SettingsManager& settings_;
    ICredentialStore* credentials_;
    TransferQueue* transferQueue_;
    uint32_t ownerId_ = 0;
    std::unique_ptr<JumpHostChain> chain_;
    std::unique_ptr<SftpChannel> channel_;
    std::unique_ptr<SftpFs> fs_;
    std::unique_ptr<SftpBrowserModel> browser_;
    std::vector<HopConfig> hops_;
    // The saved profile of each hop in hops_ (-1 for a jump host typed as text); filled while connecting.
    std::vector<int> hopProfiles_;
    int profileId_ = -1;
    std::string profileName_;
    std::string passwordPromptTarget_;
    int passwordPromptProfileId_ = -1;
    // The hop the prompt is for, as "user@host:port"; the next typed password goes there.
    std::string promptHopKey_;
    // Passwords typed during this session for its current profile, one per hop; never stored unless saved.
    std::vector<TypedPassword> typedPasswords_;
    // The saved profile the password given to the last connect went to (-1: a jump host typed as text); empty
    // when that connect had none.
    std::optional<int> typedTarget_;
    std::string lastError_;
    std::string tempDirPath_;
    int timeoutMs_ = kDefaultTimeoutMs;
};

} // namespace ovrin
