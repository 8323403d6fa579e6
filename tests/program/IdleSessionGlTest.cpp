// A live session left alone, its cursor steady and nothing collecting in the background: the window draws nothing.
// (Before, each frame's painting of the terminal marked it changed, so an idle session drew a frame every second.)
#include "tests/support/ProgramSshdTest.h"

namespace ovrin {
namespace {

class IdleSessionGlTest : public test::ProgramSshdTest {
protected:
    IdleSessionGlTest() : ProgramSshdTest("ovrin-idle-session") {}
};

TEST_F(IdleSessionGlTest, ASteadyCursorOverAQuietSessionDrawsNoFrames) {
    addProfile("idle");
    std::filesystem::create_directories(program.config());
    test::writeFile(program.config() / "settings.json",
                    R"({"power.reduce_animations": true, "plugins.enabled": false})");
    std::string out;
    ASSERT_EQ(program.run("wait 5\nmove 120 196\nclick 120 196\nclick 120 196\nwaituntil 120000 connected\n"
                          "click 800 300\ntext echo RE''ADY\nkey enter\nwaituntil 30000 screen READY\nwaitms 1000\nmetrics\n"
                          "waitms 4000\nquit\n",
                          &out),
              0)
        << out << log();
    const auto before = program.scriptMetrics();
    const auto after = program.exitMetrics();
    ASSERT_TRUE(before.count("main.frames.presented") && after.count("main.frames.presented")) << log();
    // One frame at most, for a status report that really changed something; the old loop drew four. Frames the
    // window system asked for (another test's window passing over this one on a shared display) are not counted.
    const auto changes = [](const auto& m) { return m.count("main.window.changes") ? m.at("main.window.changes") : 0; };
    EXPECT_LE(after.at("main.frames.presented") - before.at("main.frames.presented"), 1 + changes(after) - changes(before))
        << log();
}

} // namespace
} // namespace ovrin
