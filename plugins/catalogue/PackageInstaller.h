#pragma once

#include "plugins/runtime/PluginMetadata.h"
#include "plugins/runtime/screensaver/ScreensaverMetadata.h"

#include <cstdint>

#include <functional>
#include <string>
#include <string_view>

namespace ovrin {

// The result of checking a plug-in archive: its layout, its unpacked size and entry count, and its plugin.lua
// loaded in the sandbox exactly as the runtime would load it, in a private temporary folder that is gone again
// when the check returns.
struct PluginZipValidation {
    bool ok = false;
    std::string topFolder;    // set as soon as the layout passes
    PluginMetadata metadata;  // meaningful only when ok; its path pointed into the removed temporary folder
    std::string error;        // one sentence when !ok
};

// The same check for a screensaver archive: screensaver.lua in the single top folder, loaded by the runtime's
// screensaver loader; the metadata's directory and script are emptied (they pointed into the removed folder).
struct ScreensaverZipValidation {
    bool ok = false;
    std::string topFolder;
    ScreensaverMetadata metadata;
    std::string error;
};

// Leftovers of other systems that archives carry and installs ignore: "__MACOSX" and everything below it,
// ".DS_Store", "Thumbs.db" and "._" files.
bool isJunkZipEntry(std::string_view name);
// Not empty, not absolute ('/' or '\'), no drive letter, no ".." component.
bool isSafeZipEntryPath(std::string_view name);
// The text before the first '/' or '\'; empty when the name has no separator.
std::string zipEntryTopComponent(std::string_view name);

// A new private folder (0700) "ovrin_<tag>_<n>" in the system's temporary folder; empty when none could be made.
std::string makeValidationTempDir(const std::string& tag);

PluginZipValidation validatePluginZip(const std::string& archivePath);
ScreensaverZipValidation validateScreensaverZip(const std::string& archivePath);

// The largest plug-in script readPluginLuaFromZip hands out.
inline constexpr uint64_t kMaxPluginScriptBytes = 1024 * 1024;

// The text of the entry `topFolder`/plugin.lua (backslashes read as '/'; the first such entry), for the scan that
// shows what a package runs before it is installed. Empty when there is none, or when it is a link, larger than
// 1 MiB or precompiled Lua: what cannot be shown is not shown at all.
std::string readPluginLuaFromZip(const std::string& archivePath, const std::string& topFolder);

// Unpacks everything below `topFolder` of the archive into `destDir` (created when missing), with the same name
// rules, link refusal and caps as the validation. False with `error` set on failure; what was written stays.
bool extractArchiveFolder(const std::string& archivePath, const std::string& topFolder, const std::string& destDir,
                          std::string& error);

enum class PackageKind { Plugin, Screensaver };

// Writes the source record into the freshly unpacked folder before it replaces the installed one; false with the
// reason in `error` (the install goes on: the package itself is sound, it is only not tracked for updates).
using SourceRecordWriter = std::function<bool(const std::string& folder, std::string& error)>;

// Installs a validated archive as the package `id` of its kind: unpacks `topFolder` into a private folder under
// the configuration folder's "staging" (same file system), moves an installed package of that id aside, renames
// the new folder into place and only then removes the old one. Any failure leaves the installed package as it was
// and no staging folder behind. Returns the empty text on success, else one sentence.
std::string installPackage(PackageKind kind, const std::string& archivePath, const std::string& topFolder,
                           const std::string& id, const SourceRecordWriter& writeSource = {});

} // namespace ovrin
