// The settings page over a real SettingsManager: which rows a section, a search or the changed-only filter shows,
// the changed marker and reset button of each kind of row, and when the rows are rebuilt after an edit.
#include "shell/SettingsView.h"

#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "lumo/controls/ColorField.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Slider.h"
#include "lumo/controls/Toggle.h"
#include "lumo/text/TextField.h"
#include "tests/shell/HostedViewHarness.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// Drives the settings page through a harness: the view builds its rows from a SettingsManager's
// definitions, the tests click, type and run frames, and then compare the shown texts with the
// stored values. An edit reaches the manager at once, but the rows are rebuilt later, in a frame,
// so markers and reset buttons have to be looked for after ui.frames(). The catalogue tests use
// the program's real sections. The SettingsViewTest fixture declares small sections of its own, so
// its expected values do not move with the catalogue. Colour parsing is checked apart from the
// page, from a table.
SettingDef def(const char* key, const char* section, SettingType type, SettingValue value, const char* label,
               const char* description = "") {
    SettingDef d;
    d.key = key;
    d.section = section;
    d.type = type;
    d.defaultValue = std::move(value);
    d.label = label;
    d.description = description;
    return d;
}

// Compares whole texts, so "Font" would not count a "Font Size".
size_t countOf(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

// Types text into the search field as a user would: a click into it, then the keys.
void search(test::HostedViewHarness& ui, const std::string& text) {
    // Relies on the search field coming before the text fields of the rows in the tree. The
    // assertion below leaves this helper alone on failure; the calling test goes on.
    auto* field = ui.first<lumo::TextField>();
    ASSERT_NE(field, nullptr);
    ui.ctx.setFocus(field);
    ui.typeText(text);
    ui.frames();
}

// Every section the program has, with its hidden keys hidden, as the program shows them.
TEST(SettingsViewCatalogueTest, ASearchWithADotListsOnlyThatSectionAndNeverAHiddenKey) {
    SettingsManager settings("", nullptr);
    addAllSettingSections(settings, {"default-dark"}, {"dark", "light"});
    SettingsView view(settings);
    // The keys to hide are handed to the view one by one, before the page opens, so that its first
    // rows are already built without them.
    for (const auto& key : hiddenSettingKeys()) view.hideSetting(key);
    test::HostedViewHarness ui(view);
    view.open();
    ui.frames(30);
    ASSERT_EQ(view.selectedSection(), "Terminal");
    EXPECT_FALSE(ui.shows("Cursor Color"));

    search(ui, "terminal.");
    // The expected number is worked out from the definitions, so adding a setting to the section
    // does not break the test.
    size_t visibleTerminal = 0;
    for (const auto& d : settings.definitionsInSection("Terminal"))
        if (std::find(hiddenSettingKeys().begin(), hiddenSettingKeys().end(), d.key) == hiddenSettingKeys().end())
            ++visibleTerminal;
    const auto texts = ui.texts();
    size_t notes = 0;
    // rfind with position 0 tests for a prefix. Each such note stands for one result row, so the
    // right text together with the right count means that no terminal row is missing and no other
    // section got in.
    for (const auto& t : texts)
        if (t.rfind("(from: ", 0) == 0) {
            EXPECT_EQ(t, "(from: Terminal)");
            ++notes;
        }
    EXPECT_EQ(notes, visibleTerminal);
    for (const char* hidden : {"Cursor Color", "Custom Cursor Color", "Show Activity Log", "First Run Completed"})
        EXPECT_EQ(countOf(texts, hidden), 0u) << hidden;
}

// Every enum setting of the catalogue shows words for its values, never the stored ids, and choosing a label
// stores its id. The three lists fed from outside (themes, colour schemes, screensavers) have rows of their own.
struct ChoiceLabelCase {
    // Also typed into the search field to find the setting, and turned into the name of the test
    // case.
    const char* key;
    // In the order of the setting's choices: the label at an index stands for the id at the same
    // index.
    std::vector<std::string> labels;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of the struct.
// Without it a failure would print the raw bytes of the case.
void PrintTo(const ChoiceLabelCase& c, std::ostream* os) { *os << c.key; }

const std::vector<ChoiceLabelCase>& choiceLabelTable() {
    // A static inside the function is built at first use, so the table is ready whenever the test
    // registration below asks for it, whatever the order of other statics.
    static const std::vector<ChoiceLabelCase> table{
        {"terminal.cursor_shape", {"Server Default", "Block", "Underline", "Bar"}},
        {"terminal.bell_mode", {"Flash the pane", "None"}},
        {"general.crash_reporting", {"Ask each time", "Always send", "Never send"}},
        {"power.fps_cap", {"Match the display", "60 fps", "30 fps"}},
        {"sftp.double_click_action", {"Open in the viewer", "Open in the external editor"}},
        {"swarm.alerts.sound_min_severity", {"Warning", "Critical"}},
        {"swarm.alerts.group_by", {"Severity", "Severity and node", "No grouping"}}};
    return table;
}

TEST(SettingsViewCatalogueTest, TheLabelTableCoversEveryEnumSetting) {
    SettingsManager settings("", nullptr);
    addAllSettingSections(settings, {"default-dark"}, {"dark", "light"});
    const std::vector<std::string> fedFromOutside{"terminal.color_scheme", "ui.theme", "screensaver.active_id"};
    for (const auto& d : settings.definitions()) {
        // Checked ahead of the type filter, so the descriptions of all settings are covered and
        // not just those of enums.
        EXPECT_EQ(d.description.find("ProMotion"), std::string::npos) << d.key;
        EXPECT_EQ(d.description.find("macOS"), std::string::npos) << d.key;
        if (d.type != SettingType::Enum) continue;
        if (std::find(fedFromOutside.begin(), fedFromOutside.end(), d.key) != fedFromOutside.end()) continue;
        const auto& table = choiceLabelTable();
        const bool listed = std::any_of(table.begin(), table.end(), [&](const auto& c) { return c.key == d.key; });
        EXPECT_TRUE(listed) << d.key << " shows no words of its own";
        // Labels are matched to choices by index, so a choice added without a label is caught
        // here.
        EXPECT_EQ(d.choiceLabels.size(), d.choices.size()) << d.key;
    }
}

class SettingChoiceLabelTest : public ::testing::TestWithParam<ChoiceLabelCase> {};

TEST_P(SettingChoiceLabelTest, ShowsWordsAndStoresTheId) {
    const auto& c = GetParam();
    SettingsManager settings("", nullptr);
    addAllSettingSections(settings, {"default-dark"}, {"dark", "light"});
    // No key is hidden in this view, so the search can find a table entry even if the program
    // hides that setting.
    SettingsView view(settings);
    test::HostedViewHarness ui(view);
    view.open();
    ui.frames(30);
    // The full key narrows the page down to its setting, which makes the first combo found the one
    // to test.
    search(ui, c.key);
    auto* combo = ui.first<lumo::Combo>();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->options, c.labels);
    std::vector<std::string> ids;
    // A key that has left the catalogue leaves `ids` empty, and the size check below then stops
    // the test.
    for (const auto& d : settings.definitions())
        if (d.key == c.key) ids = d.choices;
    ASSERT_EQ(ids.size(), c.labels.size());
    const std::vector<std::string> shown = ui.texts();
    // An id spelled exactly like one of the labels is passed over, since that text is rightly on
    // the page.
    for (const auto& id : ids)
        if (std::find(c.labels.begin(), c.labels.end(), id) == c.labels.end())
            EXPECT_EQ(std::find(shown.begin(), shown.end(), id), shown.end()) << id << " shown as it is";
    const int last = static_cast<int>(c.labels.size()) - 1;
    // Calling onChange directly skips what the control does on a real choice, so the selection is
    // set by hand first.
    combo->selected = last;
    combo->onChange(last, c.labels.back());
    EXPECT_EQ(settings.getString(c.key), ids.back());
}

INSTANTIATE_TEST_SUITE_P(Catalogue, SettingChoiceLabelTest, ::testing::ValuesIn(choiceLabelTable()),
                         [](const auto& info) {
                             // GoogleTest allows letters, digits and underscores in these names,
                             // so "terminal.bell_mode" becomes "terminal_bell_mode". The names
                             // must also differ, which they do as long as no key is listed twice.
                             std::string n = info.param.key;
                             for (char& ch : n)
                                 if (ch == '.') ch = '_';
                             return n;
                         });

class SettingsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        SettingDef size = def("term.size", "Terminal", SettingType::Int, int32_t{14}, "Font Size", "Points of the FONT");
        // Other tests rest on this range: a typed 500 is held to 72, and the refusal of a bad
        // number quotes both ends.
        size.intMin = 8;
        size.intMax = 72;
        SettingDef shape = def("term.shape", "Terminal", SettingType::Enum, std::string("block"), "Cursor Shape");
        // Declared without choice labels, so the page has to make words out of the ids.
        shape.choices = {"block", "bar"};
        settings.addSection({size, def("term.bell", "Terminal", SettingType::Bool, true, "Bell"), shape,
                             def("term.name", "Terminal", SettingType::String, std::string("x"), "Name")});
        settings.addSection({def("look.accent", "Look", SettingType::Color, std::string("#112233"), "Accent"),
                             def("look.fancy", "Look", SettingType::Bool, false, "Fancy")});
        // The one setting of this section is hidden below, which leaves the section with nothing
        // to show.
        settings.addSection({def("secret.a", "Secret", SettingType::Bool, false, "Hidden A")});
        view.hideSetting("secret.a");
        view.setOnOpen([this] { ++opened; });
    }
    void show() {
        view.open();
        ui.frames(30);
    }
    // The row holding a setting's label: its header and the rows under it.
    lumo::Widget* rowOf(const std::string& label) {
        // A label's parent is the header and the header's parent is the row. The result is null
        // when the label is not on the page.
        lumo::Widget* l = ui.find(label);
        return l && l->parent ? l->parent->parent : nullptr;
    }
    // Gathers the non-empty texts of the row and everything below it, parents first. A label that
    // is not shown gives an empty list.
    std::vector<std::string> rowTexts(const std::string& label) {
        std::vector<std::string> out;
        // A std::function rather than a plain lambda, because the walk has to call itself by name.
        std::function<void(lumo::Widget*)> walk = [&](lumo::Widget* w) {
            if (std::string t = w->text(); !t.empty()) out.push_back(t);
            for (auto& c : w->children) walk(c.get());
        };
        if (lumo::Widget* row = rowOf(label)) walk(row);
        return out;
    }

    // The order of these members matters: the settings file lies in the folder, the view refers to
    // the settings and the harness to the view, and destruction runs the other way round.
    test::TempDir dir{"ovrin-settings-view"};
    SettingsManager settings{(dir.path() / "settings.json").string(), nullptr};
    SettingsView view{settings};
    test::HostedViewHarness ui{view};
    int opened = 0;
};

TEST_F(SettingsViewTest, SectionsWithoutAVisibleSettingHaveNoButtonAndOpeningStartsAfresh) {
    show();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(ui.shows("Terminal"));
    EXPECT_TRUE(ui.shows("Look"));
    EXPECT_FALSE(ui.shows("Secret"));
    EXPECT_FALSE(ui.shows("Hidden A"));

    ui.click("Look");
    EXPECT_EQ(view.selectedSection(), "Look");
    EXPECT_TRUE(ui.shows("Accent"));
    EXPECT_FALSE(ui.shows("Font Size"));
    search(ui, "zzz");
    EXPECT_TRUE(ui.shows("No settings match."));

    // The base class has a flag called `open`, which the view's open() method hides, so the name
    // has to be qualified. The frames after it let the page close.
    view.LumoHost::open = false;
    ui.frames(40);
    show();
    EXPECT_EQ(opened, 2);
    // Both leftovers of the first visit are gone: the chosen section "Look" and the search "zzz".
    EXPECT_EQ(view.selectedSection(), "Terminal");
    EXPECT_TRUE(view.search().empty());
    EXPECT_TRUE(ui.shows("Font Size"));
}

TEST_F(SettingsViewTest, TheSearchIgnoresCaseAndTheChangedFilterShowsOnlyChangedRows) {
    show();
    search(ui, "FONT");
    EXPECT_TRUE(ui.shows("Font Size"));
    EXPECT_TRUE(ui.shows("(from: Terminal)"));
    EXPECT_FALSE(ui.shows("Bell"));

    // Opening the page again while it is up clears the search. With "FONT" still in force, the
    // "Fancy" row expected below could not show.
    view.open();
    ui.frames(30);
    ui.click("Show only changed");
    EXPECT_TRUE(ui.shows("No settings match."));
    // The value is set past the page's own controls, so the test asks for the rebuild itself.
    settings.set("look.fancy", true);
    view.requestRebuild();
    ui.frames();
    EXPECT_TRUE(ui.shows("Fancy"));
    // The filter looks through the other sections too: "Terminal" is selected, yet a row of "Look"
    // is listed with its origin.
    EXPECT_TRUE(ui.shows("(from: Look)"));
    EXPECT_FALSE(ui.shows("No settings match."));
}

TEST_F(SettingsViewTest, ABoolShowsOnlyTheMarkerAndAColourTheMarkerAndItsReset) {
    show();
    EXPECT_EQ(countOf(rowTexts("Bell"), "•"), 0u);
    // The toggle of a bool sits inside the header, as its first child, and not in a control row
    // beneath it.
    auto* toggle = dynamic_cast<lumo::Toggle*>(rowOf("Bell")->children[0]->children[0].get());
    ASSERT_NE(toggle, nullptr);
    ui.press(toggle->bounds.x + toggle->bounds.w / 2, toggle->bounds.y + toggle->bounds.h / 2);
    ui.frames();
    EXPECT_FALSE(settings.getBool("term.bell"));
    EXPECT_EQ(countOf(rowTexts("Bell"), "•"), 1u);
    // A bool needs no reset button: clicking the toggle once more brings the default back.
    EXPECT_EQ(countOf(rowTexts("Bell"), "Reset to default"), 0u);

    ui.click("Look");
    settings.set("look.accent", std::string("#445566"));
    view.requestRebuild();
    ui.frames();
    EXPECT_EQ(countOf(rowTexts("Accent"), "•"), 1u);
    // Asserted, because the click below finds its button by this text.
    ASSERT_EQ(countOf(rowTexts("Accent"), "Reset to default"), 1u);
    ui.click("Reset to default");
    EXPECT_EQ(settings.getString("look.accent"), "#112233");
    EXPECT_EQ(countOf(rowTexts("Accent"), "•"), 0u);
}

// A dragged slider keeps its row until it is let go; then the row shows the marker and a reset that works.
TEST_F(SettingsViewTest, AnIntSliderShowsItsMarkerAndResetAfterRelease) {
    show();
    auto* slider = ui.first<lumo::Slider>();
    ASSERT_NE(slider, nullptr);
    // Two pixels short of the right end, so close to the maximum of 72. The exact value depends on
    // the width of the track, hence the looser check against 60.
    const float x = slider->bounds.x + slider->bounds.w - 2, y = slider->bounds.y + slider->bounds.h / 2;
    ui.mouseX = x;
    ui.mouseY = y;
    ui.ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::Move, .x = x, .y = y});
    // Press and release are sent as separate events, because the checks in between need the button
    // held down.
    ui.ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonDown, .x = x, .y = y});
    ui.frames(3);
    // The value is stored during the drag already; it is the rebuild of the row that waits for the
    // release.
    EXPECT_GT(settings.getInt("term.size"), 60);
    EXPECT_EQ(ui.first<lumo::Slider>(), slider) << "the row is not rebuilt under the pointer";
    EXPECT_EQ(countOf(rowTexts("Font Size"), "•"), 0u);

    ui.ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonUp, .x = x, .y = y});
    ui.frames();
    EXPECT_EQ(countOf(rowTexts("Font Size"), "•"), 1u);
    ui.click("Reset to default");
    EXPECT_EQ(settings.getInt("term.size"), 14);
    EXPECT_EQ(countOf(rowTexts("Font Size"), "•"), 0u);
    EXPECT_EQ(countOf(rowTexts("Font Size"), "Reset to default"), 0u);
}

// The number beside an int slider takes a typed value: Enter stores it (held to the range), text that is no number
// is refused with a sentence and stores nothing, Escape puts the number back and leaves the page open. The arrow
// keys step the slider, and it keeps the keyboard through the rebuild each step brings.
TEST_F(SettingsViewTest, AnIntRowTakesATypedValueAndTheArrowsStepIt) {
    show();
    ui.click("14");
    // The typed text replaces the 14. Had it been added behind it, 1430 would have been held to 72
    // instead of giving 30.
    ui.typeText("30");
    ui.key(lumo::KeyEnter);
    EXPECT_EQ(settings.getInt("term.size"), 30);
    ui.frames(3);
    EXPECT_TRUE(ui.shows("30"));
    // Enter has handed the keyboard to the slider. Each press adds one, 30 to 31 to 32, and the
    // second arrives only if the slider built after the first has the keyboard again.
    ui.key(lumo::KeyRight);
    ui.frames(3);
    ui.key(lumo::KeyRight);
    ui.frames(3);
    EXPECT_EQ(settings.getInt("term.size"), 32);
    EXPECT_EQ(countOf(rowTexts("Font Size"), "\u2022"), 1u) << "the rows were rebuilt between the steps";

    ui.click("32");
    ui.typeText("big");
    ui.key(lumo::KeyEnter);
    ui.frames(3);
    EXPECT_EQ(settings.getInt("term.size"), 32);
    EXPECT_TRUE(ui.shows("\u201C" "big\u201D is not a number. Type a number from 8 to 72; the value stays 32."));
    ui.key(lumo::KeyEscape);
    ui.frames(30);
    ASSERT_NE(ui.layer(), nullptr) << "Escape in the field closed the page";
    EXPECT_TRUE(ui.shows("32"));
    EXPECT_FALSE(ui.shows("big"));

    ui.click("32");
    ui.typeText("500");
    ui.key(lumo::KeyEnter);
    // Above the range is no error, unlike text that is no number: 500 is stored as the upper
    // limit.
    EXPECT_EQ(settings.getInt("term.size"), 72);
}

TEST_F(SettingsViewTest, ATextSettingStoresEveryKeystrokeAndShowsItsMarkerOnceLeft) {
    show();
    // Found by its content: the field shows the default "x", and typing goes in behind it.
    auto* field = dynamic_cast<lumo::TextField*>(ui.find("x"));
    ASSERT_NE(field, nullptr);
    ui.ctx.setFocus(field);
    ui.typeText("y");
    EXPECT_EQ(settings.getString("term.name"), "xy");
    ui.typeText("z");
    EXPECT_EQ(settings.getString("term.name"), "xyz");
    ui.frames(30);
    // The same pointer after 30 frames shows that the rebuild is held back while the field has the
    // keyboard. Replacing the field would take the keyboard away in the middle of a word.
    EXPECT_EQ(ui.find("xyz"), field) << "the field being typed into stays";
    EXPECT_EQ(countOf(rowTexts("Name"), "•"), 0u);
    // Taking the keyboard away lets the waiting rebuild run in the next frames, and that brings
    // the marker.
    ui.ctx.setFocus(nullptr);
    ui.frames();
    EXPECT_EQ(countOf(rowTexts("Name"), "•"), 1u);
}

TEST_F(SettingsViewTest, RowsWaitWhileAMenuIsOpenAboveThePage) {
    show();
    auto* combo = ui.first<lumo::Combo>();
    ASSERT_NE(combo, nullptr);
    ui.press(combo->bounds.x + combo->bounds.w / 2, combo->bounds.y + combo->bounds.h / 2);
    // An open menu is a layer of its own on top of the page, so the top layer is no longer the
    // view's overlay.
    ASSERT_NE(ui.layer(), view.hostOverlay) << "the menu is open";
    view.requestRebuild();
    ui.frames(3);
    // The request is kept, not dropped. Rebuilding now would replace the combo that the menu was
    // opened from.
    EXPECT_TRUE(view.rebuildPending());
    ui.key(lumo::KeyEscape);
    ui.frames(40);
    EXPECT_FALSE(view.rebuildPending());
    EXPECT_NE(ui.layer(), nullptr) << "Escape closed the menu, not the page";
}

TEST_F(SettingsViewTest, OddStoredValuesShowAsTheFirstChoiceAndAGreySwatch) {
    // The stored value is still the default "block", which is no longer among the choices, so the
    // combo falls back to index 0, "underline".
    settings.setChoices("term.shape", {"underline", "bar"});
    settings.set("look.accent", std::string(""));
    show();
    auto* combo = ui.first<lumo::Combo>();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->selectedText(), "Underline") << "a choice without a label reads as words";
    ui.click("Look");
    auto* swatch = ui.first<lumo::ColorField>();
    ASSERT_NE(swatch, nullptr);
    EXPECT_EQ(swatch->color, lumo::rgba(0x80, 0x80, 0x80));
}

TEST_F(SettingsViewTest, ACustomRowReplacesEvenABoolOrColourControl) {
    std::vector<std::string> built;
    for (const char* key : {"look.fancy", "look.accent"}) {
        // The factory receives the key and hands over a widget, which takes the place of the
        // built-in control. Noting the key lets the test count how often rows are built.
        view.setCustomRow(key, [&built](const std::string& k, SettingsManager&, SettingsView&) {
            built.push_back(k);
            return std::make_unique<lumo::Label>("custom " + k, 1.0f);
        });
    }
    show();
    ui.click("Look");
    EXPECT_TRUE(ui.shows("custom look.fancy"));
    EXPECT_TRUE(ui.shows("custom look.accent"));
    EXPECT_EQ(ui.first<lumo::Toggle>()->text(), "Show only changed") << "no inline toggle";
    EXPECT_EQ(ui.first<lumo::ColorField>(), nullptr);
    // Counted just before the change, since opening the page and switching section have built rows
    // too. One rebuild then adds two, one for each custom key.
    const size_t before = built.size();
    settings.set("look.fancy", true);
    view.requestRebuild();
    ui.frames();
    EXPECT_EQ(built.size(), before + 2) << "every rebuild builds the custom rows anew";
    // With its own control a bool shows no reset button; with a custom row it gets one like the
    // other kinds.
    EXPECT_EQ(countOf(rowTexts("Fancy"), "Reset to default"), 1u) << "a custom row is a control row";
}

struct ColorCase {
    const char* text;
    lumo::Color expected;
};

// Quotes the text, so that a blank case can be told apart in the output.
void PrintTo(const ColorCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class SettingColorTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(SettingColorTest, ReadsHexOrFallsBack) {
    EXPECT_EQ(parseSettingColor(GetParam().text), GetParam().expected) << GetParam().text;
}

// The second case mixes upper and lower case, and of its eight digits the last two are ignored.
// "112233x" is as long as a proper "#112233" but lacks the "#", so length alone does not decide.
// In the last case the bad pair "zz" turns into 128 for red alone, while 0x22 and 0x33 are still
// read; the other bad texts give grey as a whole.
INSTANTIATE_TEST_SUITE_P(SettingsView, SettingColorTest, ::testing::Values(
    ColorCase{"#112233", lumo::rgba(0x11, 0x22, 0x33)},
    ColorCase{"#aBcDeF99", lumo::rgba(0xAB, 0xCD, 0xEF)},
    ColorCase{"", lumo::rgba(0x80, 0x80, 0x80)},
    ColorCase{"112233x", lumo::rgba(0x80, 0x80, 0x80)},
    ColorCase{"#12345", lumo::rgba(0x80, 0x80, 0x80)},
    ColorCase{"#zz2233", lumo::rgba(128, 0x22, 0x33)}));

} // namespace
} // namespace ovrin
