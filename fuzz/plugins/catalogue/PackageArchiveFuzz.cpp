// Bytes as a package archive from outside. The first byte picks a plug-in or a screensaver, the rest is the zip.
// Validation answers with a package or one sentence, never throws, and leaves no validation folder behind; an
// accepted package has one plain top folder and an id that may name a folder; the scan of a plug-in that does not
// unpack never reads as "no calls", and leaves no folder behind either.
// run-all: -max_len=65536 -timeout=20 -rss_limit_mb=1024
#include "fuzz/FuzzSupport.h"
#include "plugins/catalogue/PackageInstaller.h"
#include "plugins/runtime/PluginId.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace ovrin;
namespace fs = std::filesystem;

namespace {

// The validation folders go to a temporary folder of this process's own, so that what they leave shows.
const std::string& privateTemp() {
    static const std::string path = [] {
        const std::string p = fuzz::scratchFolder() + "/tmp";
        std::error_code ec;
        fs::create_directories(p, ec);
        setenv("TMPDIR", p.c_str(), 1);
        spdlog::set_level(spdlog::level::off);
        return p;
    }();
    return path;
}

bool plainFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string& temp = privateTemp();
    const bool screensaver = data[0] & 1;
    const std::string archive = fuzz::writeScratchFile("package.zip", fuzz::asText(data + 1, size - 1));

    bool pluginOk = false;
    if (screensaver) {
        const ScreensaverZipValidation v = validateScreensaverZip(archive);
        if (!v.ok && v.error.empty()) fuzz::fail("a refused screensaver without a sentence");
        if (v.ok && (!plainFolderName(v.topFolder) || !isValidPluginId(v.metadata.id)))
            fuzz::fail("an accepted screensaver with a bad top folder or id");
        if (v.ok && (!v.metadata.directory.empty() || !v.metadata.script.empty()))
            fuzz::fail("an accepted screensaver still points into the validation folder");
    } else {
        const PluginZipValidation v = validatePluginZip(archive);
        if (!v.ok && v.error.empty()) fuzz::fail("a refused plug-in without a sentence");
        if (v.ok && (!plainFolderName(v.topFolder) || !isValidPluginId(v.metadata.id)))
            fuzz::fail("an accepted plug-in with a bad top folder or id");
        pluginOk = v.ok;
    }
    // The scan unpacks the archive once more into a folder of its own, which must be gone again.
    const PluginCallScan scan = scanPluginArchive(archive);
    if (!screensaver && !pluginOk && !(scan.execDynamic && scan.readDynamic))
        fuzz::fail("a plug-in that could not be unpacked was shown as making no calls");

    std::error_code ec;
    if (!fs::is_empty(temp, ec) && !ec) fuzz::fail("a validation folder was left behind");
    return 0;
}
