/*
 * Paints one fixed scene of basic controls through the GL renderer and compares the result with a
 * stored PNG. buildScene fills a context with a root column and three layers and hands back the
 * field that the test later focuses. The test first runs frames until the animations have settled,
 * and only then sets focus and a selection, draws one more frame and captures it. Depending on
 * OVRIN_UPDATE_REFERENCE, the capture is written as the new reference or checked against the old
 * one channel by channel.
 */
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Menu.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/RadioButton.h"
#include "lumo/controls/Toast.h"
#include "lumo/controls/Toggle.h"
#include "lumo/gl/GlRenderer.h"
#include "lumo/text/TextField.h"
#include "tests/lumo/gl/GlTestWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace lumo {
namespace {

// The stored picture must have this size; changing it means regenerating the reference.
constexpr int kWidth = 720, kHeight = 500;
// Per channel: covers rounding in blending and glyph rasterisation, far below any visible change.
constexpr int kTolerance = 8;

// The new box belongs to parent; the returned pointer is only for adding children to it.
Widget* row(Widget& parent, float gap) {
    Box* b = addBox(parent);
    b->direction = Box::Row;
    b->gap = gap;
    b->crossAlign = Box::Center;
    return b;
}

// Labels, buttons, switches, two text fields, an open menu, a modal and a toast, all fully faded in.
TextField* buildScene(Context& ctx) {
    // The controls keep to a 220 px column on the left, clear of the centred modal, the menu and the toast.
    auto root = makeBox();
    root->setPadding(16);
    root->gap = 10;
    root->crossAlign = Box::Start;
    addLabel(*root, "Connections", 2.0f);
    Paragraph* intro = addParagraph(*root, "Servers you reach often. Double-click a row to open a terminal.", 1.0f);
    intro->colorKey = "textDim";
    intro->width = 220;
    Widget* buttons = row(*root, 8);
    // The buttons here have no handlers, as the scene is painted and never clicked.
    addButton(*buttons, "Connect", nullptr);
    addButton(*buttons, "Active", nullptr)->active = true;
    Widget* more = row(*root, 8);
    addButton(*more, "Delete", nullptr)->danger = true;
    addButton(*more, "Off", nullptr)->enabled = false;
    more->addChild(std::make_unique<ovrin::IconButton>(ovrin::Icon::Refresh, "Refresh", nullptr, 30, 30));
    root->addChild(std::make_unique<Toggle>("Wrap lines", true));
    root->addChild(std::make_unique<Checkbox>("Keep alive", true));
    root->addChild(std::make_unique<RadioButton>("Dark", true));
    TextField* host = addTextField(*root, "db-01.example.org");
    host->width = 220;
    TextField* secret = addTextField(*root, "");
    secret->width = 220;
    secret->placeholder = "Password";
    // Moving the root hands over the tree without moving the widgets in it, so host still points
    // at the same field.
    ctx.setRoot(std::move(root));

    auto modal = makeModal();
    auto panel = makeBox();
    panel->setPadding(14);
    panel->gap = 8;
    addLabel(*panel, "Close 2 sessions?", 1.4f);
    Widget* actions = row(*panel, 8);
    addButton(*actions, "Cancel", nullptr);
    addButton(*actions, "Close", nullptr)->danger = true;
    modal->setContent(std::move(panel));
    ctx.addLayer(std::move(modal));

    auto menu = makeMenu();
    menu->anchorX = 520;
    menu->anchorY = 30;
    menu->addItem("Open", nullptr);
    const Color menuFace = ctx.theme.colorOr("surface", 0xFF44312E);
    // The icon painter runs during later frames, after this function has returned, so it captures
    // the menu colour by value. That colour is what drawIcon uses for the hollow parts of the
    // icon.
    menu->addItem("Duplicate", nullptr, [menuFace](Renderer& r, float x, float y, Color c) {
        ovrin::drawIcon(r, ovrin::Icon::Copy, x, y, c, menuFace);
    });
    ctx.addLayer(std::move(menu));
    ctx.addLayer(std::make_unique<Toast>("Saved", 0.0f));
    return host;
}

// Pixels are RGBA, 4 bytes each, row after row; a default-made one has no size and no pixels.
struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

// A file that cannot be opened gives an image of width 0, which the size check in the test reports
// as a missing reference.
Image loadPng(const std::string& path) {
    Image img;
    int channels = 0;
    if (uint8_t* data = stbi_load(path.c_str(), &img.w, &img.h, &channels, 4)) {
        // Copied so that the library's buffer can be freed right here. The size is computed as
        // size_t from the first factor on, so a large picture does not overflow int.
        img.rgba.assign(data, data + static_cast<size_t>(img.w) * img.h * 4);
        stbi_image_free(data);
    }
    return img;
}

// Beside this source file, found through the source directory the build passes, else through this file's path.
std::filesystem::path referencePath() {
    if (const char* src = std::getenv("OVRIN_SOURCE_DIR"))
        return std::filesystem::path(src) / "tests/lumo/reference/controls-scene.png";
    // From tests/lumo/controls, two parent steps drop the file name and the controls directory,
    // leaving tests/lumo.
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "reference/controls-scene.png";
}

TEST(ControlsSceneGlTest, MatchesTheReferenceImage) {
    if (!ovrin::test::hasDisplay()) GTEST_SKIP() << "no DISPLAY: start Xvfb to run GL tests";
    ovrin::test::GlTestWindow win(kWidth, kHeight);
    ASSERT_TRUE(win.ok()) << win.error();
    GlRenderer& r = win.renderer();
    ASSERT_TRUE(r.loadFont(ovrin::test::uiFontPath().c_str()));

    Context ctx;
    TextField* host = buildScene(ctx);
    // Each frame advances the clock by the same 1/60 s, so the result does not depend on the
    // machine's speed.
    auto frame = [&] {
        r.beginFrame(ctx.theme.colorOr("background", 0xFF171211));
        ctx.frame(r, 1 / 60.0f, -1, -1);
        r.endFrame();
    };
    // Two seconds of animation. Anything still moving would make the picture depend on the exact
    // frame, hence the check that follows.
    for (int i = 0; i < 120; ++i) frame();
    ASSERT_FALSE(ctx.isAnimating()) << "every spring should have settled";
    ctx.setFocus(host); // resets the caret blink, so the caret is drawn
    // Selects the first five characters, "db-01", so the picture includes a selection highlight.
    host->buffer.setSelection(0, 5);
    frame();
    win.capture();

    const std::filesystem::path reference = referencePath();
    // The value has to be exactly 1; anything else compares.
    if (const char* update = std::getenv("OVRIN_UPDATE_REFERENCE"); update && std::string(update) == "1") {
        // Lets the first regeneration work where the reference directory does not exist yet.
        std::filesystem::create_directories(reference.parent_path());
        ASSERT_TRUE(win.writePng(reference.string()));
        GTEST_SKIP() << "reference image regenerated: " << reference;
    }

    const Image expected = loadPng(reference.string());
    // Width and height are checked before the loop, because it indexes the loaded bytes by kWidth
    // and kHeight.
    ASSERT_EQ(expected.w, kWidth) << "missing or unreadable reference " << reference
                                  << " (regenerate with OVRIN_UPDATE_REFERENCE=1)";
    ASSERT_EQ(expected.h, kHeight);
    int differing = 0, worst = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Color got = win.pixel(x, y);
            // Pixel x 10, y 2 starts at byte (2 * 720 + 10) * 4 = 5800.
            const uint8_t* want = &expected.rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
            int delta = std::max({std::abs(red(got) - want[0]), std::abs(green(got) - want[1]),
                                  std::abs(blue(got) - want[2]), std::abs(alpha(got) - want[3])});
            worst = std::max(worst, delta);
            // A pixel whose worst channel is off by 8 adds nothing, one off by 9 adds 1.
            differing += delta > kTolerance;
        }
    }
    if (differing > 0) {
        // Written away from the reference, so a failed run cannot replace it.
        const char* bin = std::getenv("OVRIN_BINARY_DIR");
        const std::string actual = std::string(bin ? bin : ".") + "/controls-scene-actual.png";
        win.writePng(actual);
        ADD_FAILURE() << differing << " pixels differ by more than " << kTolerance << " (worst " << worst
                      << "); this run's image: " << actual;
    }
}

} // namespace
} // namespace lumo
