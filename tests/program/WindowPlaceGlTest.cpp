// Where the window comes back after a restart, under a real window manager that puts a title bar on it. The test
// runs its own X server and window manager, so no other test's windows get frames or lose their places.
#include "tests/support/ScopedEnv.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace ovrin {
namespace {

TEST(WindowPlaceGlTest, ThreeRestartsUnderAWindowManagerKeepTheWindowWhereItWas) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    if (const std::string tool = test::XServer::missingTool(true); !tool.empty())
        GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh --with-tests)";
    std::string error;
    const auto screen = test::XServer::start(true, error);
    ASSERT_TRUE(screen) << error;

    test::TempDir dir{"ovrin-place"};
    const auto config = dir.path() / "config";
    // Time for the manager to frame the window and tell the program the frame's size, which arrives as events.
    test::writeFile(dir.path() / "script.txt", "wait 10\nwaitms 1500\nquit\n");
    test::ScopedEnv s1("OVRIN_CONFIG_DIR", config.string());
    test::ScopedEnv s2("OVRIN_UITEST", (dir.path() / "script.txt").string());
    test::ScopedEnv s3("SDL_AUDIODRIVER", "dummy");
    test::ScopedEnv s4("DISPLAY", screen->display());
    const std::string program = std::string(std::getenv("OVRIN_BINARY_DIR")) + "/ovrin";
    const auto savedPlace = [&] {
        const auto state = nlohmann::json::parse(test::readFile(config / "window-state.json"));
        return std::make_pair(state["window"]["x"].get<int>(), state["window"]["y"].get<int>());
    };

    // A first start places the window itself; the place it was closed at is what every later start restores.
    std::string out;
    ASSERT_EQ(test::runCommand({program}, &out), 0) << out;
    const auto first = savedPlace();
    for (int restart = 1; restart <= 3; ++restart) {
        ASSERT_EQ(test::runCommand({program}, &out), 0) << out;
        const auto place = savedPlace();
        EXPECT_EQ(place, first) << "restart " << restart << " moved the window from (" << first.first << ","
                                << first.second << ") to (" << place.first << "," << place.second << ")";
    }
}

} // namespace
} // namespace ovrin
