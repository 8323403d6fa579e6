#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct _LIBSSH2_SFTP LIBSSH2_SFTP;
typedef struct _LIBSSH2_SFTP_HANDLE LIBSSH2_SFTP_HANDLE;

namespace ovrin {

class SshSession;

// One directory entry as the server reports it.
struct SftpEntry {
    std::string name;
    uint64_t size = 0;
    uint32_t permissions = 0;  // POSIX mode with the file-type bits; 0 when the server sent none
    uint64_t mtime = 0;        // seconds since the Unix epoch; 0 when the server sent none
    bool isDir = false;
    bool isSymlink = false;
};

// The English text of an SFTP status code ("Permission denied" for 3).
std::string sftpStatusText(unsigned long code);

// The SFTP subsystem on one connected, authenticated SSH session, with synchronous file operations. Every failure
// throws std::runtime_error with a sentence that begins "SFTP: ". The session must outlive the channel. Used by one
// thread at a time; during download and upload other threads may read `transferred` and set `cancel`.
//
// Every blocking call is bounded: the constructor gives the session a time-out, so a server that stops answering
// fails the call in flight ("... The server did not answer within N seconds.") instead of blocking its thread.
// A channel whose connection failed that way is broken: every later call fails at once with the same reason, it
// still closes its handles, but without waiting on the peer, and its owner is expected to drop the connection.
class SftpChannel final {
public:
    static constexpr int kDefaultTimeoutMs = 30000;
    static constexpr int kKeepAliveSeconds = 15;
    static constexpr size_t kChunkSize = 32768;
    // A download writes the local file in blocks of this many reads; an upload keeps this many chunks in flight.
    static constexpr size_t kStagingReads = 4;
    static constexpr size_t kUploadWindowChunks = 4;
    // What a server can make a client hold or walk: entries of one listing, and folder levels below the start of a
    // walk (the transfer walk and the recursive delete).
    static constexpr size_t kMaxListEntries = 1'000'000;
    static constexpr int kMaxTreeDepth = 64;

    // Opens the subsystem; throws "SFTP: Failed to initialize subsystem". `timeoutMs` bounds each blocking call
    // on `session` (SshSession::setBlockingTimeout); owners of a jump chain set it on every hop as well.
    explicit SftpChannel(SshSession* session, int timeoutMs = kDefaultTimeoutMs);
    ~SftpChannel();
    SftpChannel(const SftpChannel&) = delete;
    SftpChannel& operator=(const SftpChannel&) = delete;

    void close();
    bool isOpen() const { return sftp_ != nullptr; }
    // True once a call failed because the connection broke or timed out.
    bool broken() const { return broken_; }
    // Why, as the end of a sentence ("The server did not answer within 30 seconds."); empty while not broken.
    const std::string& brokenReason() const { return brokenReason_; }

    // Server order, without "." and "..". A listing that fails part-way throws
    // "SFTP: Failed to read directory '<path>': ..." rather than passing for a complete one; so does one that holds
    // more entries than the limit (kMaxListEntries) or whose `cancel` was raised.
    std::vector<SftpEntry> listDir(const std::string& path, const std::atomic<bool>* cancel = nullptr);
    // Tests lower the entry limit of listDir.
    void setListEntryLimit(size_t entries) { listEntryLimit_ = entries ? entries : kMaxListEntries; }
    // Does not follow a final symlink.
    SftpEntry stat(const std::string& path);
    // maxBytes 0 = no limit; a longer file is cut to maxBytes.
    std::string readFile(const std::string& path, uint64_t maxBytes = 0);
    // The file's last byte, read alone at its end; nullopt for an empty file. Errors as readFile's.
    std::optional<char> readLastByte(const std::string& path);
    // Writes the remote file into `localPath` (appending from `offset` when it is above 0); returns the bytes now
    // in the local file. A cancel returns normally with what was written so far.
    uint64_t download(const std::string& remotePath, const std::string& localPath, std::atomic<uint64_t>& transferred,
                      const std::atomic<bool>& cancel, uint64_t offset = 0);
    // Creates or truncates the remote file with `mode` and writes the local file into it.
    uint64_t upload(const std::string& localPath, const std::string& remotePath, int mode,
                    std::atomic<uint64_t>& transferred, const std::atomic<bool>& cancel);
    // The most that download and upload hand to libssh2 in one call (kChunkSize unless set). libssh2 keeps about
    // four times a read's size in flight and sends a whole write before it waits, so a bulk mover sets a larger
    // one; progress and cancel then act per chunk of this size.
    void setTransferChunkSize(size_t bytes) { transferChunk_ = bytes ? bytes : kChunkSize; }
    void appendFile(const std::string& path, const std::string& data, int mode);
    int mkdir(const std::string& path, int mode);
    int rmdir(const std::string& path);
    int unlink(const std::string& path);
    // Asks for overwrite, but a version 3 server (OpenSSH's) refuses to rename onto an existing name; callers that
    // replace a file use posixRename first.
    int rename(const std::string& oldPath, const std::string& newPath);
    // The atomic replacing rename of the posix-rename@openssh.com extension: `newPath` is either the old file or
    // the new one, never missing. False when the server does not offer the extension; throws when it refuses.
    bool posixRename(const std::string& oldPath, const std::string& newPath);
    // Sets exactly `mode` (setuid, setgid and sticky included when given).
    int setPermissions(const std::string& path, int mode);
    std::string readlink(const std::string& path);
    std::string realpath(const std::string& path);

    // For an idle owner (a browsing pane): sends a keep-alive when one is due, so a quiet connection is not
    // dropped by the network in between. Never throws.
    void keepAlive() noexcept;

private:
    void requireOpen() const;
    // The end of a failure text for libssh2 result `rc`: the server's status, or what happened to the connection.
    std::string reason(int rc);
    int lastErrno() const;
    template <typename Call>
    int retry(Call&& call);
    template <typename Call>
    LIBSSH2_SFTP_HANDLE* openRetry(Call&& call);
    LIBSSH2_SFTP_HANDLE* openFile(const std::string& path, unsigned long flags, long mode, const std::string& prefix);
    void closeHandle(LIBSSH2_SFTP_HANDLE* handle) noexcept;
    // Runs `step` until it stops answering "would block"; a broken channel's peer gets ten 100 ms chances.
    template <typename Step>
    int bounded(Step&& step) noexcept;
    [[noreturn]] void fail(const std::string& prefix, int rc);

    SshSession* session_ = nullptr;
    LIBSSH2_SFTP* sftp_ = nullptr;
    int timeoutMs_ = kDefaultTimeoutMs;
    bool broken_ = false;
    // The end of the failure text that broke the channel, repeated by every later call.
    std::string brokenReason_;
    size_t transferChunk_ = kChunkSize;
    size_t listEntryLimit_ = kMaxListEntries;
};

} // namespace ovrin
