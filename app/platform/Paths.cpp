/*
 * Decides where user data lives and finds shipped assets. The public functions pass the
 * executable's folder, read afresh from /proc on each call, to the detail functions that hold the
 * rules. The plug-in and screensaver folders hang off the config folder, so asking for one creates
 * both. Asset lookups test candidates in a fixed order and create nothing. A config folder that
 * can't be made throws, while the UI-test folder reports a sentence instead.
 */
#include "app/platform/Paths.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ovrin {
namespace {

const char* envValue(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

[[noreturn]] void throwFsError(const char* what, const fs::path& p, std::error_code ec) {
    throw fs::filesystem_error(what, p, ec);
}

// Missing parents get the default mode; the folder itself is private because it holds credentials and logs.
// An existing folder keeps whatever mode its owner gave it.
void ensurePrivateDir(const std::string& dir) {
    fs::path p(dir);
    // "/a/b/" has no filename, so the trailing slash is dropped to give "/a/b". Otherwise its
    // parent would be "/a/b" itself, and create_directories would make the private folder with the
    // default mode.
    if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
    std::error_code ec;
    if (fs::is_directory(p, ec)) return;
    if (p.has_parent_path()) {
        fs::create_directories(p.parent_path(), ec);
        if (ec) throwFsError("create_directories", p, ec);
    }
    // EEXIST is accepted because another process may create the folder after the check above; the
    // last check then rejects an entry that isn't a directory.
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
        throwFsError("create_directories", p, std::error_code(errno, std::generic_category()));
    if (!fs::is_directory(p, ec)) throwFsError("create_directories", p, std::make_error_code(std::errc::not_a_directory));
}

// suffix must start with "/" because it is appended as is. configDir runs first, so a missing
// parent is made private before create_directories could give it the default mode.
std::string subDir(const char* suffix) {
    const std::string dir = configDir() + suffix;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throwFsError("create_directories", dir, ec);
    return dir;
}

// Files, folders and links alike; "not found" (ENOENT, ENOTDIR) is a plain no, any other error throws.
bool entryExists(const fs::path& p, bool followLinks) {
    std::error_code ec;
    // Without following, a dangling link still counts as an entry; with following, it reads as not
    // found.
    const auto st = followLinks ? fs::status(p, ec) : fs::symlink_status(p, ec);
    if (fs::status_known(st) && st.type() != fs::file_type::not_found) return true;
    if (st.type() == fs::file_type::not_found) return false;
    throwFsError("exists", p, ec);
}

std::string uiTestFolderError(const std::string& dir, const char* why) {
    return "The UI-test folder " + dir + " " + why + "; refusing to use it.";
}

} // namespace

std::string executableDir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return {};
    return exe.parent_path().string();
}

namespace detail {

std::string configDirFor(const std::string& exeDir) {
    if (const char* v = envValue("OVRIN_CONFIG_DIR")) {
        ensurePrivateDir(v);
        return v;
    }
    if (!exeDir.empty() && entryExists(fs::path(exeDir) / "portable", false)) {
        const std::string dir = (fs::path(exeDir) / "ovrin-data").string();
        ensurePrivateDir(dir);
        return dir;
    }
    std::string dir = ".ovrin";
    // A relative XDG_CONFIG_HOME is invalid by the base-directory convention and is ignored.
    if (const char* xdg = envValue("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        dir = std::string(xdg) + "/ovrin";
    else if (const char* home = envValue("HOME"))
        dir = std::string(home) + "/.config/ovrin";
    ensurePrivateDir(dir);
    return dir;
}

std::optional<std::string> findAssetPathFrom(const std::string& exeDir, const std::string& rel) {
    // A bare exeDir + "/" would turn an empty exeDir into a search from the file system root; this
    // way the candidates become relative to the working directory.
    const std::string base = exeDir.empty() ? std::string() : exeDir + "/";
    const std::string besideExe = base + "assets/" + rel;
    if (entryExists(besideExe, true)) return besideExe;
    const std::string fhs = base + "../share/ovrin/assets/" + rel;
    if (entryExists(fhs, true)) return fs::canonical(fhs).string();
    const std::string inCwd = "assets/" + rel;
    if (entryExists(inCwd, true)) return inCwd;
    return std::nullopt;
}

std::optional<std::string> findInstalledAssetPathFrom(const std::string& exeDir, const std::string& rel) {
    // Relative candidates, as findAssetPathFrom uses for an empty exeDir, would search the working
    // directory, so the search ends here.
    if (exeDir.empty()) return std::nullopt;
    for (const std::string& candidate : {exeDir + "/assets/" + rel, exeDir + "/../share/ovrin/assets/" + rel}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return fs::weakly_canonical(candidate, ec).string();
    }
    return std::nullopt;
}

// A lookup error other than "not found", such as a folder that may not be searched, throws from
// entryExists instead of reaching the fallback.
std::string resolveAssetPathFrom(const std::string& exeDir, const std::string& rel) {
    if (auto found = findAssetPathFrom(exeDir, rel)) return *found;
    spdlog::warn("Asset not found: {} (searched exe dir, FHS, CWD)", rel);
    return (exeDir.empty() ? std::string() : exeDir + "/") + "assets/" + rel;
}

} // namespace detail

std::string configDir() { return detail::configDirFor(executableDir()); }
std::string pluginsDir() { return subDir("/plugins"); }
std::string pluginDataDir() { return subDir("/plugin-data"); }
std::string screensaversDir() { return subDir("/screensavers"); }

std::string resolveAssetPath(const std::string& rel) { return detail::resolveAssetPathFrom(executableDir(), rel); }
std::optional<std::string> findAssetPath(const std::string& rel) { return detail::findAssetPathFrom(executableDir(), rel); }
std::optional<std::string> findInstalledAssetPath(const std::string& rel) {
    return detail::findInstalledAssetPathFrom(executableDir(), rel);
}

std::optional<std::string> uiTestConfigDir(std::string& error) {
    // A fixed name in a shared temporary folder could be planted by another user, so the runtime folder (private
    // to this user) comes first and a temporary folder is used only when it is provably ours.
    std::string dir;
    if (const char* runtime = envValue("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        dir = std::string(runtime) + "/ovrin-uitest";
    } else {
        std::error_code ec;
        const fs::path tmp = fs::temp_directory_path(ec);
        if (ec) {
            error = "The temporary folder could not be determined.";
            return std::nullopt;
        }
        dir = (tmp / ("ovrin-uitest-" + std::to_string(::geteuid()))).string();
    }
    // An existing entry is no error yet; the checks below decide whether it may be used, and a new
    // folder passes through them as well.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "The UI-test folder " + dir + " could not be created: " + std::strerror(errno) + ".";
        return std::nullopt;
    }
    struct stat st {};
    // lstat doesn't follow a link, so a link planted under this name fails the directory test even
    // when it points to a folder of this user.
    if (::lstat(dir.c_str(), &st) != 0) {
        error = "The UI-test folder " + dir + " could not be examined: " + std::strerror(errno) + ".";
        return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = uiTestFolderError(dir, "is not a directory");
        return std::nullopt;
    }
    if (st.st_uid != ::geteuid()) {
        error = uiTestFolderError(dir, "belongs to another user");
        return std::nullopt;
    }
    // Read access for others is tolerated: mode 0755 passes, while 0775 is refused for its group
    // write bit.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = uiTestFolderError(dir, "is writable by other users");
        return std::nullopt;
    }
    return dir;
}

} // namespace ovrin
