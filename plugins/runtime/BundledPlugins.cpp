/*
 * Brings the plug-ins shipped with the application into the user's folder and sorts out copies
 * left by older installs. `installBundled` walks the shipped folders, skips those the user
 * uninstalled and lets `installBundledPlugin` decide on each of the others from the files it finds
 * at the destination. source.json and the legacy marker are the only state kept between scans, so
 * the order in which they are written and removed matters. A last pass removes markers from copies
 * that are no longer shipped.
 */
#include "plugins/runtime/BundledPlugins.h"

#include "app/platform/Paths.h"
#include "plugins/runtime/PluginLoader.h"
#include "plugins/runtime/RemovedBundled.h"
#include "plugins/runtime/SourceRecord.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace ovrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifest = ".manifest.json";
// Nothing here writes this marker any more; it is just looked for and removed.
constexpr const char* kLegacyMarker = ".bundled-sha256";

// A member of the manifest as text; absent or not a string reads empty.
std::string member(const nlohmann::json& manifest, const char* name) {
    if (!manifest.is_object()) return {};
    const auto it = manifest.find(name);
    return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// fs::exists that raises every error but "not found", naming "exists".
bool present(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A missing file or a missing parent folder is a plain "no". Other errors, such as a denied
    // permission, are raised so that an unreadable plug-in is not reported as an incomplete one.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        throw fs::filesystem_error("exists", path, ec);
    }
    return !ec && fs::exists(status);
}

// Copies the regular files of `src` (not its sub-folders, not the manifest) into `dst`, never overwriting.
bool copyFiles(const fs::path& src, const fs::path& dst) {
    std::error_code ec;
    fs::directory_iterator it(src, ec);
    if (ec) return false;
    // A failed `increment` sets the iterator to the end and leaves its error in `ec`, so the loop
    // stops as if it were done and the final return tells the two cases apart.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::file_status status = it->status(ec);
        if (ec) return false;
        if (!fs::is_regular_file(status) || it->path().filename() == kManifest) continue;
        // With `copy_options::none` a file already present at the target is an error, which ends
        // the copy instead of replacing it.
        if (!fs::copy_file(it->path(), dst / it->path().filename(), fs::copy_options::none, ec) || ec) return false;
    }
    return !ec;
}

} // namespace

std::optional<nlohmann::json> readManifestJson(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
        // The arguments after the text are no callback, exceptions on, and comments not accepted,
        // so a manifest containing comments counts as malformed.
        return nlohmann::json::parse(text, nullptr, true, false);
    } catch (const std::exception& e) {
        spdlog::warn("PluginLoader: malformed .manifest.json at {}: {}", path, e.what());
        return std::nullopt;
    }
}

// A manifest lacking one of the three members still gets a record, with empty text in that place.
// The error text is dropped; callers learn only whether the write worked.
bool writeBundledSourceJson(const std::string& folder, const nlohmann::json& manifest) {
    std::string error;
    return writeSourceJson(folder, member(manifest, "source_url"), member(manifest, "sha256"),
                           member(manifest, "version"), error);
}

BundledInstallResult installBundledPlugin(const std::string& srcDir, const std::string& dstDir) {
    const fs::path src(srcDir);
    const fs::path dst(dstDir);
    if (!present(src / "plugin.lua") || !present(src / kManifest)) return BundledInstallResult::MissingFiles;
    const auto manifest = readManifestJson((src / kManifest).string());
    // The shipped manifests are objects; anything else cannot describe a package.
    if (!manifest || !manifest->is_object()) return BundledInstallResult::Failed;

    std::error_code ec;
    // Tests the entry itself, not what it points to, so a dangling link also counts as the user's
    // copy and is left alone.
    if (fs::exists(fs::symlink_status(dst, ec))) {
        // Looked at before the marker: a copy that has both is already tracked and needs no second
        // migration.
        if (fs::exists(dst / "source.json", ec)) return BundledInstallResult::AlreadyPresent;
        if (fs::exists(dst / kLegacyMarker, ec)) {
            // The record is written before the marker goes. If the write fails, the marker remains
            // and the next scan tries again; the other way round, the copy would have neither and
            // pass for the user's own.
            if (!writeBundledSourceJson(dstDir, *manifest)) return BundledInstallResult::Failed;
            fs::remove(dst / kLegacyMarker, ec);
            return BundledInstallResult::Migrated;
        }
        return BundledInstallResult::AlreadyPresent;  // the user's own copy
    }
    // Also creates the user's plugins folder itself if it does not exist yet.
    fs::create_directories(dst, ec);
    if (ec) return BundledInstallResult::Failed;
    // A copy that fails half-way stays without a source record: later scans take it for the user's own.
    if (!copyFiles(src, dst)) return BundledInstallResult::Failed;
    return writeBundledSourceJson(dstDir, *manifest) ? BundledInstallResult::Installed : BundledInstallResult::Failed;
}

// An explicitly set folder wins over the application's assets. With neither, the result is empty
// and `installBundled` does nothing.
std::string PluginLoader::shippedFolder() const {
    return !bundledDir_.empty() ? bundledDir_ : useShippedAssets_ ? resolveAssetPath("plugins") : std::string();
}

void PluginLoader::installBundled() {
    const std::string shipped = shippedFolder();
    if (shipped.empty()) return;
    std::error_code ec;
    if (!fs::is_directory(shipped, ec) || ec) {
        spdlog::debug("PluginLoader: no bundled plugins dir at {}", shipped);
        return;
    }
    const std::string userDir = pluginsFolder();
    const std::set<std::string> removed = readRemovedBundled(userDir);
    std::set<std::string> shippedNames;
    for (fs::directory_iterator it(shipped), end; it != end; it.increment(ec)) {
        if (ec) throw fs::filesystem_error("directory_iterator::operator++", shipped, ec);
        if (!it->is_directory()) continue;
        const std::string name = it->path().filename().string();
        // Recorded before any skip or failure, so the marker clean-up below still treats this
        // plug-in as shipped.
        shippedNames.insert(name);
        // The user uninstalled it: copying it back would undo that at the next scan.
        std::error_code statusEc;
        // The uninstall note counts only while the folder is absent. If the user has put one back,
        // it goes through the normal checks and may still be migrated.
        if (removed.contains(name) && !fs::exists(fs::symlink_status(userDir + "/" + name, statusEc))) {
            spdlog::debug("PluginLoader: bundled plugin '{}' was uninstalled by the user; not copied", name);
            continue;
        }
        // Stays at Failed when the call throws, so one broken plug-in is logged and the loop moves
        // on to the next.
        BundledInstallResult result = BundledInstallResult::Failed;
        try {
            result = installBundledPlugin(it->path().string(), userDir + "/" + name);
        } catch (const std::exception& e) {
            spdlog::warn("PluginLoader: bundled plugin '{}': {}", name, e.what());
        }
        switch (result) {
        case BundledInstallResult::MissingFiles:
            spdlog::warn("PluginLoader: bundled plugin '{}' missing plugin.lua or .manifest.json", name);
            break;
        case BundledInstallResult::Installed:
            spdlog::info("PluginLoader: installed bundled plugin '{}' on first run", name);
            break;
        case BundledInstallResult::AlreadyPresent:
            break;
        case BundledInstallResult::Migrated:
            spdlog::info("PluginLoader: migrated legacy stock plugin '{}' to registry-tracked", name);
            break;
        case BundledInstallResult::Failed:
            spdlog::error("PluginLoader: filesystem error installing bundled plugin '{}'", name);
            break;
        }
    }
    // An iteration error ends the loop early with `shippedNames` incomplete. Going on would strip
    // the markers of plug-ins that are still shipped but were not reached.
    if (ec) throw fs::filesystem_error("directory_iterator::operator++", shipped, ec);

    // Markers of plug-ins no longer shipped: the copy becomes the user's own. An error ends the clean-up; the
    // folders not reached are looked at again at the next scan.
    if (!fs::is_directory(userDir, ec)) return;
    try {
        for (fs::directory_iterator it(userDir), end; it != end; ++it) {
            if (!it->is_directory()) continue;
            const std::string name = it->path().filename().string();
            const fs::path marker = it->path() / kLegacyMarker;
            // With a and b shipped, a marked copy of c loses its marker, while a marked copy of a
            // keeps it for a later migration attempt.
            if (shippedNames.contains(name) || !fs::exists(marker)) continue;
            fs::remove(marker);
            spdlog::info("PluginLoader: removed legacy .bundled-sha256 from formerly-bundled plugin '{}' (now "
                         "user-managed)",
                         name);
        }
    } catch (const std::exception& e) {
        spdlog::warn("PluginLoader: legacy marker clean-up stopped: {}", e.what());
    }
}

} // namespace ovrin
