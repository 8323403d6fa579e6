/*
 * Drives the plug-in manager's view as a user would, with pointer events, typed text and frames,
 * and then looks at both the widgets and the view's own fields. Changes reach the screen in two
 * steps: something marks the list dirty or alters a run state, and a later frame rebuilds the
 * scene if the view is free to do so. The tests therefore run frames between acting and checking.
 * Several count scene builds to show that a rebuild happens just as often as it should.
 */
#include "tests/plugins/catalogue/manager/ManagerFixture.h"

#include "lumo/controls/Button.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/TabBar.h"
#include "lumo/controls/Toast.h"
#include "lumo/text/TextField.h"
#include "plugins/catalogue/manager/ManagerWidgets.h"

#include <stdexcept>
#include <thread>

namespace ovrin {
namespace {

using State = IPluginInstance::State;

class ManagerViewTest : public test::ManagerFixture {
protected:
    // Sends the events straight to the context and then runs one frame. With release set to false
    // the button stays down, which the caller has to end itself.
    void pressAt(float x, float y, bool release = true) {
        lumo::InputEvent e;
        e.x = x;
        e.y = y;
        e.button = 0;
        // The move goes first so that the pointer is already over the target when the press
        // arrives.
        e.type = lumo::InputEvent::Move;
        driver.context.handleEvent(e);
        e.type = lumo::InputEvent::ButtonDown;
        driver.context.handleEvent(e);
        if (release) {
            e.type = lumo::InputEvent::ButtonUp;
            driver.context.handleEvent(e);
        }
        driver.frames(1);
    }
    // Finds the tab by adding up the widths of those before it and aims at the middle. With widths
    // of 80 and 100, tab 1 is pressed at 80 + 50 = 130 from the bar's left edge.
    void clickTab(int index) {
        auto* bar = static_cast<lumo::TabBar*>(
            driver.findWhere([](lumo::Widget* w) { return dynamic_cast<lumo::TabBar*>(w) != nullptr; }));
        // An ASSERT in a helper returns from the helper only; the calling test carries on with the
        // failure recorded.
        ASSERT_NE(bar, nullptr);
        float x = bar->bounds.x;
        for (int i = 0; i < index; ++i) x += bar->tabWidth(driver.renderer, static_cast<size_t>(i));
        pressAt(x + bar->tabWidth(driver.renderer, static_cast<size_t>(index)) / 2,
                bar->bounds.y + bar->bounds.h / 2);
    }
    // Lists the texts of the notices still open, in layer order. A closed toast can still be among
    // the layers, hence the check.
    std::vector<std::string> notices() const {
        std::vector<std::string> texts;
        for (const auto& layer : driver.context.layers())
            if (dynamic_cast<lumo::Toast*>(layer.get()) && !layer->isClosed())
                texts.push_back(layer->content->children.at(0)->text());
        return texts;
    }
    // Gives null when no button has the label. The static_cast holds because the search accepts
    // nothing but a Button. The tests look the button up afresh after frames, as a rebuild
    // replaces widgets.
    lumo::Button* button(const std::string& label) const {
        return static_cast<lumo::Button*>(driver.findWhere([&](lumo::Widget* w) {
            auto* b = dynamic_cast<lumo::Button*>(w);
            return b && b->label == label;
        }));
    }
    // Matches the row widget itself, so the same name in the detail part of the page does not
    // count as a row.
    manager::PluginRow* row(const std::string& title) const {
        return static_cast<manager::PluginRow*>(driver.findWhere([&](lumo::Widget* w) {
            auto* r = dynamic_cast<manager::PluginRow*>(w);
            return r && r->title == title;
        }));
    }
    // Waits in real time (a generous deadline) until the checker has applied the probe it runs, then runs the frame
    // in which the view takes up its end. No frames run while waiting, so a notice already shown does not age.
    bool probeTakenUp() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (updates->state() == PluginUpdateChecker::State::Probing) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Ticked by hand, because no frames run inside this loop to do it.
            updates->tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        driver.frames(1);
        // True only if the view noticed the end of the probe in that one frame.
        return !view->updateCheckWasRunning;
    }
};

TEST_F(ManagerViewTest, OpensOnTheInstalledTabWithToolbarAndFooter) {
    writePlugin("alpha", "id = 'alpha', name = 'Alpha', version = '1.0.0'");
    writePlugin("beta", "id = 'beta', name = 'Beta', version = '1.0.0'");
    makeView();
    // Leftovers from an earlier visit: opening has to reset all three, and the checks below expect
    // the first plug-in, no screensaver and an empty search.
    view->selectedPlugin = 1;
    view->selectedScreensaverId = "gone";
    view->searchText = "beta";
    openInstalled();
    EXPECT_TRUE(view->open);
    EXPECT_EQ(view->activeTab, 0);
    EXPECT_EQ(view->selectedPlugin, 0);
    EXPECT_TRUE(view->selectedScreensaverId.empty());
    EXPECT_TRUE(view->searchText.empty());
    EXPECT_EQ(view->plugins.size(), 2u);
    EXPECT_EQ(view->modalWidth, 820);
    EXPECT_EQ(view->modalHeight, 560);
    EXPECT_EQ(view->id(), "plugin-manager");
    EXPECT_EQ(view->title(), "Plugin Manager");
    for (const char* text : {"Create New Plugin...", "Import Plugin...", "Install from URL...", "Check for Updates",
                             "Enable Plugin System", "Close", "Alpha", "Beta"})
        EXPECT_NE(driver.find(text), nullptr) << text;
    ASSERT_NE(view->searchField, nullptr);
    EXPECT_EQ(view->searchField->placeholder, "Search plugins...");
    EXPECT_NE(view->detailBox, nullptr);
    // The selected plug-in's run state has a signature now: enabled, on no pane.
    EXPECT_EQ(view->statusSignature, "e");

    // Import waits for the next frame.
    ASSERT_TRUE(driver.clickText("Import Plugin..."));
    EXPECT_FALSE(view->importRequested);

    ASSERT_TRUE(driver.clickText("Enable Plugin System"));
    // The switch starts out on, so the first click turns it off and the second restores it.
    EXPECT_FALSE(settings.getBool("plugins.enabled"));
    ASSERT_TRUE(driver.clickText("Enable Plugin System"));
    EXPECT_TRUE(settings.getBool("plugins.enabled"));

    ASSERT_TRUE(driver.clickText("Close"));
    // The overlay takes some frames to go away; only afterwards are open and hostOverlay cleared.
    driver.frames(30);
    EXPECT_FALSE(view->open);
    EXPECT_EQ(view->hostOverlay, nullptr);
    EXPECT_EQ(driver.find("Close"), nullptr);
}

// The selected index is 0 even when the list is empty, so 0 alone does not prove that there is a
// plug-in to read.
TEST_F(ManagerViewTest, WithNoPluginsNoSignatureIsFormed) {
    makeView();
    openInstalled();
    EXPECT_EQ(view->selectedPlugin, 0);
    EXPECT_TRUE(view->plugins.empty());
    EXPECT_TRUE(view->statusSignature.empty());
}

TEST_F(ManagerViewTest, OpenBrowseShowsTheCatalogueTab) {
    makeView();
    view->selectedEntryId = "old";
    // The argument becomes the kind filter; the tab is switched to the catalogue in any case.
    view->openBrowse(1);
    driver.frames(3);
    EXPECT_EQ(view->activeTab, 1);
    EXPECT_EQ(view->browseKindFilter, std::optional<uint8_t>(1));
    EXPECT_TRUE(view->selectedEntryId.empty());
    EXPECT_EQ(driver.find("Import Plugin..."), nullptr);
    // Both boxes belong to the installed tab, so they must be null here and not point at widgets
    // of another scene.
    EXPECT_EQ(view->pluginListBox, nullptr);
    EXPECT_EQ(view->detailBox, nullptr);
    EXPECT_NE(driver.find("Close"), nullptr);
}

TEST_F(ManagerViewTest, OnlyTheOtherTabRebuildsTheSceneAndOnlyOnce) {
    makeView();
    openInstalled();
    // Builds are counted from here, because opening the view has already built the scene.
    const int builds = view->sceneBuildCount;
    clickTab(0);
    // More frames than one rebuild needs, so that a scene built again on each frame would show in
    // the count.
    driver.frames(3);
    EXPECT_EQ(view->sceneBuildCount, builds);
    EXPECT_EQ(view->activeTab, 0);

    clickTab(1);
    driver.frames(3);
    EXPECT_EQ(view->activeTab, 1);
    EXPECT_EQ(view->sceneBuildCount, builds + 1);
    EXPECT_EQ(driver.find("Import Plugin..."), nullptr);

    clickTab(0);
    driver.frames(3);
    EXPECT_EQ(view->activeTab, 0);
    EXPECT_EQ(view->sceneBuildCount, builds + 2);
    EXPECT_NE(driver.find("Import Plugin..."), nullptr);
}

// Needs no view, as the text depends on the two counts alone. A count of zero is left out, 1 takes
// the singular, two parts are joined by a comma, and two zeros give the sentence about being up to
// date.
TEST(ManagerViewNotice, ProbeEndNoticeCountsUpdates) {
    struct Case {
        int available;
        int refused;
        const char* text;
    };
    for (const Case& c : {Case{0, 0, "All plugins are up to date"}, Case{1, 0, "1 update available"},
                          Case{2, 0, "2 updates available"}, Case{12, 0, "12 updates available"},
                          Case{0, 1, "1 update refused"}, Case{1, 2, "1 update available, 2 updates refused"}})
        EXPECT_EQ(PluginManagerView::probeEndNotice(c.available, c.refused), c.text) << c.available << c.refused;
}

TEST_F(ManagerViewTest, AProbeShowsCheckingAndEndsWithANotice) {
    makeView();
    openInstalled();
    const int builds = view->sceneBuildCount;
    ASSERT_TRUE(driver.clickText("Check for Updates"));
    // The click's frame rebuilt the scene while the probe ran. With no tracked package the probe may already have
    // ended and been applied in that frame too; either way it ends with one notice.
    lumo::Button* checking = button("Checking...");
    ASSERT_NE(checking, nullptr);
    EXPECT_FALSE(checking->enabled);
    EXPECT_EQ(view->sceneBuildCount, builds + 1);

    ASSERT_TRUE(probeTakenUp());
    driver.frames(1);
    EXPECT_EQ(notices(), (std::vector<std::string>{"All plugins are up to date"}));
    // One build for the start of the probe and one for its end.
    EXPECT_EQ(view->sceneBuildCount, builds + 2);
    ASSERT_NE(button("Check for Updates"), nullptr);
    EXPECT_TRUE(button("Check for Updates")->enabled);

    // A probe the view did not start (the periodic one) ends with the same notice while the view is shown.
    updates->checkNow();
    driver.frames(1);
    ASSERT_TRUE(probeTakenUp());
    // The first notice is still open, since hardly any frames have run in between, so the second
    // is added behind it.
    EXPECT_EQ(notices().size(), 2u);
    EXPECT_EQ(notices().back(), "All plugins are up to date");
}

// A rebuild replaces the widgets, so it must not happen under an open menu, a dialog or a held
// press. The request is kept and served once the view is free; a plain notice does not hold it up.
TEST_F(ManagerViewTest, RebuildsWaitForMenusDialogsAndDragsOfTheView) {
    writePlugin("alpha", "id = 'alpha', name = 'Alpha', version = '1'");
    writePlugin("beta", "id = 'beta', name = 'Beta', version = '1'");
    makeView();
    openInstalled();
    struct Case {
        const char* name;
        std::function<void()> open;
        std::function<void()> close;
        // Whether a rebuild has to wait while this is open.
        bool waits;
    };
    const std::vector<Case> cases = {
        {"a notice", [&] { view->postNotice("note"); }, [] {}, false},
        {"a confirmation",
         [&] { view->showConfirmDialog("Sure?", "Really.", "", "Do", [](std::string&) { return true; }); },
         [&] { driver.clickText("Cancel"); }, true},
        {"the actions menu",
         [&] { view->openPluginActionsMenu(lumo::Rect{300, 300, 50, 20}, "alpha", ""); },
         [&] { driver.key(lumo::KeyEscape); }, true},
        {"a press held on the search field",
         [&] {
             const lumo::Rect b = view->searchField->bounds;
             // Pressed without release, so the press is still held when the rebuild is asked for.
             pressAt(b.x + 5, b.y + b.h / 2, false);
         },
         [&] {
             lumo::InputEvent up;
             up.type = lumo::InputEvent::ButtonUp;
             up.x = view->searchField->bounds.x + 5;
             up.y = view->searchField->bounds.y + 5;
             driver.context.handleEvent(up);
             // Ends the other thing that the press can leave behind, the keyboard focus, which
             // also holds up rebuilds.
             driver.context.setFocus(nullptr);
         },
         true},
    };
    for (const auto& c : cases) {
        // The cases share one view, so each starts by dropping the filter left by the one before;
        // otherwise Beta's row would already be missing.
        view->searchText.clear();
        view->listDirty = true;
        driver.frames(2);
        ASSERT_NE(row("Beta"), nullptr) << c.name;
        c.open();
        driver.frames(2);
        EXPECT_EQ(view->isSafeFrame(), !c.waits) << c.name;
        // The new filter hides Beta, but only a rebuild applies it. Beta's row thus shows whether
        // one has taken place.
        view->searchText = "alpha";
        view->listDirty = true;
        driver.frames(3);
        EXPECT_EQ(row("Beta") != nullptr, c.waits) << c.name;
        // While waiting, the flag has to stay set, or the change would be lost.
        EXPECT_EQ(view->listDirty, c.waits) << c.name;
        c.close();
        // Lets the closed layer leave first, as it counts against a safe frame until then.
        driver.settleLayers();
        driver.frames(3);
        EXPECT_TRUE(view->isSafeFrame()) << c.name;
        EXPECT_EQ(row("Beta"), nullptr) << c.name;
        EXPECT_FALSE(view->listDirty) << c.name;
    }
}

// The signature sums up the selected plug-in: "e" or "d" for enabled or disabled, followed by a
// part for the instance's state. A difference from the stored one triggers the rebuild.
TEST_F(ManagerViewTest, RunStateChangesRebuildUnlessAFieldIsBeingTypedInto) {
    writePlugin("alpha", "id = 'alpha', name = 'Alpha', version = '1'");
    makeViewWithStateInstances();
    openInstalled();
    EXPECT_EQ(view->statusSignature, "e");
    activatePane(1);
    driver.frames(1);
    EXPECT_EQ(view->statusSignature, "e|0");
    // The rebuild was done within that same frame, so nothing is left pending.
    EXPECT_FALSE(view->listDirty);
    ASSERT_EQ(instancesOf("alpha").size(), 1u);

    driver.context.setFocus(view->searchField);
    // "al" still matches Alpha, so the row stays whether or not the search is applied.
    driver.typeText("al");
    instancesOf("alpha")[0]->setState(State::Error);
    driver.frames(3);
    // The stored signature is deliberately left old while the field has focus. That keeps the
    // difference alive, so the rebuild follows as soon as the focus goes.
    EXPECT_EQ(view->statusSignature, "e|0");
    EXPECT_EQ(row("Alpha")->dotColor, manager::kGreen);

    driver.context.setFocus(nullptr);
    driver.frames(1);
    EXPECT_EQ(view->statusSignature, "e|2");
    EXPECT_EQ(row("Alpha")->dotColor, manager::kRed);

    engine->setDisabled("alpha", true);
    driver.frames(2);
    // Only the first letter is compared, because the rest depends on what disabling does to the
    // running instance.
    EXPECT_EQ(view->statusSignature.substr(0, 1), "d");
}

// The callback reports failure in two ways, by returning false with a text or by throwing. Both
// leave the dialog open with the message in it, and only success closes it.
TEST_F(ManagerViewTest, ConfirmationKeepsTheErrorAndIgnoresAClickAfterSuccess) {
    makeView();
    openInstalled();
    int calls = 0;
    bool succeed = false;
    view->showConfirmDialog("Remove \"X\"?", "Gone for good.", "/some/folder", "Remove", [&](std::string& error) {
        ++calls;
        // The dialog has to catch this and show the exception's own text.
        if (calls == 2) throw std::runtime_error("disk on fire");
        if (!succeed) error = "Could not remove it.";
        return succeed;
    });
    driver.frames(20);
    for (const char* text : {"Remove \"X\"?", "Gone for good.", "Folder", "/some/folder", "Cancel", "Remove"})
        EXPECT_NE(driver.find(text), nullptr) << text;
    // The error paragraph is recognised by its colour override, which the ordinary texts of the
    // dialog lack.
    auto* error = static_cast<lumo::Paragraph*>(driver.findWhere([](lumo::Widget* w) {
        auto* p = dynamic_cast<lumo::Paragraph*>(w);
        return p && p->hasColorOverride;
    }));
    EXPECT_EQ(error, nullptr);  // hidden until something fails
    lumo::Button* remove = button("Remove");
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->danger);

    driver.click(remove);
    driver.frames(5);
    ASSERT_NE(driver.find("Could not remove it."), nullptr);
    error = static_cast<lumo::Paragraph*>(driver.find("Could not remove it."));
    EXPECT_EQ(error->colorOverride, lumo::rgba(220, 60, 60, 255));

    driver.click(button("Remove"));
    driver.frames(5);
    EXPECT_NE(driver.find("disk on fire"), nullptr);

    succeed = true;
    remove = button("Remove");
    // Called directly, without frames, so the button still exists for a second call that arrives
    // while the dialog is closing.
    remove->action();
    EXPECT_EQ(calls, 3);
    remove->action();
    // Still 3: after a success the callback must not run again, since a second removal would act
    // on something already gone.
    EXPECT_EQ(calls, 3);
    driver.frames(30);
    EXPECT_EQ(driver.find("Remove"), nullptr);
    // Only the dialog has gone; the manager beneath it stays.
    EXPECT_TRUE(view->open);
}

} // namespace
} // namespace ovrin
