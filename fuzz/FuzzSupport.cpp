/*
 * Gives the fuzz targets a scratch folder, whole-file reads and writes, and a common way to stop
 * on a failed check.
 */
#include "fuzz/FuzzSupport.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace ovrin::fuzz {

namespace {

// Log lines cost more than most inputs do; a finding is read from the sanitizer's report, not the log.
const bool kQuiet = [] {
    spdlog::set_level(spdlog::level::off);
    return true;
}();

struct Scratch {
    std::string path;
    Scratch() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/ovrin-fuzz-XXXXXX";
        // mkdtemp replaces the X characters inside pattern itself, so path is copied only
        // afterwards.
        if (!mkdtemp(pattern.data())) fail("cannot make a scratch folder");
        path = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

} // namespace

const std::string& scratchFolder() {
    // Removed on a normal exit; the abort in fail() runs no destructors and leaves the folder
    // behind.
    static Scratch scratch;
    return scratch.path;
}

std::string writeScratchFile(const std::string& name, std::string_view content) {
    const std::string path = scratchFolder() + "/" + name;
    // Truncating keeps the tail of a longer earlier input out of this one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
}

std::string readScratchFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void fail(const std::string& message) {
    (void)kQuiet;
    std::fprintf(stderr, "ORACLE FAILED: %s\n", message.c_str());
    std::abort();
}

} // namespace ovrin::fuzz
