#include "import/MobaXtermReader.h"

#include "import/ImportText.h"
#include "import/PuttySessions.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

namespace ovrin {

namespace {

// MobaXterm.ini holds every setting of the program besides the bookmarks; a few megabytes is already large.
constexpr std::size_t kMaxIniBytes = 16 * 1024 * 1024;

constexpr std::string_view kPipe = "__PIPE__";

// Reads a decimal integer the way std::stoi does, without throwing: leading blanks and a sign allowed,
// trailing characters ignored; no digits or a value outside 32 bits gives nothing.
std::optional<int> readInt(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

std::vector<std::string> splitAt(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) break;
        pieces.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// "[Bookmarks]" or "[Bookmarks_<digits>]", then only white space.
bool isBookmarkHeader(std::string_view line) {
    constexpr std::string_view kStart = "[Bookmarks";
    if (line.substr(0, kStart.size()) != kStart) return false;
    std::size_t i = kStart.size();
    if (i < line.size() && line[i] == '_') {
        std::size_t digits = ++i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        if (i == digits) return false;
    }
    if (i >= line.size() || line[i] != ']') return false;
    for (++i; i < line.size(); ++i)
        if (!isBlank(line[i])) return false;
    return true;
}

std::string replaceAll(const std::string& text, std::string_view token, const std::string& replacement) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(token, start);
        if (at == std::string::npos) break;
        out.append(text, start, at - start);
        out += replacement;
        start = at + token.size();
    }
    out.append(text, start, std::string::npos);
    return out;
}

std::string firstHop(const std::string& field) { return splitAt(field, kPipe).front(); }

} // namespace

std::string unescapeMobaXterm(const std::string& text) {
    auto env = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    };
    auto profileSuffix = [&env](const char* suffix) -> std::optional<std::string> {
        auto profile = env("USERPROFILE");
        if (!profile) return std::nullopt;
        return *profile + suffix;
    };
    const std::array<std::pair<std::string_view, std::optional<std::string>>, 13> tokens{{
        {"__PIPE__", std::string("|")},
        {"__PTVIRG__", std::string(";")},
        {"__DBLQUO__", std::string("\"")},
        {"__DIEZE__", std::string("#")},
        {"_CurrentDrive_", std::string("C:")},
        {"_DesktopDir_", profileSuffix("\\Desktop")},
        {"_MyDocDir_", profileSuffix("\\Documents")},
        {"_AppData_", env("APPDATA")},
        {"_LocalAppData_", env("LOCALAPPDATA")},
        {"_TempDir_", env("TEMP")},
        {"_HomeDrv_", env("HOMEDRIVE")},
        {"_HomePath_", env("HOMEPATH")},
        {"__PERCENT__", std::string("%")},
    }};
    std::string out = text;
    for (const auto& [token, replacement] : tokens)
        if (replacement) out = replaceAll(out, token, *replacement);
    return out;
}

std::string mobaXtermSessionTypeName(int type) {
    static const char* const kNames[] = {"SSH",  "Telnet", "Rsh",   "Xdmcp",   "RDP",  "VNC",  "FTP",
                                         "SFTP", "Serial", "File", "Shell", "Browser", "Mosh", "AWS S3"};
    if (type >= 0 && type < static_cast<int>(std::size(kNames))) return kNames[type];
    return "type " + std::to_string(type);
}

std::vector<BookmarkSection> readBookmarkSections(const std::string& text) {
    std::vector<BookmarkSection> sections;
    BookmarkSection* current = nullptr;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (isBookmarkHeader(line)) {
            sections.emplace_back();
            current = &sections.back();
        } else if (line.front() == '[' && line.back() == ']') {
            current = nullptr;
        } else if (current && line.front() != '#' && line.front() != ';') {
            std::size_t eq = line.find('=');
            if (eq == std::string_view::npos) continue;
            std::string name(line.substr(0, eq));
            std::string value(line.substr(eq + 1));
            if (name == "SubRep") current->folder = std::move(value);
            else if (name != "ImgNum") current->bookmarks[std::move(name)] = std::move(value);
        }
    }
    return sections;
}

MobaXtermImportEntry parseMobaXtermSession(const std::string& name, const std::string& definition,
                                           const BookmarkSection& section) {
    MobaXtermImportEntry entry;
    entry.name = name;
    entry.folder = section.folder;
    std::vector<std::string> groups = splitAt(definition, "#");
    if (groups.size() < 3) return entry;
    std::vector<std::string> fields = splitAt(groups[2], "%");
    if (auto type = readInt(fields[0])) entry.sessionType = *type;
    auto has = [&fields](std::size_t index) { return fields.size() > index && !fields[index].empty(); };
    if (fields.size() > 1) entry.hostname = unescapeMobaXterm(fields[1]);
    if (has(2)) {
        auto port = readInt(fields[2]);
        if (!port) entry.warnings.push_back("Invalid port value: " + fields[2]);
        else if (*port >= 1) entry.port = *port;
    }
    if (fields.size() > 3) entry.username = unescapeMobaXterm(fields[3]);
    if (has(8)) {
        std::vector<std::string> hops = splitAt(fields[8], kPipe);
        if (!hops.front().empty()) {
            entry.gatewayHost = unescapeMobaXterm(hops.front());
            if (hops.size() >= 2) entry.warnings.push_back("Multi-hop gateway detected; only first hop imported");
        }
    }
    if (has(9)) {
        std::string hop = firstHop(fields[9]);
        if (auto port = hop.empty() ? std::nullopt : readInt(hop); port && *port > 0) entry.gatewayPort = *port;
    }
    if (has(10)) {
        std::string hop = firstHop(fields[10]);
        if (!hop.empty()) entry.gatewayUser = unescapeMobaXterm(hop);
    }
    if (has(14)) {
        entry.keyFile = unescapeMobaXterm(fields[14]);
        if (isPuttyKeyFile(entry.keyFile))
            entry.warnings.push_back("PPK format detected; convert to OpenSSH with PuTTYgen");
    }
    if (has(15)) {
        std::string hop = firstHop(fields[15]);
        if (!hop.empty()) {
            entry.gatewayKey = unescapeMobaXterm(hop);
            if (isPuttyKeyFile(entry.gatewayKey))
                entry.warnings.push_back("Gateway key is PPK format; convert to OpenSSH with PuTTYgen");
        }
    }
    if (has(34)) entry.agentForward = fields[34] == "-1";
    return entry;
}

MobaXtermImportResult parseMobaXtermIni(const std::string& bytes) {
    // The file is in a Windows code page unless it was written as UTF-8 or (by an editor saving "as Unicode")
    // UTF-16 with its byte-order mark; the profiles must hold UTF-8.
    std::string text = utf8OrWindows1252(decodeUnicodeText(bytes));
    MobaXtermImportResult result;
    std::vector<BookmarkSection> sections = readBookmarkSections(text);
    if (sections.empty()) {
        result.warnings.push_back("No [Bookmarks] sections found");
        return result;
    }
    for (const BookmarkSection& section : sections) {
        for (const auto& [name, definition] : section.bookmarks) {
            MobaXtermImportEntry entry = parseMobaXtermSession(name, definition, section);
            if (entry.sessionType != 0) {
                result.warnings.push_back("Skipped non-SSH session \"" + name + "\" (" +
                                          mobaXtermSessionTypeName(entry.sessionType) + ")");
            } else if (entry.hostname.empty()) {
                result.warnings.push_back("Skipped session \"" + name + "\" (empty hostname)");
            } else {
                result.entries.push_back(std::move(entry));
            }
        }
    }
    return result;
}

MobaXtermImportResult importMobaXterm(const std::string& path) {
    MobaXtermImportResult result;
    std::string file = path;
    if (file.empty()) {
        const char* profile = std::getenv("USERPROFILE");
        if (!profile) {
            result.warnings.push_back("Could not determine USERPROFILE directory");
            return result;
        }
        file = std::string(profile) + "\\Documents\\MobaXterm\\MobaXterm.ini";
    }
    std::string error;
    auto bytes = readImportFile(file, kMaxIniBytes, error);
    if (!bytes) {
        result.warnings.push_back("Could not open MobaXterm INI file: " + sanitizeUtf8(file) + " (" + error + ")");
        return result;
    }
    return parseMobaXtermIni(*bytes);
}

} // namespace ovrin
