/*
 * Claims a configuration folder through an exclusive flock on a file inside it, and words the
 * outcome for the user. The lock decides, not the file's presence, so a file left by an ended
 * process blocks nobody. The process id in the file serves only the message. The caller must keep
 * the returned lock, since the claim lasts only while its descriptor is open.
 */
#include "app/platform/InstanceLock.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ovrin {

namespace {

constexpr const char* kLockName = "ovrin.lock";

std::string readAll(int fd) {
    std::string text;
    char buffer[64];
    if (::lseek(fd, 0, SEEK_SET) < 0) return text;
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 256;) text.append(buffer, n);
    return text;
}

} // namespace

InstanceLock lockConfigFolder(const std::string& configDir) {
    InstanceLock lock;
    std::error_code ec;
    // A failure here is not reported by itself; the open below then fails and gives the reason.
    std::filesystem::create_directories(configDir, ec);
    const std::string path = configDir + "/" + kLockName;
    // There is no O_TRUNC, as that would wipe the holder's process id before the lock is tried.
    // O_CLOEXEC keeps started programs from inheriting the descriptor and holding the lock after
    // this process ends.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        lock.detail = path + ": " + std::strerror(errno);
        return lock;
    }
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            lock.state = InstanceLock::State::Busy;
            const std::string pid = readAll(fd.get());
            // The file may still be empty just after the holder locked it, so anything but digits
            // leaves detail empty.
            if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) lock.detail = pid;
        } else {
            lock.detail = path + ": " + std::strerror(errno);
        }
        return lock;
    }
    // The holder's process id, for the message a second start shows.
    const std::string pid = std::to_string(::getpid());
    // Emptied first, or writing 678 over 12345 would read back as 67845.
    if (::ftruncate(fd.get(), 0) == 0 && ::lseek(fd.get(), 0, SEEK_SET) == 0) (void)writeAll(fd.get(), pid.data(), pid.size());
    lock.state = InstanceLock::State::Held;
    lock.fd = std::move(fd);
    return lock;
}

// Presents detail as a process id, so it suits only the Busy state.
std::string instanceBusyMessage(const std::string& configDir, const InstanceLock& lock) {
    std::string text = "Ovrin is already running with the configuration folder " + configDir;
    if (!lock.detail.empty()) text += " (process " + lock.detail + ")";
    return text + ". Use the open window, or quit it first.";
}

void showStartupError(const std::string& title, const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    if (std::getenv("OVRIN_UITEST")) return;  // nobody to close a box under a UI test
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(), nullptr) != 0)
        std::fprintf(stderr, "(no window could show this: %s)\n", SDL_GetError());
}

} // namespace ovrin
