#pragma once

#include "plugins/runtime/screensaver/CellGrid.h"
#include "plugins/runtime/screensaver/ScreensaverEngine.h"
#include "plugins/runtime/screensaver/ScreensaverMetadata.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace ovrin::test {

// A screensaver folder <root>/<folder> holding `script` as its screensaver.lua.
inline std::filesystem::path writeSaver(const std::filesystem::path& root, const std::string& folder,
                                        const std::string& script) {
    std::filesystem::create_directories(root / folder);
    writeFile(root / folder / "screensaver.lua", script);
    return root / folder;
}

// A script with the given id and name and the bodies of init(term, settings) and frame(term, dt, settings).
inline std::string saverScript(const std::string& id, const std::string& initBody, const std::string& frameBody = "",
                               const std::string& extra = "") {
    return "screensaver = { id = '" + id + "', name = '" + id + "', fps = 30 }\n" + extra +
           "\nfunction init(term, settings)\n" + initBody + "\nend\nfunction frame(term, dt, settings)\n" +
           frameBody + "\nend\n";
}

inline ScreensaverMetadata metadataOf(const std::filesystem::path& folder, const std::string& id = "test") {
    ScreensaverMetadata metadata;
    metadata.id = id;
    metadata.name = id;
    metadata.directory = folder.string();
    metadata.script = (folder / "screensaver.lua").string();
    return metadata;
}

// Waits until the engine's worker has run everything asked of it so far, then takes its reports; false after 30 s.
inline bool settle(ScreensaverEngine& engine) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!engine.workerIdle()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine.poll();
    return true;
}

// One row of the grid as UTF-8 (code point 0 as '\0'), trailing blanks kept.
inline std::string rowText(const screensaver::CellGrid& grid, int row) {
    std::string out;
    for (int c = 0; c < grid.cols(); ++c) {
        const uint32_t cp = grid.get(row, c).codePoint;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace ovrin::test
