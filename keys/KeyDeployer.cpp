#include "keys/KeyDeployer.h"

#include "app/CancelToken.h"
#include "app/ConnectDeadline.h"
#include "app/platform/CrashHandler.h"
#include "app/platform/LogEscape.h"
#include "connections/ConnectionDb.h"
#include "connections/ICredentialStore.h"
#include "connections_ui/ssh/ProfileJumpSource.h"
#include "sftp/channel/SftpChannel.h"
#include "ssh/JumpHostChain.h"
#include "ssh/ConnectFailure.h"
#include "ssh/JumpProfileSource.h"
#include "ssh/SshSession.h"
#include "ssh/keys/SshWire.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <stdexcept>

namespace ovrin {

namespace {

constexpr int kKeyFolderMode = 0700;
constexpr int kKeyFileMode = 0600;

// Profiles and their stored secrets for the jump-chain resolver.
class DeployJumpSource final : public JumpProfileSource {
public:
    DeployJumpSource(ConnectionDb& db, ICredentialStore* credentials) : db_(db), credentials_(credentials) {}
    std::optional<JumpProfile> profile(int id) const override {
        auto p = db_.getProfile(id);
        if (!p) return std::nullopt;
        return toJumpProfile(*p);
    }
    std::optional<std::string> secret(const std::string& credentialRef) const override {
        if (!credentials_ || credentialRef.empty()) return std::nullopt;
        return credentials_->load(credentialRef);
    }

private:
    ConnectionDb& db_;
    ICredentialStore* credentials_;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view nextToken(std::string_view text, size_t& pos) {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    const size_t start = pos;
    while (pos < text.size() && !isBlank(text[pos])) ++pos;
    return text.substr(start, pos - start);
}

// The key blob of `type` in Base64 `encoded`: decodes, and the blob's own type name must be `type`.
bool decodesAsKey(std::string_view type, std::string_view encoded, Bytes& blob) {
    if (type.empty() || encoded.empty()) return false;
    blob = base64Decode(encoded);
    size_t pos = 0;
    Bytes inner;
    if (!readSshStringChecked(blob, pos, inner)) return false;
    return std::string_view(reinterpret_cast<const char*>(inner.data()), inner.size()) == type;
}

// "type blob [comment]" without options.
AuthorizedKeyEntry parseKeyOnly(std::string_view line) {
    size_t at = 0;
    const std::string_view type = nextToken(line, at);
    const std::string_view encoded = nextToken(line, at);
    Bytes blob;
    if (decodesAsKey(type, encoded, blob)) return {std::string(type), std::string(encoded)};
    return {};
}

// The key to deploy as one "type blob [comment]" line (a final line break, and a CR before it, dropped); empty when
// it is one, else why not.
std::string checkPublicKey(std::string text, std::string& key) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
        return "The public key must be a single line";
    if (text.find_first_not_of(" \t") == std::string::npos) return "No public key to deploy";
    if (parseKeyOnly(text).type.empty())
        return "Not an OpenSSH public key: expected the key type, the Base64 key and an optional comment";
    key = std::move(text);
    return {};
}

} // namespace

AuthorizedKeyEntry parseAuthorizedKeyLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t pos = 0;
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] == '#') return {};
    Bytes blob;
    // "type blob [comment]"
    size_t at = pos;
    std::string_view type = nextToken(line, at);
    std::string_view encoded = nextToken(line, at);
    if (decodesAsKey(type, encoded, blob)) return {std::string(type), std::string(encoded)};
    // "options type blob [comment]": the options run to the first blank outside double quotes.
    at = pos;
    bool quoted = false;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        if (quoted && c == '\\' && at + 1 < line.size()) {
            ++at;
            continue;
        }
        if (c == '"') quoted = !quoted;
        else if (!quoted && isBlank(c)) break;
    }
    type = nextToken(line, at);
    encoded = nextToken(line, at);
    if (decodesAsKey(type, encoded, blob)) return {std::string(type), std::string(encoded)};
    return {};
}

bool authorizedKeysContain(std::string_view content, std::string_view publicKeyLine) {
    const AuthorizedKeyEntry wanted = parseAuthorizedKeyLine(publicKeyLine);
    if (wanted.type.empty()) return false;
    const Bytes wantedBlob = base64Decode(wanted.blob);
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        const AuthorizedKeyEntry entry = parseAuthorizedKeyLine(content.substr(start, end - start));
        if (entry.type == wanted.type && (entry.blob == wanted.blob || base64Decode(entry.blob) == wantedBlob))
            return true;
        start = end + 1;
    }
    return false;
}

std::string expandHomePath(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    const char* home = std::getenv("HOME");
    if (!home) return path;
    return std::string(home) + path.substr(1);
}

KeyDeployer::KeyDeployer(ConnectionDb& db, ICredentialStore* credentials, int timeoutMs)
    : db_(db), credentials_(credentials), timeoutMs_(timeoutMs) {}

KeyDeployer::~KeyDeployer() {
    {
        std::lock_guard lock(mutex_);
        ++run_;
        if (token_) token_->cancel();
    }
    joinWorker();
}

void KeyDeployer::start(int profileId, const std::string& publicKey, const std::string& password) {
    uint64_t run = 0;
    {
        std::lock_guard lock(mutex_);
        run = ++run_;
        if (token_) token_->cancel();
        token_.reset();
    }
    // The earlier run's sockets are shut: its worker is on its way out.
    joinWorker();
    {
        std::lock_guard lock(mutex_);
        error_.clear();
        status_ = "Resolving connection...";
        state_.store(State::Running, std::memory_order_release);
    }

    std::string key;
    const std::string keyProblem = checkPublicKey(publicKey, key);
    if (!keyProblem.empty()) {
        finish(run, State::Failed, "Resolving connection...", keyProblem);
        return;
    }

    std::vector<HopConfig> hops;
    try {
        const auto profile = db_.getProfile(profileId);
        if (!profile) {
            finish(run, State::Failed, "Resolving connection...", "Profile not found");
            return;
        }
        DeployJumpSource source(db_, credentials_);
        hops = resolveJumpChain(toJumpProfile(*profile), source);
    } catch (const std::exception& e) {
        finish(run, State::Failed, "Resolving connection...", e.what());
        return;
    }
    for (auto& hop : hops) hop.keyPath = expandHomePath(hop.keyPath);
    if (!password.empty() && !hops.empty()) {
        // A typed password is what this run logs in with, also for a profile that uses the agent or a key file
        // (which is why the form asked for it).
        HopConfig& target = hops.back();
        target.password = password;
        target.authMethod = "password";
        target.useAgent = false;
    }

    auto token = std::make_shared<CancelToken>();
    {
        std::lock_guard lock(mutex_);
        token_ = token;
    }
    worker_ = startGuardedThread(
        [this, run, hops = std::move(hops), key = std::move(key), token = std::move(token)]() mutable {
            deployWorker(run, std::move(hops), std::move(key), std::move(token));
        });
}

void KeyDeployer::cancel() {
    std::lock_guard lock(mutex_);
    ++run_;
    if (token_) token_->cancel();
    token_.reset();
    state_.store(State::Idle, std::memory_order_release);
}

std::string KeyDeployer::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::string KeyDeployer::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void KeyDeployer::setStatus(uint64_t run, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (run == run_) status_ = text;
}

void KeyDeployer::finish(uint64_t run, State state, const std::string& status, const std::string& error) {
    std::lock_guard lock(mutex_);
    if (run != run_) return;
    status_ = status;
    error_ = error;
    state_.store(state, std::memory_order_release);
}

void KeyDeployer::deployWorker(uint64_t run, std::vector<HopConfig> hops, std::string publicKey,
                               std::shared_ptr<CancelToken> token) {
    auto current = [&] {
        std::lock_guard lock(mutex_);
        return run == run_;
    };
    bool timedOut = false;
    const int connectBudgetMs = 2 * timeoutMs_ * static_cast<int>(std::max<size_t>(hops.size(), 1));
    try {
        if (token->cancelled()) return;
        setStatus(run, "Connecting...");
        JumpHostChain chain;
        {
            ConnectDeadline deadline(token, connectBudgetMs);
            try {
                chain.connect(hops, [&](const std::string& text) { setStatus(run, text); }, token);
            } catch (...) {
                timedOut = deadline.fired();
                throw;
            }
        }
        // The token stays wired to the chain's socket: a cancel from here on cuts the SFTP calls short too.
        if (token->cancelled() || !current()) return;
        chain.setBlockingTimeout(timeoutMs_);

        setStatus(run, "Opening SFTP channel...");
        SftpChannel sftp(&chain.lastSession(), timeoutMs_);
        const std::string home = sftp.realpath(".");
        // A home of "/" (an account without one of its own) gives "/.ssh", not "//.ssh".
        const std::string keyFolder = (home.ends_with('/') ? home : home + "/") + ".ssh";

        setStatus(run, "Checking remote ~/.ssh...");
        try {
            sftp.stat(keyFolder);
        } catch (const std::exception&) {
            if (sftp.broken()) throw;
            setStatus(run, "Creating remote ~/.ssh...");
            sftp.mkdir(keyFolder, kKeyFolderMode);
        }

        const std::string keyFile = keyFolder + "/authorized_keys";
        setStatus(run, "Checking authorized_keys...");
        std::optional<std::string> content;
        try {
            content = sftp.readFile(keyFile, kMaxAuthorizedKeysRead);
        } catch (const std::exception&) {
            // A file that is not there (or not readable) gets the key appended, which creates it; a connection that
            // broke is a failure, not an absent file.
            if (sftp.broken()) throw;
        }
        if (content && authorizedKeysContain(*content, publicKey)) {
            finish(run, State::Succeeded, "Key already deployed", "");
            return;
        }

        if (token->cancelled() || !current()) return;
        std::string data = publicKey + "\n";
        if (content && !content->empty()) {
            // The last entry must keep its line: a file without a final line break gets one before the key.
            std::optional<char> last;
            if (content->size() < kMaxAuthorizedKeysRead) last = content->back();
            else last = sftp.readLastByte(keyFile);
            if (last && *last != '\n') data.insert(data.begin(), '\n');
        }
        setStatus(run, "Deploying key...");
        sftp.appendFile(keyFile, data, kKeyFileMode);
        spdlog::info("KeyDeployer: Key deployed to {}", escapeForLog(keyFile));
        finish(run, State::Succeeded, "Key deployed successfully", "");
    } catch (const std::exception& e) {
        if (!current()) return;  // cancelled: the run's failure is nobody's business
        // The SSH layer's marker stays in the error for the form, which asks for a password on it; the log says
        // the sentence the form shows, at the level of what happened.
        std::string text = ConnectFailure::describe(e);
        if (timedOut)
            text = "Connecting timed out after " + std::to_string((connectBudgetMs + 999) / 1000) +
                   (connectBudgetMs <= 1000 ? " second" : " seconds");
        const ConnectFailure failure = ConnectFailure::parse(text);
        const auto level = failure.outcome() == ConnectFailure::Outcome::Question  ? spdlog::level::info
                           : failure.outcome() == ConnectFailure::Outcome::Refused ? spdlog::level::warn
                                                                                   : spdlog::level::err;
        spdlog::log(level, "KeyDeployer: {}", escapeForLog(failure.sentence()));
        finish(run, State::Failed, "Deployment failed", text);
    }
}

void KeyDeployer::joinWorker() {
    if (worker_.joinable()) worker_.join();
}

} // namespace ovrin
