#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace ovrin {

// The plug-ins shipped in the assets' plugins folder, one sub-folder each with plugin.lua and .manifest.json (its
// "version", "source_url" and "sha256"). A shipped plug-in is copied into the user's plugins folder when it has no
// copy there; a copy is never overwritten, so the user's edits survive upgrades. A copy with source.json is tracked
// like a package; older copies carry the marker .bundled-sha256 instead and are given a source record.

enum class BundledInstallResult {
    MissingFiles = 0,  // the shipped folder lacks plugin.lua or .manifest.json
    Installed = 1,     // copied (without .manifest.json) and given a source record
    AlreadyPresent = 2,
    Migrated = 3,  // a legacy copy: source record written, marker removed
    Failed = 4,
};

// Installs one shipped folder at `dstDir`. File-system status errors of the shipped folder are raised as
// std::filesystem::filesystem_error.
BundledInstallResult installBundledPlugin(const std::string& srcDir, const std::string& dstDir);

// The parsed .manifest.json; nothing when it cannot be opened or is not JSON (the latter logged).
std::optional<nlohmann::json> readManifestJson(const std::string& path);

// Writes the folder's source.json from a shipped manifest; true when written.
bool writeBundledSourceJson(const std::string& folder, const nlohmann::json& manifest);

} // namespace ovrin
