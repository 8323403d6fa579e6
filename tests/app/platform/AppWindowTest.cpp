/*
 * Checks how a window's size, scale and saved position are worked out, and what happens when the
 * window cannot be made. The calculations are free functions fed with plain numbers and display
 * rectangles, so those tests open no window. The failure test does construct an AppWindow, on a
 * video driver without OpenGL, and compares the exception text with the logged line.
 */
#include "app/platform/AppWindow.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <stdexcept>

namespace {

using ovrin::DisplayBounds;

TEST(AppWindowSize, ScalesAndTruncates) {
    int w = 0, h = 0;
    ovrin::scaledWindowSize(1280, 800, 1.5f, &w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1200);
    ovrin::scaledWindowSize(1001, 333, 1.25f, &w, &h);  // 1251.25, 416.25
    EXPECT_EQ(w, 1251);
    EXPECT_EQ(h, 416);
}

TEST(AppWindowSize, TheFirstSizeStaysInsideTheUsableAreaWithRoomForTheFrame) {
    struct Case {
        const char* name;
        DisplayBounds usable;
        int w, h, expectW, expectH;
    };
    // The usable area is reduced by 16 across and 48 down before the size is capped: 1280x768
    // leaves 1264x720, and 1024x740 leaves 1008x692, where a height of 600 already fits. An empty
    // area means the size is unknown, so nothing is capped.
    const Case cases[] = {
        {"a larger display changes nothing", {0, 0, 1920, 1050}, 1280, 800, 1280, 800},
        {"a 1280x800 screen with a panel", {0, 32, 1280, 768}, 1280, 800, 1264, 720},
        {"a saved size wider than the display", {1920, 0, 1024, 740}, 1800, 600, 1008, 600},
        {"no usable area reported", {0, 0, 0, 0}, 1280, 800, 1280, 800},
    };
    for (const auto& c : cases) {
        int w = c.w, h = c.h;
        ovrin::fitWindowToUsableArea(c.usable, &w, &h);
        EXPECT_EQ(w, c.expectW) << c.name;
        EXPECT_EQ(h, c.expectH) << c.name;
    }
}

// A scale of 0 or less would multiply the window size down to nothing or below.
TEST(AppWindowScale, NonPositiveScaleFallsBackToOne) {
    EXPECT_FLOAT_EQ(ovrin::usableContentScale(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(ovrin::usableContentScale(-2.0f), 1.0f);
    EXPECT_FLOAT_EQ(ovrin::usableContentScale(1.5f), 1.5f);
}

struct PlaceCase {
    const char* name;
    int x, y;
    std::vector<DisplayBounds> displays;
    bool accepted;
};
// Found by GoogleTest through the argument type; failures then show the case name instead of raw
// bytes.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }
class WindowPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(WindowPlaceTest, KeepsSavedPlaceOnlyWithEnoughOverlap) {
    const auto& c = GetParam();
    EXPECT_EQ(ovrin::acceptedWindowPlace(c.x, c.y, 1280, 800, c.displays).has_value(), c.accepted) << c.name;
}

const std::vector<DisplayBounds> kOne{{0, 0, 1920, 1080}};
const std::vector<DisplayBounds> kTwo{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};

// The window is 1280x800. At x = 1821 just 1920 - 1821 = 99 px are on the display and the place is
// refused; at 1820 it is 100 and accepted. At x = -1180 the right edge lies at 100, which is
// enough as well. 2200 is past the first display and needs the second one, which starts at 1920.
INSTANTIATE_TEST_SUITE_P(
    AppWindow, WindowPlaceTest,
    ::testing::Values(PlaceCase{"99 px inside the right edge", 1920 - 99, 100, kOne, false},
                      PlaceCase{"100 px inside the right edge", 1920 - 100, 100, kOne, true},
                      PlaceCase{"99 px above the bottom", 100, 1080 - 99, kOne, false},
                      PlaceCase{"left of the display, 100 px showing", -1180, 0, kOne, true},
                      PlaceCase{"on a detached second monitor", 2200, 200, kOne, false},
                      PlaceCase{"on an attached second monitor", 2200, 200, kTwo, true},
                      PlaceCase{"no displays listed", 10, 10, {}, false}));

TEST(AppWindowFailure, WindowThatCannotBeMadeIsLoggedAndThrownWithTheSameText) {
    // The dummy video driver has no OpenGL, so window creation fails the way a broken driver would.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
    // Level and text alone, without a time, so that a whole line can be compared.
    sink->set_pattern("%l|%v");
    std::string thrown;
    try {
        ovrin::AppWindow window{ovrin::WindowConfig{}};
    } catch (const std::runtime_error& e) {
        thrown = e.what();
    }
    // Logger and driver are put back before the first ASSERT, which would leave the test at once
    // and pass both on to later tests.
    spdlog::set_default_logger(previous);
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_EQ(thrown.rfind("SDL_CreateWindow failed: ", 0), 0u) << thrown;
    bool logged = false;
    for (std::string line : sink->last_formatted()) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        logged = logged || line == "critical|" + thrown;
    }
    EXPECT_TRUE(logged) << "no critical line with the thrown text";
}

} // namespace
