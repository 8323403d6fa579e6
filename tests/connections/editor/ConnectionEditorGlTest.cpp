/*
 * Runs the connections sidebar and its editor through a full save, restart and edit with real text
 * measurement, on a window that needs a display. The first block creates a profile through the
 * form and records one connect on it. Leaving that block destroys the view and the database
 * object; the second half opens the same file again and renames the profile through the row's
 * menu. The database file, event bus and credential store outlive both halves.
 */
#include "app/EventBus.h"
#include "app/commands/CommandRegistry.h"
#include "app/platform/AppWindow.h"
#include "connections/ConnectionDb.h"
#include "connections/InMemoryCredentialStore.h"
#include "connections/ui/ConnRow.h"
#include "connections/ui/ConnectionsView.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/gl/GlRenderer.h"
#include "lumo/text/TextField.h"
#include "tests/connections/UiDriver.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace ovrin {
namespace {

// The sidebar and the editor on a real window and OpenGL renderer: a profile typed into the editor is saved,
// survives a restart, and an edit keeps its connect count.
TEST(ConnectionEditorGlTest, TypedProfileSurvivesARestartAndAnEdit) {
    // This has to come before the window is made, so that a machine without a display skips the
    // test instead of failing it.
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    WindowConfig config;
    config.title = "connections test";
    AppWindow window(config);
    lumo::GlRenderer renderer(&AppWindow::glProcAddress);
    // Text must measure for real: layout depends on it. The build tree's copy, else the system's.
    std::string font = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";
    if (const char* bin = std::getenv("OVRIN_BINARY_DIR")) {
        const auto built = std::filesystem::path(bin) / "assets/fonts/JetBrainsMono-Regular.ttf";
        if (std::filesystem::exists(built)) font = built.string();
    }
    ASSERT_TRUE(renderer.loadFont(font.c_str()));
    int pw = 0, ph = 0;
    window.pixelSize(&pw, &ph);
    renderer.resize(pw, ph);
    renderer.setContentScale(window.contentScale());
    test::TempDir dir;
    const std::string path = (dir / "connections.db").string();
    EventBus bus;
    InMemoryCredentialStore store;

    // A field is found through its label: it must be the very next child of the same parent. The
    // bound i + 1 < size() keeps siblings[i + 1] in range when the label is the last child. Null
    // comes back when the label is absent or something other than a text field follows it.
    auto labelled = [](test::UiDriver& ui, const std::string& label) -> lumo::TextField* {
        lumo::Widget* l = ui.findWhere([&](lumo::Widget* w) {
            auto* lab = dynamic_cast<lumo::Label*>(w);
            return lab && lab->label == label;
        });
        if (!l) return nullptr;
        auto& siblings = l->parent->children;
        for (size_t i = 0; i + 1 < siblings.size(); ++i) {
            if (siblings[i].get() == l) return dynamic_cast<lumo::TextField*>(siblings[i + 1].get());
        }
        return nullptr;
    };
    auto rowNamed = [](test::UiDriver& ui, const std::string& name) {
        return dynamic_cast<ConnRow*>(ui.findWhere([&](lumo::Widget* w) {
            auto* r = dynamic_cast<ConnRow*>(w);
            return r && r->name == name;
        }));
    };
    // Declared outside the block because the second half looks up the same profile after the first
    // database object is gone.
    int id = 0;
    {
        ConnectionDb db(path);
        CommandRegistry commands;
        test::UiDriver ui(&renderer);
        ConnectionsView view(db, bus, commands, &store);
        ui.context.setRoot(view.buildContent(ui.context));
        ui.host.add(view.editor());
        commands.execute("connections.new");
        ui.frames(30);
        ui.type(labelled(ui, "Name"), "gl host");
        ui.type(labelled(ui, "Hostname"), "gl.lan");
        auto* save = dynamic_cast<lumo::Button*>(ui.find("Save"));
        ASSERT_TRUE(save);
        ui.click(save);
        renderer.present(pw, ph);
        view.update(ui.context);
        ui.frames(30);
        view.update(ui.context);
        ASSERT_TRUE(rowNamed(ui, "gl host"));
        window.swap();
        id = db.allProfiles().at(0).id;
        db.recordConnect(id);
        // The view is declared after the driver and so is destroyed before it; the editor is taken
        // out of the host while both still exist.
        ui.host.remove(view.editor());
    }
    ConnectionDb db(path);
    CommandRegistry commands;
    test::UiDriver ui(&renderer);
    ConnectionsView view(db, bus, commands, &store);
    ui.context.setRoot(view.buildContent(ui.context));
    ui.host.add(view.editor());
    ui.frames(2);
    ConnRow* row = rowNamed(ui, "gl host");
    ASSERT_TRUE(row) << "the row is there after a restart";
    ui.click(row, 1);
    ui.frames(20);
    ASSERT_TRUE(ui.clickText("Edit"));
    ui.frames(30);
    // The text is added to the loaded name, so "gl host" becomes "gl host 2".
    ui.type(labelled(ui, "Name"), " 2");
    ui.click(ui.find("Save"));
    ui.frames(30);
    EXPECT_EQ(db.getProfile(id)->name, "gl host 2");
    EXPECT_EQ(db.getProfile(id)->connectCount, 1);
    ui.host.remove(view.editor());
}

} // namespace
} // namespace ovrin
