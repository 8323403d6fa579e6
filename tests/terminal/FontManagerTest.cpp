/*
 * Loads a real font file to check the measured cell, the log lines and the error for a missing
 * file. The log capture has to exist before the font manager, because loading is logged during
 * construction.
 */
#include "terminal/FontManager.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace ovrin {
namespace {

// Without the environment variable the path is relative to the working directory.
std::string terminalFontPath() {
    const char* bin = std::getenv("OVRIN_BINARY_DIR");
    return (std::filesystem::path(bin ? bin : ".") / "assets/fonts/JetBrainsMono-Regular.ttf").string();
}

TEST(FontManager, MeasuresTheCellAndLogsLoadingAndSizeChanges) {
    test::CapturedLog log;
    FontManager fonts(14, terminalFontPath());
    EXPECT_EQ(log.count(spdlog::level::info, "Loading font: " + terminalFontPath()), 1);
    // JetBrains Mono advances 600 of 1000 units: 8.4 px at 14 px, whole pixels after hinting.
    EXPECT_GE(fonts.cellWidth(), 8.0f);
    EXPECT_LE(fonts.cellWidth(), 9.0f);
    EXPECT_EQ(fonts.cellHeight(), 14.0f);
    EXPECT_EQ(log.count(spdlog::level::info, "Font loaded: cell="), 1);

    // Setting the current size again must not log a change.
    fonts.setSize(14);
    EXPECT_EQ(log.count(spdlog::level::info, "Font size changed"), 0);
    fonts.setSize(28);
    EXPECT_EQ(fonts.cellHeight(), 28.0f);
    // Twice the size doubles the advance to 16.8 px, again with room for rounding.
    EXPECT_GE(fonts.cellWidth(), 16.0f);
    EXPECT_LE(fonts.cellWidth(), 18.0f);
    EXPECT_EQ(log.count(spdlog::level::info, "Font size changed: 28px, cell="), 1);
}

TEST(FontManager, AMissingFontNamesThePathTried) {
    const std::string path = "/nonexistent/fonts/JetBrainsMono-Regular.ttf";
    try {
        FontManager fonts(14, path);
        FAIL() << "expected an exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to load font: " + path);
    }
}

} // namespace
} // namespace ovrin
