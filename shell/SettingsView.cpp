/*
 * Builds the settings page from the setting definitions and turns each edit into a write to the
 * SettingsManager. buildScene lays out the fixed frame and an empty content box, which rebuildList
 * fills through rebuildRows, buildRow and buildValueControl. The callbacks of the standard
 * controls leave the rows alone: they store the value and raise rebuildRequested_, and update()
 * rebuilds once safeToRebuild agrees, so a control is not destroyed inside its own callback.
 * Opening the page or choosing a section marks the host dirty instead, because the frame changes
 * too. scroller_, searchField_ and content_ are borrowed pointers into the current scene, nulled
 * when it is hidden or about to be replaced.
 */
#include "shell/SettingsView.h"

#include "app/settings/SettingsManager.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/ColorField.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ResetButton.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/controls/Slider.h"
#include "shell/settingsrows/SliderRow.h"
#include "lumo/controls/TextFit.h"
#include "lumo/controls/Toggle.h"
#include "lumo/text/TextField.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <vector>

namespace ovrin {

namespace {

// The changed marker keeps its gold in every theme, so a changed value is found at a glance.
constexpr lumo::Color kChangedColor = lumo::rgba(0xDC, 0xB4, 0x28);

// Works byte by byte. The cast matters: std::tolower is undefined for negative values, which a
// byte of a non-ASCII letter gives where char is signed.
std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The needle must be lower case already; rebuildRows lowers it once, ahead of its loop. A hit in
// the label, the key or the description is enough.
bool matches(const SettingDef& def, const std::string& needle) {
    return lowered(def.label).find(needle) != std::string::npos || lowered(def.key).find(needle) != std::string::npos ||
           lowered(def.description).find(needle) != std::string::npos;
}

// Writes the form parseSettingColor reads back; alpha is dropped. Eight chars hold "#", six digits
// and the terminator, so red 220, green 180, blue 40 gives "#DCB428".
std::string hexColor(lumo::Color c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", lumo::red(c), lumo::green(c), lumo::blue(c));
    return text;
}

} // namespace

std::string settingChoiceLabel(const SettingDef& def, size_t index) {
    // Labels belong to the choices they were written for: a list replaced since (setChoices) goes by its ids.
    if (def.choiceLabels.size() == def.choices.size() && index < def.choiceLabels.size() &&
        !def.choiceLabels[index].empty())
        return def.choiceLabels[index];
    // Reached without a usable label; an index past the end gives an empty text rather than
    // reading outside the list.
    if (index >= def.choices.size()) return {};
    std::string words = def.choices[index];
    for (char& c : words)
        if (c == '_' || c == '-') c = ' ';
    if (!words.empty()) words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
    return words;
}

// The length check comes first: it guarantees that all three digit pairs, at offsets 1, 3 and 5,
// lie inside the text.
lumo::Color parseSettingColor(const std::string& text) {
    if (text.size() < 7 || text[0] != '#') return lumo::rgba(0x80, 0x80, 0x80);
    uint8_t parts[3] = {128, 128, 128};
    for (int i = 0; i < 3; ++i) {
        const char* begin = text.data() + 1 + 2 * i;
        unsigned value = 0;
        auto [end, ec] = std::from_chars(begin, begin + 2, value, 16);
        // Both tests are needed: from_chars reports success after a single digit. In "#4G10FF" it
        // reads 4 and stops at "G", so red stays 128 while green becomes 16 and blue 255.
        if (ec == std::errc() && end == begin + 2) parts[i] = static_cast<uint8_t>(value);
    }
    return lumo::rgba(parts[0], parts[1], parts[2]);
}

SettingsView::SettingsView(SettingsManager& settings)
    : lumo::LumoHost("settings", "Settings", 0), settings_(settings) {
    modalWidth = 840;
    modalHeight = 600;
}

SettingsView::~SettingsView() = default;

// A second builder for the same key replaces the first. It must be callable, since
// buildValueControl invokes it untested, and it shows only when the rows are next built.
void SettingsView::setCustomRow(const std::string& key, CustomRowBuilder builder) {
    customRows_[key] = std::move(builder);
}

void SettingsView::hideSetting(const std::string& key) { hiddenKeys_.insert(key); }

void SettingsView::open() {
    if (onOpen_) onOpen_();
    search_.clear();
    // Left empty on purpose: buildScene then picks the first section that has a visible setting.
    selectedSection_.clear();
    showOnlyChanged_ = false;
    // Qualified because this method's own name hides the base class's flag.
    LumoHost::open = true;
    dirty = true;
}

// With content_ null, update() and rebuildList() do nothing until buildScene has made a new scene.
void SettingsView::onHide() {
    scroller_ = nullptr;
    searchField_ = nullptr;
    content_ = nullptr;
}

// The filters are cleared because rebuildRows ignores the section while one is set. A rebuild of
// the rows alone would not do: the search text, the toggle and the highlighted button are set in
// buildScene.
void SettingsView::selectSection(const std::string& section) {
    selectedSection_ = section;
    search_.clear();
    showOnlyChanged_ = false;
    dirty = true;
}

std::unique_ptr<lumo::Widget> SettingsView::buildScene() {
    // Any pending request is met here, since the rows are built from the current values at the
    // end.
    rebuildRequested_ = false;
    scroller_ = nullptr;
    searchField_ = nullptr;
    content_ = nullptr;

    // A section whose settings are all hidden gets no button. The set only answers membership; the
    // order of the buttons comes from sections().
    std::unordered_set<std::string> visible;
    for (const SettingDef& def : settings_.definitions())
        if (!isHidden(def.key)) visible.insert(def.section);
    std::vector<std::string> sections;
    for (const std::string& name : settings_.sections())
        if (visible.count(name)) sections.push_back(name);
    if (selectedSection_.empty() && !sections.empty()) selectedSection_ = sections.front();

    auto root = lumo::makeBox();
    root->setPadding(18);
    root->gap = 10;
    lumo::addLabel(*root, "Settings", 2.0f);

    lumo::Box* filters = lumo::addRow(*root, 10);
    searchField_ = lumo::addTextField(*filters, search_);
    searchField_->placeholder = "Search settings...";
    searchField_->flex = 1;
    // The field lies outside content_, so rebuilding the rows on each change leaves it and its
    // caret in place.
    searchField_->onChange = [this](const std::string& text) {
        search_ = text;
        rebuildRequested_ = true;
    };
    auto changedOnly = std::make_unique<lumo::Toggle>("Show only changed", showOnlyChanged_);
    changedOnly->onChange = [this](bool on) {
        showOnlyChanged_ = on;
        rebuildRequested_ = true;
    };
    filters->addChild(std::move(changedOnly));

    lumo::Box* body = lumo::addBox(*root);
    body->direction = lumo::Box::Row;
    body->gap = 14;
    body->flex = 1;
    body->height = 0;  // the flex decides
    lumo::Box* sectionColumn = lumo::addBox(*body);
    sectionColumn->width = 170;
    sectionColumn->gap = 4;
    for (const std::string& name : sections) {
        // The name is captured by value because the list of sections ends with this function.
        auto* button = lumo::addButton(*sectionColumn, name, [this, name] { selectSection(name); });
        button->active = name == selectedSection_;
    }
    scroller_ = lumo::addScrollView(*body);
    scroller_->flex = 1;
    auto rows = lumo::makeBox();
    rows->gap = 8;
    // Taken before the move: ownership passes to the scroll view, but the box stays at the same
    // address.
    content_ = rows.get();
    scroller_->setContent(std::move(rows));

    lumo::Box* footer = lumo::addRow(*root, 0);
    footer->height = 40;
    // An empty widget that takes the spare width and so pushes Close to the right edge.
    lumo::addWidget(*footer)->flex = 1;
    lumo::addButton(*footer, "Close", [this] { LumoHost::open = false; });

    // Must follow the assignment of content_, without which rebuildList returns at once.
    rebuildList();
    return root;
}

namespace {

// The slider row the widget belongs to, or null.
SliderRow* enclosingSliderRow(lumo::Widget* w) {
    // Starts at the widget itself and climbs, so the slider and the number field of one row both
    // lead to that row. A null widget, as when nothing has the focus, gives null.
    for (; w; w = w->parent)
        if (auto* row = dynamic_cast<SliderRow*>(w)) return row;
    return nullptr;
}

// Searches depth first, the widget itself included, and returns the first row with this key.
SliderRow* findSliderRow(lumo::Widget& w, const std::string& key) {
    if (auto* row = dynamic_cast<SliderRow*>(&w); row && row->key == key) return row;
    for (const auto& child : w.children)
        if (SliderRow* found = findSliderRow(*child, key)) return found;
    return nullptr;
}

} // namespace

bool SettingsView::canDismiss() {
    const SliderRow* row = enclosingSliderRow(context().focused());
    return !(row && row->editing());
}

void SettingsView::rebuildList() {
    if (!content_) return;
    // A slider stepped with the arrow keys is built anew with its value: it keeps the keyboard, so the next
    // arrow steps on.
    const SliderRow* focusedRow = enclosingSliderRow(context().focused());
    // Copied as text because rebuildRows destroys the row it came from. A focused slider row
    // outside the content box is not this page's to restore.
    const std::string focusedKey = focusedRow && focusedRow->isInside(content_) ? focusedRow->key : std::string();
    rebuildRows();
    if (focusedKey.empty()) return;
    // The row may be gone, for instance when a value back at its default drops out under "Show
    // only changed"; the focus is then not restored.
    if (SliderRow* row = findSliderRow(*content_, focusedKey)) context().setFocus(row->slider());
}

void SettingsView::rebuildRows() {
    context().clearChildren(*content_);
    // Either filter switches to the rows of all sections. With both set a row must pass both:
    // "font" with the toggle on lists only changed settings that match "font".
    const bool filtered = !search_.empty() || showOnlyChanged_;
    if (filtered) {
        const std::string needle = lowered(search_);
        bool any = false;
        for (const SettingDef& def : settings_.definitions()) {
            if (isHidden(def.key)) continue;
            if (showOnlyChanged_ && settings_.isDefault(def.key)) continue;
            if (!needle.empty() && !matches(def, needle)) continue;
            // Rows of several sections mix here, so each names its own.
            content_->addChild(buildRow(def, true));
            any = true;
        }
        if (!any) lumo::addLabel(*content_, "No settings match.", 1.3f)->colorKey = "textDim";
        return;
    }
    for (const SettingDef& def : settings_.definitionsInSection(selectedSection_))
        if (!isHidden(def.key)) content_->addChild(buildRow(def, false));
}

void SettingsView::addChangeMarks(lumo::Box& into, const SettingDef& def, bool withReset) {
    if (settings_.isDefault(def.key)) return;
    auto* marker = lumo::addLabel(into, "•", 1.4f);
    marker->colorOverride = kChangedColor;
    marker->hasColorOverride = true;
    // A toggle gets the mark without a button: with two values, flipping it back is the reset.
    if (!withReset) return;
    // The key is copied so that the callback does not depend on how long the definition lives.
    into.addChild(std::make_unique<ResetButton>([this, key = def.key] {
        settings_.resetToDefault(key);
        rebuildRequested_ = true;
    }));
}

std::unique_ptr<lumo::Widget> SettingsView::buildRow(const SettingDef& def, bool showSection) {
    // A custom builder outranks the type: a Bool key that has one loses its inline toggle and gets
    // the controls line below the description.
    const bool custom = customRows_.count(def.key) != 0;
    const bool inlineToggle = !custom && def.type == SettingType::Bool;
    const bool inlineColor = !custom && def.type == SettingType::Color;

    auto row = lumo::makeBox();
    row->gap = 3;
    lumo::Box* header = lumo::addRow(*row, 8);
    if (inlineToggle) {
        auto toggle = std::make_unique<lumo::Toggle>("", settings_.getBool(def.key));
        toggle->onChange = [this, key = def.key](bool on) {
            settings_.set(key, on);
            rebuildRequested_ = true;
        };
        header->addChild(std::move(toggle));
    }
    lumo::addLabel(*header, def.label, 1.4f);
    if (showSection) lumo::addLabel(*header, "(from: " + def.section + ")", 1.1f)->colorKey = "textDim";
    if (inlineColor) {
        auto* field = lumo::addColorField(*header, parseSettingColor(settings_.getString(def.key)));
        field->onChange = [this, key = def.key](lumo::Color c) {
            settings_.set(key, hexColor(c));
            rebuildRequested_ = true;
        };
    }
    if (inlineToggle || inlineColor) addChangeMarks(*header, def, inlineColor);

    if (!def.description.empty())
        lumo::addParagraph(*row, lumo::plainText(def.description), 1.1f)->colorKey = "textDim";

    if (!inlineToggle && !inlineColor) {
        lumo::Box* controls = lumo::addRow(*row, 8);
        // Null for a type without a standard control; the row then shows the label, the
        // description and any change marks.
        if (auto control = buildValueControl(def)) controls->addChild(std::move(control));
        addChangeMarks(*controls, def, true);
        lumo::addWidget(*controls)->height = lumo::lineHeight(1.4f);
    }
    return row;
}

// Bool and Color settings come here only with a custom builder, since buildRow puts their standard
// controls in the header.
std::unique_ptr<lumo::Widget> SettingsView::buildValueControl(const SettingDef& def) {
    if (auto it = customRows_.find(def.key); it != customRows_.end()) return it->second(def.key, settings_, *this);
    const std::string key = def.key;
    switch (def.type) {
    case SettingType::Int: {
        SliderRow::Range range{static_cast<float>(def.intMin), static_cast<float>(def.intMax), 1, 0, 280};
        auto row = std::make_unique<SliderRow>(key, range, static_cast<float>(settings_.getInt(key)));
        row->onChange = [this, key](float v) {
            // Rounded to the nearest whole number, not cut off: 13.6 is stored as 14.
            settings_.set(key, static_cast<int32_t>(std::lround(v)));
            rebuildRequested_ = true;
        };
        return row;
    }
    case SettingType::Float: {
        auto row = std::make_unique<SliderRow>(key, SliderRow::Range{def.floatMin, def.floatMax, 0, 2, 280},
                                               settings_.getFloat(key));
        row->onChange = [this, key](float v) {
            settings_.set(key, v);
            rebuildRequested_ = true;
        };
        return row;
    }
    case SettingType::String: {
        auto field = lumo::makeTextField(settings_.getString(key));
        field->width = 340;
        // Each change is stored at once, but the rebuild waits in safeToRebuild while this field
        // has the focus.
        field->onChange = [this, key](const std::string& text) {
            settings_.set(key, text);
            rebuildRequested_ = true;
        };
        return field;
    }
    case SettingType::Enum: {
        const std::string current = settings_.getString(key);
        const auto at = std::find(def.choices.begin(), def.choices.end(), current);
        // A stored value missing from the choices shows as the first one; the setting itself is
        // not written until the user picks something.
        const int selected = at == def.choices.end() ? 0 : static_cast<int>(at - def.choices.begin());
        std::vector<std::string> labels;
        for (size_t i = 0; i < def.choices.size(); ++i) labels.push_back(settingChoiceLabel(def, i));
        auto combo = std::make_unique<lumo::Combo>(std::move(labels), selected);
        combo->width = 280;
        // Holds its own copy of the ids, in the order of the labels shown, so an index still finds
        // the right id if the definition's list is replaced meanwhile.
        combo->onChange = [this, key, choices = def.choices](int index, const std::string&) {
            if (index < 0 || static_cast<size_t>(index) >= choices.size()) return;
            settings_.set(key, choices[static_cast<size_t>(index)]);
            rebuildRequested_ = true;
        };
        return combo;
    }
    default:
        return nullptr;
    }
}

bool SettingsView::safeToRebuild() {
    lumo::Context& ctx = context();
    // A slider being dragged keeps its row until it is let go.
    if (ctx.captured()) return false;
    // A combo's menu or the colour picker above the page: its row must live until it closes. Only layers that take
    // input count, so a toast passing by does not hold the rows back.
    const lumo::Overlay* top = nullptr;
    // The last layer that passes the test wins, so the list is read from bottom to top.
    for (const auto& layer : ctx.layers()) {
        if (!layer->visible || layer->isClosed() || !layer->capturesInput || layer->passThrough) continue;
        top = layer.get();
    }
    // Where the page has an overlay of its own, that one must be on top; otherwise no layer that
    // takes input may be open.
    if (hostOverlay ? top != hostOverlay : top != nullptr) return false;
    // A value being typed keeps its field (and the caret) until the focus moves on; the search filters at once.
    lumo::Widget* focused = ctx.focused();
    return !(focused && focused->wantsTextInput() && focused != searchField_);
}

void SettingsView::update() {
    // The request stays raised while a rebuild is unsafe, so each later update tries again.
    if (!rebuildRequested_ || !content_ || !safeToRebuild()) return;
    rebuildList();
    // Cleared last, so a custom builder that calls requestRebuild while the rows are being built
    // does not cause a rebuild on every update.
    rebuildRequested_ = false;
}

} // namespace ovrin
