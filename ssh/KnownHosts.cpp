#include "ssh/KnownHosts.h"

#include "app/platform/LogEscape.h"
#include "ssh/SshSocket.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <libssh2.h>
#include <openssl/evp.h>
#include <set>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ovrin {

namespace {

// The key types known_hosts lines carry, with libssh2's tags for them and the host-key methods that use them.
struct KeyType {
    int hostKeyType;  // LIBSSH2_HOSTKEY_TYPE_*
    int knownHostBits;  // LIBSSH2_KNOWNHOST_KEY_*
    const char* name;
    std::vector<std::string> methods;
};

const std::vector<KeyType>& keyTypes() {
    static const std::vector<KeyType> types = {
        {LIBSSH2_HOSTKEY_TYPE_ED25519, LIBSSH2_KNOWNHOST_KEY_ED25519, "ssh-ed25519", {"ssh-ed25519"}},
        {LIBSSH2_HOSTKEY_TYPE_ECDSA_256, LIBSSH2_KNOWNHOST_KEY_ECDSA_256, "ecdsa-sha2-nistp256",
         {"ecdsa-sha2-nistp256"}},
        {LIBSSH2_HOSTKEY_TYPE_ECDSA_384, LIBSSH2_KNOWNHOST_KEY_ECDSA_384, "ecdsa-sha2-nistp384",
         {"ecdsa-sha2-nistp384"}},
        {LIBSSH2_HOSTKEY_TYPE_ECDSA_521, LIBSSH2_KNOWNHOST_KEY_ECDSA_521, "ecdsa-sha2-nistp521",
         {"ecdsa-sha2-nistp521"}},
        {LIBSSH2_HOSTKEY_TYPE_RSA, LIBSSH2_KNOWNHOST_KEY_SSHRSA, "ssh-rsa", {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}},
        {LIBSSH2_HOSTKEY_TYPE_DSS, LIBSSH2_KNOWNHOST_KEY_SSHDSS, "ssh-dss", {"ssh-dss"}},
    };
    return types;
}

int keyBitsFor(int hostKeyType) {
    for (const auto& t : keyTypes())
        if (t.hostKeyType == hostKeyType) return t.knownHostBits;
    return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
}

std::string base64Decode(const std::string& text) {
    if (text.empty()) return {};
    std::string out(3 * ((text.size() + 3) / 4), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
    out.resize(static_cast<size_t>(n) - std::min<size_t>(pad, static_cast<size_t>(n)));
    return out;
}

// A host name that a known_hosts line holds as itself: no white space or control bytes (they split or end the
// line), no "," (a list), no "*", "?" or "!" (patterns the system's ssh client would match other hosts with), no
// "[" or "]" (a port), no "#" (a comment), and no leading "|" or "@" (a hashed name, a marker). The library reads
// back entry names ("host" or "[host]:port") of at most 254 characters.
bool isWritableEntry(const std::string& host, int port) {
    if (host.empty() || host[0] == '|' || host[0] == '@') return false;
    for (unsigned char c : host)
        if (c <= ' ' || c == 0x7f || c == ',' || c == '*' || c == '?' || c == '!' || c == '[' || c == ']' || c == '#')
            return false;
    return KnownHosts::entryName(host, port).size() <= 254;
}

// "|1|<salt>|<hash>" as ssh-keygen writes it: the hash is the base64 of an HMAC-SHA1, 27 characters and one "=".
// The library decodes both parts by skipping what is not base64, so anything else comes out another length; a
// salt cut short is even read past its end.
// 28 base64 characters that decode to 20 bytes: an HMAC-SHA1, or a salt of that size.
bool isBase64OfTwentyBytes(std::string_view text) {
    if (text.size() != 28 || text.back() != '=') return false;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '/') return false;
    }
    return true;
}

// "|1|salt|hash" as the system's ssh client writes it: both parts are 20 bytes (it refuses other salts too).
bool isWellFormedHashedName(const std::string& names) {
    const size_t bar = names.find('|', 3);
    if (bar == std::string::npos) return false;
    const std::string_view all(names);
    return isBase64OfTwentyBytes(all.substr(3, bar - 3)) && isBase64OfTwentyBytes(all.substr(bar + 1));
}

// Appends `line` to the file with O_APPEND, after a line feed when the file does not end with one.
bool appendLine(const std::string& path, const std::string& line) {
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty() && !std::filesystem::exists(parent, ec)) {
        std::filesystem::create_directories(parent, ec);
        if (!ec) chmod(parent.c_str(), 0700);
    }
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string out;
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        if (pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') out.push_back('\n');
    }
    out += line;
    if (out.empty() || out.back() != '\n') out.push_back('\n');
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == out.size() && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// True the first time this process meets the missing file at `path`: every connect reads the file (twice on the
// first), and the news that it does not exist yet is worth one line, not one per reading.
bool firstMentionOfMissingFile(const std::string& path) {
    static std::mutex mutex;
    static std::set<std::string> mentioned;
    std::lock_guard lock(mutex);
    return mentioned.insert(path).second;
}

} // namespace

std::mutex& KnownHosts::fileMutex() {
    static std::mutex m;
    return m;
}

std::string KnownHosts::fingerprint(const std::string& keyBlob) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(keyBlob.data(), keyBlob.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
    std::string b64(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
    b64.resize(static_cast<size_t>(n));
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return "SHA256:" + b64;
}

std::string KnownHosts::entryName(const std::string& host, int port) {
    if (port == 22 || port <= 0) return host;
    return "[" + host + "]:" + std::to_string(port);
}

KnownHosts::KnownHosts(LIBSSH2_SESSION* session, std::string path) : session_(session), path_(std::move(path)) {
    if (path_.empty()) {
        if (const char* home = std::getenv("HOME"); home && *home) path_ = std::string(home) + "/.ssh/known_hosts";
    }
    hosts_ = libssh2_knownhost_init(session_);
    if (!hosts_) throw std::runtime_error("SSH: Failed to init known hosts");
    if (!path_.empty()) readFile();
}

KnownHosts::~KnownHosts() {
    if (hosts_) libssh2_knownhost_free(hosts_);
}

// Line by line rather than libssh2_knownhost_readfile, which stops at the first line it cannot parse and
// truncates long lines: a host listed after such a line would otherwise look unknown.
void KnownHosts::readFile() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        const int error = errno;
        std::error_code ec;
        if (!std::filesystem::exists(path_, ec) && !ec) {
            // A fresh home has none yet: that is no fault, and one line says where the first accepted key goes.
            if (firstMentionOfMissingFile(path_))
                spdlog::info("SSH: No known_hosts file yet; '{}' will be created when a host key is accepted",
                             escapeForLog(path_));
            return;
        }
        spdlog::warn("SSH: Could not read known_hosts file '{}': {}", escapeForLog(path_),
                     std::error_code(error, std::generic_category()).message());
        return;
    }
    int entries = 0;
    int skipped = 0;
    int number = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#') continue;
        if (readLine(line)) {
            ++entries;
            entryLines_.push_back(number);
        } else {
            ++skipped;
        }
    }
    if (skipped > 0) spdlog::debug("SSH: Skipped {} known_hosts line(s) this library cannot parse", skipped);
    spdlog::info("SSH: Loaded {} known host entries from '{}'", entries, escapeForLog(path_));
}

bool KnownHosts::readLine(const std::string& line) {
    const size_t start = line.find_first_not_of(" \t");
    const size_t end = line.find_first_of(" \t", start);
    if (end == std::string::npos) return false;
    const std::string names = line.substr(start, end - start);
    // A hashed name is an HMAC-SHA1 under a 20-byte salt: an entry of other lengths can never match, and the
    // library reads a salt cut short past its end. (Names of one or two characters are plain names: our patch of
    // the library reads them so.)
    if (names.rfind("|1|", 0) == 0 && !isWellFormedHashedName(names)) return false;
    return libssh2_knownhost_readline(hosts_, line.data(), line.size(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) == 0;
}

KnownHosts::CheckResult KnownHosts::check(const std::string& host, int port) {
    knownFingerprint_.clear();
    size_t len = 0;
    int type = 0;
    const char* key = libssh2_session_hostkey(session_, &len, &type);
    if (!key) {
        spdlog::error("SSH: Failed to get host key from session");
        return CheckResult::Failure;
    }
    return check(host, port, std::string(key, len), type);
}

KnownHosts::CheckResult KnownHosts::check(const std::string& host, int port, const std::string& keyBlob,
                                          int keyType) {
    knownFingerprint_.clear();
    if (!isWritableEntry(host, port)) {
        spdlog::error("SSH: The host name '{}' cannot be checked against known_hosts", escapeForLog(host));
        return CheckResult::Failure;
    }
    const int bits = keyBitsFor(keyType);
    // An unknown type would match no line and read as a new host.
    if (bits == LIBSSH2_KNOWNHOST_KEY_UNKNOWN || keyBlob.empty()) return CheckResult::Failure;
    const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | bits;
    libssh2_knownhost* found = nullptr;
    int rc = libssh2_knownhost_checkp(hosts_, host.c_str(), port, keyBlob.data(), keyBlob.size(), mask, &found);
    switch (rc) {
    case LIBSSH2_KNOWNHOST_CHECK_MATCH: return CheckResult::Match;
    case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
        if (found && found->key) knownFingerprint_ = fingerprint(base64Decode(found->key));
        knownLine_ = lineOf(found);
        return CheckResult::Mismatch;
    case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND: return CheckResult::NotFound;
    default: return CheckResult::Failure;
    }
}

// Each type is asked for with a key no line holds: a line of that type for the host then reads as a mismatch
// and names its key. Hashed lines answer too, which a walk over the plain names would miss.
std::vector<KnownHosts::KnownKey> KnownHosts::knownKeys(const std::string& host, int port) {
    std::vector<KnownKey> keys;
    const char probe = 0;
    for (const auto& t : keyTypes()) {
        const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | t.knownHostBits;
        libssh2_knownhost* found = nullptr;
        if (libssh2_knownhost_checkp(hosts_, host.c_str(), port, &probe, 1, mask, &found) ==
                LIBSSH2_KNOWNHOST_CHECK_MISMATCH &&
            found && found->key)
            keys.push_back({t.name, fingerprint(base64Decode(found->key))});
    }
    return keys;
}

std::string KnownHosts::hostKeyPreference(const std::string& host, int port) {
    const std::vector<KnownKey> known = knownKeys(host, port);
    if (known.empty()) return {};
    const char** supported = nullptr;
    const int count = libssh2_session_supported_algs(session_, LIBSSH2_METHOD_HOSTKEY, &supported);
    if (count <= 0 || !supported) return {};
    std::vector<std::string> first, rest;
    for (int i = 0; i < count; ++i) {
        const std::string method = supported[i];
        bool onFile = false;
        for (const auto& t : keyTypes())
            for (const auto& k : known)
                if (k.type == t.name && std::find(t.methods.begin(), t.methods.end(), method) != t.methods.end())
                    onFile = true;
        (onFile ? first : rest).push_back(method);
    }
    libssh2_free(session_, supported);
    std::string out;
    for (const auto* group : {&first, &rest})
        for (const auto& method : *group) out += (out.empty() ? "" : ",") + method;
    return out;
}

std::string KnownHosts::keyTypeName(int hostKeyType) {
    for (const auto& t : keyTypes())
        if (t.hostKeyType == hostKeyType) return t.name;
    return {};
}

std::string KnownHosts::offeredType() const {
    size_t len = 0;
    int type = 0;
    return libssh2_session_hostkey(session_, &len, &type) ? keyTypeName(type) : std::string();
}

// libssh2 keeps the entries in the order they were read, which is the order of entryLines_.
int KnownHosts::lineOf(const libssh2_knownhost* entry) const {
    if (!entry) return 0;
    libssh2_knownhost* at = nullptr;
    for (size_t i = 0; libssh2_knownhost_get(hosts_, &at, at) == 0; ++i) {
        if (at == entry) return i < entryLines_.size() ? entryLines_[i] : 0;
    }
    return 0;
}

std::string KnownHosts::offeredFingerprint() const {
    size_t len = 0;
    int type = 0;
    const char* key = libssh2_session_hostkey(session_, &len, &type);
    return key ? fingerprint(std::string(key, len)) : std::string();
}

void KnownHosts::add(const std::string& host, int port) {
    size_t len = 0;
    int type = 0;
    const char* key = libssh2_session_hostkey(session_, &len, &type);
    if (!key) {
        spdlog::error("SSH: Failed to get host key for saving");
        return;
    }
    add(host, port, std::string(key, len), type);
}

void KnownHosts::add(const std::string& host, int port, const std::string& keyBlob, int keyType) {
    if (!isWritableEntry(host, port)) {
        spdlog::error("SSH: The host name '{}' cannot be written to known_hosts", escapeForLog(host));
        return;
    }
    const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | keyBitsFor(keyType);
    const std::string name = entryName(host, port);
    libssh2_knownhost* stored = nullptr;
    int rc = libssh2_knownhost_addc(hosts_, name.c_str(), nullptr, keyBlob.data(), keyBlob.size(), nullptr, 0, mask,
                                    &stored);
    if (rc < 0 || !stored) {
        spdlog::error("SSH: Failed to add host key (rc={})", rc);
        return;
    }
    if (path_.empty()) return;
    std::vector<char> buf(4096);
    size_t outLen = 0;
    rc = libssh2_knownhost_writeline(hosts_, stored, buf.data(), buf.size(), &outLen, LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    if (rc == LIBSSH2_ERROR_BUFFER_TOO_SMALL) {
        buf.resize(65536);
        rc = libssh2_knownhost_writeline(hosts_, stored, buf.data(), buf.size(), &outLen,
                                         LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    }
    if (rc < 0) {
        spdlog::error("SSH: Failed to write known_hosts file (rc={})", rc);
        return;
    }
    if (!appendLine(path_, std::string(buf.data(), outLen))) {
        spdlog::error("SSH: Failed to write known_hosts file (rc={}): {}", LIBSSH2_ERROR_FILE,
                      sshsock::errorText(errno));
        return;
    }
    spdlog::info("SSH: Saved host key to '{}'", escapeForLog(path_));
}

} // namespace ovrin
