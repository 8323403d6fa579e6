// Bytes as a plug-in package archive. Validation answers ok or one sentence, never throws, and leaves nothing in
// the temporary folder; extraction of what validated writes only below its destination.
// run-all: -max_len=65536 -timeout=30
#include "fuzz/FuzzSupport.h"
#include "plugins/catalogue/PackageInstaller.h"

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace ovrin;
namespace fs = std::filesystem;

namespace {

bool emptyFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_empty(p, ec) || ec;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string tmp = [] {
        const std::string dir = fuzz::scratchFolder() + "/tmp";
        fs::create_directories(dir);
        ::setenv("TMPDIR", dir.c_str(), 1);
        return dir;
    }();
    const std::string archive = fuzz::writeScratchFile("package.zip", fuzz::asText(data, size));
    const PluginZipValidation v = validatePluginZip(archive);
    if (!v.ok && v.error.empty()) fuzz::fail("a refused archive without a sentence");
    if (!emptyFolder(tmp)) fuzz::fail("validation left a temporary folder behind");
    if (v.ok) {
        const fs::path dest = fs::path(fuzz::scratchFolder()) / "out" / "pkg";
        std::error_code ec;
        fs::remove_all(dest.parent_path(), ec);
        std::string error;
        extractArchiveFolder(archive, v.topFolder, dest.string(), error);
        for (fs::recursive_directory_iterator it(dest.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string rel = fs::relative(it->path(), dest).lexically_normal().string();
            if (rel.rfind("..", 0) == 0 && it->path() != dest) fuzz::fail("extraction wrote outside its folder");
            if (it->is_symlink()) fuzz::fail("extraction made a link");
        }
        fs::remove_all(dest.parent_path(), ec);
    }
    return 0;
}
