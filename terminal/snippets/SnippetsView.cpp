/*
 * Shows the stored snippets as a list, or one of them in an editor, and turns clicks into runs,
 * database changes and key bindings. Handlers change member state and mark the view dirty;
 * buildScene() makes new widgets from that state, with editing_ choosing the screen. Text fields
 * write each edit back to text_, so a rebuild keeps what was typed. edited_, text_ and the chosen
 * hotkey are a draft that reaches the database and the registry through saveEditor(). After a save
 * or a delete, reload() refreshes the rows and syncCommands() the commands, which must exist
 * before a hotkey is bound to them.
 */
#include "terminal/snippets/SnippetsView.h"

#include "app/commands/CommandRegistry.h"
#include "app/platform/LogEscape.h"
#include "connections/ConnectionDb.h"
#include "lumo/Box.h"
#include "lumo/Color.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/RadioButton.h"
#include "lumo/controls/ReorderableList.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/text/TextArea.h"
#include "lumo/text/TextField.h"
#include "terminal/snippets/SnippetCommands.h"
#include "terminal/snippets/SnippetRow.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace ovrin {

namespace {

// Feedback and questions stand out in amber whatever the theme (the default of the theme's "warning").
constexpr lumo::Color kNoticeColor = 0xff4aa0e2;

void addNotice(lumo::Widget& parent, const std::string& text) {
    lumo::Paragraph* p = lumo::addParagraph(parent, text, 1.1f);
    p->colorOverride = kNoticeColor;
    p->hasColorOverride = true;
}

// A name as a row shows it: long names end in "…", so that the row's buttons stay inside the view.
std::string shortenedName(const std::string& name) {
    // Counted in UTF-8 characters, not bytes: a name of 26 characters is returned whole, one of 27
    // keeps its first 26 and gains the "…".
    constexpr size_t kShownCharacters = 26;
    size_t characters = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        // Continuation bytes (10xxxxxx) are not counted, so the cut below falls on the first byte
        // of a character and never splits one.
        if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
        if (characters++ == kShownCharacters) return name.substr(0, i) + "…";
    }
    return name;
}

// Ties a text field to the string it edits. The handler keeps a reference to `target`, which must
// therefore outlive the field; the callers pass members of text_.
lumo::TextField* addField(lumo::Widget& parent, const std::string& value, const char* placeholder,
                          std::string& target) {
    lumo::TextField* field = lumo::addTextField(parent, value);
    field->placeholder = placeholder;
    field->onChange = [&target](const std::string& text) { target = text; };
    return field;
}

} // namespace

SnippetsView::SnippetsView(ConnectionDb& db, CommandRegistry& registry, std::string keybindingsPath)
    : lumo::LumoHost("snippets", "Snippets", 0), db_(db), registry_(registry),
      keybindingsPath_(std::move(keybindingsPath)) {
    modalWidth = 640;
    modalHeight = 620;
}

SnippetsView::~SnippetsView() = default;

void SnippetsView::open() { showList(RunMode::FocusedSession, {}, {}); }

void SnippetsView::openRunPicker(std::vector<int> profileIds, std::string label) {
    showList(RunMode::OnConnections, std::move(profileIds), std::move(label));
}

// Both ways of opening the view come through here, so each starts on the list: a draft left in the
// editor, a pending delete question, a hotkey capture and an old message are all dropped.
void SnippetsView::showList(RunMode mode, std::vector<int> profileIds, std::string label) {
    runMode_ = mode;
    targetProfileIds_ = std::move(profileIds);
    targetLabel_ = std::move(label);
    statusMessage_.clear();
    pendingDeleteId_ = 0;
    capturingHotkey_ = false;
    editing_ = false;
    reload();
    dirty = true;
    // Qualified because the method open() of this class hides the host's flag of the same name.
    LumoHost::open = true;
}

void SnippetsView::close() {
    capturingHotkey_ = false;
    LumoHost::open = false;
}

// nameField_ points into the scene and is cleared here, so that update() cannot focus a widget of
// a scene that is no longer shown.
void SnippetsView::onHide() {
    capturingHotkey_ = false;
    nameField_ = nullptr;
    LumoHost::onHide();
}

void SnippetsView::setStatus(std::string message) {
    statusMessage_ = std::move(message);
    dirty = true;
}

void SnippetsView::reload() { snippets_ = db_.allSnippets(); }

void SnippetsView::syncCommands() {
    // Run through a command, the snippet goes to the focused session whatever runMode_ says. A
    // failure is logged instead of shown, since the view need not be open at that moment.
    const auto runner = [this](const Snippet& snippet) {
        if (!runInFocusedSession) return;
        if (!runInFocusedSession(snippet)) spdlog::warn("Snippet \"{}\": no connected session focused",
                                                        escapeForLog(snippet.name));
    };
    // Reads the database rather than snippets_, so the commands can be synchronised before the
    // list has ever been loaded.
    syncSnippetCommands(registry_, db_.allSnippets(), runner);
}

// Closes the view once the snippet has been handed over. In the focused-session mode a refused run
// keeps the view open with the reason, so the user can pick again after focusing a session.
void SnippetsView::run(const Snippet& snippet) {
    if (runMode_ == RunMode::OnConnections) {
        if (runOnConnections) runOnConnections(snippet, targetProfileIds_);
        close();
        return;
    }
    if (!runInFocusedSession) return;
    if (!runInFocusedSession(snippet)) {
        setStatus(kNoFocusedSession);
        return;
    }
    close();
}

void SnippetsView::compare(const Snippet& snippet) {
    if (compareOnConnections) compareOnConnections(snippet, targetProfileIds_);
    close();
}

void SnippetsView::askToDelete(int id) {
    pendingDeleteId_ = id;
    dirty = true;
}

void SnippetsView::cancelDelete() {
    pendingDeleteId_ = 0;
    dirty = true;
}

void SnippetsView::confirmDelete() {
    const int id = pendingDeleteId_;
    // Taken back before anything can fail, so the question disappears whatever the outcome and a
    // second call finds 0 and does nothing.
    pendingDeleteId_ = 0;
    dirty = true;
    if (id == 0) return;
    try {
        // The binding goes before the snippet. When the bindings file cannot be written,
        // saveBindings() throws and the deletion is skipped: the snippet stays stored and the
        // reason is shown.
        registry_.clearBinding(snippetCommandId(id));
        saveBindings();
        db_.deleteSnippet(id);
    } catch (const std::exception& e) {
        spdlog::warn("Snippets: deleting snippet {} failed: {}", id, e.what());
        setStatus(e.what());
    }
    // Runs after a failure too, so that rows and commands follow what the database really holds.
    reload();
    syncCommands();
}

void SnippetsView::moveRow(int from, int to) {
    // Only `from` indexes snippets_ and is checked here; `to` is handed to the database as it
    // came.
    if (from < 0 || from >= static_cast<int>(snippets_.size())) return;
    try {
        db_.moveSnippetToIndex(snippets_[static_cast<size_t>(from)].id, to);
    } catch (const std::exception& e) {
        spdlog::warn("Snippets: moving a snippet failed: {}", e.what());
        setStatus(e.what());
    }
    // The order is read back instead of being changed in memory, so after a failed move the rows
    // return to their stored places.
    reload();
    dirty = true;
}

// Starts a draft from a copy of the snippet. An id of 0 means a new one: it has no command yet, so
// there is no binding to look up and the hotkey starts out empty.
void SnippetsView::openEditor(const Snippet& snippet) {
    edited_ = snippet;
    text_ = snippetEditorTextOf(snippet);
    hotkeyMods_ = hotkeyKey_ = 0;
    if (snippet.id != 0) {
        const KeyChord chord = registry_.bindingFor(snippetCommandId(snippet.id));
        hotkeyMods_ = chord.modifiers;
        hotkeyKey_ = chord.key;
    }
    capturingHotkey_ = false;
    statusMessage_.clear();
    editing_ = true;
    // A one-time request that update() fulfils once buildEditor() has made the name field.
    focusName_ = true;
    dirty = true;
}

// Nothing has to be undone: the draft lives in edited_, text_ and the hotkey members, and the next
// openEditor() overwrites them.
void SnippetsView::leaveEditor() {
    capturingHotkey_ = false;
    editing_ = false;
    statusMessage_.clear();
    dirty = true;
}

// Works in two stages: the typed fields are first checked and copied into edited_, then
// storeEdited() writes the snippet and its hotkey. A refusal in the first stage leaves database
// and registry untouched.
bool SnippetsView::saveEditor() {
    const std::string refusal = readSnippetEditorText(text_, edited_);
    if (!refusal.empty()) {
        setStatus(refusal);
        return false;
    }
    try {
        storeEdited();
    } catch (const std::exception& e) {
        // Nothing typed is lost: the editor stays open with every field as it was.
        spdlog::warn("Snippets: saving \"{}\" failed: {}", escapeForLog(edited_.name), e.what());
        setStatus(e.what());
        return false;
    }
    capturingHotkey_ = false;
    editing_ = false;
    // Set after editing_ is cleared, so the message appears above the list. setStatus() also marks
    // the view dirty, which brings the list back.
    setStatus("Saved \"" + edited_.name + "\".");
    return true;
}

// The binding needs the command, and a new snippet's command exists only once the store gave it an id and the
// commands were synchronised.
void SnippetsView::storeEdited() {
    if (edited_.id != 0) {
        db_.updateSnippet(edited_);
    } else {
        // The new id is kept in the draft at once. If a later step throws, such as writing the
        // bindings file, the editor stays open and the next Save updates this snippet instead of
        // creating a second one.
        edited_.id = db_.createSnippet(edited_);
    }
    reload();
    syncCommands();
    const std::string commandId = snippetCommandId(edited_.id);
    // Key 0 stands for no hotkey. The binding is then cleared, which also removes one the snippet
    // had before the edit.
    if (hotkeyKey_ != 0) {
        registry_.setBinding(commandId, KeyChord{hotkeyMods_, hotkeyKey_});
    } else {
        registry_.clearBinding(commandId);
    }
    saveBindings();
}

void SnippetsView::saveBindings() {
    // The false result becomes an exception so that the callers' catch blocks treat it like a
    // database error and show it as the status message.
    if (!registry_.saveKeybindings(keybindingsPath_))
        throw std::runtime_error("The key bindings could not be written to " + keybindingsPath_ + ".");
}

// Needs a new scene, not just a stored value: the mode decides which table fields buildEditor()
// adds. Text in fields that vanish stays in text_ and is back when they return.
void SnippetsView::setTableMode(TableMode mode) {
    edited_.tableMode = mode;
    dirty = true;
}

void SnippetsView::setHasHeader(bool hasHeader) {
    edited_.hasHeader = hasHeader;
    dirty = true;
}

// From here capturing() returns true, until a chord arrives through captureChord() or the capture
// is cancelled.
void SnippetsView::startHotkeyCapture() {
    capturingHotkey_ = true;
    statusMessage_.clear();
    dirty = true;
}

// Changes the draft only; the registry keeps the old binding until the editor is saved.
void SnippetsView::clearHotkey() {
    hotkeyMods_ = hotkeyKey_ = 0;
    dirty = true;
}

// Takes the captured chord into the draft unless another command holds it. The capture ends either
// way, and after a conflict the hotkey chosen before stays in place.
void SnippetsView::checkKeybindingConflict(int mods, int key) {
    capturingHotkey_ = false;
    dirty = true;
    const Command* holder = registry_.findByChord(mods, key);
    // Pressing the chord a snippet already has is no conflict: for snippet 7 the holder is
    // "snippet.run.7", its own command. A new snippet has no command yet, so any holder counts as
    // foreign.
    const bool own = holder && edited_.id != 0 && holder->id == snippetCommandId(edited_.id);
    if (holder && !own) {
        statusMessage_ = keyChordToText(mods, key) + " is already bound to \"" + holder->title +
                         "\". Pick another, or rebind that one in Keybindings.";
        return;
    }
    hotkeyMods_ = mods;
    hotkeyKey_ = key;
    statusMessage_.clear();
}

void SnippetsView::cancelHotkeyCapture() {
    capturingHotkey_ = false;
    dirty = true;
}

std::unique_ptr<lumo::Widget> SnippetsView::buildScene() {
    // The old scene's field must not be used any more, and buildList() sets no new one; only
    // buildEditor() does.
    nameField_ = nullptr;
    return editing_ ? buildEditor() : buildList();
}

void SnippetsView::update() {
    // Focuses the name once per opening of the editor. Without the reset below, each rebuild, such
    // as one after choosing an output mode, would pull the focus back to the name.
    if (focusName_ && nameField_) context().setFocus(nameField_);
    focusName_ = false;
}

std::unique_ptr<lumo::Widget> SnippetsView::buildList() {
    auto root = lumo::makeBox();
    root->setPadding(18);
    root->gap = 10;
    lumo::addLabel(*root, "Snippets", 1.7f);
    if (runMode_ == RunMode::OnConnections) lumo::addDimLabel(*root, "Pick a snippet to run on: " + targetLabel_, 1.1f);
    if (!statusMessage_.empty()) addNotice(*root, statusMessage_);

    auto* scroll = lumo::addScrollView(*root);
    scroll->flex = 1;
    scroll->height = 0;  // takes what the title and the bottom line leave
    auto list = lumo::makeReorderableList();
    // Indices refer to the rows as built from snippets_, in the same order, which is what
    // moveRow() expects.
    list->onReorder = [this](int from, int to) { moveRow(from, to); };
    if (snippets_.empty()) {
        // Wrapped: the sentence is wider than the view.
        lumo::addParagraph(*list, "No snippets yet. Create one to reuse a command across your servers.", 1.15f)
            ->colorKey = "textDim";
    } else {
        for (const Snippet& snippet : snippets_) buildRow(*list, snippet);
    }
    scroll->setContent(std::move(list));

    lumo::Box* bottom = lumo::addRow(*root, 8);
    lumo::addButton(*bottom, "New Snippet", [this] { openEditor(Snippet{}); });
    // An empty widget takes the free width and pushes Close to the right edge.
    lumo::addWidget(*bottom)->flex = 1;
    lumo::addButton(*bottom, "Close", [this] { close(); });
    return root;
}

void SnippetsView::buildRow(lumo::Widget& list, const Snippet& snippet) {
    auto* row = static_cast<SnippetRow*>(list.addChild(std::make_unique<SnippetRow>()));
    lumo::Box* line = lumo::addRow(*row, 8);
    lumo::addLabel(*line, shortenedName(snippet.name), 1.3f);
    if (snippet.id != 0) {
        const KeyChord chord = registry_.bindingFor(snippetCommandId(snippet.id));
        if (!chord.isEmpty()) lumo::addLabel(*line, keyChordToText(chord.modifiers, chord.key), 1.1f)->colorKey = "accent";
    }
    if (snippet.tableMode != 0) lumo::addDimLabel(*line, "table", 1.0f);
    lumo::addWidget(*line)->flex = 1;

    auto addIcon = [&line](Icon icon, std::string tip, std::function<void()> action) {
        line->addChild(std::make_unique<IconButton>(icon, std::move(tip), std::move(action), 30.0f, 26.0f));
    };
    // The handlers hold copies of the snippet. The reference points into snippets_, which reload()
    // replaces while a button of the old scene may still exist.
    addIcon(Icon::Pencil, "Edit snippet", [this, snippet] { openEditor(snippet); });
    const bool onConnections = runMode_ == RunMode::OnConnections;
    addIcon(Icon::Play, onConnections ? "Run on " + targetLabel_ : "Run in the focused session",
            [this, snippet] { run(snippet); });
    // Comparing needs output declared as a table, chosen connections and a program that supplied
    // the callback; otherwise the icon is left out.
    if (onConnections && snippet.tableMode != 0 && compareOnConnections)
        addIcon(Icon::Grid, "Compare across the selected connections", [this, snippet] { compare(snippet); });
    if (pendingDeleteId_ != snippet.id)
        addIcon(Icon::Trash, "Delete snippet", [this, id = snippet.id] { askToDelete(id); });
    // Below the name: beside it, a full preview and the buttons would not fit the view's width.
    lumo::addDimLabel(*row, snippetCommandPreview(snippet.command), 1.05f);
    // The rest is the delete question, built only for the row it concerns. That row has no trash
    // icon meanwhile, so the question cannot be asked twice.
    if (pendingDeleteId_ != snippet.id) return;
    lumo::Box* confirm = lumo::addRow(*row, 8);
    lumo::Label* question = lumo::addLabel(*confirm, "Delete \"" + snippet.name + "\"?", 1.1f);
    question->colorOverride = kNoticeColor;
    question->hasColorOverride = true;
    lumo::addButton(*confirm, "Delete", [this] { confirmDelete(); })->danger = true;
    lumo::addButton(*confirm, "Cancel", [this] { cancelDelete(); });
}

std::unique_ptr<lumo::Widget> SnippetsView::buildEditor() {
    auto root = lumo::makeBox();
    root->setPadding(18);
    root->gap = 10;
    lumo::addLabel(*root, edited_.id == 0 ? "New Snippet" : "Edit Snippet", 1.7f);
    if (!statusMessage_.empty()) addNotice(*root, statusMessage_);

    auto* scroll = lumo::addScrollView(*root);
    scroll->flex = 1;
    scroll->height = 0;
    auto form = lumo::makeBox();
    form->gap = 10;
    form->paddingRight = 14;  // clear of the scroll bar

    lumo::addLabel(*form, "Name", 1.1f);
    // The name is passed twice: once as the text to show and once as the string the edits are
    // written to.
    nameField_ = addField(*form, text_.name, "Disk Usage", text_.name);
    lumo::addLabel(*form, "Command", 1.1f);
    auto* command = static_cast<lumo::TextArea*>(form->addChild(std::make_unique<lumo::TextArea>(text_.command)));
    command->placeholder = "df -h";
    command->height = 90;
    command->onChange = [this](const std::string& text) { text_.command = text; };

    buildHotkeyLine(*form);

    lumo::addDimLabel(*form, "Output", 1.1f);
    lumo::Box* modes = lumo::addRow(*form, 12);
    for (const auto& [mode, label] : {std::pair{0, "Plain text"}, std::pair{1, "Columns (whitespace)"},
                                      std::pair{2, "Delimited"}}) {
        auto* radio = static_cast<lumo::RadioButton*>(
            modes->addChild(std::make_unique<lumo::RadioButton>(label, edited_.tableMode == mode)));
        radio->onSelect = [this, m = mode] { setTableMode(m); };
    }
    // Plain text (mode 0) has no table to describe, so these fields appear for modes 1 and 2 only.
    if (edited_.tableMode != 0) buildTableFields(*form);
    scroll->setContent(std::move(form));

    lumo::Box* bottom = lumo::addRow(*root, 8);
    lumo::addWidget(*bottom)->flex = 1;
    lumo::addButton(*bottom, "Cancel", [this] { leaveEditor(); });
    lumo::addButton(*bottom, "Save", [this] { saveEditor(); });
    return root;
}

void SnippetsView::buildHotkeyLine(lumo::Box& form) {
    lumo::addLabel(form, "Hotkey", 1.1f);
    lumo::Box* line = lumo::addRow(form, 8);
    // During a capture the prompt replaces the buttons, so the hotkey cannot be cleared or a
    // second capture started from this line.
    if (capturingHotkey_) {
        lumo::Label* prompt = lumo::addLabel(*line, "Press a key combination… (Esc to cancel)", 1.15f);
        prompt->colorOverride = kNoticeColor;
        prompt->hasColorOverride = true;
    } else {
        const std::string chord = keyChordToText(hotkeyMods_, hotkeyKey_);
        lumo::addLabel(*line, chord.empty() ? "None" : chord, 1.15f);
        lumo::addButton(*line, hotkeyKey_ != 0 ? "Change…" : "Set…", [this] { startHotkeyCapture(); });
        if (hotkeyKey_ != 0) lumo::addButton(*line, "Clear", [this] { clearHotkey(); });
    }
    lumo::addParagraph(form, "A hotkey runs the snippet in the focused session.", 1.05f)->colorKey = "textDim";
}

void SnippetsView::buildTableFields(lumo::Box& form) {
    lumo::addParagraph(form,
                       "Declaring the output as a table lets one snippet's results from several servers be compared "
                       "side by side.",
                       1.05f)
        ->colorKey = "textDim";
    // Only the delimited mode splits at a chosen character; the whitespace mode needs none.
    if (edited_.tableMode == 2) {
        lumo::addDimLabel(form, "Delimiter", 1.1f);
        addField(form, text_.delimiter, ",", text_.delimiter);
    }
    auto* header = static_cast<lumo::Checkbox*>(
        form.addChild(std::make_unique<lumo::Checkbox>("First line names the columns", edited_.hasHeader)));
    header->onChange = [this](bool checked) { setHasHeader(checked); };
    // Names are asked for only when the output does not bring its own. Ticking the box hides the
    // field but keeps its text in text_.columns.
    if (!edited_.hasHeader) {
        lumo::addDimLabel(form, "Column names (comma-separated)", 1.1f);
        addField(form, text_.columns, "Host, Load", text_.columns);
    }
    lumo::addDimLabel(form, "Lines to skip before the table", 1.1f);
    addField(form, text_.skipLines, "0", text_.skipLines);
}

} // namespace ovrin
