#include "ssh/SshSession.h"

#include "app/platform/LogEscape.h"
#include "ssh/ConnectFailure.h"
#include "ssh/KnownHosts.h"
#include "ssh/SshChannel.h"
#include "ssh/keys/OpenSshKeyFile.h"
#include "ssh/keys/SshWire.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <libssh2.h>
#include <mutex>
#include <spdlog/spdlog.h>
#include <stdexcept>

namespace ovrin {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

void slashes(std::string& s) { std::replace(s.begin(), s.end(), '\\', '/'); }

template <typename Callback>
void setTransportCallback(LIBSSH2_SESSION* session, int type, Callback* callback) {
    libssh2_session_callback_set2(session, type, reinterpret_cast<libssh2_cb_generic*>(callback));
}

ssize_t mapChannelResult(ssize_t rc) {
    if (rc == LIBSSH2_ERROR_EAGAIN) return -EAGAIN;
    if (rc < 0) return -EIO;
    return rc;
}

LIBSSH2_SEND_FUNC(tunnelSendCallback) {
    (void)socket;
    (void)flags;
    auto* link = static_cast<SshSession::TunnelLink*>(*abstract);
    return mapChannelResult(libssh2_channel_write_ex(link->channel, 0, static_cast<const char*>(buffer), length));
}

// libssh2 also reads to see whether anything is waiting (before each channel write, for one), and expects "would
// block" when nothing is. A blocking outer hop would instead wait for data the server sends only after our write:
// a deadlock. So the outer read never blocks; the inner session, blocking or not, then waits on the shared socket.
LIBSSH2_RECV_FUNC(tunnelRecvCallback) {
    (void)socket;
    (void)flags;
    auto* link = static_cast<SshSession::TunnelLink*>(*abstract);
    const bool blocking = link->outer && libssh2_session_get_blocking(link->outer);
    if (blocking) libssh2_session_set_blocking(link->outer, 0);
    const ssize_t rc = libssh2_channel_read_ex(link->channel, 0, static_cast<char*>(buffer), length);
    if (blocking) libssh2_session_set_blocking(link->outer, 1);
    return mapChannelResult(rc);
}

// ssh-keygen -Z offers it; the SSH library has no decryption for it.
constexpr const char* kUndecryptableCipher = "chacha20-poly1305@openssh.com";

// Whether the key file needs a passphrase: an OpenSSH key with a cipher (as read into `keyFile`), or a PEM key
// whose armour says it is encrypted (traditional "Proc-Type: 4,ENCRYPTED" or PKCS#8 "ENCRYPTED PRIVATE KEY").
bool keyFileIsLocked(const std::string& path, const OpenSshKeyFile& keyFile) {
    if (!keyFile.cipher.empty()) return keyFile.isEncrypted();
    std::ifstream in(path, std::ios::binary);
    std::string line;
    for (int i = 0; i < 3 && std::getline(in, line); ++i) {
        if (line.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0) == 0) return true;
        if (line.rfind("Proc-Type:", 0) == 0 && line.find("ENCRYPTED") != std::string::npos) return true;
    }
    return false;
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
        spdlog::warn("SSH: TCP connect to {}:{} failed: {}", escapeForLog(config_.host), config_.port,
                     sshsock::errorText(sshsock::lastError()));
        throw std::runtime_error("SSH: TCP connect failed to " + config_.host + ":" + std::to_string(config_.port));
    }
    // From here to the disconnect an abandon shuts the socket, so a handshake or login the peer never answers
    // ends at once.
    watchCancel(cancel_);
    spdlog::info("SSH: TCP connected to {}:{}", escapeForLog(config_.host), config_.port);
}

void SshSession::watchCancel(std::shared_ptr<CancelToken> token) {
    cancelRegistration_.reset();
    cancel_ = std::move(token);
    if (socket_ == INVALID_SOCKET) return;
    const SOCKET s = socket_;
    cancelRegistration_ = CancelToken::add(cancel_, [s] { sshsock::shutdownSocket(s); });
}

void SshSession::handshake() {
    session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    if (!session_) throw std::runtime_error("SSH: Failed to create session");
    preferKnownHostKeyTypes();
    if (libssh2_session_handshake(session_, socket_) != 0)
        throw std::runtime_error("SSH: Handshake failed: " + lastError());
    spdlog::info("SSH: Handshake complete");
    verifyHostKey();
}

void SshSession::connectThroughTunnel(LIBSSH2_CHANNEL* tunnel, SOCKET socket, LIBSSH2_SESSION* outer) {
    socket_ = socket;
    tunnelled_ = true;
    tunnel_ = TunnelLink{tunnel, outer};
    session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    if (!session_) throw std::runtime_error("SSH: Failed to create tunneled session");
    *libssh2_session_abstract(session_) = &tunnel_;
    setTransportCallback(session_, LIBSSH2_CALLBACK_SEND, &tunnelSendCallback);
    setTransportCallback(session_, LIBSSH2_CALLBACK_RECV, &tunnelRecvCallback);
    preferKnownHostKeyTypes();
    if (libssh2_session_handshake(session_, socket_) != 0)
        throw std::runtime_error("SSH: Tunneled handshake failed: " + lastError());
    spdlog::info("SSH: Tunneled handshake complete");
    verifyHostKey();
    authenticate();
}

// A server holds keys of several types and offers whichever the client prefers; libssh2's default order puts ECDSA
// before ed25519. Asking first for the types on file makes the server show the key that can be checked.
void SshSession::preferKnownHostKeyTypes() {
    std::string preference;
    {
        std::lock_guard lock(KnownHosts::fileMutex());
        KnownHosts known(session_, config_.knownHostsPath);
        preference = known.hostKeyPreference(config_.host, config_.port);
    }
    if (preference.empty()) return;
    spdlog::debug("SSH: Host key methods for {}: {}", escapeForLog(config_.host), escapeForLog(preference));
    if (libssh2_session_method_pref(session_, LIBSSH2_METHOD_HOSTKEY, preference.c_str()) != 0)
        spdlog::warn("SSH: Could not set the host key preference: {}", escapeForLog(lastError()));
}

namespace {

std::string describeKeys(const std::vector<KnownHosts::KnownKey>& keys) {
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : ", ") + k.type + " " + k.fingerprint;
    return out;
}

} // namespace

// A changed or unverifiable host key ends the connection before any credential is sent: going on would hand
// the password and the session to whoever answers in the server's place. So does a key of a type the file does
// not hold for a host it knows: an impostor would otherwise only need a key of another type.
void SshSession::verifyHostKey() {
    std::lock_guard lock(KnownHosts::fileMutex());
    KnownHosts known(session_, config_.knownHostsPath);
    const std::string where = KnownHosts::entryName(config_.host, config_.port);
    const std::string offered = known.offeredType() + " " + known.offeredFingerprint();
    switch (known.check(config_.host, config_.port)) {
    case KnownHosts::CheckResult::Match:
        spdlog::info("SSH: Host key verified (match)");
        return;
    case KnownHosts::CheckResult::NotFound: {
        const auto onFile = known.knownKeys(config_.host, config_.port);
        if (!onFile.empty()) {
            const std::string old = describeKeys(onFile);
            spdlog::error("SSH: HOST KEY MISMATCH for {} (known {}, offered {} of a type not on file) — connection "
                          "refused", escapeForLog(where), old, offered);
            const ConnectFailure::HostKeyFacts facts{where, old, offered, known.path(), 0};
            throw std::runtime_error(ConnectFailure::composeHostKey(ConnectFailure::Cause::HostKeyMismatch, facts));
        }
        spdlog::warn("SSH: Host key not found — adding {} with key {}", escapeForLog(where), offered);
        known.add(config_.host, config_.port);
        return;
    }
    case KnownHosts::CheckResult::Mismatch: {
        // Both keys are of the offered type here, so the fingerprints alone tell them apart.
        const ConnectFailure::HostKeyFacts facts{where, known.knownFingerprint(), known.offeredFingerprint(),
                                                 known.path(), known.knownLine()};
        spdlog::error("SSH: HOST KEY MISMATCH for {} (known {}, offered {}) — connection refused", escapeForLog(where),
                      facts.knownFingerprint.empty() ? "unknown" : facts.knownFingerprint, offered);
        throw std::runtime_error(ConnectFailure::composeHostKey(ConnectFailure::Cause::HostKeyMismatch, facts));
    }
    case KnownHosts::CheckResult::Failure:
    default: {
        const std::string fp = known.offeredFingerprint();
        const ConnectFailure::HostKeyFacts facts{where, {}, fp, known.path(), 0};
        spdlog::error("SSH: Host key check failed for {} — connection refused", escapeForLog(where));
        throw std::runtime_error(ConnectFailure::composeHostKey(ConnectFailure::Cause::HostKeyCheckFailed, facts));
    }
    }
}

void SshSession::authenticate() {
    if (config_.authMethod == "password" && config_.password.empty())
        throw std::runtime_error(
            ConnectFailure::compose(ConnectFailure::Cause::NeedsPassword, config_.user + "@" + config_.host));
    if (config_.useAgent) {
        // No agent, an agent without keys, keys the server refuses: all the same until the user acts.
        try {
            authenticateWithAgent();
        } catch (const AuthenticationError&) {
            throw;
        } catch (const std::runtime_error& e) {
            throw AuthenticationError(e.what());
        }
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
    throw AuthenticationError(message);
}

void SshSession::authenticateWithKey() {
    const std::string& key = config_.keyPath;
    const std::string& user = config_.user;
    if (key.empty())
        failWithPasswordProbe("SSH: No authentication method available. Please provide a password or configure a "
                              "private key.");
    spdlog::info("SSH: Authenticating with key '{}'", escapeForLog(key));
    if (key.size() > 3) {
        std::string tail = key.substr(key.size() - 4);
        std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
        if (tail == ".ppk") throw std::runtime_error(ConnectFailure::compose(ConnectFailure::Cause::PpkFormat, key));
    }
    if (!std::filesystem::exists(key)) failWithPasswordProbe("SSH: Private key file not found: " + key);
    std::string pub = key + ".pub";
    const bool hasPub = std::filesystem::exists(pub);
    if (hasPub)
        spdlog::info("SSH: Using .pub file: '{}'", escapeForLog(pub));
    else
        spdlog::info("SSH: No .pub file, extracting from private key");
    // A passphrase typed for this connect comes first. Otherwise the profile's stored secret is the passphrase only
    // for "key_passphrase"; other methods never offer it.
    const char* passphrase = !config_.keyPassphrase.empty() ? config_.keyPassphrase.c_str()
                             : config_.authMethod == "key_passphrase" && !config_.password.empty()
                                 ? config_.password.c_str()
                                 : nullptr;
    // An OpenSSH key file is read before the library gets it: a bcrypt derivation of billions of rounds would hold
    // the connect for days, and the cipher decides the sentence below. Other formats leave `keyFile` empty.
    OpenSshKeyFile keyFile;
    checkOpenSshKeyFile(key, &keyFile);
    if (const std::string refusal = bcryptRoundsError(keyFile.rounds); !refusal.empty())
        failWithPasswordProbe(refusal);
    // A locked key with nothing to unlock it cannot succeed: the user is asked for its passphrase instead. A cipher
    // the library cannot decrypt goes on to its own sentence below, since no passphrase would help.
    const bool locked = keyFileIsLocked(key, keyFile);
    if (locked && !passphrase && keyFile.cipher != kUndecryptableCipher)
        throw std::runtime_error(ConnectFailure::compose(ConnectFailure::Cause::NeedsPassphrase, key));
    // For an RSA key libssh2 signs with rsa-sha2-512 or -256 when the server lists them in server-sig-algs.
    int rc = libssh2_userauth_publickey_fromfile_ex(session_, user.c_str(), static_cast<unsigned>(user.size()),
                                                    hasPub ? pub.c_str() : nullptr, key.c_str(), passphrase);
    if (rc == 0) {
        spdlog::info("SSH: Authenticated as '{}'", escapeForLog(user));
        return;
    }
    const std::string detail = lastError();
    std::string message;
    if (keyFile.cipher == kUndecryptableCipher) {
        message = "The key file " + key + " is encrypted with " + keyFile.cipher + ", which this program cannot decrypt. "
                  "Re-encrypt it with: ssh-keygen -p -Z aes256-ctr -f " + key;
    } else if (locked && (rc == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED || rc == LIBSSH2_ERROR_FILE)) {
        // The library reads a wrong passphrase as a key it cannot verify or read. A refused login is the user's
        // to fix, not a fault: a warning.
        spdlog::warn("SSH: publickey_fromfile rc={} detail='{}'", rc, escapeForLog(detail));
        throw std::runtime_error(ConnectFailure::compose(ConnectFailure::Cause::PassphraseRejected, key));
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
    spdlog::log(rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED ? spdlog::level::warn : spdlog::level::err,
                "SSH: publickey_fromfile rc={} detail='{}'", rc, escapeForLog(detail));
    failWithPasswordProbe(message);
}

void SshSession::authenticateWithPassword() {
    const std::string& user = config_.user;
    spdlog::info("SSH: Authenticating with password for user '{}'", escapeForLog(user));
    int rc = libssh2_userauth_password_ex(session_, user.c_str(), static_cast<unsigned>(user.size()),
                                          config_.password.c_str(), static_cast<unsigned>(config_.password.size()),
                                          nullptr);
    if (rc == 0) {
        spdlog::info("SSH: Authenticated as '{}' using password", escapeForLog(user));
        return;
    }
    const std::string detail = lastError();
    spdlog::log(rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED ? spdlog::level::warn : spdlog::level::err,
                "SSH: password auth rc={} detail='{}'", rc, escapeForLog(detail));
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

void SshSession::setBlockingTimeout(int timeoutMs) {
    if (session_) libssh2_session_set_timeout(session_, timeoutMs > 0 ? timeoutMs : 0);
}

bool SshSession::keepAliveIfIdle(int intervalSeconds) {
    if (!session_ || intervalSeconds <= 0) return true;
    if (libssh2_session_block_directions(session_) & LIBSSH2_SESSION_BLOCK_OUTBOUND) return true;
    if (sshsock::unsentBytes(socket_) > 0) return true;
    // The interval is armed only for this one call; libssh2 remembers when it last sent across the toggles.
    libssh2_keepalive_config(session_, 0, static_cast<unsigned>(std::max(intervalSeconds, 2)));
    int secondsToNext = 0;
    const int rc = libssh2_keepalive_send(session_, &secondsToNext);
    libssh2_keepalive_config(session_, 0, 0);
    return rc == 0;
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
