#pragma once

#include <mutex>
#include <string>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_KNOWNHOSTS LIBSSH2_KNOWNHOSTS;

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

    // Against the key the session's server offered. A host name that a known_hosts line cannot hold as itself
    // (white space, ",", "*", "?", "!", "[", "]", "#", a leading "|" or "@", or an entry name past 254 characters)
    // is a Failure and is never added: the file is shared with the system's ssh client, which would read it as a
    // list or a pattern, and the library would not read it back.
    CheckResult check(const std::string& host, int port);
    // Appends one line for the session's host key: "host" for port 22, "[host]:port" otherwise. Never throws.
    void add(const std::string& host, int port);
    // The same for a raw key blob of a LIBSSH2_HOSTKEY_TYPE_* type, when there is no handshake to take it from.
    CheckResult check(const std::string& host, int port, const std::string& key, int keyType);
    void add(const std::string& host, int port, const std::string& key, int keyType);

    const std::string& path() const { return path_; }
    // After a Mismatch: the fingerprint of the key on file ("SHA256:..."), empty when unknown.
    const std::string& knownFingerprint() const { return knownFingerprint_; }
    // The fingerprint of the key the server offered, "SHA256:..." (empty without a host key).
    std::string offeredFingerprint() const;

    // "SHA256:" + unpadded base64 of the SHA-256 of a raw key blob, as the system's ssh client prints it.
    static std::string fingerprint(const std::string& keyBlob);
    static std::string entryName(const std::string& host, int port);
    // Serialises every check-and-append of the process, so tabs connecting at once add one line per host.
    static std::mutex& fileMutex();

private:
    void readFile();
    // False when the line is not taken (the library cannot parse it, or it can never match).
    bool readLine(const std::string& line);

    LIBSSH2_SESSION* session_;
    LIBSSH2_KNOWNHOSTS* hosts_ = nullptr;
    std::string path_;
    std::string knownFingerprint_;
};

} // namespace ovrin
