#pragma once

#include <mutex>
#include <string>
#include <vector>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_KNOWNHOSTS LIBSSH2_KNOWNHOSTS;
struct libssh2_knownhost;

namespace ovrin {

// The user's known_hosts file for one host-key check. The file is shared with the system's ssh client, so it is
// only ever read and appended to: lines this library cannot parse, comments and hashed entries stay as they are.
class KnownHosts final {
public:
    enum class CheckResult { Match = 0, Mismatch = 1, NotFound = 2, Failure = 3 };

    // An empty path means HOME + "/.ssh/known_hosts" (nothing when HOME is unset). Reads the file at once.
    KnownHosts(LIBSSH2_SESSION* session, std::string path);
    ~KnownHosts();
    KnownHosts(const KnownHosts&) = delete;
    KnownHosts& operator=(const KnownHosts&) = delete;

    CheckResult check(const std::string& host, int port);
    // Appends one line for the session's host key: "host" for port 22, "[host]:port" otherwise. Never throws.
    void add(const std::string& host, int port);

    const std::string& path() const { return path_; }
    // After a Mismatch: the fingerprint of the key on file ("SHA256:..."), empty when unknown.
    const std::string& knownFingerprint() const { return knownFingerprint_; }
    // After a Mismatch: the 1-based line of the file that holds that key; 0 when unknown.
    int knownLine() const { return knownLine_; }
    // The fingerprint of the key the server offered, "SHA256:..." (empty without a host key).
    std::string offeredFingerprint() const;

    // "SHA256:" + unpadded base64 of the SHA-256 of a raw key blob, as the system's ssh client prints it.
    static std::string fingerprint(const std::string& keyBlob);
    static std::string entryName(const std::string& host, int port);
    // Serialises every check-and-append of the process, so tabs connecting at once add one line per host.
    static std::mutex& fileMutex();

private:
    void readFile();
    int lineOf(const libssh2_knownhost* entry) const;

    LIBSSH2_SESSION* session_;
    LIBSSH2_KNOWNHOSTS* hosts_ = nullptr;
    std::string path_;
    std::string knownFingerprint_;
    int knownLine_ = 0;
    // The file's line number of each entry read, in the order the entries were added.
    std::vector<int> entryLines_;
};

} // namespace ovrin
