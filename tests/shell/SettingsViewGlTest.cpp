// The settings page in the running program: a search typed into its field, and a value changed with the pointer
// and put back with its reset button, as settings.json sees them.
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class SettingsViewGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        program = std::make_unique<test::ProgramUnderTest>(dir.path());
    }
    // Runs the script; the waits listed are expected to run out (what must not show), every other must hold.
    std::string run(const std::string& script, const std::vector<std::string>& mustNotShow = {}) {
        std::string out;
        EXPECT_EQ(program->run(script, &out), 0) << out;
        const std::string log = program->log();
        for (const auto& text : mustNotShow)
            EXPECT_EQ(count(log, "`waituntil shows " + text + "` gave up"), 1u) << text << "\n" << log;
        EXPECT_EQ(count(log, "gave up"), mustNotShow.size()) << log;
        return log;
    }
    nlohmann::json saved() const {
        std::ifstream in(program->config() / "settings.json", std::ios::binary);
        return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    }

    test::TempDir dir{"ovrin-settings-gl"};
    std::unique_ptr<test::ProgramUnderTest> program;
};

// The search field sits left of the "Show only changed" switch; a click there gives it the keyboard.
constexpr const char* kOpenAndFocusSearch = "wait 5\ncmd view.settings\nwaituntil 20000 shows Show only changed\n"
                                            "clickrel -40 12 Show only changed\n";

TEST_F(SettingsViewGlTest, SearchingForTheTerminalKeysListsTerminalRowsOnly) {
    run(std::string(kOpenAndFocusSearch) +
            "text terminal.\nwaituntil 20000 shows (from: Terminal)\nwaituntil 20000 shows Font Size\n"
            "waituntil 300 shows (from: General)\nwaituntil 300 shows Cursor Color\nquit\n",
        {"(from: General)", "Cursor Color"});
}

// The slider of "Font Size" (the first row of the first section) is clicked: the value is stored and written, the
// row shows its marker once the button is up, and its reset writes the default back.
TEST_F(SettingsViewGlTest, AnIntSliderShowsItsMarkerAndItsResetRestoresTheFile) {
    const std::string settingsFile = (program->config() / "settings.json").string();
    run("wait 5\ncmd view.settings\nwaituntil 20000 shows Font Size\n"
        "clickrel 250 70 Font Size\nwaituntil 20000 shows •\nwaituntil 20000 shows Reset to default\n"
        "waituntil 20000 file " + settingsFile + "\nquit\n");
    const int changed = saved().value("terminal.font_size", 14);
    EXPECT_GT(changed, 14);

    // The reset reaches the file while the program runs, not only when it ends.
    program->start("wait 5\ncmd view.settings\nwaituntil 20000 shows Reset to default\nclickon Reset to default\n"
                   "waitms 60000\nquit\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool restored = false;
    while (!restored && std::chrono::steady_clock::now() < deadline) {
        if (program->waitForExit(100) != -1) break;
        restored = saved().value("terminal.font_size", changed) == 14;  // the file is replaced whole
    }
    program->stop();
    EXPECT_TRUE(restored) << program->log();
}

} // namespace
} // namespace ovrin
