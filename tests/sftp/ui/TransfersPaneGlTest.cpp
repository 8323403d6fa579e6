// The Transfers pane in a real window: an active download's bar is filled in the accent colour over a quarter of
// its track, and a failed upload without a size shows only the track.
#include "lumo/Context.h"
#include "sftp/transfer/TransportRegistry.h"
#include "sftp/ui/TransfersPane.h"
#include "tests/lumo/gl/GlTestWindow.h"
#include "tests/sftp/ui/ScriptedTransport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ovrin {
namespace {

constexpr int kW = 360, kH = 420;

// Polls because the queue does its work on another thread. The id and the state must match in the
// same row of one snapshot. After 30 seconds it gives up and returns false, so a stuck transfer
// fails the test instead of hanging it.
bool waitForState(const TransferQueue& queue, const std::string& id, TransferState state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& row : queue.snapshot(0))
            if (row.id == id && row.state == state) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The progress bars: leaves 6 high, top to bottom.
void collectBars(lumo::Widget& w, std::vector<lumo::Rect>& out) {
    // The width test keeps out narrow leaves that happen to be 6 high. A widget is looked at
    // before its children, so the bars come out in tree order, which the indices used below depend
    // on.
    if (w.children.empty() && w.bounds.h == 6 && w.bounds.w > 50) out.push_back(w.bounds);
    for (auto& c : w.children) collectBars(*c, out);
}

TEST(TransfersPaneGlTest, BarsShowProgressInTheThemeColours) {
    if (!ovrin::test::hasDisplay()) GTEST_SKIP() << "no DISPLAY: start Xvfb to run GL tests";
    ovrin::test::GlTestWindow win(kW, kH);
    ASSERT_TRUE(win.ok()) << win.error();
    ASSERT_TRUE(win.renderer().loadFont(ovrin::test::uiFontPath().c_str()));

    // Declared before the queue and so destroyed after it, because the factory hands every
    // transport a reference to this one script.
    ovrin::test::Script script;
    registerTransportFactory("pane-gl", [&script](const TransportSpec&, const std::shared_ptr<CancelToken>&) {
        return std::make_unique<ovrin::test::ScriptedTransport>(script);
    });
    TransportSpec spec{"pane-gl", "pane-gl:1", nullptr};
    TransferQueue queue(1);
    script.failWith = "Permission denied";
    const std::string failed = queue.enqueueUpload(spec, 1, "/no/such/report.pdf", "/srv/report.pdf", 0644);
    ASSERT_TRUE(waitForState(queue, failed, TransferState::Failed));
    // 512 MiB of the 2 GiB asked for below is 512 / 2048 = 0.25, so the fill should end a quarter
    // of the way along the track.
    script.progress = 512ull << 20;
    const std::string active = queue.enqueueDownload(spec, 1, "/srv/a/big.iso", "/tmp/big.iso", 2ull << 30, false, 0);
    ASSERT_TRUE(waitForState(queue, active, TransferState::Active));

    TransfersPane pane(&queue);
    lumo::Context ctx;
    ctx.setRoot(pane.buildContent(ctx));
    auto& r = win.renderer();
    const lumo::Color background = lumo::rgba(0, 0, 0);
    for (int i = 0; i < 3; ++i) {
        pane.update(ctx);
        r.beginFrame(background);
        ctx.frame(r, 1 / 60.0f, -1, -1);
        r.endFrame();
    }
    win.capture();

    std::vector<lumo::Rect> bars;
    collectBars(*ctx.root(), bars);
    ASSERT_EQ(bars.size(), 2u);
    const lumo::Color track = ctx.theme.colorOr("surfaceAlt", lumo::rgba(0x20, 0x22, 0x30));
    const lumo::Color accent = ctx.theme.colorOr("accent", lumo::rgba(0x60, 0x7E, 0xCD));
    // Samples halfway down the bar, 3 below its top, where the rounded corners do not reach. The
    // fraction runs from 0 at the left edge to 1 at the right.
    auto at = [&](const lumo::Rect& bar, float fraction) {
        return win.pixel(static_cast<int>(bar.x + bar.w * fraction), static_cast<int>(bar.y + bar.h / 2));
    };
    // Queue order: the failed upload first, then the active download.
    EXPECT_EQ(at(bars[0], 0.1f), track);
    EXPECT_EQ(at(bars[0], 0.6f), track);
    // The samples at 0.1 and 0.2 lie before the expected edge at 0.25, those at 0.3 and 0.9 beyond
    // it.
    EXPECT_EQ(at(bars[1], 0.1f), accent);
    EXPECT_EQ(at(bars[1], 0.2f), accent);
    EXPECT_EQ(at(bars[1], 0.3f), track);
    EXPECT_EQ(at(bars[1], 0.9f), track);

    {
        std::lock_guard<std::mutex> lock(script.mutex);
        script.release = true;
    }
    queue.stop();
    // The factory refers to a local of this test, so an empty one takes its place before that
    // local goes away.
    registerTransportFactory("pane-gl", {});
}

} // namespace
} // namespace ovrin
