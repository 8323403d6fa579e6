// The screensaver row of the settings page: what it shows for the installed screensavers and their declared
// settings, how an edit and a reset reach "screensaver.values", and the live preview's grid size.
#include "shell/settingsrows/ScreensaverSettingRow.h"

#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/ResetButton.h"
#include "lumo/controls/Slider.h"
#include "lumo/controls/Toggle.h"
#include "lumo/text/TextField.h"
#include "plugins/runtime/screensaver/ScreensaverEngine.h"
#include "plugins/runtime/screensaver/ScreensaverSettingsStore.h"
#include "shell/SettingsView.h"
#include "tests/plugins/runtime/screensaver/ScreensaverTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace ovrin {
namespace {

// Writes screensaver scripts into a temporary folder, builds the settings row from them and works
// its controls by calling their callbacks directly, with no window and no frames. A test goes from
// install(), which writes a script, through a listing by the engine's worker, to build(), which
// turns that listing and the stored values into a widget tree. The templates below and lineOf then
// find controls in the tree by type and by label. Edits land as JSON text in one setting, so a
// test reads that text back or builds a second row to see what has changed.
template <class W>
void collect(lumo::Widget& w, std::vector<W*>& out) {
    if (auto* found = dynamic_cast<W*>(&w)) out.push_back(found);
    for (auto& child : w.children) collect(*child, out);
}
// Matches come parents first and siblings in order, the root included, so index 0 is the earliest
// in the tree. The pointers belong to the tree and die with it.
template <class W>
std::vector<W*> all(lumo::Widget& root) {
    std::vector<W*> out;
    collect(root, out);
    return out;
}

// The first row (in tree order) whose first label reads `label`: the setting's line.
lumo::Widget* lineOf(lumo::Widget& root, const std::string& label) {
    for (lumo::Label* l : all<lumo::Label>(root))
        if (l->label == label) return l->parent;
    return nullptr;
}

// Spliced into a script by install(). The entries cover the odd cases: "free" has no range and no
// default, "sparkle" gives its boolean default as a string, and "mode" is an enum without options.
const char* kSettingsDeclared = R"(
  settings = {
    { key = "speed", label = "Speed", type = "number", min = 1, max = 10, default = 3 },
    { key = "free", label = "Free number", type = "number" },
    { key = "sparkle", label = "Sparkle", type = "boolean", default = "true" },
    { key = "tint", label = "Tint", type = "color", default = "#102030" },
    { key = "mode", label = "Mode", type = "enum" },
    { key = "motto", label = "Motto", type = "string", default = "hello", description = "Shown at the top" },
  },
)";

class ScreensaverSettingRowTest : public ::testing::Test {
protected:
    // The section comes first, so the active id is already defined, as "aquarium", when the engine
    // is made. Nothing here creates the "shipped" folder; the scripts come from "user" alone.
    void SetUp() override {
        settings.addSection(makeAppearanceSettings({"dark"}, {"aquarium"}));
        engine = std::make_unique<ScreensaverEngine>(settings, (dir.path() / "shipped").string(),
                                                     (dir.path() / "user").string());
    }
    // The text goes in before the first closing brace, which has to be the end of the screensaver
    // table. With an empty `extra` a lone comma is added, which Lua accepts after the last field.
    void install(const std::string& id, const std::string& extra = "") {
        std::string script = test::saverScript(id, "");
        script.insert(script.find('}'), ", " + extra);  // into the screensaver table
        test::writeSaver(dir.path() / "user", id, script);
    }
    // What the engine's worker lists now, taken up as the program's loop would.
    void listed() {
        // The returned list is dropped: the call is made to set the worker going, and settle()
        // then waits until its answer has been taken up.
        engine->installed();
        EXPECT_TRUE(test::settle(*engine));
    }
    // The row shows the listing and the values as they stand at this call. To see the effect of an
    // edit, a test builds another one.
    std::unique_ptr<lumo::Widget> build() {
        listed();
        return buildScreensaverRow(ScreensaverEngine::kActiveIdKey, settings, view, *engine, dir.path().string());
    }

    // Members are destroyed from the last to the first, so the engine goes before the view, the
    // settings and the folder it was built with.
    test::TempDir dir;
    SettingsManager settings{"", nullptr};
    SettingsView view{settings};
    std::unique_ptr<ScreensaverEngine> engine;
};

TEST_F(ScreensaverSettingRowTest, WithNothingInstalledOnlyADimNoteShows) {
    const auto row = build();
    ASSERT_EQ(row->children.size(), 1u);
    auto* note = dynamic_cast<lumo::Label*>(row->children[0].get());
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->label, "(no screensavers installed)");
    EXPECT_EQ(note->colorKey, "textDim");
}

TEST_F(ScreensaverSettingRowTest, EachDeclaredSettingShowsItsStoredValueOrItsDefault) {
    install("alpha");
    install("beta", kSettingsDeclared);
    listed();  // the installed ids become the setting's choices
    ASSERT_NO_THROW(settings.set(ScreensaverEngine::kActiveIdKey, std::string("beta")));
    ScreensaverSettingsStore::setValue(settings, "beta", "speed", 7);
    ScreensaverSettingsStore::setValue(settings, "beta", "tint", 12);  // the wrong type: not shown, kept
    const auto row = build();

    // The picker of screensavers comes before the combo of "Mode" in tree order, so it is the
    // first one found.
    auto combos = all<lumo::Combo>(*row);
    ASSERT_FALSE(combos.empty());
    EXPECT_EQ(combos[0]->options, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(combos[0]->selected, 1);

    // A number with both min and max gets a slider. It shows the stored 7, not the declared
    // default of 3.
    auto* speed = all<lumo::Slider>(*lineOf(*row, "Speed")).at(0);
    EXPECT_FLOAT_EQ(speed->value, 7);
    EXPECT_FLOAT_EQ(speed->min, 1);
    EXPECT_FLOAT_EQ(speed->max, 10);
    // Without a range the number gets a text field, and without a default it starts at zero,
    // written with six decimals.
    EXPECT_EQ(all<lumo::TextField>(*lineOf(*row, "Free number")).at(0)->buffer.text, "0.000000");
    EXPECT_FALSE(all<lumo::Toggle>(*lineOf(*row, "Sparkle")).at(0)->on) << "only a bool default switches it on";
    EXPECT_TRUE(all<lumo::Combo>(*lineOf(*row, "Mode")).at(0)->options.empty());
    EXPECT_EQ(all<lumo::TextField>(*lineOf(*row, "Motto")).at(0)->buffer.text, "hello");
    // A reset only where a value is stored, the mistyped colour included.
    for (const char* label : {"Speed", "Tint"}) EXPECT_EQ(all<ResetButton>(*lineOf(*row, label)).size(), 1u) << label;
    for (const char* label : {"Free number", "Sparkle", "Mode", "Motto"})
        EXPECT_TRUE(all<ResetButton>(*lineOf(*row, label)).empty()) << label;
    EXPECT_EQ(ScreensaverSettingsStore::getValue(settings, "beta", "tint"), 12);
}

TEST_F(ScreensaverSettingRowTest, AnEditIsStoredForTheShownScreensaverAndTheResetRemovesIt) {
    install("beta", kSettingsDeclared);
    // The configured "aquarium" is not installed: the row works on the first one and leaves the setting alone.
    auto row = build();
    EXPECT_EQ(settings.getString(ScreensaverEngine::kActiveIdKey), "aquarium");

    // 4.5 is exact in a float as well as in a double, so the JSON text compared below carries no
    // rounding digits.
    all<lumo::Slider>(*lineOf(*row, "Speed")).at(0)->onChange(4.5f);
    EXPECT_TRUE(view.rebuildPending());
    EXPECT_EQ(settings.getString(ScreensaverSettingsStore::kValuesKey), R"({"beta":{"speed":4.5}})");
    // The view has a rebuild pending, but this row is held by the test and no frame runs, so the
    // controls of the old row stay valid.
    auto* free = all<lumo::TextField>(*lineOf(*row, "Free number")).at(0);
    free->onChange("abc");
    free->onChange("1e999");
    EXPECT_EQ(settings.getString(ScreensaverSettingsStore::kValuesKey), R"({"beta":{"speed":4.5}})")
        << "text that is no number, or none a double holds, is not stored";
    // Leading blanks are skipped and reading stops at the first character that is no part of the
    // number, so this stores 2.5.
    free->onChange("  2.5kg");
    all<lumo::Toggle>(*lineOf(*row, "Sparkle")).at(0)->onChange(true);
    EXPECT_EQ(nlohmann::json::parse(settings.getString(ScreensaverSettingsStore::kValuesKey)),
              nlohmann::json::parse(R"({"beta":{"speed":4.5,"free":2.5,"sparkle":true}})"));

    // The old row is destroyed here, and `free` with it. The new one has the reset buttons, since
    // the three values are now stored.
    row = build();
    for (const char* label : {"Speed", "Free number", "Sparkle"}) {
        auto resets = all<ResetButton>(*lineOf(*row, label));
        ASSERT_EQ(resets.size(), 1u) << label;
        resets[0]->action();
    }
    // Removing the last value takes the entry of "beta" away too; otherwise an empty object would
    // stay behind under its id.
    EXPECT_EQ(settings.getString(ScreensaverSettingsStore::kValuesKey), "{}");
}

TEST_F(ScreensaverSettingRowTest, ThePreviewFillsItselfWithCellsAndPreviewStartsTheConfiguredOne) {
    install("beta");
    listed();
    ASSERT_NO_THROW(settings.set(ScreensaverEngine::kActiveIdKey, std::string("beta")));
    auto row = build();
    auto* preview = all<ScreensaverPreview>(*row).at(0);
    EXPECT_EQ(preview->screensaverId, "beta");
    // Too small to hold a cell: the engine is not asked.
    preview->bounds = {0, 0, 2, 180};
    preview->update(0.1f);
    // Settled even though no request is expected: one sent by mistake would have arrived by the
    // time the id is checked.
    ASSERT_TRUE(test::settle(*engine));
    EXPECT_EQ(engine->previewId(), "");
    preview->bounds = {0, 0, 460, 180};
    preview->update(0.1f);
    ASSERT_TRUE(test::settle(*engine));
    EXPECT_EQ(engine->previewId(), "beta");
    // Both counts follow from the 460 x 180 bounds set above, so they have to change together with
    // those.
    EXPECT_EQ(engine->previewGrid().rows(), 12);
    EXPECT_EQ(engine->previewGrid().cols(), 69);

    // The button is picked by its tooltip. Were none to match, nothing would start and the checks
    // below would fail.
    for (lumo::Button* button : all<lumo::Button>(*row))
        if (button->tooltip == "Preview full screen") button->action();
    ASSERT_TRUE(test::settle(*engine));
    EXPECT_TRUE(engine->isActive());
    EXPECT_EQ(engine->activeId(), "beta");
}

// "Install…" shows only where the program gives it somewhere to go: the plug-in manager's catalogue.
TEST_F(ScreensaverSettingRowTest, InstallOpensWhatTheProgramGaveIt) {
    install("beta");
    listed();
    auto labels = [](lumo::Widget& row) {
        std::vector<std::string> out;
        for (lumo::Button* button : all<lumo::Button>(row)) out.push_back(button->text());
        return out;
    };
    // The temporary row lives until this whole expression ends, and `labels` returns copies of the
    // texts.
    EXPECT_EQ(labels(*build()), (std::vector<std::string>{"Preview", "Open Folder"}));
    int opened = 0;
    auto row = buildScreensaverRow(ScreensaverEngine::kActiveIdKey, settings, view, *engine, dir.path().string(),
                                   [&opened] { ++opened; });
    EXPECT_EQ(labels(*row), (std::vector<std::string>{"Preview", "Open Folder", "Install\u2026"}));
    for (lumo::Button* button : all<lumo::Button>(*row))
        if (button->tooltip == "Install from the marketplace") button->action();
    EXPECT_EQ(opened, 1);
}

} // namespace
} // namespace ovrin
