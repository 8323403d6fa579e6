// The tooltip tour as a user meets it: its four cards on a popover, "Next", "Skip Tour" and "Finish", the
// "Don't show again" box and its one setting, Escape and an outside click, where the card stands beside its area,
// and the card's border ring. Drawn through the recording renderer.
#include "maintenance/ui/TooltipTour.h"

#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "lumo/Box.h"
#include "lumo/InputEvent.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/PopoverPanel.h"
#include "tests/connections_ui/UiDriver.h"
#include "tests/lumo/FakeRenderer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <ostream>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

namespace ovrin::test {
namespace {

using Op = lumo::test::FakeRenderer::Op;
using Call = lumo::test::FakeRenderer::Call;

// Runs a real TooltipTour against settings kept in a temporary directory and draws it through a
// recording renderer on a 1200 by 800 window. The tour's host is added to the driver's host, so
// running frames moves the card along. The tests put areas in the map, start the tour, act through
// the driver, then read the card's layer, the tour and the settings. The order of the members
// matters: the driver is given the renderer's address and the tour the settings, so both have to
// be declared after what they use.
class TooltipTourTest : public ::testing::Test {
public:
    TooltipTourTest() {
        fake.width = 1200;
        fake.height = 800;
        settings.addSection(makeGeneralSettings());
        ui.context.setRoot(lumo::makeBox());
        ui.host.add(tour.host());
        // The map is read at each call, so a test can move an area by changing its entry while the
        // tour runs. An area without an entry gives nullopt, which puts the card in the centre of
        // the window.
        tour.setAreaBounds([this](TourArea a) -> std::optional<lumo::Rect> {
            auto it = areas.find(a);
            if (it == areas.end()) return std::nullopt;
            return it->second;
        });
    }
    // The tour is declared after the driver and so is destroyed before it. Its host has to leave
    // the driver's host first, while both still exist.
    ~TooltipTourTest() override { ui.host.remove(tour.host()); }

    // Started and settled: the popover has faded in and slid into place.
    void startTour() {
        tour.start();
        ui.frames(60);
    }
    // A layer that is fading out can still be the host's overlay, so one in the Closing state
    // counts as no card. The helpers below pass the null on to collect(), which then visits
    // nothing.
    lumo::Overlay* cardLayer() {
        lumo::Overlay* layer = tour.host().hostOverlay;
        return layer && layer->state != lumo::Overlay::Closing ? layer : nullptr;
    }
    // Labels come in tree order, so a comparison with an expected list checks the order of the
    // buttons as well as their captions. Without a card the list is empty.
    std::vector<std::string> buttons() {
        std::vector<std::string> out;
        collect<lumo::Button>(cardLayer(), [&](lumo::Button* b) { out.push_back(b->label); });
        return out;
    }
    // Null when no card is up. A step to another card rebuilds the widgets, so fetch the box again
    // after a click instead of keeping the pointer.
    lumo::Checkbox* box() {
        lumo::Checkbox* found = nullptr;
        collect<lumo::Checkbox>(cardLayer(), [&](lumo::Checkbox* c) { found = c; });
        return found;
    }
    bool shows(const std::string& text) const { return ui.find(text) != nullptr; }
    // The ASSERT leaves this helper and not the calling test, which carries on with the failure
    // recorded. The frames let the tour react to the click before the layers are settled.
    void click(const std::string& text) {
        ASSERT_TRUE(ui.clickText(text)) << text;
        ui.frames(2);
        ui.settleLayers();
    }
    // Goes through the file on purpose: a value that changed in memory but was not written would
    // not show up here.
    nlohmann::json savedSettings() {
        EXPECT_TRUE(settings.save());
        return nlohmann::json::parse(readFile(dir / "settings.json"));
    }

    // Visits a widget before its children. A hidden widget cuts off its whole subtree, so the
    // visitor sees just what a user could see.
    template <class W, class F>
    static void collect(lumo::Widget* w, const F& visit) {
        if (!w || !w->visible) return;
        if (auto* hit = dynamic_cast<W*>(w)) visit(hit);
        for (auto& c : w->children) collect<W>(c.get(), visit);
    }

    TempDir dir{"ovrin-tour"};
    SettingsManager settings{(dir / "settings.json").string(), nullptr};
    lumo::test::FakeRenderer fake;
    UiDriver ui{&fake};
    TooltipTour tour{settings};
    std::map<TourArea, lumo::Rect> areas;
};

TEST_F(TooltipTourTest, NextWalksTheFourCardsEachSayingWhereItsAreaOpens) {
    struct Card {
        const char* counter;
        const char* title;
        const char* where;  // empty: no such line
        std::vector<std::string> buttons;
    };
    const Card cards[] = {
        {"Step 1 of 4", "Connections, Tunnels & Keys", "(Open it from View > Sidebar)", {"Next", "Skip Tour"}},
        {"Step 2 of 4", "Terminal", "", {"Next", "Skip Tour"}},
        {"Step 3 of 4", "Activity Log", "(Open it from View > Activity Log)", {"Next", "Skip Tour"}},
        {"Step 4 of 4", "Settings", "(Open it from File > Settings…)", {"Finish"}},
    };
    EXPECT_FALSE(tour.active());
    EXPECT_EQ(tour.host().hostOverlay, nullptr) << "nothing shows before the tour starts";
    startTour();
    ASSERT_TRUE(tour.active());
    // Checks card i, then moves on. "Next" is clicked for i = 0, 1 and 2, which leaves the fourth
    // card up for "Finish" after the loop.
    for (size_t i = 0; i < std::size(cards); ++i) {
        SCOPED_TRACE(cards[i].counter);
        ASSERT_NE(cardLayer(), nullptr);
        EXPECT_NE(dynamic_cast<lumo::PopoverPanel*>(cardLayer()), nullptr) << "the card is a popover, not a dialog";
        // step() counts from 0 while the counter on the card counts from 1: step 0 reads "Step 1
        // of 4".
        EXPECT_EQ(tour.step(), static_cast<int>(i));
        EXPECT_TRUE(shows(cards[i].counter));
        EXPECT_TRUE(shows(cards[i].title));
        // The body is compared with the step table itself, so rewording it there needs no change
        // here.
        EXPECT_TRUE(shows(tourSteps()[i].body));
        // The pointer is not null in this table, so its first character tells an empty string from
        // a real line.
        if (*cards[i].where) {
            EXPECT_TRUE(shows(cards[i].where));
        }
        int whereLines = 0;
        // Counts the lines by their opening words, because a search for one exact text could not
        // show that the Terminal card has no such line. It also catches a line that appears twice.
        collect<lumo::Widget>(cardLayer(), [&](lumo::Widget* w) {
            if (w->text().rfind("(Open it from", 0) == 0) ++whereLines;
        });
        EXPECT_EQ(whereLines, *cards[i].where ? 1 : 0);
        EXPECT_TRUE(shows("Don't show again"));
        EXPECT_EQ(buttons(), cards[i].buttons);
        // Everything fits on the card, inside its padding.
        const lumo::Rect panel = cardLayer()->panel;
        EXPECT_FLOAT_EQ(panel.w, TooltipTour::kCardWidth);
        // The check box's bottom edge has to stay above the card's 18 px bottom padding, with half
        // a pixel allowed for rounding.
        EXPECT_LE(box()->bounds.bottom(), panel.bottom() - 18 + 0.5f);
        if (i + 1 < std::size(cards)) click("Next");
    }
    EXPECT_TRUE(tour.active());
    click("Finish");
    EXPECT_FALSE(tour.active());
    EXPECT_FALSE(tour.host().open);
    EXPECT_EQ(cardLayer(), nullptr) << "the card goes with the tour";
}

TEST_F(TooltipTourTest, OnlyATickedBoxTurnsTheTourOffAndStartingAgainClearsIt) {
    // Skipping on the second card with the box clear leaves the setting alone.
    EXPECT_TRUE(tour.startIfWanted()) << "on by default";
    // startIfWanted() is called in place of startTour(), so the frames that settle the popover
    // have to be run here.
    ui.frames(60);
    click("Next");
    click("Skip Tour");
    EXPECT_FALSE(tour.active());
    EXPECT_EQ(cardLayer(), nullptr);
    EXPECT_TRUE(settings.getBool("general.show_tooltip_tour"));

    // Ticked, then to the end: off, in the file the main loop writes.
    startTour();
    ASSERT_TRUE(ui.clickText("Don't show again"));
    EXPECT_TRUE(tour.dontShowAgain());
    click("Next");
    ASSERT_NE(box(), nullptr);
    EXPECT_TRUE(box()->checked) << "the box keeps its tick through a rebuilt card";
    // The tour stands on the second card here: two more clicks on "Next" lead to the fourth, the
    // one with "Finish".
    click("Next");
    click("Next");
    click("Finish");
    EXPECT_FALSE(tour.active());
    const nlohmann::json saved = savedSettings();
    // The fallback is true, so a key missing from the file fails the check. The setting has to be
    // written out as false.
    EXPECT_EQ(saved.value("general.show_tooltip_tour", true), false) << saved.dump();

    // Turned off, the end of the first-run wizard no longer starts it; Help > Show Tour still does.
    EXPECT_FALSE(tour.startIfWanted());
    EXPECT_FALSE(tour.active());
    EXPECT_FALSE(tour.host().open);

    // Show Tour again: the first card, the box clear whatever was chosen before.
    startTour();
    ASSERT_TRUE(ui.clickText("Don't show again"));
    click("Next");
    // Called while the second card is up with its box ticked, so start() has to reset a running
    // tour. The setting is still off from the run above, and start() shows the tour regardless.
    tour.start();
    ui.frames(3);
    EXPECT_TRUE(tour.active());
    EXPECT_EQ(tour.step(), 0);
    EXPECT_FALSE(tour.dontShowAgain());
    EXPECT_TRUE(shows("Step 1 of 4"));
    ASSERT_NE(box(), nullptr);
    EXPECT_FALSE(box()->checked);
}

struct DismissCase {
    const char* name;
    bool escape;  // else a click outside the card
    bool ticked;
};

// Lets GoogleTest print a failing case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const DismissCase& c) { return os << c.name; }

class TooltipTourDismissTest : public TooltipTourTest, public ::testing::WithParamInterface<DismissCase> {};

TEST_P(TooltipTourDismissTest, EscapeOrAClickOutsideEndsTheTourAsSkipDoes) {
    const DismissCase& c = GetParam();
    // Keeps the card at the left of the window, from x = 260 + 12 = 272 and y = 28 + 12 = 40, well
    // away from the point clicked below.
    areas[TourArea::Sidebar] = lumo::Rect{0, 28, 260, 600};
    startTour();
    if (c.ticked) {
        ASSERT_TRUE(ui.clickText("Don't show again"));
    }
    ASSERT_NE(cardLayer(), nullptr);
    if (c.escape) {
        ui.key(lumo::KeyEscape);
    } else {
        const lumo::Rect panel = cardLayer()->panel;
        // Guards the case itself: if the card grew over this point, the click would land on it and
        // test something else.
        ASSERT_FALSE(panel.contains(1100, 750));
        ui.context.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonDown, .x = 1100, .y = 750});
        ui.context.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonUp, .x = 1100, .y = 750});
    }
    // The first frames let the tour take up the dismissal, settling finishes the closing layer,
    // and the last frames let the host let go of it. The overlay is then checked directly, so a
    // layer still closing would fail.
    ui.frames(2);
    ui.settleLayers();
    ui.frames(2);
    EXPECT_FALSE(tour.active()) << c.name;
    EXPECT_FALSE(tour.host().open);
    EXPECT_EQ(tour.host().hostOverlay, nullptr);
    // A clear box leaves the setting at its default of true, and a ticked one turns it off, just
    // as with "Skip Tour".
    EXPECT_EQ(settings.getBool("general.show_tooltip_tour"), !c.ticked) << c.name;

    // And it can be taken again from the start.
    startTour();
    EXPECT_TRUE(shows("Step 1 of 4"));
}

// The names become part of the test names, where GoogleTest accepts letters, digits and
// underscores and wants no duplicates.
INSTANTIATE_TEST_SUITE_P(Tour, TooltipTourDismissTest,
                         ::testing::Values(DismissCase{"Escape", true, false},
                                           DismissCase{"OutsideClick", false, false},
                                           DismissCase{"EscapeWithTheBoxTicked", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TooltipTourTest, ALayerDroppedWithTheSceneDoesNotEndTheTour) {
    startTour();
    click("Next");
    // Takes the layer away without a key or a click. The tour has to tell this from a dismissal
    // and show the same step again within the next frames.
    ui.context.clearLayers();
    ui.frames(3);
    EXPECT_TRUE(tour.active());
    EXPECT_TRUE(shows("Step 2 of 4")) << "the card comes back on a fresh layer";
}

TEST_F(TooltipTourTest, TheShownCardFollowsItsAreaAndSitsCentredWithoutOne) {
    areas[TourArea::Sidebar] = lumo::Rect{0, 28, 260, 600};
    areas[TourArea::ActivityLog] = lumo::Rect{0, 634, 1200, 166};
    startTour();
    ASSERT_NE(cardLayer(), nullptr);
    lumo::Rect panel = cardLayer()->panel;
    EXPECT_NEAR(panel.x, 260 + 12, 0.5) << "right of the sidebar";
    EXPECT_NEAR(panel.y, 28 + 12, 0.5);

    // The sidebar's split moved: the card goes with it without a rebuild.
    areas[TourArea::Sidebar].w = 400;
    // No click and no new step comes between the change and the check, so the move has to come
    // from the frames reading the area's bounds again.
    ui.frames(2);
    EXPECT_NEAR(cardLayer()->panel.x, 400 + 12, 0.5);

    click("Next");  // the terminal area has no rectangle here
    panel = cardLayer()->panel;
    // With a card 320 px wide this would be (1200 - 320) / 2 = 440.
    EXPECT_NEAR(panel.x, (1200 - panel.w) / 2, 0.5);
    EXPECT_NEAR(panel.y, (800 - panel.h) / 2, 0.5);

    click("Next");
    panel = cardLayer()->panel;
    // The log starts at y = 634, and a gap of 12 puts the card's bottom edge at 622 whatever its
    // height.
    EXPECT_NEAR(panel.bottom(), 634 - 12, 0.5) << "above the activity log";
}

TEST(TourCardPlacement, BesideItsAreaAndInsideTheWindow) {
    struct Case {
        const char* name;
        TourArea area;
        std::optional<lumo::Rect> bounds;
        lumo::Rect expected;
    };
    const lumo::Size window{1200, 800}, card{320, 250};
    // The wide sidebar would put the card at 1000 + 12 = 1012 and its right edge at 1332, so x is
    // pulled back to 1200 - 320 = 880. Above the log, y is 634 - 12 - 250 = 372. The low log would
    // give 200 - 12 - 250 = -62, which is held at 0. In the tab area the card is inset by 24 and
    // 48, and below File it keeps a gap of 4. Centred, it stands at (1200 - 320) / 2 = 440 and
    // (800 - 250) / 2 = 275.
    const Case cases[] = {
        {"right of the sidebar", TourArea::Sidebar, lumo::Rect{0, 28, 260, 600}, {272, 40, 320, 250}},
        {"sidebar too wide: pulled in", TourArea::Sidebar, lumo::Rect{0, 28, 1000, 600}, {880, 40, 320, 250}},
        {"inside the tab area", TourArea::TabArea, lumo::Rect{266, 28, 934, 600}, {290, 76, 320, 250}},
        {"above the activity log", TourArea::ActivityLog, lumo::Rect{0, 634, 1200, 166}, {12, 372, 320, 250}},
        {"low log: card kept in the window", TourArea::ActivityLog, lumo::Rect{0, 200, 1200, 600}, {12, 0, 320, 250}},
        {"below File", TourArea::MenuFile, lumo::Rect{0, 0, 52, 28}, {0, 32, 320, 250}},
        {"hidden: centred", TourArea::Sidebar, std::nullopt, {440, 275, 320, 250}},
    };
    for (const Case& c : cases) EXPECT_EQ(placeTourCard(c.area, c.bounds, window, card), c.expected) << c.name;
    // A window smaller than the card shows its top-left corner.
    EXPECT_EQ(placeTourCard(TourArea::Sidebar, std::nullopt, {200, 100}, card), (lumo::Rect{0, 0, 320, 250}));
}

TEST_F(TooltipTourTest, TheCardHasAOnePixelBorderRingAroundItsSurface) {
    // The card's two fills, one after the other: the ring's and, 1 px inside it, the surface's.
    const auto ringAndFill = [this] {
        const auto rounded = fake.ofOp(Op::RoundedRect);
        // The inner radius is 12 - 1 = 11, so the corners of the two shapes run parallel. Looking
        // for the two as neighbours skips other rounded rectangles in the scene.
        const auto ringThenFill = [](const Call& a, const Call& b) { return a.radius == 12 && b.radius == 11; };
        const auto at = std::adjacent_find(rounded.begin(), rounded.end(), ringThenFill);
        EXPECT_NE(at, rounded.end()) << "no ring of radius 12 under a fill of radius 11";
        // A lambda that returns a value cannot use ASSERT, so a missing ring gives two empty calls
        // and the end iterator is not dereferenced.
        return at == rounded.end() ? std::pair<Call, Call>{} : std::pair<Call, Call>{*at, *(at + 1)};
    };
    startTour();
    const lumo::Rect panel = cardLayer()->panel;
    auto [ring, fill] = ringAndFill();
    EXPECT_EQ(ring.color, 0xff5c4642u) << "\"border\", from the fallback of a theme without it";
    EXPECT_EQ(ring.color2, ring.color);
    EXPECT_FLOAT_EQ(ring.w, panel.w);
    EXPECT_FLOAT_EQ(ring.h, panel.h);
    EXPECT_EQ(fill.color, 0xff3e2b28u);
    EXPECT_EQ(fill.color2, fill.color);
    // One pixel on either side makes the fill 2 px smaller in both directions. Together with the
    // equal centres checked below, this gives a ring of the same width on all four sides.
    EXPECT_FLOAT_EQ(fill.w, panel.w - 2);
    EXPECT_FLOAT_EQ(fill.h, panel.h - 2);
    EXPECT_FLOAT_EQ(fill.x + fill.w / 2, ring.x + ring.w / 2) << "the same centre";
    EXPECT_FLOAT_EQ(fill.y + fill.h / 2, ring.y + ring.h / 2);

    // The theme's own colours when it has them.
    ui.context.theme.colors["border"] = 0xff010203;
    ui.context.theme.colors["surface"] = 0xff040506;
    // One frame is enough: the colours are looked up again while the same card stays open.
    ui.frames(1);
    std::tie(ring, fill) = ringAndFill();
    EXPECT_EQ(ring.color, 0xff010203u);
    EXPECT_EQ(fill.color, 0xff040506u);
}

} // namespace
} // namespace ovrin::test
