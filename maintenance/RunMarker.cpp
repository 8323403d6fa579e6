#include "maintenance/RunMarker.h"

#include "app/platform/AtomicFile.h"
#include "app/platform/RegularFile.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovrin {
namespace {

using json = nlohmann::json;

// What a mark says of its run.
struct Mark {
    int64_t pid = 0;
    int64_t started = 0;  // seconds since 1970
};

struct FileFacts {
    int64_t mtime = 0;
    uint64_t size = 0;
    uint64_t inode = 0;
};

std::optional<FileFacts> factsOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileFacts{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint64_t>(st.st_size),
                     static_cast<uint64_t>(st.st_ino)};
}

// The first bytes of a regular file, without blocking on anything else at the path and without following a link
// there; empty when there is none.
std::string readStart(const std::string& path, size_t most) {
    std::string text;
    if (!readRegularFilePrefix(path, most, text, FinalLink::Refuse)) text.clear();
    return text;
}

std::optional<Mark> readMark(const std::string& path) {
    const std::string text = readStart(path, 4096);
    const json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        // Not ours, or cut by a power loss while written: still a run that did not end cleanly, of unknown start.
        if (!factsOf(path)) return std::nullopt;
        return Mark{};
    }
    Mark mark;
    if (value.contains("pid") && value["pid"].is_number_integer()) mark.pid = value["pid"].get<int64_t>();
    if (value.contains("started") && value["started"].is_number_integer())
        mark.started = value["started"].get<int64_t>();
    return mark;
}

bool isCrashFileName(const std::string& name) {
    return name.size() > 11 && name.rfind("crash-", 0) == 0 && name.compare(name.size() - 5, 5, ".json") == 0;
}

// Whether the crash handler wrote a crash file of the folder at `since` or later: the crash time its header holds.
// The records of unexpected ends are no such file (a start killed in the second its predecessor's record names
// would otherwise pass for a crash that was reported).
bool crashFileSince(const std::string& crashDir, int64_t since) {
    DIR* dir = ::opendir(crashDir.c_str());
    if (!dir) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isCrashFileName(name)) continue;
        const std::string head = readStart(crashDir + "/" + name, 512);
        const json header = json::parse(head.substr(0, head.find('\n')), nullptr, false);
        if (header.is_discarded() || !header.is_object() || !header.contains("timestamp") || header.contains("ended"))
            continue;
        if (header["timestamp"].is_number() && header["timestamp"].get<double>() >= static_cast<double>(since)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::string utcStamp(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
    return text;
}

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

void warn(const std::string& what, const std::string& error) {
    std::fprintf(stderr, "Ovrin: %s: %s\n", what.c_str(), error.c_str());
}

// The last run ended without its clean shut-down and without a crash file: a crash file that says so, with no
// frames. Its name comes from the mark alone, so recording the same end twice writes the same file. The log's
// size and file now end that run's lines: the report shows those, not the lines of the start that found it.
bool recordUnexpectedEnd(const std::string& configDir, const Mark& mark, const FileFacts& markFacts) {
    const int64_t started = mark.started > 0 ? mark.started : markFacts.mtime;
    json header = json::object();
    header["signal"] = 0;
    header["ended"] = "unexpectedly";
    header["started"] = started;
    // When it ended is not known: the log's last line is the last sign of it.
    int64_t ended = markFacts.mtime;
    if (const auto log = factsOf(configDir + "/logs/ovrin.log")) {
        ended = std::max(ended, log->mtime);
        header["log_end"] = log->size;
        header["log_inode"] = log->inode;
    }
    header["timestamp"] = ended;
    const std::string crashDir = configDir + "/crash";
    ::mkdir(crashDir.c_str(), 0700);
    const std::string path =
        crashDir + "/crash-" + utcStamp(started) + "-ended-" + std::to_string(mark.pid) + ".json";
    std::string error;
    if (!platform::AtomicFile::write(path, header.dump() + "\n---\n", &error)) {
        warn("could not record that the last run ended unexpectedly in " + path, error);
        return false;
    }
    return true;
}

} // namespace

RunMarker RunMarker::begin(const std::string& configDir) {
    RunMarker marker;
    const std::string path = configDir + "/" + kFileName;
    if (const auto last = readMark(path)) {
        const auto facts = factsOf(path);
        const int64_t started = last->started > 0 ? last->started : (facts ? facts->mtime : 0);
        // A crash file from that run: the crash handler saw its end, and its report says more than this one would.
        if (!crashFileSince(configDir + "/crash", started)) {
            // Unrecorded, the mark stays for the next start to try again; this run then goes unmarked.
            if (!facts || !recordUnexpectedEnd(configDir, *last, *facts)) return marker;
            marker.recorded_ = true;
        }
    }
    const json mark{{"pid", static_cast<int64_t>(::getpid())}, {"started", now()}};
    std::string error;
    if (!platform::AtomicFile::write(path, mark.dump() + "\n", &error)) {
        warn("could not mark this run in " + path, error);
        return marker;
    }
    marker.path_ = path;
    return marker;
}

void RunMarker::endCleanly() {
    if (path_.empty()) return;
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) warn("could not remove " + path_, std::strerror(errno));
    path_.clear();
}

void RunMarker::forgetRunOf(const std::string& configDir, pid_t pid) {
    const std::string path = configDir + "/" + kFileName;
    const auto mark = readMark(path);
    if (mark && mark->pid == static_cast<int64_t>(pid)) ::unlink(path.c_str());
}

} // namespace ovrin
