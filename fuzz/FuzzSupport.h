#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovrin::fuzz {

// A folder of this process's own, made on first use and removed when the process ends: the loaders under test
// read and write real files.
const std::string& scratchFolder();
// scratchFolder() + "/" + name, written with `content`.
std::string writeScratchFile(const std::string& name, std::string_view content);
std::string readScratchFile(const std::string& path);

// Stops the fuzzer with the message when an oracle fails: an abort is a finding with its input saved.
[[noreturn]] void fail(const std::string& message);

inline std::string_view asText(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace ovrin::fuzz
