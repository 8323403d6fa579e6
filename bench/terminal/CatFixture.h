#pragma once

#include "app/settings/SettingsCatalogue.h"
#include "bench/terminal/MixedStream.h"
#include "app/settings/SettingsManager.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"

#include <libssh2.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <cstddef>
#include <filesystem>
#include <string>

// What the `cat` benchmarks print: 50 MB of text with colour changes every few dozen bytes, as a busy log viewer
// prints it.
namespace catbench {

// The settings a tab manager reads: the terminal's and the appearance ones (the focus border follows the accent).
inline void addTabManagerSettings(ovrin::SettingsManager& settings) {
    settings.addSection(ovrin::makeTerminalSettings({"default-dark"}));
    settings.addSection(ovrin::makeAppearanceSettings({"dark"}, {}));
}

constexpr size_t kFileBytes = 50u * 1024u * 1024u;

inline bool writeColouredText(const std::filesystem::path& file) {
    return ovrin::test::runCommand({"sh", "-c",
                                    "base64 -w 76 /dev/urandom | sed 's/\\([0-9]\\)/\\x1b[3\\1m\\1\\x1b[0m/g' | "
                                    "head -c " + std::to_string(kFileBytes) + " > " + file.string()}) == 0;
}

// The same size of the mixed stream (MixedStream.h): mostly plain text, some coloured runs, some UTF-8 with wide
// characters.
inline bool writeMixedText(const std::filesystem::path& file) {
    const std::string text = mixedStream(kFileBytes, "\n");
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && written;
}

// The SSH library set up and a fresh sshd on loopback; null after printing why.
inline std::unique_ptr<ovrin::test::SshdServer> startServer() {
    libssh2_init(0);
    std::string error;
    auto server = ovrin::test::SshdServer::start(error);
    if (!server) std::fprintf(stderr, "sshd: %s\n", error.c_str());
    return server;
}

inline double megabytes() { return static_cast<double>(kFileBytes) / (1024.0 * 1024.0); }

inline double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

} // namespace catbench
