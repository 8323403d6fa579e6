/*
 * Keeps a set of folder names in a small text file of the user folder. Adding and removing a name
 * follow the same path: take the lock, read the whole file into a set, change the set, and write
 * it back only when it really changed. Reading alone takes no lock, which lets both changes call
 * readRemovedBundled while they hold it.
 */
#include "plugins/runtime/RemovedBundled.h"

#include "app/platform/AtomicFile.h"
#include "app/platform/LogEscape.h"
#include "app/platform/RegularFile.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace ovrin {

namespace fs = std::filesystem;

namespace {

// A list of folder names: a larger file is no list this program wrote.
constexpr uint64_t kMaxListBytes = 64 * 1024;

// The manager's uninstall and an installer may change one list at once; the file is read, changed and written
// whole, so the changes of this process take turns.
std::mutex& listMutex() {
    // Not recursive: code that holds it must not call rememberRemovedBundled or
    // forgetRemovedBundled.
    static std::mutex mutex;
    return mutex;
}

std::string listPath(const std::string& userFolder) { return (fs::path(userFolder) / kRemovedBundledFile).string(); }

std::set<std::string> parseList(const std::string& text) {
    std::set<std::string> names;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (isPlainFolderName(line)) names.insert(std::move(line));
        // Steps over the line break. For "a\r\nb" the first round ends at 2, stores "a" and goes
        // on from 3; the second finds no break, takes "b" up to 4, and start becomes 5, which ends
        // the loop.
        start = end + 1;
    }
    return names;
}

// Writes the list, or removes the file when it is empty.
bool writeList(const std::string& userFolder, const std::set<std::string>& names, std::string& error) {
    const std::string path = listPath(userFolder);
    if (names.empty()) {
        // A file that is already gone sets no error code, so removing it again counts as success.
        std::error_code ec;
        fs::remove(path, ec);
        if (ec) error = "Could not update " + path + ": " + ec.message() + ".";
        return !ec;
    }
    std::string text;
    for (const std::string& name : names) text += name + "\n";
    std::string reason;
    if (platform::AtomicFile::write(path, text, &reason)) return true;
    error = "Could not write " + path + ": " + reason + ".";
    return false;
}

} // namespace

bool isPlainFolderName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The length 4 is needed because the set contains a NUL, at which a plain C string would end.
    return name.find_first_of(std::string("/\n\r\0", 4)) == std::string::npos;
}

std::set<std::string> readRemovedBundled(const std::string& userFolder) {
    const std::string path = listPath(userFolder);
    std::string bytes;
    int systemError = 0;
    const FileRefusal refusal = readRegularFile(path, kMaxListBytes, bytes, systemError);
    if (refusal == FileRefusal::None) return parseList(bytes);
    // A missing file is the normal state before anything was uninstalled, so it gives no warning.
    if (refusal != FileRefusal::CannotOpen || systemError != ENOENT) {
        spdlog::warn("Ignoring {}: {}", escapeForLog(path),
                     systemError != 0                       ? std::strerror(systemError)
                     : refusal == FileRefusal::NotRegular   ? "it is not a regular file"
                                                            : "it is too large");
    }
    return {};
}

bool rememberRemovedBundled(const std::string& userFolder, const std::string& shippedFolder, const std::string& name,
                            std::string& error) {
    if (shippedFolder.empty() || !isPlainFolderName(name)) return true;
    std::error_code ec;
    // With `ec` a failed check does not throw; it reads as no such folder, and nothing is listed.
    if (!fs::is_directory(fs::path(shippedFolder) / name, ec)) return true;
    std::lock_guard lock(listMutex());
    std::set<std::string> names = readRemovedBundled(userFolder);
    // A name already in the list needs no second write.
    if (!names.insert(name).second) return true;
    return writeList(userFolder, names, error);
}

bool forgetRemovedBundled(const std::string& userFolder, const std::string& name, std::string& error) {
    std::lock_guard lock(listMutex());
    std::set<std::string> names = readRemovedBundled(userFolder);
    if (names.erase(name) == 0) return true;
    return writeList(userFolder, names, error);
}

} // namespace ovrin
