#include "ssh/SshSession.h"

#include "ssh/ConnectFailure.h"
#include "ssh/KnownHosts.h"
#include "ssh/RsaSha2Auth.h"
#include "ssh/SshChannel.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <libssh2.h>
#include <mutex>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>
#include <stdexcept>

namespace ovrin {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

void slashes(std::string& s) { std::replace(s.begin(), s.end(), '\\', '/'); }

// libssh2 1.10 has only the void* form of the callback setter; newer releases add a typed one.
void setTransportCallback(LIBSSH2_SESSION* session, int type, void* callback) {
    libssh2_session_callback_set(session, type, callback);
}

ssize_t mapChannelResult(ssize_t rc) {
    if (rc == LIBSSH2_ERROR_EAGAIN) return -EAGAIN;
    if (rc < 0) return -EIO;
    return rc;
}

LIBSSH2_SEND_FUNC(tunnelSendCallback) {
    (void)socket;
    (void)flags;
    auto* channel = static_cast<LIBSSH2_CHANNEL*>(*abstract);
    return mapChannelResult(libssh2_channel_write_ex(channel, 0, static_cast<const char*>(buffer), length));
}

LIBSSH2_RECV_FUNC(tunnelRecvCallback) {
    (void)socket;
    (void)flags;
    auto* channel = static_cast<LIBSSH2_CHANNEL*>(*abstract);
    return mapChannelResult(libssh2_channel_read_ex(channel, 0, static_cast<char*>(buffer), length));
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t be32(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

// Reads one SSH wire string at `at`; false when the blob is too short.
bool wireString(const std::string& blob, size_t& at, std::string& out) {
    if (at + 4 > blob.size()) return false;
    uint32_t n = be32(blob, at);
    if (n > blob.size() - at - 4) return false;
    out = blob.substr(at + 4, n);
    at += 4 + n;
    return true;
}

// The key type of a private key file ("ssh-rsa", "ssh-ed25519", ...), from its .pub companion or the file.
std::string keyFileType(const std::string& keyPath) {
    std::string pub = readAll(keyPath + ".pub");
    if (!pub.empty()) return pub.substr(0, pub.find_first_of(" \t\r\n"));
    std::string text = readAll(keyPath);
    if (text.find("BEGIN RSA PRIVATE KEY") != std::string::npos) return "ssh-rsa";
    const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    auto b = text.find(begin);
    auto e = text.find("-----END OPENSSH PRIVATE KEY-----");
    if (b == std::string::npos || e == std::string::npos || e < b) return {};
    std::string b64;
    for (size_t i = b + begin.size(); i < e; ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i]))) b64.push_back(text[i]);
    std::string blob(3 * ((b64.size() + 3) / 4), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) return {};
    blob.resize(static_cast<size_t>(n));
    const std::string magic("openssh-key-v1\0", 15);
    if (blob.compare(0, magic.size(), magic) != 0) return {};
    size_t at = magic.size();
    std::string cipher, kdf, kdfOptions, publicKey, type;
    if (!wireString(blob, at, cipher) || !wireString(blob, at, kdf) || !wireString(blob, at, kdfOptions)) return {};
    at += 4;  // number of keys
    size_t inner = 0;
    if (!wireString(blob, at, publicKey) || !wireString(publicKey, inner, type)) return {};
    return type;
}

} // namespace

void ensureLibssh2Initialized() {
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

std::string homeDirectory() {
    std::string home = env("HOME");
    return home.empty() ? env("USERPROFILE") : home;
}

std::string expandUserPath(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    std::string home = homeDirectory();
    return home.empty() ? path : home + path.substr(1);
}

std::string expandKeyPath(const std::string& path) {
    if (path.empty()) return path;
    std::string out = expandUserPath(path);
    if (out.find('_') != std::string::npos) {
        const std::pair<const char*, std::string> tokens[] = {
            {"_DesktopDir_", env("USERPROFILE").empty() ? "" : env("USERPROFILE") + "\\Desktop"},
            {"_MyDocDir_", env("USERPROFILE").empty() ? "" : env("USERPROFILE") + "\\Documents"},
            {"_AppData_", env("APPDATA")},
            {"_LocalAppData_", env("LOCALAPPDATA")},
            {"_TempDir_", env("TEMP")},
            {"_HomeDrv_", env("HOMEDRIVE")},
            {"_HomePath_", env("HOMEPATH")},
        };
        for (const auto& [token, value] : tokens) {
            if (value.empty()) continue;
            auto at = out.find(token);
            if (at != std::string::npos) out.replace(at, std::strlen(token), value);
        }
    }
    slashes(out);
    return out;
}

SshSession::SshSession(const SshConfig& config) : config_(config) {
    ensureLibssh2Initialized();
    if (config_.user.empty()) {
        config_.user = env("USER");
        if (config_.user.empty()) config_.user = env("USERNAME");
    }
    config_.keyPath = expandKeyPath(config_.keyPath);
    const std::string home = homeDirectory();
    if ((config_.authMethod.empty() || keyMethod()) && config_.keyPath.empty() && !home.empty()) {
        config_.keyPath = home + "/.ssh/id_ed25519";
        slashes(config_.keyPath);
    }
    if (config_.knownHostsPath.empty() && !home.empty()) {
        config_.knownHostsPath = home + "/.ssh/known_hosts";
        slashes(config_.knownHostsPath);
    }
}

SshSession::~SshSession() { disconnect(); }

bool SshSession::keyMethod() const { return config_.authMethod == "key" || config_.authMethod == "key_passphrase"; }

void SshSession::connect() {
    tcpConnect();
    handshake();
    authenticate();
}

void SshSession::tcpConnect() {
    std::string resolveError;
    socket_ = sshsock::connectTcp(config_.host, config_.port, kConnectTimeoutMs, resolveError, cancel_);
    if (cancel_ && cancel_->cancelled()) {
        sshsock::closeSocket(socket_);
        socket_ = INVALID_SOCKET;
        throw std::runtime_error("SSH: Connection to " + config_.host + " cancelled");
    }
    if (!resolveError.empty())
        throw std::runtime_error("SSH: DNS resolution failed for '" + config_.host + "': " + resolveError);
    if (socket_ == INVALID_SOCKET) {
        spdlog::warn("SSH: TCP connect to {}:{} failed: {}", config_.host, config_.port,
                     sshsock::errorText(sshsock::lastError()));
        throw std::runtime_error("SSH: TCP connect failed to " + config_.host + ":" + std::to_string(config_.port));
    }
    // From here to the disconnect an abandon shuts the socket, so a handshake or login the peer never answers
    // ends at once.
    const SOCKET s = socket_;
    cancelRegistration_ = CancelToken::add(cancel_, [s] { sshsock::shutdownSocket(s); });
    spdlog::info("SSH: TCP connected to {}:{}", config_.host, config_.port);
}

void SshSession::handshake() {
    session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    if (!session_) throw std::runtime_error("SSH: Failed to create session");
    if (libssh2_session_handshake(session_, socket_) != 0)
        throw std::runtime_error("SSH: Handshake failed: " + lastError());
    spdlog::info("SSH: Handshake complete");
    verifyHostKey();
}

void SshSession::connectThroughTunnel(LIBSSH2_CHANNEL* tunnel, SOCKET socket) {
    socket_ = socket;
    tunnelled_ = true;
    session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    if (!session_) throw std::runtime_error("SSH: Failed to create tunneled session");
    *libssh2_session_abstract(session_) = tunnel;
    setTransportCallback(session_, LIBSSH2_CALLBACK_SEND, reinterpret_cast<void*>(&tunnelSendCallback));
    setTransportCallback(session_, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void*>(&tunnelRecvCallback));
    if (libssh2_session_handshake(session_, socket_) != 0)
        throw std::runtime_error("SSH: Tunneled handshake failed: " + lastError());
    spdlog::info("SSH: Tunneled handshake complete");
    verifyHostKey();
    authenticate();
}

// A changed or unverifiable host key ends the connection before any credential is sent: going on would hand
// the password and the session to whoever answers in the server's place.
void SshSession::verifyHostKey() {
    std::lock_guard lock(KnownHosts::fileMutex());
    KnownHosts known(session_, config_.knownHostsPath);
    const std::string where = KnownHosts::entryName(config_.host, config_.port);
    switch (known.check(config_.host, config_.port)) {
    case KnownHosts::CheckResult::Match:
        spdlog::info("SSH: Host key verified (match)");
        return;
    case KnownHosts::CheckResult::NotFound: {
        const std::string fp = known.offeredFingerprint();
        spdlog::warn("SSH: Host key not found — adding {} with key {}", where, fp);
        known.add(config_.host, config_.port);
        return;
    }
    case KnownHosts::CheckResult::Mismatch: {
        const ConnectFailure::HostKeyFacts facts{where, known.knownFingerprint(), known.offeredFingerprint(),
                                                 known.path(), known.knownLine()};
        spdlog::error("SSH: HOST KEY MISMATCH for {} (known {}, offered {}) — connection refused", where,
                      facts.knownFingerprint.empty() ? "unknown" : facts.knownFingerprint, facts.offeredFingerprint);
        throw std::runtime_error(ConnectFailure::composeHostKey(ConnectFailure::Cause::HostKeyMismatch, facts));
    }
    case KnownHosts::CheckResult::Failure:
    default: {
        const ConnectFailure::HostKeyFacts facts{where, {}, known.offeredFingerprint(), known.path(), 0};
        spdlog::error("SSH: Host key check failed for {} — connection refused", where);
        throw std::runtime_error(ConnectFailure::composeHostKey(ConnectFailure::Cause::HostKeyCheckFailed, facts));
    }
    }
}

void SshSession::authenticate() {
    if (config_.authMethod == "password" && config_.password.empty())
        throw std::runtime_error(
            ConnectFailure::compose(ConnectFailure::Cause::NeedsPassword, config_.user + "@" + config_.host));
    if (config_.useAgent) {
        authenticateWithAgent();
        return;
    }
    if (config_.password.empty() || keyMethod()) {
        authenticateWithKey();
        return;
    }
    authenticateWithPassword();
}

void SshSession::failWithPasswordProbe(const std::string& message) {
    if (!keyMethod()) {
        const std::string& user = config_.user;
        const char* list = libssh2_userauth_list(session_, user.c_str(), static_cast<unsigned>(user.size()));
        if (list && std::string(list).find("password") != std::string::npos)
            throw std::runtime_error(
            ConnectFailure::compose(ConnectFailure::Cause::NeedsPassword, config_.user + "@" + config_.host));
    }
    throw std::runtime_error(message);
}

void SshSession::authenticateWithKey() {
    const std::string& key = config_.keyPath;
    const std::string& user = config_.user;
    if (key.empty())
        failWithPasswordProbe("SSH: No authentication method available. Please provide a password or configure a "
                              "private key.");
    spdlog::info("SSH: Authenticating with key '{}'", key);
    if (key.size() > 3) {
        std::string tail = key.substr(key.size() - 4);
        std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
        if (tail == ".ppk") throw std::runtime_error(ConnectFailure::compose(ConnectFailure::Cause::PpkFormat, key));
    }
    if (!std::filesystem::exists(key)) failWithPasswordProbe("SSH: Private key file not found: " + key);
    std::string pub = key + ".pub";
    const bool hasPub = std::filesystem::exists(pub);
    if (hasPub)
        spdlog::info("SSH: Using .pub file: '{}'", pub);
    else
        spdlog::info("SSH: No .pub file, extracting from private key");
    // The passphrase is the profile's stored secret only for "key_passphrase"; other methods never offer it.
    const char* passphrase = config_.authMethod == "key_passphrase" && !config_.password.empty()
                                 ? config_.password.c_str()
                                 : nullptr;
    bool rsaAlgorithmsRefused = false;
    std::string rsaLoadError;
    const std::string type = keyFileType(key);
    if (rsa_sha2::needed() && (type == "ssh-rsa" || type.empty())) {
        auto rsaKey = rsa_sha2::RsaKey::load(key, passphrase ? passphrase : "", rsaLoadError);
        if (rsaKey) {
            if (tryRsaSha2(*rsaKey, rsaAlgorithmsRefused)) return;
        } else if (type == "ssh-rsa") {
            spdlog::warn("SSH: RSA key '{}' not usable for SHA-2 signatures ({})", key, rsaLoadError);
        } else {
            rsaLoadError.clear();
        }
    }
    // For RSA keys this is the last of the attempts: the plain ssh-rsa signature a server may still accept.
    int rc = libssh2_userauth_publickey_fromfile_ex(session_, user.c_str(), static_cast<unsigned>(user.size()),
                                                    hasPub ? pub.c_str() : nullptr, key.c_str(), passphrase);
    if (rc == 0) {
        spdlog::info("SSH: Authenticated as '{}'", user);
        return;
    }
    const std::string detail = lastError();
    std::string message;
    if (rsaAlgorithmsRefused) {
        message = "The server refused the signature algorithms of the RSA key '" + key + "' for user '" + user +
                  "' (rsa-sha2-512, rsa-sha2-256 and ssh-rsa were tried). Use an ed25519 or ECDSA key, or allow "
                  "one of these algorithms on the server.";
    } else if (!rsaLoadError.empty()) {
        message = "Key verification failed for user '" + user +
                  "'. The key format may be unsupported or the key file may be corrupted. (" + rsaLoadError + ")";
    } else if (rc == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED) {
        message = "Key verification failed for user '" + user +
                  "'. The key format may be unsupported or the key file may be corrupted. (" + detail + ")";
    } else if (rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED) {
        message = "Authentication failed for user '" + user +
                  "'. The server rejected the key. Check that the correct key is deployed on the server's "
                  "authorized_keys.";
    } else if (rc == LIBSSH2_ERROR_FILE) {
        message = "Failed to read key file: " + key;
    } else {
        message = "SSH authentication failed for user '" + user + "': " + detail;
    }
    spdlog::error("SSH: publickey_fromfile rc={} detail='{}'", rc, detail);
    failWithPasswordProbe(message);
}

// The SHA-2 attempts for an RSA key file (see RsaSha2Auth.h for why they exist). `algorithmsRefused` tells the
// caller, should the plain attempt fail too, that the server knows the key but not its signatures: either it took
// the key and refused a signature, or it is not an OpenSSH server, which accepts these algorithm names.
bool SshSession::tryRsaSha2(const rsa_sha2::RsaKey& key, bool& algorithmsRefused) {
    bool signatureRefused = false;
    for (const auto& algorithm : rsa_sha2::kAlgorithms) {
        int rc = 0;
        auto outcome = rsa_sha2::tryAlgorithm(session_, config_.user, key.publicBlob(), algorithm,
                                              [&key](const auto& a, const Bytes& data) { return key.sign(a, data); },
                                              rc);
        if (outcome == rsa_sha2::Attempt::Accepted) {
            spdlog::info("SSH: Authenticated as '{}' ({})", config_.user, algorithm.name);
            return true;
        }
        spdlog::info("SSH: {} attempt rc={} detail='{}'", algorithm.name, rc, lastError());
        if (outcome == rsa_sha2::Attempt::SignatureRefused) signatureRefused = true;
        if (outcome == rsa_sha2::Attempt::OtherError) break;
    }
    algorithmsRefused = signatureRefused || !rsa_sha2::serverAcceptsSha2Names(session_);
    return false;
}

void SshSession::authenticateWithPassword() {
    const std::string& user = config_.user;
    spdlog::info("SSH: Authenticating with password for user '{}'", user);
    int rc = libssh2_userauth_password_ex(session_, user.c_str(), static_cast<unsigned>(user.size()),
                                          config_.password.c_str(), static_cast<unsigned>(config_.password.size()),
                                          nullptr);
    if (rc == 0) {
        spdlog::info("SSH: Authenticated as '{}' using password", user);
        return;
    }
    const std::string detail = lastError();
    spdlog::error("SSH: password auth rc={} detail='{}'", rc, detail);
    if (rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED)
        throw std::runtime_error(
            ConnectFailure::compose(ConnectFailure::Cause::PasswordRejected, user + "@" + config_.host));
    throw std::runtime_error("SSH password authentication failed for user '" + user + "': " + detail);
}

// Teardown runs on the owner's thread (often the UI thread), so it never waits without bound: each step gets
// ten 100 ms chances, and a peer that still does not answer has its socket shut so libssh2 can let go.
void SshSession::disconnect() {
    if (session_) {
        libssh2_session_set_blocking(session_, 0);
        for (int i = 0; i < 10; ++i) {
            if (libssh2_session_disconnect_ex(session_, SSH_DISCONNECT_BY_APPLICATION, "Normal shutdown", "") !=
                LIBSSH2_ERROR_EAGAIN)
                break;
            waitSocket(100);
        }
        freeBounded([this] { return libssh2_session_free(session_); });
        session_ = nullptr;
    }
    // Unregistered before the close: a late cancel must never shut a descriptor number already reused.
    cancelRegistration_.reset();
    if (!tunnelled_ && socket_ != INVALID_SOCKET) sshsock::closeSocket(socket_);
    socket_ = INVALID_SOCKET;
}

void SshSession::freeBounded(const std::function<int()>& step) {
    for (int i = 0; i < 10; ++i) {
        if (step() != LIBSSH2_ERROR_EAGAIN) return;
        waitSocket(100);
    }
    spdlog::warn("SSH: peer did not answer the close; shutting the connection down");
    sshsock::shutdownSocket(socket_);
    for (int i = 0; i < 100; ++i)
        if (step() != LIBSSH2_ERROR_EAGAIN) return;
}

bool SshSession::waitSocket(int timeoutMs) {
    sshsock::PollEntry p{socket_, 0, 0};
    if (session_) {
        int dir = libssh2_session_block_directions(session_);
        if (dir & LIBSSH2_SESSION_BLOCK_INBOUND) p.events |= sshsock::kReadable;
        if (dir & LIBSSH2_SESSION_BLOCK_OUTBOUND) p.events |= sshsock::kWritable;
    }
    return sshsock::poll(&p, 1, timeoutMs) > 0;
}

void SshSession::setNonBlocking() {
    if (session_) libssh2_session_set_blocking(session_, 0);
}

std::string SshSession::lastError() const {
    if (!session_) return "no session";
    char* msg = nullptr;
    int len = 0;
    libssh2_session_last_error(session_, &msg, &len, 0);
    if (!msg || len <= 0) return "unknown error";
    return std::string(msg, static_cast<size_t>(len));
}

std::unique_ptr<SshChannel> SshSession::openChannel() {
    while (true) {
        LIBSSH2_CHANNEL* ch = session_ ? libssh2_channel_open_ex(session_, "session", 7, SshChannel::kWindowSize,
                                                                 SshChannel::kPacketSize, nullptr, 0)
                                       : nullptr;
        if (ch) return std::make_unique<SshChannel>(this, ch);
        if (!session_ || libssh2_session_last_errno(session_) != LIBSSH2_ERROR_EAGAIN)
            throw std::runtime_error("SSH: Failed to open channel");
        waitSocket(500);
    }
}

} // namespace ovrin
