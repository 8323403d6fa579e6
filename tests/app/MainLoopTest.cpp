#include "app/MainLoop.h"

#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ovrin {
namespace {

TEST(MainLoopGuardTest, AFailingActionIsLoggedAndShownAndEndsOnlyItself) {
    test::CapturedLog log;
    std::vector<std::string> shown;
    auto show = [&](const std::string& sentence) { shown.push_back(sentence); };

    EXPECT_FALSE(MainLoop::runGuarded("Handling input", [] { throw std::runtime_error("Unknown command: view.snippets"); },
                                      show));
    EXPECT_FALSE(MainLoop::runGuarded("Running a command", [] { throw 42; }, show));
    bool ran = false;
    EXPECT_TRUE(MainLoop::runGuarded("Handling input", [&] { ran = true; }, show));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(MainLoop::runGuarded("Handling input", [] { throw std::logic_error("no one to tell"); }, {}));

    EXPECT_EQ(shown, (std::vector<std::string>{"Handling input failed: Unknown command: view.snippets",
                                               "Running a command failed: an unknown error"}));
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].text, "Handling input failed: Unknown command: view.snippets");
    EXPECT_EQ(entries[2].text, "Handling input failed: no one to tell");
}

} // namespace
} // namespace ovrin
