#pragma once

#include "plugins/catalogue/PluginCallScan.h"
#include "plugins/runtime/PluginMetadata.h"
#include "plugins/runtime/screensaver/ScreensaverMetadata.h"

#include <atomic>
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

// Unpacks everything below `topFolder` of the archive into `destDir` (created when missing), with the same name
// rules, link refusal and caps as the validation. False with `error` set on failure; what was written stays.
bool extractArchiveFolder(const std::string& archivePath, const std::string& topFolder, const std::string& destDir,
                          std::string& error);

enum class PackageKind { Plugin, Screensaver };

// A package unpacked once into a private folder and loaded there as the runtime would load it: what a preview
// shows is read from these files, and an install moves exactly them into place. The folder stays until
// `installStagedPackage` or `discardStagedPackage`; whoever holds the value removes it once.
struct StagedPackage {
    PackageKind kind = PackageKind::Plugin;
    bool ok = false;
    std::string error;                // one sentence when !ok (nothing is left on disk then)
    std::string topFolder;            // set as soon as the layout passes
    PluginMetadata plugin;            // a plug-in's manifest; its script path points into `folder`
    ScreensaverMetadata screensaver;  // a screensaver's, directory and script emptied
    PluginCallScan scan;              // a plug-in's: its whole plugin.lua as staged
    std::string root;                 // the private folder; removing it removes everything staged
    std::string folder;               // the package's files: `root` + "/" + `topFolder`
};

// Unpacks the archive into a new private folder `prefix` + n below `parentDir` and loads it (the checks and
// sentences of validatePluginZip and validateScreensaverZip; a source.json the archive brings is left out).
// `cancel`, when it reads true, stops the unpacking.
StagedPackage unpackPackage(PackageKind kind, const std::string& archivePath, const std::string& parentDir,
                            const std::string& prefix, const std::atomic<bool>* cancel = nullptr);

// The same into the configuration folder's "staging" (the file system the install renames on), then the scan of
// the staged plug-in script, all of it (a streaming plug-in's command is what its collect() returns: listed when
// that is a literal, marked dynamic otherwise). Runs on a worker: it unpacks and runs the manifest in the sandbox.
StagedPackage stagePackage(PackageKind kind, const std::string& archivePath, const std::atomic<bool>* cancel = nullptr);

// The scan of an archive's plug-in script, unpacked into a private temporary folder that is gone again when it
// returns; a package that does not unpack gives an empty scan with both dynamic flags set (nothing was seen).
PluginCallScan scanPluginArchive(const std::string& archivePath);

// Why a file could not be written, for a sentence: "no space left on the disk" for ENOSPC and EDQUOT, and a
// short reason for the rest.
std::string fileErrorReason(int systemError);

// The configuration folder's "staging" folder, made private when missing; empty with `error` set when it cannot be.
std::string packageStagingRoot(std::string& error);

// Writes the source record into the freshly unpacked folder before it replaces the installed one; false with the
// reason in `error` (the install goes on: the package itself is sound, it is only not tracked for updates).
using SourceRecordWriter = std::function<bool(const std::string& folder, std::string& error)>;

// Installs a validated archive as the package `id` of its kind: unpacks `topFolder` into a private folder under
// the configuration folder's "staging" (same file system) and swaps it with an installed package of that id in
// one step (swapIntoPlace), then removes the old one. Any failure leaves the installed package as it was
// and no staging folder behind. Returns the empty text on success, else one sentence.
std::string installPackage(PackageKind kind, const std::string& archivePath, const std::string& topFolder,
                           const std::string& id, const SourceRecordWriter& writeSource = {});

// The last part of an install: the unpacked folder `fresh` (below the staging folder) is checked for its script
// and for precompiled Lua, gets its source record from `writeSource`, and is swapped into place as `id`
// (swapIntoPlace). `topFolder` names the package in a sentence. Empty text on success.
std::string installUnpackedPackage(PackageKind kind, const std::string& fresh, const std::string& topFolder,
                                   const std::string& id, const SourceRecordWriter& writeSource = {});

// Installs what `staged` holds, as `id`, and removes its private folder whatever happens. Empty text on success,
// else one sentence.
std::string installStagedPackage(const StagedPackage& staged, const std::string& id,
                                 const SourceRecordWriter& writeSource = {});
void discardStagedPackage(const StagedPackage& staged);

} // namespace ovrin
