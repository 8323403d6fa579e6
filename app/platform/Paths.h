#pragma once

#include <optional>
#include <string>

namespace ovrin {

// The folder that holds all user data, created (mode 0700) if missing. The first rule that applies:
// OVRIN_CONFIG_DIR; "ovrin-data" beside the executable when an entry "portable" is there; $XDG_CONFIG_HOME/ovrin;
// $HOME/.config/ovrin; ".ovrin" in the working directory. Nothing is cached: every call looks again.
// Throws std::filesystem::filesystem_error when the folder cannot be created.
std::string configDir();
std::string pluginsDir();
std::string pluginDataDir();
std::string screensaversDir();

// The folder of the running executable (no trailing slash), or empty when it cannot be read.
std::string executableDir();

// A shipped read-only asset (rel uses forward slashes, "fonts/x.ttf"): "assets/" beside the executable, else
// "../share/ovrin/assets/" from there (returned canonical), else "assets/" in the working directory. When none
// exists a warning is logged and the first candidate is returned anyway.
std::string resolveAssetPath(const std::string& rel);
// The same search for an optional asset: empty, and nothing logged, when it is not there.
std::optional<std::string> findAssetPath(const std::string& rel);
// The same search without the working directory, for assets that decide what is trusted (the CA bundle): a file
// of that name wherever the program happens to be started must not stand in for the install's own. Only regular
// files count.
std::optional<std::string> findInstalledAssetPath(const std::string& rel);

// A private folder for UI-test runs: $XDG_RUNTIME_DIR/ovrin-uitest, else "ovrin-uitest-<uid>" in the temporary
// folder. The folder is created 0700; an existing one is used only when it is a real directory owned by this user
// and writable by nobody else. Empty with a sentence in `error` when no such folder can be had.
std::optional<std::string> uiTestConfigDir(std::string& error);

namespace detail {
// The rules of configDir and resolveAssetPath with the executable's folder given, so they can be exercised from
// any folder.
std::string configDirFor(const std::string& exeDir);
std::string resolveAssetPathFrom(const std::string& exeDir, const std::string& rel);
std::optional<std::string> findAssetPathFrom(const std::string& exeDir, const std::string& rel);
std::optional<std::string> findInstalledAssetPathFrom(const std::string& exeDir, const std::string& rel);
} // namespace detail

} // namespace ovrin
