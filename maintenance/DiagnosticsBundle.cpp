#include "maintenance/DiagnosticsBundle.h"

#include "app/platform/AtomicFile.h"
#include "app/platform/RegularFile.h"
#include "app/platform/UniqueFd.h"
#include "maintenance/Redaction.h"
#include "maintenance/SecretScrubber.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kVersion = "0.30";

// The crash handler writes at most a 256-byte header and 128 frame lines of 512 bytes; anything past this is not
// ours and is left unread, so a stray huge file cannot stall the start-up.
constexpr size_t kMaxCrashFileBytes = 1 << 20;
// A log line past the redaction's limit is cut: the tail stays bounded however long the lines are. One byte more is
// read, so that the redaction sees the cut, marks it and drops the word it splits (a secret's first half).
constexpr size_t kMaxLogLineBytes = kRedactionLineLimit + 1;
constexpr size_t kTailBlockBytes = 64 * 1024;
// The settings store writes a few kilobytes; a file this large is not its and reads as unreadable.
constexpr size_t kMaxSettingsBytes = 16u << 20;

const std::vector<std::string>& settingsSubsetKeys() {
    static const std::vector<std::string> keys{
        "terminal.font_size",  "terminal.scrollback_lines", "terminal.cursor_shape",   "terminal.bell_mode",
        "terminal.color_scheme", "terminal.auto_reconnect", "ui.font_size",            "ui.theme",
        "general.crash_reporting", "sftp.max_concurrent_transfers"};
    return keys;
}

std::string trimSpace(std::string_view s) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string cpuModelName() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || trimSpace(std::string_view(line).substr(0, colon)) != "model name")
            continue;
        return trimSpace(std::string_view(line).substr(colon + 1));
    }
    return {};
}

std::string utcNowText() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::array<char, 32> buf{};
    const size_t n = std::strftime(buf.data(), buf.size(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf.data(), n);
}

// A header number as a signed 64-bit value: an unsigned one above the signed range wraps; fractions are cut;
// anything else is an error.
int64_t headerNumber(const json& header, const char* key) {
    const auto it = header.find(key);
    if (it == header.end()) return 0;
    if (it->is_number_unsigned()) return static_cast<int64_t>(it->get<uint64_t>());
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<int64_t>(d);
        throw std::out_of_range(std::string("\"") + key + "\" is out of range");
    }
    throw std::invalid_argument(std::string("\"") + key + "\" is not a number");
}

// Opens a regular file for reading. Without blocking: a pipe or a device at the path would stall the UI thread.
UniqueFd openRegularFile(const std::string& path, struct stat& st) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
    return fd;
}

bool preadAll(int fd, char* dest, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, dest, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        dest += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// How far back the tail looks for info and more severe lines among debug ones: a log full of a plug-in's debug
// lines costs at most this much reading.
constexpr off_t kMaxTailScanBytes = 16 << 20;
// Enough of a line's start to see its level: "[2026-12-17 10:00:00.123] [debug] ".
constexpr size_t kLevelPrefixBytes = 48;

struct LineRange {
    off_t begin = 0;
    off_t end = 0;
    bool debug = false;
};

// A debug or trace line as the program's logger writes it; a line without a level (one written by hand) counts as
// more than debug.
bool isDebugLine(std::string_view start) {
    if (start.empty() || start[0] != '[') return false;
    const size_t close = start.find("] [");
    if (close == std::string_view::npos) return false;
    const std::string_view level = start.substr(close + 3);
    return level.rfind("debug]", 0) == 0 || level.rfind("trace]", 0) == 0;
}

// The lines of the open file up to `end`, newest first, found by reading back in blocks, until `count` lines of
// info or more are found (or the start of the file, or kMaxTailScanBytes). Lines end at line feeds; a final line
// feed ends the last line rather than starting an empty one.
bool newestLines(int fd, off_t end, int count, std::vector<LineRange>& lines) {
    lines.clear();
    if (end == 0 || count <= 0) return true;
    char last = 0;
    if (!preadAll(fd, &last, 1, end - 1)) return false;
    off_t lineEnd = last == '\n' ? end - 1 : end;
    const off_t floor = std::max<off_t>(0, end - kMaxTailScanBytes);
    int infoLines = 0;
    std::vector<char> block(kTailBlockBytes);
    const auto take = [&](off_t begin) {
        LineRange line{begin, lineEnd, false};
        char prefix[kLevelPrefixBytes];
        const size_t n = std::min<size_t>(sizeof prefix, static_cast<size_t>(lineEnd - begin));
        if (n > 0 && !preadAll(fd, prefix, n, begin)) return false;
        line.debug = isDebugLine(std::string_view(prefix, n));
        if (!line.debug) ++infoLines;
        lines.push_back(line);
        lineEnd = begin - 1;
        return true;
    };
    for (off_t pos = lineEnd; pos > floor && infoLines < count;) {
        const off_t start = std::max<off_t>(floor, pos - static_cast<off_t>(block.size()));
        size_t i = static_cast<size_t>(pos - start);
        if (!preadAll(fd, block.data(), i, start)) return false;
        while (i > 0 && infoLines < count) {
            const void* hit = ::memrchr(block.data(), '\n', i);
            if (!hit) break;
            i = static_cast<size_t>(static_cast<const char*>(hit) - block.data());
            if (!take(start + static_cast<off_t>(i) + 1)) return false;
        }
        pos = start;
    }
    // The file's first line, when the search reached it.
    if (infoLines < count && floor == 0 && lineEnd >= 0) return take(0);
    return true;
}

// The lines the tail keeps, oldest first: the newest `count` lines of info or more, then as many of the newest debug
// lines as there is room left for. A plug-in's chatter then cannot push the connect and login failures out of the
// report. `leftOut` counts the debug lines passed over among the kept ones.
std::vector<LineRange> pickTailLines(const std::vector<LineRange>& newestFirst, int count, size_t& leftOut) {
    const size_t wanted = static_cast<size_t>(std::max(count, 0));
    size_t info = 0;
    for (const LineRange& line : newestFirst) info += line.debug ? 0 : 1;
    size_t debugRoom = wanted - std::min(wanted, info);
    std::vector<LineRange> kept;
    size_t infoKept = 0;
    leftOut = 0;
    for (const LineRange& line : newestFirst) {
        if (kept.size() == wanted) break;
        if (!line.debug) {
            ++infoKept;
            kept.push_back(line);
        } else if (debugRoom > 0) {
            --debugRoom;
            kept.push_back(line);
        } else if (infoKept < info) {
            ++leftOut;  // older info lines follow: this one was passed over for them
        }
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

// The parser's message quotes what it last read of the header ("last read: '...'"): the header's own text, which
// may hold anything the file was given. The message goes without it, and redacted.
std::string errorWithoutInput(std::string_view message) {
    const size_t quote = message.find("; last read: ");
    return redactSensitive(message.substr(0, quote));
}

// Every string of the bundle, at any depth, scrubbed of the secret values. A walk with its own stack: a settings
// value copied as it is may nest as deep as its file allows.
void scrubStrings(json& bundle, const SecretScrubber& secrets) {
    if (secrets.empty()) return;
    std::vector<json*> pending{&bundle};
    while (!pending.empty()) {
        json* value = pending.back();
        pending.pop_back();
        if (value->is_string()) {
            secrets.scrubInPlace(value->get_ref<std::string&>());
        } else if (value->is_structured()) {
            for (json& child : *value) pending.push_back(&child);
        }
    }
}

json readSettingsSubset(const std::string& configDir) {
    const std::string path = configDir + "/settings.json";
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        if (ec) spdlog::warn("Cannot check settings file {}: {}", path, ec.message());
        return json::object();
    }
    std::string text;
    if (!readRegularFilePrefix(path, kMaxSettingsBytes, text) || text.size() == kMaxSettingsBytes) return json::object();
    try {
        const json parsed = json::parse(text);
        json result;  // null until a listed key is copied
        if (parsed.is_object()) {
            for (const auto& key : settingsSubsetKeys()) {
                const auto it = parsed.find(key);
                if (it != parsed.end()) result[key] = *it;
            }
        }
        return result;
    } catch (const std::exception&) {
        return json::object();
    }
}

} // namespace

SystemInfo collectSystemInfo() {
    SystemInfo info;
    info.osName = "Linux";
    struct utsname names {};
    if (::uname(&names) == 0) {
        info.osVersion = names.release;
        info.architecture = names.machine;
    }
    info.cpuModel = cpuModelName();
    struct sysinfo si {};
    if (::sysinfo(&si) == 0) info.ramBytes = static_cast<uint64_t>(si.totalram) * si.mem_unit;
    info.version = kVersion;
    info.buildType = "Release";
    return info;
}

std::string signalName(int32_t signal) {
    switch (signal) {
    case 4: return "SIGILL";
    case 6: return "SIGABRT";
    case 7: return "SIGBUS";
    case 8: return "SIGFPE";
    case 11: return "SIGSEGV";
    default: return "SIG" + std::to_string(signal);
    }
}

std::string readLogTail(const std::string& logDir, int lineCount, const SecretScrubber* secrets,
                        const std::optional<LogEnd>& end) {
    const std::string path = logDir + "/ovrin.log";
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) return "(no log file found)";
    struct stat st {};
    UniqueFd fd = ec ? UniqueFd() : openRegularFile(path, st);
    if (fd.get() < 0) return "(could not read log file)";

    // The logger may append while we read: the tail is taken up to the size seen now.
    off_t size = st.st_size;
    if (end && static_cast<uint64_t>(st.st_ino) == end->inode && static_cast<uint64_t>(size) >= end->bytes)
        size = static_cast<off_t>(end->bytes);
    std::vector<LineRange> newest;
    if (!newestLines(fd.get(), size, lineCount, newest)) return "(could not read log file)";
    size_t leftOut = 0;
    const std::vector<LineRange> lines = pickTailLines(newest, lineCount, leftOut);
    std::string joined;
    if (leftOut > 0) joined = "(" + std::to_string(leftOut) + " debug lines left out)\n";
    for (const LineRange& line : lines) {
        const size_t len = std::min(static_cast<size_t>(line.end - line.begin), kMaxLogLineBytes);
        const size_t at = joined.size();
        joined.resize(at + len);
        if (len > 0 && !preadAll(fd.get(), joined.data() + at, len, line.begin)) return "(could not read log file)";
        joined.push_back('\n');
    }
    if (secrets) secrets->scrubInPlace(joined);
    return redactSensitive(joined);
}

ParsedCrashFile parseCrashFile(std::string_view text) {
    ParsedCrashFile parsed;
    const size_t sep = text.find("\n---\n");
    if (sep == std::string_view::npos) return parsed;
    parsed.hasSeparator = true;
    try {
        const json header = json::parse(text.substr(0, sep));
        if (!header.is_object()) throw std::invalid_argument("the crash header is not a JSON object");
        json frames = json::array();
        std::string_view rest = text.substr(sep + 5);
        while (!rest.empty()) {
            const size_t nl = rest.find('\n');
            const std::string_view line = rest.substr(0, nl);
            if (!line.empty()) frames.push_back(redactSensitive(line));
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
        // A code above the signed 32-bit range (as some systems report faults) reads negative; the timestamp keeps
        // its 64 bits, so crashes after 2038 keep their time.
        const auto signal = static_cast<int32_t>(static_cast<uint32_t>(headerNumber(header, "signal")));
        const int64_t timestamp = headerNumber(header, "timestamp");
        parsed.crash = json{{"signal", signal},
                            {"signal_name", signalName(signal)},
                            {"timestamp", timestamp},
                            {"stack_trace", std::move(frames)}};
        if (header.contains("ended") && header["ended"] == "unexpectedly") {
            parsed.endedUnexpectedly = true;
            parsed.crash["ended"] = "unexpectedly";
            parsed.crash["signal_name"] = "none";
            parsed.crash["started"] = headerNumber(header, "started");
            if (header.contains("log_end") && header.contains("log_inode"))
                parsed.logEnd = LogEnd{static_cast<uint64_t>(headerNumber(header, "log_end")),
                                       static_cast<uint64_t>(headerNumber(header, "log_inode"))};
        }
    } catch (const std::exception& e) {
        parsed.error = errorWithoutInput(e.what());
        parsed.crash = json{{"parse_error", parsed.error}};
    }
    return parsed;
}

json buildDiagnosticsBundle(const std::string& configDir, const std::string& crashFilePath,
                            const HeldSecrets& held) {
    const SecretScrubber secrets(held);
    const SystemInfo info = collectSystemInfo();
    json bundle = json::object();
    bundle["schema_version"] = 2;
    bundle["generated_at"] = utcNowText();
    bundle["system"] = json{{"os_name", info.osName},         {"os_version", info.osVersion},
                            {"architecture", info.architecture}, {"cpu_model", info.cpuModel},
                            {"ram_bytes", info.ramBytes},       {"ovrin_version", info.version},
                            {"build_type", info.buildType}};

    bool crash = false;
    if (!crashFilePath.empty()) {
        std::error_code ec;
        crash = fs::exists(crashFilePath, ec);
        // A file that cannot even be looked at was still named by the caller as a crash's: it reads as empty.
        if (ec) {
            spdlog::warn("Cannot check crash file {}: {}", crashFilePath, ec.message());
            crash = true;
        }
    }
    std::optional<LogEnd> logEnd;
    if (crash) {
        std::string text;
        if (!readRegularFilePrefix(crashFilePath, kMaxCrashFileBytes, text)) text.clear();
        secrets.scrubInPlace(text);
        ParsedCrashFile parsed = parseCrashFile(text);
        if (!parsed.error.empty()) spdlog::warn("Failed to parse crash file {}: {}", crashFilePath, parsed.error);
        if (parsed.hasSeparator) bundle["crash"] = std::move(parsed.crash);
        logEnd = parsed.logEnd;
    }
    bundle["bundle_type"] = crash ? "crash" : "support";
    bundle["log_tail"] = readLogTail(configDir + "/logs", 200, &secrets, logEnd);
    bundle["settings"] = readSettingsSubset(configDir);
    // What no pattern saw (the settings are copied as they are) and what a pattern's tag split off a value.
    scrubStrings(bundle, secrets);
    return bundle;
}

std::string serializeBundle(const json& bundle) {
    return bundle.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string writeBundleFile(const json& bundle, const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        spdlog::warn("Failed to create folder {} for diagnostics bundles: {}", folder, ec.message());
        return {};
    }
    const std::string path = folder + "/bundle-" + std::to_string(std::time(nullptr)) + ".json";
    std::string error;
    if (!platform::AtomicFile::write(path, serializeBundle(bundle), &error)) {
        spdlog::warn("Failed to write diagnostics bundle to {}: {}", path, error);
        return {};
    }
    return path;
}

void pruneOldBundles(const std::string& folder, int keep) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        if (ec) spdlog::warn("Cannot prune diagnostics bundles in {}: {}", folder, ec.message());
        return;
    }
    std::vector<fs::path> bundles;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 12 || name.rfind("bundle-", 0) != 0 || name.compare(name.size() - 5, 5, ".json") != 0)
            continue;
        std::error_code statusError;
        if (it->is_regular_file(statusError)) bundles.push_back(it->path());
        if (statusError) {
            ec = statusError;
            break;
        }
    }
    if (ec) {
        spdlog::warn("Cannot prune diagnostics bundles in {}: {}", folder, ec.message());
        return;
    }
    const size_t kept = static_cast<size_t>(std::max(keep, 0));
    if (bundles.size() <= kept) return;
    // Oldest first: the names carry seconds since 1970, so a shorter number is an older one.
    std::sort(bundles.begin(), bundles.end(), [](const fs::path& a, const fs::path& b) {
        const std::string x = a.filename().string(), y = b.filename().string();
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    for (size_t i = 0; i + kept < bundles.size(); ++i) {
        if (!fs::remove(bundles[i], ec) && ec) {
            spdlog::warn("Failed to remove old diagnostics bundle {}: {}", bundles[i].string(), ec.message());
            return;
        }
    }
}

} // namespace ovrin
