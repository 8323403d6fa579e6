// One scene holding every control of the toolkit's second set, painted by the GL renderer and compared with a
// committed picture. Regenerate the picture on purpose only: OVRIN_UPDATE_REFERENCE=1, then look at it.
#include "lumo/Box.h"
#include "lumo/ColorText.h"
#include "lumo/Context.h"
#include "lumo/controls/ColorField.h"
#include "lumo/controls/ColorPicker.h"
#include "lumo/controls/ColorPickerPad.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/Image.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/NumberField.h"
#include "lumo/controls/Panel.h"
#include "lumo/controls/ProgressBar.h"
#include "lumo/controls/ReorderableList.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/controls/SecretPrompt.h"
#include "lumo/controls/Slider.h"
#include "lumo/controls/PlaceholderPane.h"
#include "lumo/controls/SplitLayout.h"
#include "lumo/controls/TabBar.h"
#include "lumo/controls/Table.h"
#include "lumo/controls/WrapBox.h"
#include "lumo/text/TextArea.h"
#include "tests/lumo/gl/GlTestWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace lumo;
namespace fs = std::filesystem;

// The window size, and also the size place() assumes for the parent. The committed picture must
// have exactly these dimensions, so changing either number means regenerating it.
constexpr int kW = 1300, kH = 760;
// Largest difference allowed in one colour channel: a pixel that is off by 6 passes, one that is
// off by 7 counts, and a single counted pixel fails the test.
constexpr int kTolerance = 6;

// Places a child at an absolute rectangle inside a full-window parent (through the base layout's margins).
template <typename T>
T* place(Widget& parent, std::unique_ptr<T> w, float x, float y, float width, float height) {
    // The rectangle is turned into margins, which holds only while the parent fills the kW x kH
    // window. The split at x 20, y 20, 390 x 140 gets a right margin of 1300 - 20 - 390 = 890 and
    // a bottom margin of 760 - 20 - 140 = 600.
    w->marginLeft = x;
    w->marginTop = y;
    w->marginRight = static_cast<float>(kW) - x - width;
    w->marginBottom = static_cast<float>(kH) - y - height;
    // The parent takes ownership, so the returned pointer is only good while the parent keeps the
    // child.
    return static_cast<T*>(parent.addChild(std::move(w)));
}

// The image in the scene stores raw pointers to both arguments, so the caller must keep them
// alive, and must not resize pixels, for as long as the scene exists.
std::unique_ptr<Widget> makeScene(std::vector<uint8_t>& pixels, uint64_t& textureSlot) {
    auto root = std::make_unique<Widget>();

    auto split = std::make_unique<ovrin::SplitLayout>();
    split->addPane(std::make_unique<ovrin::PlaceholderPane>("Sessions", rgba(0x24, 0x1b, 0x19)), 1, 80);
    split->addPane(std::make_unique<ovrin::PlaceholderPane>("Files", rgba(0x2b, 0x20, 0x1e)), 2, 80);
    place(*root, std::move(split), 20, 20, 390, 140);

    auto table = std::make_unique<Table>();
    table->columns = {{"Service", 2}, {"CPU", 1}, {"State", 1}};
    const char* states[] = {"running", "pending", "failed"};
    // The state column repeats every three rows. The CPU column steps by 37 modulo 100, giving 0,
    // 37, 74, 11 and so on, so the twenty values differ and are not in order by row number.
    for (int i = 0; i < 20; ++i)
        table->rows.push_back({"api-" + std::to_string(i), std::to_string((i * 37) % 100), states[i % 3]});
    // Twenty rows of 28 need 560, more than the 300 given to the table below, so the rows cannot
    // all show at once.
    table->rowHeight = 28;
    table->resizable = true;
    table->sortColumn = 1;
    table->multiSelect = true;
    table->selection = {1, 2};
    table->selected = 2;
    place(*root, std::move(table), 20, 180, 390, 300);

    auto panel = std::make_unique<Panel>();
    auto* wrap = addWrapBox(*panel);
    wrap->paddingLeft = wrap->paddingTop = wrap->paddingRight = wrap->paddingBottom = 14;
    for (const char* chip : {"prod", "eu-west-1", "swarm", "backup", "nightly", "db", "edge"}) addLabel(*wrap, chip, 1.2f);
    auto image = std::make_unique<Image>();
    // Sized before data() is taken further down, because a later growth could move the buffer and
    // leave the image with a dangling pointer.
    pixels.resize(64 * 64 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Four bytes a pixel, row after row: x 1, y 2 starts at byte (2 * 64 + 1) * 4 = 516.
            uint8_t* p = &pixels[static_cast<size_t>(y * 64 + x) * 4];
            // The gradients stay within a byte: red and green end at 63 * 4 = 252, blue falls from
            // 255 to 129. Each direction changes different channels, so a flipped or transposed
            // picture would show.
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 4);
            p[2] = static_cast<uint8_t>(255 - x * 2);
            p[3] = 255;
        }
    image->pixels = pixels.data();
    image->pixelWidth = image->pixelHeight = 64;
    // Larger than the 64 source pixels, so the picture also covers scaling up, by 1.5.
    image->prefWidth = image->prefHeight = 96;
    image->textureSlot = &textureSlot;
    wrap->addChild(std::move(image));
    place(*root, std::move(panel), 20, 500, 390, 240);

    auto tabs = std::make_unique<TabBar>();
    tabs->tabs = {"Services", "Nodes", "Tasks", "Alerts"};
    tabs->selected = 1;
    place(*root, std::move(tabs), 430, 20, 440, 38);
    place(*root, std::make_unique<Combo>(std::vector<std::string>{"us-east-1", "eu-west-1"}, 1), 430, 72, 200, 38);
    place(*root, makeColorField(parseHexColor("#4FA3E0")), 650, 72, 220, 38);
    auto slider = std::make_unique<Slider>(0.0f, 100.0f, 60.0f);
    place(*root, std::move(slider), 430, 130, 200, 22);
    auto progress = std::make_unique<ProgressBar>();
    progress->value = 0.45f;
    place(*root, std::move(progress), 650, 137, 220, 8);
    place(*root, std::make_unique<NumberField>(22, 1, 65535), 430, 170, 98, 40);

    auto area = std::make_unique<TextArea>("cd /srv/app\ndocker compose pull && docker compose up -d --remove-orphans\n"
                                           "journalctl -u app --since today");
    place(*root, std::move(area), 430, 560, 440, 180);

    auto scroll = std::make_unique<ScrollView>();
    auto column = makeBox();
    column->gap = 4;
    for (int i = 0; i < 14; ++i) addLabel(*column, "known host " + std::to_string(i), 1.2f);
    scroll->setContent(std::move(column));
    scroll->scrollY = 40;
    place(*root, std::move(scroll), 890, 20, 390, 170);

    // The list has to be a direct child of the root, since the test looks for it among the root's
    // children only.
    auto list = makeReorderableList();
    for (const char* name : {"manager-1", "manager-2", "manager-3", "manager-4"}) {
        auto row = makeBox();
        row->setPadding(6);
        addLabel(*row, name, 1.2f);
        list->addChild(std::move(row));
    }
    place(*root, std::move(list), 890, 210, 390, 170);

    return root;
}

// Without OVRIN_SOURCE_DIR the path is relative to the working directory, so the test then has to
// run from the source root.
std::string referencePath() {
    const char* src = std::getenv("OVRIN_SOURCE_DIR");
    return (fs::path(src ? src : ".") / "tests/lumo/reference/controls.png").string();
}

// Builds the scene with a colour picker and a password prompt as layers over it, runs 90 frames
// with a list row held in mid-drag, and captures the last frame. The capture then either replaces
// the committed picture or is compared with it pixel by pixel.
TEST(ControlsReferenceGlTest, SceneMatchesTheReferencePicture) {
    if (!ovrin::test::hasDisplay()) GTEST_SKIP() << "no DISPLAY: start Xvfb to run GL tests";
    ovrin::test::GlTestWindow win(kW, kH);
    ASSERT_TRUE(win.ok()) << win.error();
    ASSERT_TRUE(win.renderer().loadFont(ovrin::test::uiFontPath().c_str()));

    // Declared before the context so that they are destroyed after it: the scene inside ctx points
    // at both.
    std::vector<uint8_t> pixels;
    uint64_t textureSlot = 0;
    Context ctx;
    // A clear scrim keeps the controls under the prompt readable in the picture.
    ctx.theme.colors["scrim"] = 0x00000000;
    ctx.setRoot(makeScene(pixels, textureSlot));
    auto picker = std::make_unique<ColorPicker>();
    // The anchor lies in the right-hand column, 20 below the reorderable list, which ends at 210 +
    // 170 = 380.
    picker->anchorX = 890;
    picker->anchorY = 400;
    picker->setContent(std::make_unique<ColorPickerPad>(parseHexColor("#4FA3E0")));
    ctx.addLayer(std::move(picker));
    ovrin::SecretPromptSpec spec;
    spec.title = "Password for admin@db-1";
    spec.message = "The server asked for a password.";
    spec.placeholder = "Password";
    spec.submitLabel = "Connect";
    spec.offerSave = true;
    spec.error = "Authentication failed";
    ovrin::openSecretPrompt(ctx, spec);

    auto& r = win.renderer();
    // A mid-drag row shows the reorder marks; it needs the list laid out once.
    for (int i = 0; i < 90; ++i) {
        // The second colour is used only if the theme has no background entry.
        r.beginFrame(ctx.theme.colorOr("background", 0xff171211));
        // A fixed step instead of measured time: 90 frames are 1.5 seconds of animation on a fast
        // or a slow machine, so the captured frame is the same moment.
        ctx.frame(r, 1 / 60.0f, -1, -1);
        r.endFrame();
        // The press and drag are sent once and no release follows, so the other 89 frames run with
        // the row still held.
        if (i == 0) {
            ReorderableList* list = nullptr;
            for (auto& c : ctx.root()->children)
                if (auto* l = dynamic_cast<ReorderableList*>(c.get())) list = l;
            ASSERT_NE(list, nullptr);
            // A copy, so it stays valid whatever the press does to rowRects.
            const Rect first = list->rowRects.at(0);
            list->onMouseDown(first.x + 10, first.y + 5, 0, false, false);
            // The pointer keeps its x and moves from the first row to 10 px inside the third.
            list->onMouseDrag(first.x + 10, list->rowRects.at(2).y + 10);
        }
    }
    win.capture();

    const std::string ref = referencePath();
    // Only a value that begins with 1 rewrites the picture; an empty value or 0 still compares.
    // The run ends as skipped, since nothing was checked.
    if (const char* update = std::getenv("OVRIN_UPDATE_REFERENCE"); update && *update == '1') {
        ASSERT_TRUE(win.writePng(ref)) << ref;
        GTEST_SKIP() << "reference written to " << ref << ": look at it before committing";
    }
    int w = 0, h = 0, n = 0;
    // Asking for 4 channels makes each pixel 4 bytes whatever the file holds; n receives the
    // file's own count and is not needed.
    stbi_uc* expected = stbi_load(ref.c_str(), &w, &h, &n, 4);
    ASSERT_NE(expected, nullptr) << "missing " << ref << " (run once with OVRIN_UPDATE_REFERENCE=1)";
    // Both sizes must match before the loop, which indexes the loaded data by kW and kH and would
    // read past the end of a smaller picture.
    ASSERT_EQ(w, kW);
    ASSERT_EQ(h, kH);
    int differing = 0, worst = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const Color got = win.pixel(x, y);
            const uint8_t* e = expected + (static_cast<size_t>(y) * kW + x) * 4;
            const int d = std::max({std::abs(red(got) - e[0]), std::abs(green(got) - e[1]), std::abs(blue(got) - e[2]),
                                    std::abs(alpha(got) - e[3])});
            worst = std::max(worst, d);
            // The comparison adds 0 or 1. worst is kept for the message and tells a slight
            // rounding change from a real one.
            differing += d > kTolerance;
        }
    stbi_image_free(expected);
    if (differing > 0) {
        // The failing picture goes to the build directory, or the working directory without one,
        // and the reference stays untouched.
        const char* bin = std::getenv("OVRIN_BINARY_DIR");
        const std::string actual = (fs::path(bin ? bin : ".") / "controls-actual.png").string();
        win.writePng(actual);
        ADD_FAILURE() << differing << " pixels differ by more than " << kTolerance << " (worst " << worst
                      << "); this run's picture: " << actual;
    }
}

} // namespace
