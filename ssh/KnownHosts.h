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
    // A key on file for a host: its type as the system's ssh client names it and its fingerprint.
    struct KnownKey {
        std::string type;  // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
        std::string fingerprint;
    };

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
    // A raw key blob of libssh2 host-key type `keyType` (LIBSSH2_HOSTKEY_TYPE_*) against the file.
    CheckResult check(const std::string& host, int port, const std::string& keyBlob, int keyType);
    // The keys on file for the host, one per key type (the first line of each type).
    std::vector<KnownKey> knownKeys(const std::string& host, int port);
    // The host-key methods to offer in the handshake: those of the key types on file for the host first, then
    // the library's other methods, each group in the library's own order. Empty when nothing is on file (the
    // library's default order stands).
    std::string hostKeyPreference(const std::string& host, int port);
    // Appends one line for the session's host key: "host" for port 22, "[host]:port" otherwise. Never throws.
    void add(const std::string& host, int port);
    // The same for a raw key blob, when there is no handshake to take it from.
    void add(const std::string& host, int port, const std::string& keyBlob, int keyType);

    const std::string& path() const { return path_; }
    // After a Mismatch: the fingerprint of the key on file ("SHA256:..."), empty when unknown.
    const std::string& knownFingerprint() const { return knownFingerprint_; }
    // After a Mismatch: the 1-based line of the file that holds that key; 0 when unknown.
    int knownLine() const { return knownLine_; }
    // The fingerprint of the key the server offered, "SHA256:..." (empty without a host key).
    std::string offeredFingerprint() const;
    // The type of the key the server offered, "ssh-ed25519" etc. (empty without a host key).
    std::string offeredType() const;
    // The key type name of a LIBSSH2_HOSTKEY_TYPE_* value; empty for an unknown one.
    static std::string keyTypeName(int hostKeyType);

    // "SHA256:" + unpadded base64 of the SHA-256 of a raw key blob, as the system's ssh client prints it.
    static std::string fingerprint(const std::string& keyBlob);
    static std::string entryName(const std::string& host, int port);
    // Serialises every check-and-append of the process, so tabs connecting at once add one line per host.
    static std::mutex& fileMutex();

private:
    void readFile();
    // False when the line is not taken (the library cannot parse it, or it can never match).
    bool readLine(const std::string& line);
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
