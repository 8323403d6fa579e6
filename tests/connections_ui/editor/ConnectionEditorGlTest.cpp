/*
 * Runs the connections sidebar and its profile editor against a database in a temporary directory,
 * drawing through a real window. SetUp builds the window, then the renderer, then loads a font.
 * Each test then makes its own database, command registry, UI driver and view, sets the sidebar
 * content as the root and adds the editor to the host. Input goes in through the driver, and
 * results are read back from the widgets, the editor's scroll state or the database. Before the
 * view goes away, the tests take its editor out of the host again.
 */
#include "app/EventBus.h"
#include "app/commands/CommandRegistry.h"
#include "app/platform/AppWindow.h"
#include "connections/ConnectionDb.h"
#include "connections/InMemoryCredentialStore.h"
#include "connections_ui/sidebar/ConnRow.h"
#include "connections_ui/sidebar/ConnectionsView.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/gl/GlRenderer.h"
#include "lumo/text/TextField.h"
#include "lumo/controls/ScrollView.h"
#include "connections_ui/editor/EditorServices.h"
#include "tests/connections_ui/UiDriver.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace ovrin {
namespace {

// The sidebar and the editor on a real window and OpenGL renderer, where text measures for real and layout
// depends on it.
class ConnectionEditorGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp and keeps the test body from running, so the window and
        // renderer stay null without being used.
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        WindowConfig config;
        config.title = "connections test";
        window = std::make_unique<AppWindow>(config);
        // The window has to exist first: OpenGL functions are looked up through it and need its
        // context.
        renderer = std::make_unique<lumo::GlRenderer>(&AppWindow::glProcAddress);
        // The build tree's copy of the font, else the system's.
        std::string font = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";
        if (const char* bin = std::getenv("OVRIN_BINARY_DIR")) {
            const auto built = std::filesystem::path(bin) / "assets/fonts/JetBrainsMono-Regular.ttf";
            if (std::filesystem::exists(built)) font = built.string();
        }
        // A fatal failure here also keeps the test body from running, so no test measures text
        // without a font.
        ASSERT_TRUE(renderer->loadFont(font.c_str()));
        window->pixelSize(&pw, &ph);
        renderer->resize(pw, ph);
        renderer->setContentScale(window->contentScale());
    }
    // Finds the label by its exact text and returns the next widget in the same parent. The result
    // is null when the label is missing, is the last child, or is followed by something other than
    // a text field.
    static lumo::TextField* labelled(test::UiDriver& ui, const std::string& label) {
        lumo::Widget* l = ui.findWhere([&](lumo::Widget* w) {
            auto* lab = dynamic_cast<lumo::Label*>(w);
            return lab && lab->label == label;
        });
        if (!l) return nullptr;
        auto& siblings = l->parent->children;
        // Comparing i + 1 with the size keeps the look at the next sibling in range and cannot
        // wrap round when the list is empty.
        for (size_t i = 0; i + 1 < siblings.size(); ++i) {
            if (siblings[i].get() == l) return dynamic_cast<lumo::TextField*>(siblings[i + 1].get());
        }
        return nullptr;
    }
    // The key path field sits in a row with its Browse button, after the label.
    static lumo::TextField* keyPathField(test::UiDriver& ui) {
        lumo::Widget* l = ui.findWhere([&](lumo::Widget* w) {
            auto* lab = dynamic_cast<lumo::Label*>(w);
            return lab && lab->label == "Key Path";
        });
        if (!l) return nullptr;
        auto& siblings = l->parent->children;
        for (size_t i = 0; i + 1 < siblings.size(); ++i) {
            // The sibling after the label is the row, and its first child is the field. A row
            // without children is passed over instead of being indexed.
            if (siblings[i].get() == l && !siblings[i + 1]->children.empty())
                return dynamic_cast<lumo::TextField*>(siblings[i + 1]->children[0].get());
        }
        return nullptr;
    }
    static ConnRow* rowNamed(test::UiDriver& ui, const std::string& name) {
        return dynamic_cast<ConnRow*>(ui.findWhere([&](lumo::Widget* w) {
            auto* r = dynamic_cast<ConnRow*>(w);
            return r && r->name == name;
        }));
    }

    // Members are destroyed in reverse order, so the renderer goes before the window that owns its
    // OpenGL context.
    std::unique_ptr<AppWindow> window;
    std::unique_ptr<lumo::GlRenderer> renderer;
    int pw = 0, ph = 0;
    test::TempDir dir;
    // Initialised from dir, which must therefore stay declared above it.
    const std::string path = (dir / "connections.db").string();
    EventBus bus;
    InMemoryCredentialStore store;
};

// A profile typed into the editor is saved, survives a restart, and an edit keeps its connect count.
TEST_F(ConnectionEditorGlTest, TypedProfileSurvivesARestartAndAnEdit) {
    // Kept outside the block below so that the profile can be looked up again after the first
    // database and view are gone. The end of that block is the restart.
    int id = 0;
    {
        ConnectionDb db(path);
        CommandRegistry commands;
        test::UiDriver ui(renderer.get());
        ConnectionsView view(db, bus, commands, &store);
        ui.context.setRoot(view.buildContent(ui.context));
        ui.host.add(view.editor());
        commands.execute("connections.new");
        ui.frames(30);
        ui.type(labelled(ui, "Name"), "gl host");
        ui.type(labelled(ui, "Hostname"), "gl.lan");
        // A new profile uses a key and cannot be saved without a key path, so the temporary
        // directory's path fills the field.
        ui.type(keyPathField(ui), dir.path().string());
        auto* save = dynamic_cast<lumo::Button*>(ui.find("Save"));
        ASSERT_TRUE(save);
        ui.click(save);
        renderer->present(pw, ph);
        // ui.frames does not call view.update, so the test calls it by hand around the frames
        // before looking for the new row.
        view.update(ui.context);
        ui.frames(30);
        view.update(ui.context);
        ASSERT_TRUE(rowNamed(ui, "gl host"));
        window->swap();
        // The database started empty, so the first profile is the one just saved.
        id = db.allProfiles().at(0).id;
        // One recorded connect gives the count of 1 that the edit further down must leave alone.
        db.recordConnect(id);
        // The view is declared after the driver and so destroyed before it; its editor leaves the
        // host while both still exist.
        ui.host.remove(view.editor());
    }
    ConnectionDb db(path);
    CommandRegistry commands;
    test::UiDriver ui(renderer.get());
    ConnectionsView view(db, bus, commands, &store);
    ui.context.setRoot(view.buildContent(ui.context));
    ui.host.add(view.editor());
    ui.frames(2);
    ConnRow* row = rowNamed(ui, "gl host");
    ASSERT_TRUE(row) << "the row is there after a restart";
    // Button 1 is the secondary button, which opens the row's context menu.
    ui.click(row, 1);
    ui.frames(20);
    ASSERT_TRUE(ui.clickText("Edit"));
    ui.frames(30);
    // Typing adds to the text already there: "gl host" becomes "gl host 2".
    ui.type(labelled(ui, "Name"), " 2");
    ui.click(ui.find("Save"));
    ui.frames(30);
    EXPECT_EQ(db.getProfile(id)->name, "gl host 2");
    EXPECT_EQ(db.getProfile(id)->connectCount, 1);
    ui.host.remove(view.editor());
}

// A failed connection test with a long sentence still offers Retry on screen; a form opened after one that was
// scrolled down starts at its top; a key profile without a key file says so and cannot be saved.
TEST_F(ConnectionEditorGlTest, RetryStaysInReachANewFormStartsAtTheTopAndAKeyFileIsRequired) {
    ConnectionDb db(path);
    CommandRegistry commands;
    test::UiDriver ui(renderer.get());
    ConnectionsView view(db, bus, commands, &store);
    int tests = 0;
    ConnectionEditorServices services;
    // Throwing is how the service reports a failed test. The long message is there to push at the
    // form's width, and the counter shows whether Retry really called the service again.
    services.testConnection = [&tests](const ConnectionTestRequest&) {
        ++tests;
        throw std::runtime_error("The host key of [gl.lan]:2222 has changed: line 3 of /home/someone/.ssh/known_hosts "
                                 "holds SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA, but the server offered "
                                 "SHA256:BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB. The connection was refused.");
    };
    view.editor().setServices(services);
    ui.context.setRoot(view.buildContent(ui.context));
    ui.host.add(view.editor());
    // Updates the view before each drawn frame, so that results from the test's worker reach the
    // scene while the loops below wait.
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            view.update(ui.context);
            ui.frames(1);
        }
    };
    commands.execute("connections.new");
    frames(30);
    ui.type(labelled(ui, "Hostname"), "gl.lan");
    frames(2);
    // With the hostname filled in, the missing key file is the first problem left, and it alone is
    // enough to disable Save.
    ASSERT_FALSE(view.editor().validate().empty());
    EXPECT_EQ(view.editor().validate().front(), "Key file is required");
    auto* save = dynamic_cast<lumo::Button*>(ui.find("Save"));
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->enabled);

    ASSERT_TRUE(ui.clickText("Test Connection"));
    lumo::Button* retry = nullptr;
    // The failure arrives from a worker some frames later, so this draws until the button turns up
    // and gives up after 2000 frames.
    for (int i = 0; i < 2000 && !retry; ++i) {
        frames(1);
        retry = dynamic_cast<lumo::Button*>(ui.find("Retry"));
    }
    ASSERT_TRUE(retry) << "Retry after the failure";
    ui.reveal(retry);
    frames(2);
    // Looked up again because the frames in between may have rebuilt the scene and left the old
    // pointer dangling.
    retry = dynamic_cast<lumo::Button*>(ui.find("Retry"));
    ASSERT_TRUE(retry);
    const lumo::Rect inside = view.editor().scrollView->bounds;
    // Checks the horizontal extent alone, since reveal has already dealt with the vertical
    // position: both edges must lie within the scroll view.
    EXPECT_GE(retry->bounds.x, inside.x);
    EXPECT_LE(retry->bounds.x + retry->bounds.w, inside.x + inside.w) << "Retry lies past the editor's right edge";
    ui.clickFound([&]() -> lumo::Widget* { return ui.find("Retry"); });
    for (int i = 0; i < 2000 && tests < 2; ++i) frames(1);
    EXPECT_EQ(tests, 2) << "Retry ran the test again";

    // Scrolled down, closed, and a new form opened: it starts at its top.
    view.editor().scrollView->scrollY = view.editor().scrollView->maxScroll();
    frames(2);
    // Without a real offset here, the zero expected of the new form would prove nothing.
    ASSERT_GT(view.editor().scrollOffset, 0);
    ui.clickFound([&]() -> lumo::Widget* { return ui.find("Cancel"); });
    frames(20);
    commands.execute("connections.new");
    frames(30);
    ASSERT_TRUE(view.editor().scrollView);
    EXPECT_EQ(view.editor().scrollView->scrollY, 0);
    ui.host.remove(view.editor());
}

} // namespace
} // namespace ovrin
