// Bytes as a downloaded release archive, unpacked beside a portable install and swapped in. Staging answers with a
// staging folder or one sentence and never throws; a refused archive leaves the install as it was, no staging
// folder, and nothing written outside it; an accepted one holds a regular, executable "ovrin" at the top of its
// release and no link anywhere, and once swapped in the install runs that program.
// run-all: -max_len=65536 -timeout=20 -rss_limit_mb=1024
#include "fuzz/FuzzSupport.h"
#include "maintenance/SelfUpdate.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <set>
#include <string>

#include <sys/stat.h>

using namespace ovrin;
namespace fs = std::filesystem;

namespace {

const std::string kOldProgram = "old program";

// A fresh portable install in the scratch folder: the program, its assets and the user's data.
SelfUpdate::InstallInfo freshInstall(const std::string& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir + "/assets", ec);
    fs::create_directories(dir + "/ovrin-data", ec);
    fuzz::writeScratchFile("install/ovrin", kOldProgram);
    fuzz::writeScratchFile("install/ovrin-data/settings.json", "{}");
    return SelfUpdate::describeInstall(dir + "/ovrin");
}

std::set<std::string> topNames(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

bool holdsLink(const std::string& dir) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_symlink()) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        spdlog::set_level(spdlog::level::off);
        SelfUpdate::setUnpackLimitsForTesting(4u << 20, 2000);
        return true;
    }();
    (void)quiet;
    const std::string dir = fuzz::scratchFolder() + "/install";
    SelfUpdate::InstallInfo install = freshInstall(dir);
    if (install.kind != SelfUpdate::InstallKind::Portable) fuzz::fail("the scratch install is not portable");
    install.archivePath = fuzz::writeScratchFile("release.zip", fuzz::asText(data, size));

    const SelfUpdate::StageResult staged = SelfUpdate::stageUpdate(install);
    if (!staged.error.empty()) {
        if (!staged.stagingDir.empty()) fuzz::fail("a refused archive with a staging folder");
        if (topNames(dir) != std::set<std::string>{"assets", "ovrin", "ovrin-data"})
            fuzz::fail("a refused archive changed the install or left staging: " + staged.error);
        if (topNames(fuzz::scratchFolder()) != std::set<std::string>{"install", "release.zip"})
            fuzz::fail("a refused archive wrote outside its staging folder");
        if (fuzz::readScratchFile(dir + "/ovrin") != kOldProgram) fuzz::fail("a refused archive changed the program");
        return 0;
    }
    if (fs::path(staged.stagingDir).parent_path() != dir) fuzz::fail("staging outside the install folder");
    const std::string program = staged.stagingDir + "/release/ovrin";
    struct stat st {};
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0777) != 0755)
        fuzz::fail("an accepted release without an executable ovrin");
    if (holdsLink(staged.stagingDir)) fuzz::fail("a link in an accepted release");
    const std::string newProgram = fuzz::readScratchFile(program);

    const std::string error = SelfUpdate::applyPortableUpdate(install, staged.stagingDir);
    if (!error.empty()) fuzz::fail("a staged release could not be swapped in: " + error);
    if (fuzz::readScratchFile(dir + "/ovrin") != newProgram) fuzz::fail("the swapped-in program is not the release's");
    if (fuzz::readScratchFile(dir + "/ovrin-data/settings.json") != "{}") fuzz::fail("the user's data was replaced");
    SelfUpdate::discardStaging(staged.stagingDir);
    return 0;
}
