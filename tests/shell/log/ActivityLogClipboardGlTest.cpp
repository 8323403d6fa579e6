// "Copy all" of the activity log through the system clipboard: the program's SDL clipboard on an X server of the
// test's own (no other test's window can take the clipboard meanwhile), read back over a display connection of
// its own.
#include "shell/log/ActivityLogContent.h"

#include "app/platform/RingBufferSink.h"
#include "app/platform/SdlClipboard.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/controls/IconButton.h"
#include "lumo/text/Clipboard.h"
#include "tests/lumo/gl/GlTestWindow.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <functional>
#include <memory>
#include <optional>

namespace ovrin {
namespace {

lumo::Widget* findCopyAll(lumo::Widget* w) {
    if (auto* b = dynamic_cast<IconButton*>(w); b && b->tooltip == "Copy all (filtered) to clipboard") return b;
    for (auto& c : w->children)
        if (lumo::Widget* found = findCopyAll(c.get())) return found;
    return nullptr;
}

TEST(ActivityLogClipboardGlTest, CopyAllPutsTwoLineFeedEndedLinesOnTheClipboard) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    if (const std::string tool = test::XServer::missingTool(false); !tool.empty()) GTEST_SKIP() << tool << " missing";
    std::string error;
    const auto x = test::XServer::start(false, error);
    ASSERT_TRUE(x) << error;
    test::ScopedEnv display("DISPLAY", x->display());
    test::GlTestWindow window(1200, 200);
    ASSERT_TRUE(window.ok()) << window.error();
    installSdlClipboard();

    auto sink = std::make_shared<detail::RingBufferSink>();
    spdlog::logger logger("clipboard-test", sink);
    logger.info("Quick Connect: first");
    logger.debug("not shown");
    logger.warn("Quick Connect: second");
    ActivityLogContent log(*sink);
    lumo::Context ctx;
    ctx.setRoot(log.build(ctx));
    log.refresh();
    window.renderer().beginFrame(0xff000000);
    ctx.frame(window.renderer(), 1 / 60.0f, -1, -1);
    window.renderer().endFrame();

    lumo::Widget* copy = findCopyAll(ctx.root());
    ASSERT_NE(copy, nullptr);
    const float cx = copy->bounds.x + copy->bounds.w / 2, cy = copy->bounds.y + copy->bounds.h / 2;
    ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonDown, .x = cx, .y = cy});
    ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonUp, .x = cx, .y = cy});
    // The main loop's next turn: the window system connection sends what the copy asked of the X server.
    SDL_PumpEvents();

    const lumo::ClipboardRead read = lumo::clipboardRead();
    lumo::setClipboardHandlers({}, {});
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(log.rows().size(), 2u);
    EXPECT_EQ(read.text, ActivityLogContent::formatEntry(*log.rows()[0]) + "\n" +
                             ActivityLogContent::formatEntry(*log.rows()[1]) + "\n");
    EXPECT_NE(read.text.find("[INF] Quick Connect: first\n"), std::string::npos) << read.text;
    EXPECT_NE(read.text.find("[WRN] Quick Connect: second\n"), std::string::npos) << read.text;
}

} // namespace
} // namespace ovrin
