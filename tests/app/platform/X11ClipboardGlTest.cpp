// The clipboard read against another program holding the selection, on an X server of the test's own (no other
// test's window can take the clipboard meanwhile).
#include "app/platform/X11Clipboard.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ovrin {
namespace {

class X11ClipboardGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        if (const std::string tool = test::XServer::missingTool(false); !tool.empty())
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh --with-tests)";
        if (!test::onPath("xclip")) GTEST_SKIP() << "xclip is not installed (scripts/install-deps.sh --with-tests)";
        std::string error;
        x = test::XServer::start(false, error);
        ASSERT_TRUE(x) << error;
        display.emplace("DISPLAY", x->display());
    }
    // xclip holds the file's text as the clipboard until it is stopped.
    std::unique_ptr<test::Subprocess> offer(const std::string& text) {
        test::writeFile(dir / "offer.txt", text);
        auto clip = std::make_unique<test::Subprocess>(
            std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-i", (dir / "offer.txt").string()},
            false);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until &&
               test::runCommand({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return clip;
    }

    test::TempDir dir;
    std::unique_ptr<test::XServer> x;
    std::optional<test::ScopedEnv> display;
};

// Above a few megabytes an owner sends the text in increments, which SDL's own reader returns as nothing.
TEST_F(X11ClipboardGlTest, ALargeTextArrivesWholeAndASmallOneAsItIs) {
    std::string large;
    for (int i = 0; large.size() < 5u * 1000 * 1000; ++i) large += "line " + std::to_string(i) + " \xc3\xa9t\xc3\xa9\n";
    for (const std::string& text : {std::string("one small text"), large}) {
        auto clip = offer(text);
        int pumped = 0;
        const lumo::ClipboardRead read = readX11Clipboard([&] { ++pumped; }, 10000);
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(read.text.size(), text.size());
        EXPECT_TRUE(read.text == text) << "the text differs from what was offered";
    }
}

TEST_F(X11ClipboardGlTest, AnEmptyClipboardIsNoTextAndNoFailure) {
    const lumo::ClipboardRead read = readX11Clipboard({}, 2000);
    EXPECT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.text, "");
}

} // namespace
} // namespace ovrin
