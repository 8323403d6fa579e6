#include "plugins/catalogue/PackageInstaller.h"

#include "app/platform/LogEscape.h"
#include "app/platform/Paths.h"
#include "app/platform/SafeZip.h"
#include "plugins/catalogue/PackageSwap.h"
#include "plugins/runtime/PluginId.h"
#include "plugins/runtime/PluginLoader.h"
#include "plugins/runtime/RemovedBundled.h"
#include "plugins/runtime/screensaver/ScreensaverLoader.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <random>
#include <set>

#include <sys/stat.h>

namespace ovrin {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBytecodeSignature = "\x1bLua";

std::string lastComponent(std::string_view name) {
    size_t slash = name.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string forwardSlashes(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

// A private folder `prefix` + random number below `parent`; empty when none could be made.
std::string makeUniqueDir(const fs::path& parent, const std::string& prefix) {
    std::random_device device;
    std::mt19937_64 generator(device());
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path candidate = parent / (prefix + std::to_string(generator()));
        if (::mkdir(candidate.c_str(), 0700) == 0) return candidate.string();
        if (errno != EEXIST) return {};
    }
    return {};
}

// A folder of ours: created 0700 when missing; an existing one must be a real folder, not a link.
bool ensurePrivateDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void removeTree(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Whether any file below `dir` starts with Lua's precompiled-chunk signature.
bool holdsBytecode(const fs::path& dir) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        char head[4] = {};
        in.read(head, sizeof head);
        if (in.gcount() == 4 && std::string_view(head, 4) == kBytecodeSignature) return true;
    }
    return false;
}

std::string extractFailureText(const zip::ExtractResult& r, const std::string& generic) {
    // What the user can act on is named: a full, read-only or forbidden disk.
    switch (r.failure == zip::Failure::Write ? r.systemError : 0) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EACCES:
    case EPERM:
        return generic + " (" + fileErrorReason(r.systemError) + ")";
    default:
        break;
    }
    switch (r.failure) {
    case zip::Failure::NotAnArchive:
    case zip::Failure::TooManyEntries:
    case zip::Failure::TooLarge:
    case zip::Failure::UnsafeName:
    case zip::Failure::Link:
    case zip::Failure::DuplicateName:
        return r.error;
    default:
        return generic;
    }
}

} // namespace

bool isJunkZipEntry(std::string_view name) {
    if (name == "__MACOSX" || name.rfind("__MACOSX/", 0) == 0 || name.rfind("__MACOSX\\", 0) == 0) return true;
    const std::string last = lastComponent(name);
    return last == ".DS_Store" || last == "Thumbs.db" || last.rfind("._", 0) == 0;
}

bool isSafeZipEntryPath(std::string_view name) {
    return zip::isSafeEntryPath(name);
}

std::string zipEntryTopComponent(std::string_view name) {
    size_t sep = name.find_first_of("/\\");
    return sep == std::string_view::npos ? std::string() : std::string(name.substr(0, sep));
}

std::string makeValidationTempDir(const std::string& tag) {
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return {};
    return makeUniqueDir(tmp, "ovrin_" + tag + "_");
}

namespace {

bool isSourceRecordPath(const std::string& relative) {
    return zip::normalEntryPath(relative) == "source.json";
}

// The layout pass: one top folder that is a real name, the script not at the root, every name safe, no link.
// Returns the top folder, or sets `error`.
std::string checkLayout(const zip::Listing& listing, PackageKind kind, std::string& error) {
    const bool plugin = kind == PackageKind::Plugin;
    const std::string scriptName = plugin ? "plugin.lua" : "screensaver.lua";
    std::set<std::string> tops;
    bool rootScript = false;
    for (const zip::Entry& e : listing.entries) {
        if (isJunkZipEntry(e.name)) continue;
        if (!isSafeZipEntryPath(e.name)) {
            error = "Archive contains unsafe entry: " + e.name;
            return {};
        }
        if (e.link) {
            error = "Archive contains a link: " + e.name;
            return {};
        }
        std::string top = zipEntryTopComponent(e.name);
        if (top.empty()) {
            top = e.name;
            if (top == scriptName) rootScript = true;
        }
        // "." would make the archive's root its top folder, where entries of other spellings land as well.
        if (top == ".") {
            error = "Archive's top-level directory may not be \".\": " + e.name;
            return {};
        }
        tops.insert(top);
    }
    if (rootScript) {
        error = std::string("Archive must wrap ") + (plugin ? "plugin" : "screensaver") +
                " in a single top-level directory";
        return {};
    }
    if (tops.size() != 1) {
        error = "Archive must contain exactly one top-level directory (found " + std::to_string(tops.size()) + ")";
        return {};
    }
    return *tops.begin();
}

// Loads the unpacked package as the runtime would, filling the kind's metadata or `error`.
void loadUnpacked(StagedPackage& p) {
    const std::string root = p.root;
    if (p.kind == PackageKind::Plugin) {
        std::string loadError;
        PluginLoader loader(root);
        std::optional<PluginMetadata> metadata;
        try {
            metadata = loader.loadPlugin(p.folder);
            if (!metadata && !loader.failures().empty()) loadError = loader.failures().front().error;
        } catch (const std::exception& e) {
            loadError = e.what();
        }
        if (!metadata) {
            p.error = loadError.empty() ? "Invalid plugin metadata" : "Invalid plugin: " + loadError;
            return;
        }
        p.plugin = std::move(*metadata);
        return;
    }
    // The loader of the runtime, over the unpacked folder alone: the same sandbox, budget and rules as when the
    // installed screensaver is listed.
    ScreensaverMetadata metadata;
    bool loaded = false;
    try {
        loaded = ScreensaverLoader(root, std::string()).load(p.folder, (fs::path(p.folder) / "screensaver.lua").string(),
                                                            metadata);
    } catch (const std::exception& e) {
        spdlog::warn("Screensaver validation: {}", e.what());
    }
    if (!loaded) {
        p.error = "Invalid screensaver: metadata table missing or unparseable";
        return;
    }
    // The id names the installed folder and the screensaver's settings.
    if (!isValidPluginId(metadata.id)) {
        p.error = "Invalid screensaver: Invalid screensaver id '" + escapeForLog(metadata.id) + "'";
        return;
    }
    metadata.directory.clear();
    metadata.script.clear();
    p.screensaver = std::move(metadata);
}

} // namespace

StagedPackage unpackPackage(PackageKind kind, const std::string& archivePath, const std::string& parentDir,
                            const std::string& prefix, const std::atomic<bool>* cancel) {
    StagedPackage p;
    p.kind = kind;
    const std::string scriptName = kind == PackageKind::Plugin ? "plugin.lua" : "screensaver.lua";
    std::error_code existsEc;
    if (!fs::exists(archivePath, existsEc)) {
        p.error = "File does not exist: " + archivePath;
        return p;
    }
    zip::Limits limits;
    limits.cancel = cancel;
    const zip::Listing listing = zip::listEntries(archivePath, limits);
    if (!listing.ok) {
        p.error = listing.error;
        return p;
    }
    if (listing.entries.empty()) {
        p.error = "Archive is empty";
        return p;
    }
    p.topFolder = checkLayout(listing, kind, p.error);
    if (!p.error.empty()) return p;

    const std::string root = parentDir.empty() ? std::string() : makeUniqueDir(parentDir, prefix);
    if (root.empty()) {
        p.error = "Could not create temp directory for validation";
        return p;
    }
    const std::string top = p.topFolder;
    const zip::ExtractResult extracted = zip::extractEntries(
        archivePath, root,
        [&top](const zip::Entry& e) -> std::optional<std::string> {
            if (isJunkZipEntry(e.name)) return std::nullopt;
            const std::string name = forwardSlashes(e.name);
            // Only the installer writes a source record; one the archive brings would steer the update checker.
            if (name.size() > top.size() && isSourceRecordPath(name.substr(top.size() + 1))) return std::nullopt;
            return name;
        },
        limits);
    const auto failed = [&](std::string error) {
        removeTree(root);
        p.root.clear();
        p.folder.clear();
        p.error = std::move(error);
        return p;
    };
    if (!extracted.ok) return failed(extractFailureText(extracted, "Failed to extract archive for validation"));
    const fs::path folder = fs::path(root) / p.topFolder;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(folder / scriptName, ec)))
        return failed("Archive missing " + scriptName + " at " + p.topFolder + "/" + scriptName);
    // The sandbox loads text only; a precompiled chunk could still be handed to the runtime by name, and its
    // bytes cannot be reviewed before they run.
    if (holdsBytecode(folder)) return failed("Archive contains precompiled Lua");
    p.root = root;
    p.folder = folder.string();
    loadUnpacked(p);
    if (!p.error.empty()) return failed(p.error);
    p.ok = true;
    return p;
}

namespace {

std::string validationParent() {
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    return ec ? std::string() : tmp.string();
}

// Unpacks and checks an archive in a scratch folder that is removed at once; only the verdict and, for a good
// archive, the package's `metadata` are kept.
template <class Validation, class Metadata>
Validation validateArchive(PackageKind kind, const std::string& archivePath, const char* scratchPrefix,
                           Metadata StagedPackage::*metadata) {
    Validation v;
    StagedPackage p = unpackPackage(kind, archivePath, validationParent(), scratchPrefix);
    removeTree(p.root);
    v.topFolder = p.topFolder;
    v.error = p.error;
    v.ok = p.ok;
    if (p.ok) v.metadata = std::move(p.*metadata);
    return v;
}

} // namespace

PluginZipValidation validatePluginZip(const std::string& archivePath) {
    return validateArchive<PluginZipValidation>(PackageKind::Plugin, archivePath, "ovrin_plugin_validate_",
                                                &StagedPackage::plugin);
}

ScreensaverZipValidation validateScreensaverZip(const std::string& archivePath) {
    return validateArchive<ScreensaverZipValidation>(PackageKind::Screensaver, archivePath,
                                                     "ovrin_screensaver_validate_", &StagedPackage::screensaver);
}

bool extractArchiveFolder(const std::string& archivePath, const std::string& topFolder, const std::string& destDir,
                          std::string& error) {
    if (topFolder.empty()) {
        error = "Internal error: empty top-level dir";
        return false;
    }
    std::error_code ec;
    fs::create_directories(destDir, ec);
    if (ec || !fs::is_directory(destDir, ec)) {
        error = "Could not create install directory";
        return false;
    }
    const std::string prefix = topFolder + "/";
    const zip::ExtractResult r = zip::extractEntries(
        archivePath, destDir, [&](const zip::Entry& e) -> std::optional<std::string> {
            if (isJunkZipEntry(e.name)) return std::nullopt;
            const std::string name = forwardSlashes(e.name);
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
            // The path below the top folder in its normal form, so that two spellings of one file meet as
            // duplicates and a doubled slash after the top folder is not taken for an absolute path.
            const std::string relative = zip::normalEntryPath(name.substr(prefix.size()));
            if (relative.empty()) return std::nullopt;
            // Only the installer writes a source record; one the archive brings would steer the update checker.
            if (isSourceRecordPath(relative)) return std::nullopt;
            return relative;
        });
    if (r.ok) return true;
    error = extractFailureText(r, "Failed to extract: " + forwardSlashes(r.entry));
    return false;
}

std::string fileErrorReason(int systemError) {
    switch (systemError) {
    case ENOSPC:
    case EDQUOT:
        return "no space left on the disk";
    case EROFS:
        return "the disk is read-only";
    case EACCES:
    case EPERM:
        return "permission denied";
    default:
        return std::strerror(systemError);
    }
}

std::string packageStagingRoot(std::string& error) {
    std::string root;
    try {
        root = configDir() + "/staging";
    } catch (const std::exception& e) {
        error = "Could not open the configuration folder: " + std::string(e.what());
        return {};
    }
    if (!ensurePrivateDir(root)) {
        error = "Could not create the staging folder";
        return {};
    }
    return root;
}

std::string installUnpackedPackage(PackageKind kind, const std::string& fresh, const std::string& topFolder,
                                   const std::string& id, const SourceRecordWriter& writeSource) {
    const std::string noun = kind == PackageKind::Plugin ? "plugin" : "screensaver";
    const std::string log = kind == PackageKind::Plugin ? "Plugin install: " : "Screensaver install: ";
    if (!isValidPluginId(id)) return "Invalid " + noun + " id '" + escapeForLog(id) + "'";
    std::string error;
    const std::string stagingRoot = packageStagingRoot(error);
    if (stagingRoot.empty()) return error;
    std::string kindDir;
    try {
        kindDir = kind == PackageKind::Plugin ? pluginsDir() : screensaversDir();
    } catch (const std::exception& e) {
        return "Could not open the configuration folder: " + std::string(e.what());
    }
    fs::path base = fs::path(kindDir).lexically_normal();
    if (base.filename().empty()) base = base.parent_path();
    const fs::path dest = base / id;
    if (dest.lexically_normal().parent_path() != base) return "Invalid " + noun + " id '" + escapeForLog(id) + "'";

    // The installed package is replaced only by one that has its script, in text.
    const std::string script = kind == PackageKind::Plugin ? "plugin.lua" : "screensaver.lua";
    std::error_code scriptEc;
    if (!fs::is_regular_file(fs::symlink_status(fs::path(fresh) / script, scriptEc)))
        return "Archive missing " + script + " at " + topFolder + "/" + script;
    if (holdsBytecode(fresh)) return "Archive contains precompiled Lua";
    // Only the installer writes a source record: none comes from the package itself.
    std::error_code removeEc;
    fs::remove(fs::path(fresh) / "source.json", removeEc);
    if (writeSource) {
        std::string sourceError;
        if (!writeSource(fresh, sourceError))
            spdlog::warn("{}could not write source record for '{}': {}", log, id, sourceError);
    }
    const std::string swapError = swapIntoPlace(fresh, dest.string(), stagingRoot, noun);
    if (!swapError.empty()) return swapError;
    // The user wants a package of this name again, so it leaves the list of uninstalled shipped ones; the install
    // stands even when the list cannot be rewritten.
    std::string listError;
    if (!forgetRemovedBundled(base.string(), id, listError)) spdlog::warn("{}{}", log, listError);
    spdlog::info("{}installed '{}'", log, id);
    return {};
}

std::string installPackage(PackageKind kind, const std::string& archivePath, const std::string& topFolder,
                           const std::string& id, const SourceRecordWriter& writeSource) {
    const std::string noun = kind == PackageKind::Plugin ? "plugin" : "screensaver";
    if (!isValidPluginId(id)) return "Invalid " + noun + " id '" + escapeForLog(id) + "'";
    std::string error;
    const std::string stagingRoot = packageStagingRoot(error);
    if (stagingRoot.empty()) return error;
    const std::string fresh = makeUniqueDir(stagingRoot, id + "-new-");
    if (fresh.empty()) return "Could not create the staging folder";
    if (!extractArchiveFolder(archivePath, topFolder, fresh, error)) {
        removeTree(fresh);
        return error;
    }
    error = installUnpackedPackage(kind, fresh, topFolder, id, writeSource);
    // After an exchange `fresh` holds the old package; the swap removed it, and this removes what a failure left.
    removeTree(fresh);
    return error;
}

} // namespace ovrin
