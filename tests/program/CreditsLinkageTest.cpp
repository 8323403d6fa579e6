// The credits against the built program: every Debian package whose library the executable needs has its entry, and
// every entry is something the program needs (linked, or opened when first needed), has built in from source,
// compiled in from headers or ships (the font), with its licence file in the build's assets.
#include "maintenance/ui/CreditsView.h"

#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// What the program opens with dlopen when it first needs it, and the source file that does.
const std::map<std::string, std::string> kLoadedAtRunTime = {{"libcurl.so.4", "app/platform/CurlLibrary.cpp"},
                                                            {"libgtk-3.so.0", "app/platform/FileDialog.cpp"}};

// The C and C++ runtimes and the GL dispatch libraries are the system's.
const std::set<std::string> kSystemPackages = {"libc6", "libstdc++6", "libgcc-s1", "libgl1", "libglx0", "libopengl0",
                                               "libegl1", "libglvnd0"};

// A command that cannot start is a non-fatal failure, and the caller carries on with whatever was
// captured. The exit status is not looked at: dpkg-query -S reports failure as soon as one path
// has no owner, yet still prints the owners it found.
std::string run(const std::vector<std::string>& argv) {
    const test::CapturedRun r = test::runCaptured(argv, {}, 60000);
    EXPECT_TRUE(r.started) << argv[0];
    return r.out;
}

// Drops empty lines, so a command that prints nothing gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// "libc6:amd64" becomes "libc6"; without a colon, find gives npos and substr returns the whole
// name.
std::string withoutArch(const std::string& package) { return package.substr(0, package.find(':')); }

class CreditsLinkageTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("OVRIN_BINARY_DIR");
        const char* src = std::getenv("OVRIN_SOURCE_DIR");
        // A fatal failure in SetUp keeps the test body from running, so the body can rely on all
        // three paths.
        ASSERT_TRUE(bin && src);
        binaryDir = bin;
        sourceDir = src;
        program = binaryDir / "ovrin";
        ASSERT_TRUE(fs::exists(program)) << "build the program first: " << program;
    }

    // The sonames the executable itself needs (readelf -d), each with the file the loader picks (ldd).
    std::map<std::string, std::string> neededFiles() const {
        std::set<std::string> needed;
        // Captures "libz.so.1" from "(NEEDED)  Shared library: [libz.so.1]".
        const std::regex neededLine(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
        for (const auto& line : lines(run({"/usr/bin/readelf", "-d", program.string()}))) {
            std::smatch m;
            if (std::regex_search(line, m, neededLine)) needed.insert(m[1]);
        }
        std::map<std::string, std::string> files;
        // Matches "libz.so.1 => /lib/x86_64-linux-gnu/libz.so.1 (0x...)". A "=> not found" line
        // has no slash after the arrow and stays out, which the size check below then reports.
        const std::regex lddLine(R"(^\s*(\S+) => (/\S+))");
        for (const auto& line : lines(run({"/usr/bin/ldd", program.string()}))) {
            std::smatch m;
            // ldd also lists the libraries of libraries; only those the executable names itself
            // are kept.
            if (std::regex_search(line, m, lddLine) && needed.count(m[1])) files[m[1]] = m[2];
        }
        // The keys of files are a subset of needed, so equal sizes mean that none is missing.
        EXPECT_EQ(files.size(), needed.size()) << "every needed library is found by the loader";
        return files;
    }

    // The package owning each file, asked of dpkg under the file's real name and its /usr-merged twin.
    static std::map<std::string, std::string> owners(const std::vector<std::string>& files) {
        // Leads from each spelling asked for back to the caller's, so the result is keyed by the
        // paths passed in.
        std::map<std::string, std::string> byPath;
        std::vector<std::string> argv = {"/usr/bin/dpkg-query", "-S"};
        for (const auto& f : files) {
            // Follows symbolic links, and throws if the file does not exist.
            const std::string real = fs::canonical(f).string();
            // With /usr merged, the real path starts with /usr/lib while a package may have
            // recorded the same file under /lib. dpkg compares the recorded text, so both are
            // asked; the spelling without an owner prints no result line.
            for (const std::string& p : {real, twin(real)}) {
                byPath[p] = f;
                argv.push_back(p);
            }
        }
        std::map<std::string, std::string> owner;
        for (const auto& line : lines(run(argv))) {
            // In "zlib1g:amd64: /lib/..." the colon before the architecture has no space after it,
            // so this finds the one before the path.
            const auto colon = line.find(": ");
            // A diversion line has the same "text: path" shape but names no owner in front of the
            // colon.
            if (colon == std::string::npos || line.find("diversion") != std::string::npos) continue;
            const auto it = byPath.find(line.substr(colon + 2));
            // Several owners are printed as "a:amd64, b:amd64: /path"; cutting at the first comma
            // or colon keeps "a". A file nobody owns gets no key, so callers check with count or
            // let at() throw.
            if (it != byPath.end()) owner[it->second] = withoutArch(line.substr(0, line.find_first_of(",:")));
        }
        return owner;
    }
    static std::string twin(const std::string& path) {
        // Cuts the four characters of "/usr": "/usr/lib/x" becomes "/lib/x".
        if (path.rfind("/usr/lib/", 0) == 0) return path.substr(4);
        if (path.rfind("/lib/", 0) == 0) return "/usr" + path;
        return path;
    }
    static std::string sourceOf(const std::string& package) {
        // A package installed for two architectures prints two lines, and the first will do. No
        // output at all makes at(0) throw, which fails the test.
        return lines(run({"/usr/bin/dpkg-query", "-W", "-f=${source:Package}\n", package})).at(0);
    }
    // Whether a binary package of the source package ships headers.
    static bool shipsHeaders(const std::string& source) {
        for (const auto& line : lines(run({"/usr/bin/dpkg-query", "-W", "-f=${binary:Package} ${source:Package}\n"}))) {
            const auto space = line.find(' ');
            // Each line is "binary source", split at its first space; the binary name keeps any
            // architecture suffix for the -L query.
            if (line.substr(space + 1) != source) continue;
            for (const auto& file : lines(run({"/usr/bin/dpkg-query", "-L", line.substr(0, space)})))
                if (file.rfind("/usr/include/", 0) == 0 && fs::is_regular_file(file)) return true;
        }
        return false;
    }
    std::set<std::string> vendoredPackages() const {
        std::set<std::string> packages;
        for (const auto& dir : fs::directory_iterator(sourceDir / "third_party")) {
            // A directory without a source.conf gives a stream that reads no lines, so it adds
            // nothing.
            std::ifstream conf(dir.path() / "source.conf");
            for (std::string line; std::getline(conf, line);)
                if (line.rfind("PACKAGE=", 0) == 0) packages.insert(line.substr(8));
        }
        return packages;
    }

    fs::path binaryDir, sourceDir, program;
};

// Works in two directions, in this order: the first two loops go from libraries to credits and
// collect linkedSources and loadedSources, which the last loop needs to check each entry's origin.
// Names are compared as Debian source packages, so several binary packages built from one source
// share an entry.
TEST_F(CreditsLinkageTest, EveryNeededPackageHasAnEntryAndEveryEntryIsInTheProgram) {
    std::set<std::string> credited;
    for (const auto& e : creditsEntries()) credited.insert(e.package);

    const auto needed = neededFiles();
    std::vector<std::string> files;
    for (const auto& [soname, file] : needed) files.push_back(file);
    const auto owner = owners(files);
    std::set<std::string> linkedSources;
    for (const auto& [soname, file] : needed) {
        // Checked before the at() calls below, which would throw on a file without an owner.
        ASSERT_TRUE(owner.count(file)) << soname << " (" << file << ") belongs to no Debian package";
        // Skipped before linkedSources is filled, so a system library alone does not justify a
        // "linked" entry.
        if (kSystemPackages.count(owner.at(file))) continue;
        const std::string source = sourceOf(owner.at(file));
        linkedSources.insert(source);
        EXPECT_TRUE(credited.count(source)) << soname << " comes from " << source << ", which has no credits entry";
    }

    // Libraries opened at run time: still named where they are opened, each credited as loaded.
    std::set<std::string> loadedSources;
    // readelf does not show what dlopen opens, so these come from the table, and the search for
    // the quoted soname keeps the table in step with the source.
    for (const auto& [soname, opener] : kLoadedAtRunTime) {
        std::ifstream in(sourceDir / opener);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("\"" + soname + "\""), std::string::npos) << opener << " no longer opens " << soname;
        std::string file;
        // Lines read "libcurl.so.4 (libc6,x86-64) => /path". The " (" after the soname keeps a
        // longer name such as libcurl.so.4.8 from matching; the first match wins.
        for (const std::string& line : lines(run({"/sbin/ldconfig", "-p"})))
            if (file.empty() && line.find(soname + " (") != std::string::npos)
                file = line.substr(line.find("=> ") + 3);
        ASSERT_FALSE(file.empty()) << soname << " is not installed";
        const std::string source = sourceOf(owners({file}).at(file));
        loadedSources.insert(source);
        EXPECT_TRUE(credited.count(source)) << soname << " comes from " << source << ", which has no credits entry";
    }

    const auto vendored = vendoredPackages();
    const std::string font = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";
    // The installed font only tells the source package; the copy in the build's assets is checked
    // separately below, under the same file name.
    const std::string fontSource = sourceOf(owners({font}).at(font));
    for (const auto& e : creditsEntries()) {
        // Puts the entry into every failure message of this round, as the field checks at the end
        // do not name it.
        SCOPED_TRACE(e.name + " (" + e.package + ", " + e.origin + ")");
        if (e.origin == "linked") {
            EXPECT_TRUE(linkedSources.count(e.package)) << "credited as linked, but the program needs none of it";
        } else if (e.origin == "loaded") {
            EXPECT_TRUE(loadedSources.count(e.package)) << "credited as loaded, but the program opens none of it";
        } else if (e.origin == "vendored") {
            EXPECT_TRUE(vendored.count(e.package)) << "no third_party/*/source.conf builds it";
        } else if (e.origin == "font") {
            EXPECT_EQ(e.package, fontSource);
            EXPECT_TRUE(fs::exists(binaryDir / "assets" / "fonts" / fs::path(font).filename()));
        } else if (e.origin == "headers") {
            EXPECT_TRUE(shipsHeaders(e.package)) << "credited as compiled in, but it ships no header";
        } else {
            // Not fatal, so the licence and fields of this entry and the entries after it are
            // still checked.
            ADD_FAILURE() << "unknown origin";
        }
        const fs::path licence = binaryDir / "assets" / "licenses" / e.licenseFile;
        // The && matters: file_size throws on a missing file, so it is asked only once the file is
        // known to be there.
        EXPECT_TRUE(fs::is_regular_file(licence) && fs::file_size(licence) > 0) << licence << " is missing or empty";
        for (const std::string* field : {&e.name, &e.version, &e.license, &e.attribution, &e.website})
            EXPECT_FALSE(field->empty());
    }
}

} // namespace
} // namespace ovrin
