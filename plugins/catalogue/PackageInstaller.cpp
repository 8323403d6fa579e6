#include "plugins/catalogue/PackageInstaller.h"

#include "app/platform/LogEscape.h"
#include "app/platform/Paths.h"
#include "app/platform/SafeZip.h"
#include "plugins/runtime/PluginId.h"
#include "plugins/runtime/PluginLoader.h"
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
    switch (r.failure) {
    case zip::Failure::NotAnArchive:
    case zip::Failure::TooManyEntries:
    case zip::Failure::TooLarge:
    case zip::Failure::UnsafeName:
    case zip::Failure::Link:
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

// An archive laid out as a package of its kind and unpacked into a private temporary folder, ready for the kind's
// loader; `error` set (and no folder left) when it is not.
struct Unpacked {
    std::string temp;    // the validation folder; the caller removes it
    std::string folder;  // the package's top folder inside it
    std::string script;  // its script
    std::string error;
};

Unpacked unpackForValidation(const std::string& archivePath, PackageKind kind, std::string& topFolder) {
    const bool plugin = kind == PackageKind::Plugin;
    const std::string scriptName = plugin ? "plugin.lua" : "screensaver.lua";
    Unpacked u;
    std::error_code existsEc;
    if (!fs::exists(archivePath, existsEc)) {
        u.error = "File does not exist: " + archivePath;
        return u;
    }
    const zip::Limits limits;
    const zip::Listing listing = zip::listEntries(archivePath, limits);
    if (!listing.ok) {
        u.error = listing.error;
        return u;
    }
    if (listing.entries.empty()) {
        u.error = "Archive is empty";
        return u;
    }
    std::set<std::string> tops;
    bool rootScript = false;
    for (const zip::Entry& e : listing.entries) {
        if (isJunkZipEntry(e.name)) continue;
        if (!isSafeZipEntryPath(e.name)) {
            u.error = "Archive contains unsafe entry: " + e.name;
            return u;
        }
        if (e.link) {
            u.error = "Archive contains a link: " + e.name;
            return u;
        }
        std::string top = zipEntryTopComponent(e.name);
        if (top.empty()) {
            top = e.name;
            if (top == scriptName) rootScript = true;
        }
        tops.insert(top);
    }
    if (rootScript) {
        u.error = std::string("Archive must wrap ") + (plugin ? "plugin" : "screensaver") +
                  " in a single top-level directory";
        return u;
    }
    if (tops.size() != 1) {
        u.error = "Archive must contain exactly one top-level directory (found " + std::to_string(tops.size()) + ")";
        return u;
    }
    topFolder = *tops.begin();

    const std::string temp = makeValidationTempDir(plugin ? "plugin_validate" : "screensaver_validate");
    if (temp.empty()) {
        u.error = "Could not create temp directory for validation";
        return u;
    }
    const zip::ExtractResult extracted = zip::extractEntries(
        archivePath, temp,
        [](const zip::Entry& e) -> std::optional<std::string> {
            if (isJunkZipEntry(e.name)) return std::nullopt;
            return forwardSlashes(e.name);
        },
        limits);
    if (!extracted.ok) {
        removeTree(temp);
        u.error = extractFailureText(extracted, "Failed to extract archive for validation");
        return u;
    }
    const fs::path folder = fs::path(temp) / topFolder;
    const fs::path script = folder / scriptName;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(script, ec))) {
        removeTree(temp);
        u.error = "Archive missing " + scriptName + " at " + topFolder + "/" + scriptName;
        return u;
    }
    // The sandbox loads text only; a precompiled chunk could still be handed to the runtime by name, and its
    // bytes cannot be reviewed before they run.
    if (holdsBytecode(folder)) {
        removeTree(temp);
        u.error = "Archive contains precompiled Lua";
        return u;
    }
    u.temp = temp;
    u.folder = folder.string();
    u.script = script.string();
    return u;
}

} // namespace

PluginZipValidation validatePluginZip(const std::string& archivePath) {
    PluginZipValidation v;
    const Unpacked u = unpackForValidation(archivePath, PackageKind::Plugin, v.topFolder);
    if (!u.error.empty()) {
        v.error = u.error;
        return v;
    }
    std::string loadError;
    PluginLoader loader(u.temp);
    std::optional<PluginMetadata> metadata;
    try {
        metadata = loader.loadPlugin(u.folder);
        if (!metadata && !loader.failures().empty()) loadError = loader.failures().front().error;
    } catch (const std::exception& e) {
        loadError = e.what();
    }
    removeTree(u.temp);
    if (!metadata) {
        v.error = loadError.empty() ? "Invalid plugin metadata" : "Invalid plugin: " + loadError;
        return v;
    }
    v.metadata = std::move(*metadata);
    v.ok = true;
    return v;
}

ScreensaverZipValidation validateScreensaverZip(const std::string& archivePath) {
    ScreensaverZipValidation v;
    const Unpacked u = unpackForValidation(archivePath, PackageKind::Screensaver, v.topFolder);
    if (!u.error.empty()) {
        v.error = u.error;
        return v;
    }
    // The loader of the runtime, over the validation folder alone: the same sandbox, budget and rules as when the
    // installed screensaver is listed.
    ScreensaverMetadata metadata;
    bool loaded = false;
    try {
        loaded = ScreensaverLoader(u.temp, std::string()).load(u.folder, u.script, metadata);
    } catch (const std::exception& e) {
        spdlog::warn("Screensaver validation: {}", e.what());
    }
    removeTree(u.temp);
    if (!loaded) {
        v.error = "Invalid screensaver: metadata table missing or unparseable";
        return v;
    }
    // The id names the installed folder and the screensaver's settings.
    if (!isValidPluginId(metadata.id)) {
        v.error = "Invalid screensaver: Invalid screensaver id '" + escapeForLog(metadata.id) + "'";
        return v;
    }
    metadata.directory.clear();
    metadata.script.clear();
    v.metadata = std::move(metadata);
    v.ok = true;
    return v;
}

std::string readPluginLuaFromZip(const std::string& archivePath, const std::string& topFolder) {
    if (topFolder.empty()) return {};
    const std::string wanted = topFolder + "/plugin.lua";
    const zip::Listing listing = zip::listEntries(archivePath);
    if (!listing.ok) return {};
    std::optional<uint64_t> index;
    for (const zip::Entry& e : listing.entries) {
        if (!e.directory && forwardSlashes(e.name) == wanted) {
            index = e.index;
            break;
        }
    }
    if (!index) return {};
    const std::string temp = makeValidationTempDir("plugin_read");
    if (temp.empty()) return {};
    // The one entry goes through the safe extraction (links refused, bytes counted while written) into a private
    // folder, capped at what a script may be.
    zip::Limits limits;
    limits.maxBytes = kMaxPluginScriptBytes;
    const zip::ExtractResult r = zip::extractEntries(
        archivePath, temp,
        [&](const zip::Entry& e) -> std::optional<std::string> {
            if (e.index != *index) return std::nullopt;
            return std::string("plugin.lua");
        },
        limits);
    std::string text;
    const fs::path written = fs::path(temp) / "plugin.lua";
    std::error_code ec;
    if (r.ok && fs::is_regular_file(fs::symlink_status(written, ec))) {
        std::ifstream in(written, std::ios::binary);
        text.resize(kMaxPluginScriptBytes);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        if (std::string_view(text).substr(0, kBytecodeSignature.size()) == kBytecodeSignature) text.clear();
    }
    removeTree(temp);
    return text;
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
            return name.substr(prefix.size());
        });
    if (r.ok) return true;
    error = extractFailureText(r, "Failed to extract: " + forwardSlashes(r.entry));
    return false;
}

std::string installPackage(PackageKind kind, const std::string& archivePath, const std::string& topFolder,
                           const std::string& id, const SourceRecordWriter& writeSource) {
    const std::string noun = kind == PackageKind::Plugin ? "plugin" : "screensaver";
    const std::string log = kind == PackageKind::Plugin ? "Plugin install: " : "Screensaver install: ";
    if (!isValidPluginId(id)) return "Invalid " + noun + " id '" + escapeForLog(id) + "'";

    std::string kindDir, stagingRoot;
    try {
        kindDir = kind == PackageKind::Plugin ? pluginsDir() : screensaversDir();
        stagingRoot = configDir() + "/staging";
    } catch (const std::exception& e) {
        return "Could not open the configuration folder: " + std::string(e.what());
    }
    fs::path base = fs::path(kindDir).lexically_normal();
    if (base.filename().empty()) base = base.parent_path();
    const fs::path dest = base / id;
    if (dest.lexically_normal().parent_path() != base) return "Invalid " + noun + " id '" + escapeForLog(id) + "'";

    if (!ensurePrivateDir(stagingRoot)) return "Could not create the staging folder";
    const std::string fresh = makeUniqueDir(stagingRoot, id + "-new-");
    if (fresh.empty()) return "Could not create the staging folder";
    std::string error;
    if (!extractArchiveFolder(archivePath, topFolder, fresh, error)) {
        removeTree(fresh);
        return error;
    }
    // The installed package is replaced only by one that has its script, in text.
    const std::string script = kind == PackageKind::Plugin ? "plugin.lua" : "screensaver.lua";
    std::error_code scriptEc;
    if (!fs::is_regular_file(fs::symlink_status(fs::path(fresh) / script, scriptEc))) {
        removeTree(fresh);
        return "Archive missing " + script + " at " + topFolder + "/" + script;
    }
    if (holdsBytecode(fresh)) {
        removeTree(fresh);
        return "Archive contains precompiled Lua";
    }
    if (writeSource) {
        std::string sourceError;
        if (!writeSource(fresh, sourceError))
            spdlog::warn("{}could not write source record for '{}': {}", log, id, sourceError);
    }

    std::error_code ec;
    const bool hadOld = fs::symlink_status(dest, ec).type() != fs::file_type::not_found && !ec;
    std::string backup;
    if (hadOld) {
        const std::string holder = makeUniqueDir(stagingRoot, id + "-old-");
        if (holder.empty()) {
            removeTree(fresh);
            return "Could not create the staging folder";
        }
        backup = holder + "/" + id;
        if (std::rename(dest.c_str(), backup.c_str()) != 0) {
            const std::string reason = std::strerror(errno);
            removeTree(fresh);
            removeTree(holder);
            return "Could not move the installed " + noun + " aside: " + reason;
        }
    }
    if (std::rename(fresh.c_str(), dest.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        const bool restored = !hadOld || std::rename(backup.c_str(), dest.c_str()) == 0;
        // When even the way back fails the old package stays where it was moved, never deleted.
        if (!restored) spdlog::error("{}could not restore '{}', it is kept at {}", log, id, backup);
        removeTree(fresh);
        if (hadOld && restored) removeTree(fs::path(backup).parent_path().string());
        return "Could not move the new " + noun + " into place: " + reason;
    }
    if (hadOld) {
        removeTree(fs::path(backup).parent_path().string());
    }
    spdlog::info("{}installed '{}'", log, id);
    return {};
}

} // namespace ovrin
