/*
 * Shows the registry's commands in foldable groups and edits their chords. buildScene() makes the
 * frame with an empty list, and update() fills that list whenever rebuildList_ is set, so
 * filtering, folding and resetting replace only the rows. Capture and swap steps mark the host
 * dirty instead, because the swap question is part of the scene. A capture runs from
 * startCapture() to captureChord(), which either binds and saves or records a conflict for
 * swapBindings() or cancelSwap() to settle.
 */
#include "shell/KeybindingsView.h"

#include "app/commands/CommandRegistry.h"
#include "lumo/Box.h"
#include "lumo/Color.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/text/TextField.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace ovrin {

namespace {

// The swap question stands out in amber whatever the theme.
constexpr lumo::Color kQuestionColor = lumo::rgba(0xE2, 0xA0, 0x4A);

std::string lowered(std::string text) {
    // The cast matters: passing tolower a negative char, as bytes above 127 can be, is undefined
    // behaviour.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// At most max bytes, never ending inside a UTF-8 sequence.
std::string utf8Prefix(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    // text[end] is the first byte cut off; while it is a continuation byte the cut lies inside a
    // character and must move back. For "aé" (three bytes) and max 2, byte 2 is the second half of
    // é, so end drops to 1 and "a" remains.
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

KeyChord packed(int32_t modifiers, int32_t key) { return KeyChord{modifiers, key}; }

} // namespace

int keybindingCategoryRank(const std::string& category) {
    static const char* const kRanked[] = {"Application", "Tabs", "Panes", "Terminal", "Session"};
    for (int i = 0; i < 5; ++i)
        if (category == kRanked[i]) return i;
    return 99;
}

KeybindingsView::KeybindingsView(CommandRegistry& registry, std::string keybindingsPath)
    : lumo::LumoHost("keybindings", "Keybindings", 0), registry_(registry),
      keybindingsPath_(std::move(keybindingsPath)) {
    modalWidth = 620;
    modalHeight = 560;
}

KeybindingsView::~KeybindingsView() = default;

void KeybindingsView::open() {
    capturingId_.clear();
    conflictId_.clear();
    capturing_ = false;
    rebuildList_ = true;
    // Only a request: the field exists once the scene is built, and update() then moves the focus
    // to it.
    focusFilter_ = true;
    dirty = true;
    // Qualified because this class's own open() hides the base class's flag of the same name.
    LumoHost::open = true;
}

void KeybindingsView::onHide() {
    capturingId_.clear();
    conflictId_.clear();
    capturing_ = false;
    // Both point to widgets of the scene. Once they are null, populateList() returns at once and
    // update() leaves the focus alone.
    filterField_ = nullptr;
    list_ = nullptr;
}

std::string KeybindingsView::swapQuestion() const {
    // The holder may have left the registry since the conflict was found; its id then stands in
    // for the title.
    const Command* other = registry_.find(conflictId_);
    return keyChordToText(pendingModifiers_, pendingKey_) + " is already bound to \"" +
           (other ? other->title : conflictId_) + "\". Swap bindings?";
}

std::unique_ptr<lumo::Widget> KeybindingsView::buildScene() {
    filterField_ = nullptr;
    list_ = nullptr;
    auto root = lumo::makeBox();
    root->gap = 10;
    root->paddingTop = root->paddingBottom = 18;

    lumo::addLabel(*root, "Keybindings", 1.7f)->marginLeft = 18;

    if (!conflictId_.empty()) {
        lumo::Box* question = lumo::addBox(*root);
        question->gap = 6;
        question->marginLeft = question->marginRight = 18;
        auto* text = lumo::addParagraph(*question, swapQuestion(), 1.1f);
        text->colorOverride = kQuestionColor;
        text->hasColorOverride = true;
        lumo::Box* answers = lumo::addBox(*question);
        answers->direction = lumo::Box::Row;
        answers->gap = 8;
        lumo::addButton(*answers, "Swap", [this] { swapBindings(); });
        lumo::addButton(*answers, "Cancel", [this] { cancelSwap(); });
        lumo::addWidget(*answers)->flex = 1;
    }

    lumo::Box* toolbar = lumo::addBox(*root);
    toolbar->direction = lumo::Box::Row;
    toolbar->gap = 8;
    toolbar->crossAlign = lumo::Box::Center;
    toolbar->marginLeft = toolbar->marginRight = 18;
    // Starting from the stored filter keeps the typed text when a capture or a swap question
    // causes a new scene.
    filterField_ = lumo::addTextField(*toolbar, filter_);
    filterField_->placeholder = "Filter commands…";
    filterField_->flex = 1;
    filterField_->onChange = [this](const std::string& text) { setFilter(text); };
    lumo::addButton(*toolbar, "Reset All", [this] { resetAll(); });

    auto* scroll = lumo::addScrollView(*root);
    scroll->flex = 1;
    scroll->height = 0;  // takes what the title, toolbar and footer leave
    auto list = lumo::makeBox();
    list->gap = 2;
    list->paddingLeft = list->paddingRight = 18;
    // Taken before the move: the unique_ptr changes hands, but the box stays at the same address.
    list_ = list.get();
    scroll->setContent(std::move(list));

    lumo::Box* footer = lumo::addBox(*root);
    footer->direction = lumo::Box::Row;
    footer->crossAlign = lumo::Box::Center;
    footer->marginLeft = footer->marginRight = 18;
    lumo::addWidget(*footer)->flex = 1;
    lumo::addButton(*footer, "Close", [this] { LumoHost::open = false; });

    // The new list is still empty, so the next update() has to fill it.
    rebuildList_ = true;
    return root;
}

void KeybindingsView::update() {
    // Callbacks only set the flag and the work happens here, because a group header or reset
    // button sits inside the list: clearing it from their own click would remove a button whose
    // callback is still running.
    if (rebuildList_) {
        populateList();
        rebuildList_ = false;
    }
    if (focusFilter_ && filterField_) {
        context().setFocus(filterField_);
        focusFilter_ = false;
    }
}

void KeybindingsView::setFilter(const std::string& text) {
    filter_ = utf8Prefix(text, kFilterBytes);
    rebuildList_ = true;
}

void KeybindingsView::populateList() {
    if (!list_) return;
    context().clearChildren(*list_);

    const std::string needle = lowered(filter_);
    std::map<std::string, std::vector<const Command*>> groups;
    for (const Command* c : registry_.list()) {
        // Only titles are searched, without regard to case: "tab" finds "New Tab", but a command
        // that merely belongs to the category "Tabs" is passed over.
        if (!needle.empty() && lowered(c->title).find(needle) == std::string::npos) continue;
        groups[c->category].push_back(c);
    }
    if (groups.empty()) {
        auto* none = lumo::addLabel(*list_, "No commands match the filter.", 1.2f);
        none->colorKey = "textDim";
        return;
    }

    std::vector<std::pair<std::string, std::vector<const Command*>>> ordered(groups.begin(), groups.end());
    // The map delivers the groups sorted by name. The stable sort brings the ranked ones forward
    // and keeps name order among those that share 99: Help, Swarm, Tabs becomes Tabs, Help, Swarm.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return keybindingCategoryRank(a.first) < keybindingCategoryRank(b.first);
    });
    for (auto& [category, commands] : ordered) {
        std::sort(commands.begin(), commands.end(),
                  [](const Command* a, const Command* b) { return a->title < b->title; });
        const bool folded = collapsed_.count(category) != 0;
        auto* header = lumo::addButton(*list_, (folded ? "▸ " : "▾ ") + category, [this, name = category] {
            // erase() returns 0 when the name was not in the set, so a folded group unfolds and an
            // open one folds.
            if (!collapsed_.erase(name)) collapsed_.insert(name);
            rebuildList_ = true;
        });
        header->textScale = 1.3f;
        header->marginTop = 6;
        header->marginBottom = 2;
        if (folded) continue;
        for (const Command* c : commands) buildCommandRow(*list_, c->id, c->title);
    }
}

void KeybindingsView::buildCommandRow(lumo::Box& list, const std::string& id, const std::string& title) {
    lumo::Box* row = lumo::addBox(list);
    row->direction = lumo::Box::Row;
    row->gap = 8;
    row->crossAlign = lumo::Box::Center;
    row->marginLeft = 16;
    lumo::addLabel(*row, title, 1.2f)->flex = 1;

    if (registry_.overrides().count(id)) {
        row->addChild(std::make_unique<IconButton>(Icon::Refresh, "Reset to default", [this, id] {
            registry_.clearBinding(id);
            save();
            rebuildList_ = true;
        }, 28.0f, 28.0f));
    }

    const bool beingCaptured = capturing_ && capturingId_ == id;
    std::string text = "Press key…";
    if (!beingCaptured) {
        const KeyChord chord = registry_.bindingFor(id);
        text = chord.isEmpty() ? "—" : keyChordToText(chord.modifiers, chord.key);
    }
    auto* button = lumo::addButton(*row, text, [this, id] { startCapture(id); });
    button->width = 150;
    button->active = beingCaptured;
}

void KeybindingsView::startCapture(const std::string& id) {
    // A second click on the waiting button changes nothing. A click on another row moves the
    // capture there and drops an open swap question.
    if (capturing_ && capturingId_ == id) return;
    capturingId_ = id;
    capturing_ = true;
    conflictId_.clear();
    dirty = true;
}

void KeybindingsView::captureChord(int32_t modifiers, int32_t key) {
    // A bare key would take a letter away from typing; the capture waits for a real chord.
    if (!capturing_ || modifiers == 0) return;
    // A chord that is free, or already this command's own, is settled at once. For one held
    // elsewhere nothing is written yet: capturingId_ stays set beside conflictId_, so that
    // swapBindings() knows both sides.
    const Command* holder = registry_.findByChord(modifiers, key);
    if (!holder || holder->id == capturingId_) {
        // A command that left the registry during the capture gets no binding, and nothing is
        // saved.
        if (registry_.find(capturingId_)) {
            registry_.setBinding(capturingId_, packed(modifiers, key));
            save();
        }
        capturingId_.clear();
    } else {
        conflictId_ = holder->id;
        pendingModifiers_ = modifiers;
        pendingKey_ = key;
    }
    // The capture ends on a conflict too, so capturing() is false while the question waits for its
    // answer.
    capturing_ = false;
    dirty = true;
}

void KeybindingsView::cancelCapture() {
    capturingId_.clear();
    capturing_ = false;
    dirty = true;
}

void KeybindingsView::swapBindings() {
    // Either command may have gone (a plug-in unloaded) since the question was asked: the one still there gets its
    // half of the swap, the other is left alone.
    if (registry_.find(capturingId_)) {
        // Read before the next line overwrites it. If this command has Ctrl+T and wants Ctrl+W
        // from the other, it takes Ctrl+W and the saved Ctrl+T goes to the other.
        const KeyChord previous = registry_.bindingFor(capturingId_);
        registry_.setBinding(capturingId_, packed(pendingModifiers_, pendingKey_));
        if (registry_.find(conflictId_)) {
            if (!previous.isEmpty()) {
                registry_.setBinding(conflictId_, previous);
            } else {
                registry_.clearBinding(conflictId_);
            }
        }
        save();
    }
    conflictId_.clear();
    capturingId_.clear();
    dirty = true;
}

void KeybindingsView::cancelSwap() {
    conflictId_.clear();
    capturingId_.clear();
    dirty = true;
}

void KeybindingsView::resetAll() {
    registry_.clearAllBindings();
    save();
    rebuildList_ = true;
}

void KeybindingsView::save() { registry_.saveKeybindings(keybindingsPath_); }

} // namespace ovrin
