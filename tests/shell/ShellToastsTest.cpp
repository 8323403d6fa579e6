// The shell's toast layer over a real notification centre and toast view, frames driven on one clock as the main
// loop drives them: the layer comes with the first card, asks for frames often enough that a timed card leaves on
// time without input, lets clicks beside the cards through, and survives its layer being destroyed under it.
#include "shell/AppShell.h"

#include "app/platform/NotificationCenter.h"
#include "lumo/Context.h"
#include "lumo/controls/Overlay.h"
#include "shell/PassThroughOverlay.h"
#include "shell/toasts/NotificationToastView.h"
#include "shell/toasts/ToastOverlay.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <string>

namespace ovrin {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;

class ShellToastsTest : public ::testing::Test {
protected:
    void SetUp() override { shell.setToastView(&view); }
    void post(int timeoutMs, const std::string& title = "hello") {
        Notification n;
        n.key = "terminal";
        n.title = title;
        n.timeoutMs = timeoutMs;
        ASSERT_EQ(center.post(n), NotificationCenter::kQueued);
    }
    void frame() {
        ctx.setTime(nowMs);
        shell.frame(nullptr, 1 / 60.0f);
        r.beginFrame(0);
        ctx.frame(r, 1 / 60.0f, -1, -1);
        r.endFrame();
    }
    // The next frame as the main loop schedules it: at the frame cap while something moves, else when due.
    uint64_t nextFrameMs() {
        if (ctx.isAnimating()) return nowMs + 16;
        return ctx.frameDueMs();
    }

    uint64_t nowMs = 1'000'000;
    NotificationCenter center{[this] { return static_cast<int64_t>(nowMs) * kNsPerMs; }};
    NotificationToastView view{center, nullptr, [this] { return static_cast<int64_t>(nowMs) * kNsPerMs; }};
    lumo::test::FakeRenderer r;
    lumo::Context ctx;
    AppShell shell{ctx};
};

TEST_F(ShellToastsTest, ATimedCardLeavesOnTimeWithAFrameAtLeastEvery250Ms) {
    const uint64_t start = nowMs;
    post(5000, "five seconds");
    frame();
    ASSERT_NE(shell.toastOverlay(), nullptr);
    ASSERT_EQ(ctx.layers().size(), 1u);
    EXPECT_NE(r.findText("five seconds"), nullptr);
    uint64_t goneAt = 0;
    while (!ctx.layers().empty() && nowMs - start < 20'000) {
        const uint64_t next = nextFrameMs();
        ASSERT_NE(next, lumo::Widget::kNever) << "no frame would come at " << nowMs - start << " ms";
        ASSERT_LE(next - nowMs, ToastOverlay::kMaxWaitMs);
        nowMs = next;
        frame();
        if (!goneAt && !shell.toastOverlay()) goneAt = nowMs - start;
    }
    EXPECT_TRUE(ctx.layers().empty());
    EXPECT_GE(goneAt, 5000u);
    EXPECT_LE(goneAt, 5000u + ToastOverlay::kMaxWaitMs);
    EXPECT_EQ(ctx.frameDueMs(), lumo::Widget::kNever) << "nothing is due once the cards are gone";
}

TEST_F(ShellToastsTest, CardsSitBottomRightAndLetTheWindowBesideThemWork) {
    post(0);
    for (int i = 0; i < 40; ++i) frame();
    ToastOverlay* overlay = shell.toastOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_FLOAT_EQ(overlay->panel.right(), 800 - 16);
    EXPECT_FLOAT_EQ(overlay->panel.bottom(), 600 - 32);
    EXPECT_EQ(ctx.inputRootAt(10, 10), ctx.root());
    EXPECT_EQ(ctx.inputRootAt(overlay->panel.x + 5, overlay->panel.y + 5), overlay);
    EXPECT_FALSE(shell.modalOpen()) << "toasts take no keyboard";
    EXPECT_EQ(ctx.frameDueMs(), lumo::Widget::kNever) << "a card that waits for its dismissal asks for no frames";
}

// A sidebar switch or a new scene destroys every layer; the next frame gives the cards a new one.
TEST_F(ShellToastsTest, DestroyedLayersGiveTheCardsANewOne) {
    post(0, "still here");
    frame();
    ASSERT_NE(shell.toastOverlay(), nullptr);
    ctx.clearLayers();
    frame();
    ASSERT_EQ(ctx.layers().size(), 1u);
    EXPECT_EQ(shell.toastOverlay(), ctx.layers()[0].get());
    EXPECT_EQ(PassThroughOverlay::liveCount(), 1);
    EXPECT_NE(r.findText("still here"), nullptr);
}

TEST_F(ShellToastsTest, ANewCardAfterTheLastLeftOpensAFreshLayer) {
    post(100, "first");
    frame();
    nowMs += 100;
    frame();
    EXPECT_EQ(shell.toastOverlay(), nullptr);
    ASSERT_EQ(ctx.layers().size(), 1u) << "the old layer fades out";
    post(1000, "second");
    frame();
    ASSERT_NE(shell.toastOverlay(), nullptr);
    EXPECT_EQ(ctx.layers().size(), 2u);
    EXPECT_EQ(shell.toastOverlay(), ctx.layers().back().get());
    EXPECT_NE(r.findText("second"), nullptr);
}

TEST_F(ShellToastsTest, ASecondCardRebuildsTheColumnInTheSameLayer) {
    post(0, "one");
    frame();
    ToastOverlay* overlay = shell.toastOverlay();
    post(0, "two");
    frame();
    EXPECT_EQ(shell.toastOverlay(), overlay);
    EXPECT_NE(r.findText("one"), nullptr);
    EXPECT_NE(r.findText("two"), nullptr);
}

} // namespace
} // namespace ovrin
