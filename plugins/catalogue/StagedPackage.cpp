// Staging: a package is unpacked once, shown from its staged files and installed from them, so what the user
// approved is byte for byte what lands in the plug-ins folder.
#include "plugins/catalogue/PackageInstaller.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace ovrin {
namespace fs = std::filesystem;

namespace {

void removeTree(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
}

bool readAll(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

namespace {

// Scans the unpacked plug-in script of `staged`, all of it; false when it cannot be read.
bool scanStaged(StagedPackage& staged) {
    std::string script;
    if (!readAll((fs::path(staged.folder) / "plugin.lua").string(), script)) return false;
    staged.scan = scanHostCalls(script);
    // The scan reads the manifest's streaming flag from the text; should the loaded manifest stream where the text
    // seemed not to, collect()'s result was never read as a command.
    if (staged.plugin.streaming && !staged.scan.mayStream) {
        staged.scan.streamCommand = true;
        staged.scan.execDynamic = true;
    }
    return true;
}

} // namespace

PluginCallScan scanPluginArchive(const std::string& archivePath) {
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    StagedPackage staged;
    if (!ec) staged = unpackPackage(PackageKind::Plugin, archivePath, tmp.string(), "ovrin_plugin_scan_");
    const bool scanned = staged.ok && scanStaged(staged);
    discardStagedPackage(staged);
    if (scanned) return staged.scan;
    PluginCallScan unseen;
    unseen.hostComputed = true;
    unseen.execDynamic = true;
    unseen.readDynamic = true;
    return unseen;
}

StagedPackage stagePackage(PackageKind kind, const std::string& archivePath, const std::atomic<bool>* cancel) {
    std::string error;
    const std::string stagingRoot = packageStagingRoot(error);
    if (stagingRoot.empty()) {
        StagedPackage failed;
        failed.kind = kind;
        failed.error = error;
        return failed;
    }
    StagedPackage staged = unpackPackage(kind, archivePath, stagingRoot, "preview-", cancel);
    if (!staged.ok || kind != PackageKind::Plugin) return staged;
    // Every byte the installer accepts is scanned: the script as staged, whatever its size, is the one that runs.
    if (!scanStaged(staged)) {
        discardStagedPackage(staged);
        StagedPackage failed;
        failed.topFolder = staged.topFolder;
        failed.error = "Could not read plugin.lua to show what it runs";
        return failed;
    }
    return staged;
}

std::string installStagedPackage(const StagedPackage& staged, const std::string& id,
                                 const SourceRecordWriter& writeSource) {
    if (!staged.ok || staged.folder.empty()) {
        discardStagedPackage(staged);
        return staged.error.empty() ? "Nothing is staged to install" : staged.error;
    }
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(staged.folder, ec))) {
        discardStagedPackage(staged);
        return "The staged package is gone; open the archive again";
    }
    const std::string error = installUnpackedPackage(staged.kind, staged.folder, staged.topFolder, id, writeSource);
    discardStagedPackage(staged);
    return error;
}

void discardStagedPackage(const StagedPackage& staged) {
    removeTree(staged.root);
}

} // namespace ovrin
