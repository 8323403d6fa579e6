#include "import/PuttySessions.h"

#include "import/ImportText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovrin {

namespace {

// PuTTY keeps each value within 1024 bytes; a longer one is treated as absent, as a value PuTTY never wrote.
constexpr std::size_t kMaxValueBytes = 1024;
// A session file is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxSessionFileBytes = 1024 * 1024;
// More sessions than anyone keeps; the folder is not read further.
constexpr std::size_t kMaxSessions = 10000;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// PuTTY reads its numbers with atoi: leading blanks, a sign and digits; anything after is ignored. A number
// that does not fit counts as absent.
std::optional<int> atoiValue(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

const std::string* findValue(const PuttyRawSession& session, const char* key) {
    auto it = session.values.find(key);
    return it == session.values.end() ? nullptr : &it->second;
}

std::string textValue(const PuttyRawSession& session, const char* key) {
    const std::string* value = findValue(session, key);
    return value ? sanitizeUtf8(*value) : std::string();
}

std::optional<int> numberValue(const PuttyRawSession& session, const char* key) {
    const std::string* value = findValue(session, key);
    return value ? atoiValue(*value) : std::nullopt;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// What PuTTY does with a host name typed or loaded: leading blanks go, "user@" before the last "@" becomes the
// user name, a single ":port" suffix is dropped (an unbracketed IPv6 literal has more than one colon and keeps
// them), and every remaining blank goes.
void splitPuttyHostName(const std::string& stored, std::string& host, std::string& user) {
    std::size_t start = stored.find_first_not_of(" \t");
    std::string rest = start == std::string::npos ? std::string() : stored.substr(start);
    if (!rest.empty()) {
        std::size_t at = rest.rfind('@');
        if (at != std::string::npos) {
            user = rest.substr(0, at);
            rest = rest.substr(at + 1);
        }
    }
    auto colonOutsideBrackets = [&rest](std::size_t from) {
        int depth = 0;
        for (std::size_t i = from; i < rest.size(); ++i) {
            if (rest[i] == '[') ++depth;
            else if (rest[i] == ']' && depth > 0) --depth;
            else if (rest[i] == ':' && depth == 0) return i;
        }
        return std::string::npos;
    };
    std::size_t colon = colonOutsideBrackets(0);
    if (colon != std::string::npos && colonOutsideBrackets(colon + 1) == std::string::npos) rest.resize(colon);
    rest.erase(std::remove_if(rest.begin(), rest.end(), [](char c) { return c == ' ' || c == '\t'; }), rest.end());
    host = rest;
}

std::string proxyWarning(int method, const std::string& proxyHost) {
    if (method == 0) return {};
    if (method == 6) return proxyHost.empty() ? "SSH proxy without a proxy host; no jump host imported" : "";
    return "Unsupported proxy type: " + puttyProxyMethodName(method);
}

} // namespace

std::string puttySessionsDirectory() {
    if (std::string dir = environment("PUTTYSESSIONS"); !dir.empty()) return dir;
    if (std::string dir = environment("PUTTYDIR"); !dir.empty()) return dir + "/sessions";
    std::string home = environment("HOME");
    std::string xdg = environment("XDG_CONFIG_HOME");
    if (xdg.empty() && !home.empty()) xdg = home + "/.config";
    // PuTTY moves to the XDG layout as soon as its folder there exists, sessions folder or not.
    if (!xdg.empty() && isDirectory(xdg + "/putty")) return xdg + "/putty/sessions";
    return home + "/.putty/sessions";
}

PuttyImportResult importPuttySessions() { return importPuttySessionsFrom(puttySessionsDirectory()); }

PuttyImportResult importPuttySessionsFrom(const std::string& directory) {
    PuttyImportResult result;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) {
        result.warnings.push_back("PuTTY sessions not found in " + sanitizeUtf8(directory));
        return result;
    }
    std::vector<std::string> names;
    bool tooMany = false;
    while (dirent* item = ::readdir(dir)) {
        std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        if (names.size() == kMaxSessions) {
            tooMany = true;
            break;
        }
        names.push_back(std::move(name));
    }
    ::closedir(dir);
    // PuTTY lists its saved sessions sorted by name.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return decodePuttySessionName(a) < decodePuttySessionName(b);
    });

    std::vector<PuttyRawSession> sessions;
    for (const std::string& name : names) {
        std::string error;
        const std::string path = directory + "/" + name;
        std::optional<std::string> text;
        // Opening a device can act on it; only what stat calls a regular file is opened at all.
        if (isRegularFile(path)) text = readImportFile(path, kMaxSessionFileBytes, error);
        else error = sanitizeUtf8(path) + " is not a regular file, so it was not read.";
        if (!text) {
            result.warnings.push_back("Skipped session " + quoted(sanitizeUtf8(decodePuttySessionName(name))) +
                                      " (" + error + ")");
            continue;
        }
        sessions.push_back(parsePuttySessionFile(name, *text));
    }
    PuttyImportResult parsed = puttyEntriesFromSessions(sessions);
    result.entries = std::move(parsed.entries);
    result.warnings.insert(result.warnings.end(), parsed.warnings.begin(), parsed.warnings.end());
    if (tooMany)
        result.warnings.push_back("Only the first " + std::to_string(kMaxSessions) + " sessions of " +
                                  sanitizeUtf8(directory) + " were read");
    return result;
}

PuttyRawSession parsePuttySessionFile(const std::string& keyName, const std::string& text) {
    PuttyRawSession session;
    session.keyName = keyName;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view value = line.substr(eq + 1);
        if (value.size() >= kMaxValueBytes) continue;
        // The first line of a key decides, as it does for PuTTY.
        session.values.emplace(std::string(line.substr(0, eq)), std::string(value));
    }
    return session;
}

namespace {

// PuTTY takes an SSH proxy host that is the name of a saved session as that session: its host, port and user.
void resolveSessionJumpHosts(std::vector<PuttyImportEntry>& entries) {
    for (PuttyImportEntry& entry : entries) {
        if (entry.proxyMethod != 6 || entry.proxyHost.empty()) continue;
        for (const PuttyImportEntry& saved : entries) {
            if (&saved == &entry || saved.name != entry.proxyHost) continue;
            entry.proxyHost = saved.hostname;
            entry.proxyPort = saved.port;
            if (!saved.username.empty()) entry.proxyUser = saved.username;
            break;
        }
    }
}

} // namespace

PuttyImportResult puttyEntriesFromSessions(const std::vector<PuttyRawSession>& sessions) {
    PuttyImportResult result;
    for (const PuttyRawSession& session : sessions) {
        std::string name = sanitizeUtf8(decodePuttySessionName(session.keyName));
        if (name == "Default Settings") continue;
        std::string protocol = textValue(session, "Protocol");
        if (!protocol.empty() && protocol != "ssh") {
            result.warnings.push_back("Skipped non-SSH session " + quoted(name) + " (protocol: " + protocol + ")");
            continue;
        }
        PuttyImportEntry entry;
        entry.name = name;
        entry.username = textValue(session, "UserName");
        std::string hostUser;
        splitPuttyHostName(textValue(session, "HostName"), entry.hostname, hostUser);
        if (entry.hostname.empty()) {
            result.warnings.push_back("Skipped session " + quoted(name) + " (empty hostname)");
            continue;
        }
        if (!hostUser.empty()) entry.username = hostUser;
        // Without a protocol PuTTY falls back to its default protocol and that protocol's port: the stored
        // port number is not used.
        if (auto port = numberValue(session, "PortNumber"); port && *port != 0 && !protocol.empty())
            entry.port = *port;
        entry.keyFile = textValue(session, "PublicKeyFile");
        entry.agentForward = numberValue(session, "AgentFwd") == 1;
        entry.proxyMethod = numberValue(session, "ProxyMethod").value_or(0);
        entry.proxyHost = textValue(session, "ProxyHost");
        entry.proxyPort = numberValue(session, "ProxyPort").value_or(0);
        entry.proxyUser = textValue(session, "ProxyUsername");
        if (!entry.keyFile.empty() && isPuttyKeyFile(entry.keyFile))
            entry.warnings.push_back("PPK format detected; convert to OpenSSH with PuTTYgen");
        if (std::string warning = proxyWarning(entry.proxyMethod, entry.proxyHost); !warning.empty())
            entry.warnings.push_back(std::move(warning));
        result.entries.push_back(std::move(entry));
    }
    resolveSessionJumpHosts(result.entries);
    return result;
}

std::string decodePuttySessionName(const std::string& keyName) {
    std::string out;
    out.reserve(keyName.size());
    for (std::size_t i = 0; i < keyName.size(); ++i) {
        if (keyName[i] == '%' && i + 2 < keyName.size() && hexValue(keyName[i + 1]) >= 0 &&
            hexValue(keyName[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(keyName[i + 1]) * 16 + hexValue(keyName[i + 2])));
            i += 2;
        } else {
            out.push_back(keyName[i]);
        }
    }
    return out;
}

std::string encodePuttySessionName(const std::string& name) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c) && c < 0x80) out.push_back(static_cast<char>(c));
        else if (c == '+' || c == '-' || c == '.' || c == '@' || c == '_') out.push_back(static_cast<char>(c));
        else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

bool isPuttyKeyFile(const std::string& path) {
    if (path.size() > 3) {
        std::string ending = path.substr(path.size() - 4);
        for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ending == ".ppk") return true;
    }
    if (!isRegularFile(path)) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    char buffer[128];
    ssize_t got = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0) return false;
    std::string_view head(buffer, static_cast<std::size_t>(got));
    std::size_t first = head.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    head.remove_prefix(first);
    constexpr std::string_view kPrefix = "PuTTY-User-Key-File-";
    return head.size() > kPrefix.size() && head.substr(0, kPrefix.size()) == kPrefix;
}

std::string puttyProxyMethodName(int method) {
    switch (method) {
    case 1: return "SOCKS4";
    case 2: return "SOCKS5";
    case 3: return "HTTP";
    case 4: return "Telnet";
    case 5: return "Local proxy command";
    case 6: return "SSH";
    case 7: return "SSH command execution";
    case 8: return "SSH subsystem";
    default: return "type " + std::to_string(method);
    }
}

} // namespace ovrin
