#include "keys/KeyManager.h"

#include "app/platform/LogEscape.h"
#include "connections/ConnectionDb.h"
#include "connections/platform/PrivateFiles.h"
#include "keys/KeyGen.h"
#include "ssh/agent/SshAgentIdentityCache.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ovrin {

namespace fs = std::filesystem;

namespace {

std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string errnoText(int error) { return std::generic_category().message(error); }

// The first line of a regular file, at most KeyManager::kMaxPublicKeyLine bytes of it. Opened without blocking so a
// FIFO or device put in the folder cannot hold the caller; anything but a regular file is refused.
bool readFirstLine(const std::string& path, std::string& line, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = errnoText(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "not a regular file";
        return false;
    }
    std::string buffer;
    char chunk[4096];
    bool complete = false;
    while (buffer.size() <= KeyManager::kMaxPublicKeyLine) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errnoText(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) {
            complete = true;
            break;
        }
        const char* lf = static_cast<const char*>(std::memchr(chunk, '\n', static_cast<size_t>(n)));
        buffer.append(chunk, lf ? static_cast<size_t>(lf - chunk) : static_cast<size_t>(n));
        if (lf) {
            complete = true;
            break;
        }
    }
    ::close(fd);
    if (!complete || buffer.size() > KeyManager::kMaxPublicKeyLine) {
        error = "first line longer than " + std::to_string(KeyManager::kMaxPublicKeyLine / 1024) + " KiB";
        return false;
    }
    line = std::move(buffer);
    return true;
}

int32_t rsaBits(const Bytes& blob) {
    size_t pos = 0;
    for (int field = 0; field < 2; ++field) {
        uint32_t length = 0;
        if (!readUint32BE(blob, pos, length) || blob.size() - pos < length) return 0;
        pos += length;
    }
    uint32_t length = 0;
    if (!readUint32BE(blob, pos, length)) return 0;
    if (length == 0) return 0;
    if (pos >= blob.size()) return 0;
    return static_cast<int32_t>(8 * length - (blob[pos] == 0 ? 8 : 0));
}

int64_t modifiedTime(const std::string& privatePath, const std::string& publicPath) {
    struct stat st {};
    if (!privatePath.empty() && ::lstat(privatePath.c_str(), &st) == 0) {
        struct stat target {};
        if (::stat(privatePath.c_str(), &target) == 0) return static_cast<int64_t>(target.st_mtime);
        return static_cast<int64_t>(st.st_mtime);
    }
    if (::stat(publicPath.c_str(), &st) == 0) return static_cast<int64_t>(st.st_mtime);
    return 0;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// "<name>.pub" created only when absent, mode 0644 whatever the umask, written in full and flushed.
std::string writeNewPublicFile(const std::string& path, const std::string& content, bool& exists) {
    exists = false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        exists = errno == EEXIST;
        return errnoText(errno);
    }
    std::string error;
    if (::fchmod(fd, 0644) != 0) error = errnoText(errno);
    size_t done = 0;
    while (error.empty() && done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = errnoText(n < 0 ? errno : EIO);
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (error.empty() && ::fsync(fd) != 0) error = errnoText(errno);
    if (::close(fd) != 0 && error.empty()) error = errnoText(errno);
    if (!error.empty()) ::unlink(path.c_str());
    return error;
}

} // namespace

std::string KeyManager::sshDir() {
    std::string home = envValue("HOME");
    if (home.empty()) home = envValue("USERPROFILE");
    return home.empty() ? std::string(".ssh") : home + "/.ssh";
}

std::vector<KeyInfo> KeyManager::listKeys() {
    std::vector<KeyInfo> keys;
    const std::string dir = sshDir();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        spdlog::warn("KeyManager: SSH directory not found: {}", escapeForLog(dir));
        return keys;
    }
    fs::directory_iterator it(dir, ec);
    if (ec) {
        spdlog::warn("KeyManager: Cannot read SSH directory {}: {}", escapeForLog(dir), ec.message());
        return keys;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        try {
            const fs::directory_entry& entry = *it;
            const std::string path = entry.path().string();
            const std::string name = entry.path().filename().string();
            if (path.size() <= 4 || !endsWith(path, ".pub")) continue;
            if (name == "authorized_keys.pub" || name == "known_hosts.pub") continue;
            std::error_code typeError;
            if (!entry.is_regular_file(typeError)) continue;  // a symbolic link counts as what it points to
            std::string line, error;
            if (!readFirstLine(path, line, error)) {
                spdlog::warn("KeyManager: Failed to parse {}: {}", escapeForLog(path), escapeForLog(error));
                continue;
            }
            KeyInfo info = readKeyInfo(path);
            if (info.algorithm.empty()) continue;
            info.usedBy = connectionsUsing(info);
            keys.push_back(std::move(info));
        } catch (const std::exception& e) {
            spdlog::warn("KeyManager: Failed to parse {}: {}", escapeForLog(it->path().string()),
                         escapeForLog(e.what()));
        }
    }
    if (ec) spdlog::warn("KeyManager: Listing {} stopped early: {}", escapeForLog(dir), ec.message());
    std::stable_sort(keys.begin(), keys.end(),
                     [](const KeyInfo& a, const KeyInfo& b) { return a.modified > b.modified; });
    return keys;
}

KeyInfo KeyManager::readKeyInfo(const std::string& publicKeyPath) {
    KeyInfo info;
    info.publicKeyPath = publicKeyPath;
    if (publicKeyPath.size() >= 5 && endsWith(publicKeyPath, ".pub"))
        info.privateKeyPath = publicKeyPath.substr(0, publicKeyPath.size() - 4);
    std::string line, error;
    if (!readFirstLine(publicKeyPath, line, error)) return info;
    info.publicKey = line;

    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    size_t pos = 0;
    auto token = [&]() {
        while (pos < line.size() && isSpace(line[pos])) ++pos;
        const size_t start = pos;
        while (pos < line.size() && !isSpace(line[pos])) ++pos;
        return line.substr(start, pos - start);
    };
    info.algorithm = token();
    const std::string blobText = token();
    std::string comment = pos < line.size() ? line.substr(pos) : std::string();
    if (!comment.empty() && comment[0] == ' ') comment.erase(0, 1);
    while (!comment.empty() && (comment.back() == '\n' || comment.back() == '\r' || comment.back() == ' '))
        comment.pop_back();
    info.comment = comment;

    if (info.algorithm == "ssh-ed25519") info.type = KeyType::Ed25519;
    else if (info.algorithm == "ssh-rsa") info.type = KeyType::Rsa;
    else if (info.algorithm == "ssh-dss") info.type = KeyType::Dsa;
    else if (info.algorithm.rfind("ecdsa-sha2-", 0) == 0) info.type = KeyType::Ecdsa;

    const Bytes blob = base64Decode(blobText);
    info.fingerprint = fingerprint(blob);
    switch (info.type) {
    case KeyType::Ed25519: info.bits = 256; break;
    case KeyType::Rsa: info.bits = rsaBits(blob); break;
    case KeyType::Ecdsa:
        if (info.algorithm.find("nistp256") != std::string::npos) info.bits = 256;
        else if (info.algorithm.find("nistp384") != std::string::npos) info.bits = 384;
        else if (info.algorithm.find("nistp521") != std::string::npos) info.bits = 521;
        break;
    case KeyType::Dsa: info.bits = 1024; break;
    default: break;
    }
    info.modified = modifiedTime(info.privateKeyPath, publicKeyPath);
    return info;
}

std::vector<int32_t> KeyManager::connectionsUsing(const KeyInfo& key) {
    std::vector<int32_t> ids;
    const std::string target = expandUserPath(key.privateKeyPath);
    for (const auto& profile : db_.allProfiles()) {
        const std::string path = expandUserPath(profile.keyPath);
        if (!path.empty() && path == target) ids.push_back(profile.id);
    }
    return ids;
}

namespace {

// The folder of a generation: the key folder when none is given; a leading "~" is the home folder, as a user typing
// "~/keys" means it (nothing here passes through a shell that would expand it).
std::string targetFolder(const KeyGenOptions& options) {
    return options.directory.empty() ? KeyManager::sshDir() : expandUserPath(options.directory);
}

} // namespace

std::string KeyManager::targetPath(const KeyGenOptions& options) {
    const std::string folder = targetFolder(options);
    const std::string name = options.fileName.empty() ? defaultFileName(options.type) : options.fileName;
    return folder + "/" + name;
}

std::string KeyManager::generate(const KeyGenOptions& options, const std::atomic<bool>* cancel) {
    if (std::string problem = checkKeyGenOptions(options); !problem.empty()) return problem;
    const std::string folder = targetFolder(options);
    const std::string target = targetPath(options);
    const std::string publicPath = target + ".pub";
    // Either file already there keeps the pair as it is: a new private key beside an old .pub (or the reverse)
    // would leave a pair that does not match.
    for (const std::string& path : {target, publicPath})
        if (pathExists(path)) return "Key file already exists: " + path;
    try {
        platform::createPrivateDirectories(folder);
    } catch (const std::exception& e) {
        return "Cannot create the folder " + folder + ": " + e.what();
    }

    std::string description = keyTypeName(options.type);
    if (options.type != KeyType::Ed25519)
        description += " " + std::to_string(options.bits >= 1 ? options.bits
                                                               : (options.type == KeyType::Rsa ? 4096 : 256));
    // The comment and passphrase are never logged: only what kind of key goes where.
    spdlog::info("KeyManager: Generating {} key at {}", description, escapeForLog(target));
    GeneratedKey key = generateKeyPair(options.type, options.bits, options.comment, options.passphrase, cancel);
    if (!key.error.empty()) {
        spdlog::error("KeyManager: Generating the {} key at {} failed: {}", description, escapeForLog(target),
                      escapeForLog(key.error));
        return key.error;
    }
    if (cancel && cancel->load()) {
        wipe(key.privateKeyText);
        return "Key generation cancelled";
    }

    const platform::NewFileOutcome written =
        platform::writeNewPrivateFile(target, key.privateKeyText.data(), key.privateKeyText.size());
    wipe(key.privateKeyText);
    if (written.result == platform::NewFileResult::AlreadyExists) return "Key file already exists: " + target;
    if (written.result != platform::NewFileResult::Written) {
        spdlog::error("KeyManager: Cannot write {}: {}", escapeForLog(target), escapeForLog(written.error));
        return "Cannot write to: " + target + " (" + written.error + ")";
    }
    bool publicExists = false;
    const std::string publicError = writeNewPublicFile(publicPath, key.publicKeyLine + "\n", publicExists);
    if (!publicError.empty()) {
        // Both files or neither: the private key just written goes again.
        ::unlink(target.c_str());
        spdlog::error("KeyManager: Cannot write {}: {}", escapeForLog(publicPath), escapeForLog(publicError));
        if (publicExists) return "Key file already exists: " + publicPath;
        return "Cannot write to: " + publicPath + " (" + publicError + ")";
    }
    spdlog::info("KeyManager: Key generated at {}", escapeForLog(target));
    return {};
}

std::string KeyManager::fingerprint(const Bytes& blob) {
    if (blob.empty()) return {};
    return agentKeyFingerprint(blob.data(), blob.size());
}

std::string KeyManager::publicKeyLine(const std::string& algorithm, const Bytes& blob, const std::string& comment) {
    if (algorithm.empty() || blob.empty()) return {};
    const std::string encoded = base64Encode(blob);
    if (encoded.empty()) return {};
    std::string line = algorithm + " " + encoded;
    if (!comment.empty()) {
        std::string clean = comment;
        for (char& c : clean)
            if (static_cast<unsigned char>(c) < 32) c = ' ';
        line += " " + clean;
    }
    return line;
}

std::string KeyManager::keyTypeName(KeyType type) {
    switch (type) {
    case KeyType::Ed25519: return "Ed25519";
    case KeyType::Rsa: return "RSA";
    case KeyType::Ecdsa: return "ECDSA";
    case KeyType::Dsa: return "DSA";
    default: return "Unknown";
    }
}

std::string KeyManager::defaultFileName(KeyType type) {
    switch (type) {
    case KeyType::Ed25519: return "id_ed25519";
    case KeyType::Rsa: return "id_rsa";
    case KeyType::Ecdsa: return "id_ecdsa";
    case KeyType::Dsa: return "id_dsa";
    default: return "id_key";
    }
}

} // namespace ovrin
