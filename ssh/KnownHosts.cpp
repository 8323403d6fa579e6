#include "ssh/KnownHosts.h"

#include "ssh/SshSocket.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <libssh2.h>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ovrin {

namespace {

int keyBitsFor(int hostKeyType) {
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default: return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    }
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
        spdlog::warn("SSH: Could not read known_hosts file '{}' (rc={})", path_, LIBSSH2_ERROR_FILE);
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
        if (libssh2_knownhost_readline(hosts_, line.data(), line.size(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) == 0) {
            ++entries;
            entryLines_.push_back(number);
        } else {
            ++skipped;
        }
    }
    if (skipped > 0) spdlog::debug("SSH: Skipped {} known_hosts line(s) this library cannot parse", skipped);
    spdlog::info("SSH: Loaded {} known host entries from '{}'", entries, path_);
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
    const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | keyBitsFor(type);
    libssh2_knownhost* found = nullptr;
    int rc = libssh2_knownhost_checkp(hosts_, host.c_str(), port, key, len, mask, &found);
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
    const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | keyBitsFor(type);
    const std::string name = entryName(host, port);
    libssh2_knownhost* stored = nullptr;
    int rc = libssh2_knownhost_addc(hosts_, name.c_str(), nullptr, key, len, nullptr, 0, mask, &stored);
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
    spdlog::info("SSH: Saved host key to '{}'", path_);
}

} // namespace ovrin
