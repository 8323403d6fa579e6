#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace ovrin::test {

// Writes one PuTTY session file: `storedName` is the file name exactly as PuTTY stores it (percent-encoded).
inline std::filesystem::path writePuttySession(const std::filesystem::path& dir, const std::string& storedName,
                                               const std::string& lines) {
    std::filesystem::create_directories(dir);
    std::filesystem::path file = dir / storedName;
    std::ofstream(file, std::ios::binary) << lines;
    return file;
}

} // namespace ovrin::test
