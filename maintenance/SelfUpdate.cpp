#include "maintenance/SelfUpdate.h"

#include "app/platform/ExchangePaths.h"
#include "app/platform/SafeZip.h"
#include "app/platform/SigV4Signer.h"
#include "app/platform/UniqueFd.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovrin::SelfUpdate {
namespace {

// Inside a staging folder: the unpacked release (after a swap, the release it replaced) and the swap's journal.
constexpr const char* kReleaseFolder = "release";
constexpr const char* kUnpackFolder = "unpack";
constexpr const char* kJournalFile = "journal";
constexpr const char* kStagingPrefix = ".ovrin-update-";
constexpr const char* kExecutable = "ovrin";
constexpr const char* kJournalDone = "done";
// Beside the journal of a finished swap: the new release's first start has begun, and it has passed its trial.
constexpr const char* kStartedFile = "started";
constexpr const char* kGoodFile = "good";
// In the install folder: why the previous release is back, for the next start to tell.
constexpr const char* kReturnedNote = ".ovrin-returned-to-previous";
constexpr const char* kCancelledText = "Update cancelled";
constexpr const char* kReturnedText =
    "The update installed last time stopped before it had started, so Ovrin went back to the version you had.";
constexpr const char* kReturnedAfterTrialText =
    "The update installed last time stopped before it had run for half a minute, so Ovrin went back to the version "
    "you had.";
constexpr const char* kChangedArchiveText =
    "The downloaded update is no longer the file that was verified, so it was not installed. Check for updates again.";

constexpr uint64_t kDefaultMaxBytes = 1024ull * 1024 * 1024;
constexpr uint64_t kDefaultMaxEntries = 20000;

std::atomic<uint64_t> testMaxBytes{0};
std::atomic<uint64_t> testMaxEntries{0};
std::atomic<int> testFailStep{0};
std::atomic<int> testInterruptAfter{0};

zip::Limits unpackLimits() {
    zip::Limits limits;
    const uint64_t bytes = testMaxBytes.load();
    const uint64_t entries = testMaxEntries.load();
    limits.maxBytes = bytes ? bytes : kDefaultMaxBytes;
    limits.maxEntries = entries ? entries : kDefaultMaxEntries;
    return limits;
}

std::string errnoText(int code) {
    return std::strerror(code);
}

bool lstatPath(const std::string& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return lstatPath(path, st) && S_ISDIR(st.st_mode);
}

bool isFolderFollowingLinks(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// The names in a folder, without "." and "..", sorted; false when it cannot be read.
bool listFolder(const std::string& dir, std::vector<std::string>& names) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return true;
}

bool syncPath(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

// Gives the unpacked release its modes (folders 0755, files 0755 when their entry made them executable and the
// program always, others 0644) and syncs every file and folder in it to disk, the folders after what they hold.
// Links are never there: the extractor refuses them.
bool settleTree(int dirFd, bool top, std::string& failedName) {
    UniqueFd listFd(::dup(dirFd));
    if (listFd.get() < 0) return false;
    DIR* d = ::fdopendir(listFd.get());
    if (!d) return false;
    listFd.release();
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    for (const std::string& name : names) {
        failedName = name;
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISDIR(st.st_mode)) {
            UniqueFd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.get() < 0 || ::fchmod(sub.get(), 0755) != 0 || !settleTree(sub.get(), false, failedName))
                return false;
        } else if (S_ISREG(st.st_mode)) {
            UniqueFd file(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            const bool executable = (st.st_mode & S_IXUSR) != 0 || (top && name == kExecutable);
            const mode_t mode = executable ? 0755 : 0644;
            if (file.get() < 0 || ::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0) return false;
        } else {
            return false;
        }
    }
    failedName.clear();
    return ::fsync(dirFd) == 0;
}

std::string unsafeEntryText(const std::string& name) {
    return "Update archive holds an unsafe entry: " + name;
}

// Refuses what the extractor would let through but an install must not hold: devices, pipes and sockets (which it
// would write as plain files), backslashes (a name meant for another system) and line breaks (the journal holds one
// name a line). The entries the archive makes executable are collected.
std::string screenEntries(const std::string& archivePath, const zip::Limits& limits,
                          std::vector<std::string>& executables) {
    const zip::Listing listing = zip::listEntries(archivePath, limits);
    if (!listing.ok) {
        if (listing.failure == zip::Failure::NotAnArchive) return "Failed to open update archive";
        return "Update archive refused: " + listing.error;
    }
    for (const zip::Entry& e : listing.entries) {
        const bool oddName = e.name.find_first_of("\\\n\r") != std::string::npos;
        if (e.link || e.special || oddName || !zip::isSafeEntryPath(e.name)) return unsafeEntryText(e.name);
        if (!e.directory && (e.permissions & 0111) != 0) executables.push_back(e.name);
    }
    return {};
}

std::string unpack(const std::string& archivePath, const std::string& unpackDir, const std::atomic<bool>* cancel) {
    zip::Limits limits = unpackLimits();
    limits.cancel = cancel;
    std::vector<std::string> executables;
    if (std::string refused = screenEntries(archivePath, limits, executables); !refused.empty()) return refused;
    const zip::ExtractResult r = zip::extractEntries(archivePath, unpackDir, nullptr, limits);
    if (r.ok) {
        // The extractor writes every file 0600; settleTree gives 0755 to those marked here.
        for (const std::string& name : executables) ::chmod(join(unpackDir, name).c_str(), 0700);
        return {};
    }
    switch (r.failure) {
    case zip::Failure::UnsafeName:
    case zip::Failure::Link: return unsafeEntryText(r.entry);
    case zip::Failure::NotAnArchive: return "Failed to open update archive";
    case zip::Failure::Cancelled: return kCancelledText;
    case zip::Failure::Write:
        return "Failed to extract: " + r.entry + (r.systemError != 0 ? ": " + errnoText(r.systemError) : std::string());
    default: return "Update archive refused: " + r.error;
    }
}

// Opens the archive once and checks its digest from that descriptor; the unpacking then reads the same open file
// (through /proc/self/fd), so a file put in its place after the download was verified is never installed.
std::string openVerifiedArchive(const InstallInfo& install, const std::string& expectedSha256, UniqueFd& fd,
                                std::string& readPath) {
    fd = UniqueFd(::open(install.archivePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "Failed to open update archive";
    readPath = "/proc/self/fd/" + std::to_string(fd.get());
    if (expectedSha256.empty()) return {};
    const std::string digest = http::sha256FileHex(readPath);
    if (digest == expectedSha256) return {};
    spdlog::error("SelfUpdate: the archive changed after it was verified: expected={}, now={}", expectedSha256, digest);
    return kChangedArchiveText;
}

// Picks the release folder out of the unpacked archive (the archive itself, or its one top folder when that is
// all it holds) and moves it to <staging>/release.
std::string placeRelease(const std::string& stagingDir) {
    const std::string unpackDir = join(stagingDir, kUnpackFolder);
    std::vector<std::string> top;
    if (!listFolder(unpackDir, top)) return "Failed to read the unpacked update: " + errnoText(errno);
    std::string source = unpackDir;
    if (top.size() == 1 && isFolder(join(unpackDir, top[0]))) {
        source = join(unpackDir, top[0]);
        spdlog::info("SelfUpdate: unwrapping top-level directory: {}", source);
    }
    const std::string program = join(source, kExecutable);
    struct stat st {};
    if (!lstatPath(program, st) || !S_ISREG(st.st_mode))
        return std::string("Update archive does not contain ovrin -- expected it at: ") + program;
    const std::string release = join(stagingDir, kReleaseFolder);
    if (::rename(source.c_str(), release.c_str()) != 0)
        return "Failed to prepare the update in " + stagingDir + ": " + errnoText(errno);
    return {};
}

// One step of a swap as the journal records it: the release's entry `name`, whose inode was `inode` before the
// step, exchanged with the installed one or renamed in where none was.
struct SwapStep {
    bool exchange = true;
    ino_t inode = 0;
    std::string name;
};

std::string journalLine(const SwapStep& step) {
    return std::string(step.exchange ? "exchange " : "rename ") + std::to_string(step.inode) + " " + step.name +
           "\n";
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\n") == std::string::npos;
}

// The steps a journal records, and whether the swap finished.
std::vector<SwapStep> readJournal(const std::string& path, bool& done) {
    std::vector<SwapStep> steps;
    done = false;
    std::string text;
    {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) return steps;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
            if (text.size() > (1u << 20)) break;  // no journal of ours is that long
        }
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line == kJournalDone) {
            done = true;
            continue;
        }
        const size_t first = line.find(' ');
        const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos) continue;
        SwapStep step;
        const std::string op = line.substr(0, first);
        if (op != "exchange" && op != "rename") continue;
        step.exchange = op == "exchange";
        char* end = nullptr;
        const std::string number = line.substr(first + 1, second - first - 1);
        const unsigned long long inode = std::strtoull(number.c_str(), &end, 10);
        if (number.empty() || *end != '\0') continue;
        step.inode = static_cast<ino_t>(inode);
        step.name = line.substr(second + 1);
        if (isPlainName(step.name)) steps.push_back(std::move(step));
    }
    return steps;
}

// Undoes the steps, last first. A step is undone only when the installed entry is the one the release brought
// (its inode), so a step recorded but never carried out is left alone. False when one could not be undone.
bool undoSteps(const std::string& installDir, const std::string& releaseDir, const std::vector<SwapStep>& steps,
               std::string& error) {
    bool whole = true;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        const std::string installed = join(installDir, it->name);
        const std::string staged = join(releaseDir, it->name);
        struct stat st {};
        if (!lstatPath(installed, st) || st.st_ino != it->inode) continue;
        std::string stepError;
        const bool undone = it->exchange ? exchangePaths(installed, staged, &stepError)
                                         : movePathNoReplace(installed, staged, &stepError);
        if (undone) {
            spdlog::info("SelfUpdate: restored {}", installed);
            continue;
        }
        spdlog::error("SelfUpdate: could not restore {}: {}", installed, stepError);
        if (whole) error = stepError;
        whole = false;
    }
    syncPath(installDir);
    syncPath(releaseDir);
    return whole;
}

// The user's own entries of a portable install, which a release never replaces even when it carries them, and
// staging folders, which the next start would take for a swap of its own.
bool belongsToTheUser(const std::string& name) {
    return name == "ovrin-data" || name == "portable" || name.rfind(kStagingPrefix, 0) == 0;
}

// The release's top-level entries in swap order: "assets" first, "ovrin" last, the rest by name between.
std::vector<std::string> swapOrder(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& n) {
        if (!belongsToTheUser(n)) return false;
        spdlog::warn("SelfUpdate: the release's {} is not installed: the install's own is kept", n);
        return true;
    });
    std::stable_partition(names.begin(), names.end(), [](const std::string& n) { return n == "assets"; });
    std::stable_partition(names.begin(), names.end(), [](const std::string& n) { return n != kExecutable; });
    return names;
}

class Journal final {
public:
    explicit Journal(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600)) {}
    bool ok() const { return fd_.get() >= 0; }
    // Appends the line and waits until it is on disk.
    bool append(const std::string& line) {
        return writeAll(fd_.get(), line.data(), line.size()) && ::fsync(fd_.get()) == 0;
    }

private:
    UniqueFd fd_;
};

std::string restoreFailedText(const std::string& error, const std::string& undoError) {
    return "Failed to install the update: " + error + ". Restoring the previous version failed too (" + undoError +
           "); it is retried when Ovrin starts.";
}

} // namespace

InstallInfo describeInstall(const std::string& exePath) {
    InstallInfo info;
    info.exePath = exePath;
    info.installDir = parentOf(exePath);
    struct stat st {};
    if (exePath.empty() || exePath[0] != '/' || ::stat(exePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        info.kind = InstallKind::Unsupported;
        return info;
    }
    const std::string& dir = info.installDir;
    const std::string assets = join(dir, "assets");
    const std::string parent = parentOf(dir);
    const bool systemLayout = dir.size() > 4 && dir.compare(dir.size() - 4, 4, "/bin") == 0 &&
                              isFolderFollowingLinks(join(parent, "share/ovrin/assets"));
    if (systemLayout) {
        info.kind = InstallKind::Packaged;
    } else if (isFolderFollowingLinks(assets)) {
        const bool writable = ::access(dir.c_str(), W_OK) == 0 && ::access(exePath.c_str(), W_OK) == 0 &&
                              ::access(assets.c_str(), W_OK) == 0;
        info.kind = writable ? InstallKind::Portable : InstallKind::Packaged;
    } else {
        info.kind = InstallKind::Unsupported;
    }
    return info;
}

std::string cannotUpdateText(const InstallInfo& install) {
    if (install.kind == InstallKind::Packaged)
        return "Ovrin is installed in " + install.installDir +
               ", which this account cannot change. Update it with your package manager or from the download page.";
    return "Ovrin cannot tell where it is installed, so it cannot update itself.";
}

InstallInfo detectInstall() {
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) {
        spdlog::error("SelfUpdate: cannot read /proc/self/exe: {}", errnoText(errno));
        return {};
    }
    return describeInstall(std::string(buffer, static_cast<size_t>(n)));
}

StageResult stageUpdate(const InstallInfo& install, const std::atomic<bool>* cancel,
                        const std::string& archiveSha256) {
    StageResult result;
    if (install.kind != InstallKind::Portable) {
        result.error = cannotUpdateText(install);
        return result;
    }
    std::string pattern = join(install.installDir, std::string(kStagingPrefix) + "XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        result.error = "Failed to create a staging folder in " + install.installDir + ": " + errnoText(errno);
        return result;
    }
    const std::string staging = pattern;
    spdlog::info("SelfUpdate: installDir={}", install.installDir);
    spdlog::info("SelfUpdate: exePath={}", install.exePath);
    spdlog::info("SelfUpdate: staging={}", staging);
    spdlog::info("SelfUpdate: downloadedPath={}", install.archivePath);

    std::string error;
    const std::string unpackDir = join(staging, kUnpackFolder);
    if (::mkdir(unpackDir.c_str(), 0700) != 0) error = "Failed to extract: " + errnoText(errno);
    UniqueFd archive;
    std::string archivePath;
    if (error.empty()) error = openVerifiedArchive(install, archiveSha256, archive, archivePath);
    if (error.empty()) error = unpack(archivePath, unpackDir, cancel);
    if (error.empty() && cancel != nullptr && cancel->load()) error = kCancelledText;
    if (error.empty()) error = placeRelease(staging);
    if (error.empty()) {
        const std::string release = join(staging, kReleaseFolder);
        UniqueFd fd(::open(release.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        std::string failedName;
        if (fd.get() < 0 || ::fchmod(fd.get(), 0755) != 0 || !settleTree(fd.get(), true, failedName))
            error = "Failed to extract: " + failedName + ": " + errnoText(errno);
        else if (::rmdir(unpackDir.c_str()) != 0 && errno != ENOENT)
            error = "Failed to prepare the update in " + staging + ": " + errnoText(errno);
        else if (!syncPath(staging) || !syncPath(install.installDir))
            error = "Failed to extract: " + errnoText(errno);
    }
    if (!error.empty()) {
        spdlog::warn("SelfUpdate: staging failed: {}", error);
        discardStaging(staging);
        result.error = std::move(error);
        return result;
    }
    result.stagingDir = staging;
    return result;
}

std::string applyPortableUpdate(const InstallInfo& install, const std::string& stagingDir) {
    if (install.kind != InstallKind::Portable)
        return cannotUpdateText(install);
    const std::string releaseDir = join(stagingDir, kReleaseFolder);
    std::vector<std::string> names;
    if (!listFolder(releaseDir, names)) return "Failed to read the staged update: " + errnoText(errno);
    if (std::find(names.begin(), names.end(), kExecutable) == names.end())
        return std::string("Update archive does not contain ovrin -- expected it at: ") +
               join(releaseDir, kExecutable);
    Journal journal(join(stagingDir, kJournalFile));
    if (!journal.ok() || !syncPath(stagingDir))
        return "Failed to write the update journal in " + stagingDir + ": " + errnoText(errno);

    std::vector<SwapStep> steps;
    const int failStep = testFailStep.load();
    const int interruptAfter = testInterruptAfter.load();
    std::string error;
    for (const std::string& name : swapOrder(names)) {
        const std::string installed = join(install.installDir, name);
        const std::string staged = join(releaseDir, name);
        struct stat st {};
        if (!lstatPath(staged, st)) {
            error = "Failed to read " + staged + ": " + errnoText(errno);
            break;
        }
        struct stat existing {};
        SwapStep step{lstatPath(installed, existing), st.st_ino, name};
        if (!journal.append(journalLine(step))) {
            error = "Failed to write the update journal: " + errnoText(errno);
            break;
        }
        steps.push_back(step);
        if (static_cast<int>(steps.size()) == failStep) {
            errno = EIO;
            error = "Could not exchange " + installed + " with " + staged + ": " + errnoText(EIO);
            break;
        }
        const bool moved = step.exchange ? exchangePaths(installed, staged, &error)
                                         : movePathNoReplace(staged, installed, &error);
        if (!moved) break;
        spdlog::info("SelfUpdate: installed {}", installed);
        if (static_cast<int>(steps.size()) == interruptAfter) return "Update interrupted (test)";
    }
    if (error.empty() && journal.append(std::string(kJournalDone) + "\n")) {
        syncPath(install.installDir);
        spdlog::info("SelfUpdate: update installed in {}", install.installDir);
        return {};
    }
    if (error.empty()) error = "Failed to write the update journal: " + errnoText(errno);
    spdlog::error("SelfUpdate: swap failed, restoring: {}", error);
    std::string undoError;
    if (!undoSteps(install.installDir, releaseDir, steps, undoError)) return restoreFailedText(error, undoError);
    ::unlink(join(stagingDir, kJournalFile).c_str());
    syncPath(stagingDir);
    return "Failed to install the update: " + error + ". The installed version was left as it was.";
}

void discardStaging(const std::string& stagingDir) {
    if (stagingDir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(stagingDir, ec);
    if (ec) spdlog::warn("SelfUpdate: could not remove {}: {}", stagingDir, ec.message());
}

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return lstatPath(path, st);
}

// Creates an empty marker file and waits until it is on disk.
bool writeMarker(const std::string& dir, const char* name) {
    UniqueFd fd(::open(join(dir, name).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    return fd.get() >= 0 && ::fsync(fd.get()) == 0 && syncPath(dir);
}

void leaveNote(const std::string& installDir, const std::string& note) {
    const std::string path = join(installDir, kReturnedNote);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0 || !writeAll(fd.get(), note.data(), note.size()))
        spdlog::warn("SelfUpdate: no note left in {}", path);
}

// Puts the previous release kept in `staging` back in place of the one a finished swap installed, and leaves the
// user a note saying so.
Recovery swapBack(const std::string& installDir, const std::string& staging, const std::vector<SwapStep>& steps,
                  const char* note) {
    std::string error;
    if (!undoSteps(installDir, join(staging, kReleaseFolder), steps, error)) {
        spdlog::error("SelfUpdate: could not return to the previous release: {}", error);
        return Recovery::Nothing;  // kept, so that the next start tries again
    }
    discardStaging(staging);
    leaveNote(installDir, note);
    return Recovery::ReturnedToPrevious;
}

// The release put in place by a finished swap: tried once, it either marked itself good (the previous release is
// no longer needed) or failed before that (the previous release returns).
Recovery settleFinishedSwap(const std::string& installDir, const std::string& staging,
                            const std::vector<SwapStep>& steps) {
    if (exists(join(staging, kGoodFile))) {
        discardStaging(staging);
        return Recovery::Nothing;
    }
    if (!exists(join(staging, kStartedFile))) {
        if (!writeMarker(staging, kStartedFile)) {
            spdlog::error("SelfUpdate: cannot record the first start of the new release in {}: {}", staging,
                          errnoText(errno));
        }
        spdlog::info("SelfUpdate: first start of the new release; the previous one is kept in {}", staging);
        return Recovery::TryingNewRelease;
    }
    spdlog::warn("SelfUpdate: the new release ended before it had passed its trial (it crashed, was ended or did not "
                 "start); returning to the previous one from {}",
                 staging);
    return swapBack(installDir, staging, steps, kReturnedAfterTrialText);
}

} // namespace

Recovery recoverInterruptedUpdate(const std::string& installDir) {
    std::vector<std::string> names;
    if (!listFolder(installDir, names)) return Recovery::Nothing;
    Recovery outcome = Recovery::Nothing;
    for (const std::string& name : names) {
        const std::string staging = join(installDir, name);
        if (name.rfind(kStagingPrefix, 0) != 0 || !isFolder(staging)) continue;
        bool done = false;
        const std::vector<SwapStep> steps = readJournal(join(staging, kJournalFile), done);
        if (done && !steps.empty()) {
            const Recovery settled = settleFinishedSwap(installDir, staging, steps);
            if (settled != Recovery::Nothing) outcome = settled;
            continue;
        }
        if (!steps.empty()) {
            spdlog::warn("SelfUpdate: an update was cut short; restoring the previous version from {}", staging);
            std::string error;
            if (!undoSteps(installDir, join(staging, kReleaseFolder), steps, error)) {
                spdlog::error("SelfUpdate: could not restore the previous version: {}", error);
                continue;  // kept, so that the next start tries again
            }
            if (outcome == Recovery::Nothing) outcome = Recovery::Restored;
        }
        discardStaging(staging);
    }
    return outcome;
}

Recovery returnToPreviousRelease(const std::string& installDir) {
    std::vector<std::string> names;
    if (!listFolder(installDir, names)) return Recovery::Nothing;
    Recovery outcome = Recovery::Nothing;
    for (const std::string& name : names) {
        const std::string staging = join(installDir, name);
        if (name.rfind(kStagingPrefix, 0) != 0 || !isFolder(staging) || exists(join(staging, kGoodFile))) continue;
        bool done = false;
        const std::vector<SwapStep> steps = readJournal(join(staging, kJournalFile), done);
        // A swap cut short is the next start's to roll back; only a finished one has a release that was started.
        if (!done || steps.empty()) continue;
        if (swapBack(installDir, staging, steps, kReturnedText) == Recovery::ReturnedToPrevious)
            outcome = Recovery::ReturnedToPrevious;
    }
    return outcome;
}

void markRunningReleaseGood(const std::string& installDir) {
    std::vector<std::string> names;
    if (!listFolder(installDir, names)) return;
    for (const std::string& name : names) {
        const std::string staging = join(installDir, name);
        if (name.rfind(kStagingPrefix, 0) != 0 || !isFolder(staging) || !exists(join(staging, kStartedFile))) continue;
        // The mark first: should the removal be cut short, the next start finishes it instead of swapping back.
        if (!writeMarker(staging, kGoodFile)) {
            spdlog::error("SelfUpdate: cannot mark the new release good in {}: {}", staging, errnoText(errno));
            continue;
        }
        spdlog::info("SelfUpdate: the new release started; the previous one is removed");
        discardStaging(staging);
    }
}

std::string takeReturnedToPreviousNote(const std::string& installDir) {
    const std::string path = join(installDir, kReturnedNote);
    std::string note;
    {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0) return {};
        char buffer[1024];
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) note.assign(buffer, static_cast<size_t>(n));
    }
    ::unlink(path.c_str());
    return note;
}

void setUnpackLimitsForTesting(uint64_t maxBytes, uint64_t maxEntries) {
    testMaxBytes = maxBytes;
    testMaxEntries = maxEntries;
}

void failSwapStepForTesting(int step) {
    testFailStep = step;
}

void interruptSwapAfterForTesting(int steps) {
    testInterruptAfter = steps;
}

} // namespace ovrin::SelfUpdate
