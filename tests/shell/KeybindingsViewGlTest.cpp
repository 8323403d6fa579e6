// The key-bindings page in the running program: chords pressed as synthetic window-system key events reach the
// page through the main loop while it captures, and what the page changes lands in keybindings.json.
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// Opens the page, narrowed to "Close Tab" (the filter has the keyboard; the page's list is longer than the page),
// and starts capturing a chord for it (its button shows its default chord).
constexpr const char* kCaptureCloseTab = "wait 5\ncmd view.keybindings\ntext Close Tab\nwaituntil 20000 shows Ctrl+Shift+W\n"
                                         "clickon Ctrl+Shift+W\nwaituntil 20000 shows Press key…\n";

class KeybindingsViewGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        program = std::make_unique<test::ProgramUnderTest>(dir.path());
    }
    std::string run(const std::string& script) {
        std::string out;
        EXPECT_EQ(program->run(script, &out), 0) << out;
        const std::string log = program->log();
        EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
        return log;
    }
    fs::path bindings() const { return program->config() / "keybindings.json"; }
    std::string bindingsText() const {
        std::ifstream in(bindings(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    test::TempDir dir{"ovrin-keybindings-gl"};
    std::unique_ptr<test::ProgramUnderTest> program;
};

// Typed text and a bare key change nothing, Escape ends the capture but not the page, and a chord of another
// command asks to swap; Swap writes both commands' new chords.
TEST_F(KeybindingsViewGlTest, CapturingAnotherCommandsChordAsksAndSwapWritesBoth) {
    const std::string log =
        run(std::string(kCaptureCloseTab) +
            "text q\nkey a\nwaitms 200\nwaituntil 2000 shows Press key…\n"
            "key escape\nwaituntil 20000 shows Ctrl+Shift+W\nwaituntil 2000 shows Keybindings\n"
            "clickon Ctrl+Shift+W\nwaituntil 20000 shows Press key…\n"
            "chord ctrl+shift+x\n"
            "waituntil 20000 shows Ctrl+Shift+X is already bound to \"Close Pane\". Swap bindings?\n"
            "clickon Swap\nwaituntil 20000 file " + bindings().string() + "\nquit\n");
    ASSERT_FALSE(bindingsText().empty()) << log;
    const auto saved = nlohmann::json::parse(bindingsText());
    EXPECT_EQ(saved, nlohmann::json::parse(R"({"pane.close": {"key": 119, "modifiers": 195},
                                               "tab.close": {"key": 120, "modifiers": 195}})"))
        << saved.dump();
}

TEST_F(KeybindingsViewGlTest, ResetAllLeavesAnEmptyObject) {
    {
        std::ofstream out(bindings(), std::ios::binary);
        out << R"({"tab.close": {"key": 101, "modifiers": 192}})";
    }
    run("wait 5\ncmd view.keybindings\ntext Close Tab\nwaituntil 20000 shows Ctrl+E\nclickon Reset All\n"
        "waituntil 20000 shows Ctrl+Shift+W\nquit\n");
    EXPECT_EQ(bindingsText(), "{}");
}

// The page closed while it waits for a chord lets go of the keyboard: the next chord binds nothing.
TEST_F(KeybindingsViewGlTest, ClosingThePageMidCaptureFreesTheKeys) {
    run(std::string(kCaptureCloseTab) + "clickon Close\nwaitms 800\nchord ctrl+alt+x\nwaitms 300\nquit\n");
    EXPECT_FALSE(fs::exists(bindings())) << bindingsText();
}

} // namespace
} // namespace ovrin
