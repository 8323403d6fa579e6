/*
 * Shows the alert commands as a list or a one-command form and keeps all edits in memory. Opening
 * a form copies an entry into working fields, with its argument vector split into a program and
 * argument rows; saving joins them again, validates the result and writes it into the list. Saving
 * a form, switching an entry and deleting one all end in commit, which passes the whole list to
 * the owner's callback. Form fields write straight into the working copy, while changes to what is
 * displayed set the dirty flag so that the scene is built anew from this state.
 */
#include "swarm/ui/SwarmCommandEditor.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/NumberField.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/controls/Toggle.h"
#include "lumo/text/TextField.h"
#include "swarm/engine/SwarmCommands.h"
#include "swarm/ui/SwarmOutputEditorParts.h"
#include "swarm/ui/SwarmFormChecks.h"

namespace ovrin {

namespace {

constexpr const char* kCommandsOffNotice =
    "Running local commands is switched off. These are saved, but nothing here will run until \"Allow Alerts to Run "
    "Local Commands\" is turned on in Settings \u2192 Swarm.";
constexpr const char* kNoCommands =
    "No commands yet. A command runs on this machine when an alert fires \u2014 a pager, a script, anything that "
    "takes the alert as environment variables.";
constexpr const char* kArgumentsHint =
    "One per row, passed exactly as written. There is no shell, so quoting and $VARIABLES are not expanded \u2014 "
    "the alert arrives as OVRIN_SWARM_* environment variables instead.";
constexpr const char* kRunForHint =
    "The quietest alert that runs this. There is no Info option on purpose: a command that fires on routine events "
    "fires constantly.";
constexpr const char* kGapHint =
    "Never more often than once a minute, whatever is set here \u2014 a flapping service must not become a fork "
    "bomb.";

} // namespace

SwarmAlertCommandEditor::SwarmAlertCommandEditor() : lumo::LumoHost("swarm-command-editor", "Alert Commands", 0) {
    modalWidth = 720;
    modalHeight = 640;
}

SwarmAlertCommandEditor::~SwarmAlertCommandEditor() = default;

// Taking over a new list also drops an open form, because its selected index would refer to the
// previous list. Unsaved form input is not committed.
void SwarmAlertCommandEditor::open(std::vector<SwarmAlertCommandDef> list) {
    commands = std::move(list);
    formOpen = false;
    showErrors = false;
    issues.clear();
    dirty = true;
    // The qualification is needed: inside this class the plain name open is the method, which
    // hides the host's visibility flag.
    LumoHost::open = true;
}

// Records the scroll position while the view exists, so that the next build can start from it.
// Before the first build there is no view to read.
void SwarmAlertCommandEditor::update() {
    if (scrollPlace.view) scrollPlace.offset = scrollPlace.view->scrollY;
}

// For display only: nothing parses this line back. An element is quoted just for holding a space,
// so the elements /bin/page, --to and "on call" read /bin/page --to "on call", and a quote inside
// an element is not escaped.
std::string SwarmAlertCommandEditor::commandLinePreview(const std::string& argvJson) {
    const std::vector<std::string> argv = swarm::parseArgvJson(argvJson);
    if (argv.empty()) return "nothing to run";
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line += ' ';
        if (argv[i].find(' ') != std::string::npos) line += '"' + argv[i] + '"';
        else line += argv[i];
    }
    return line;
}

// The program is element 0 and the rows follow in order: program /bin/page with rows --to and ops
// gives three elements. Without a program the rows are left out too, since the first of them would
// otherwise take the program's place.
std::vector<std::string> SwarmAlertCommandEditor::composeArgv() const {
    if (programText.empty()) return {};
    std::vector<std::string> argv;
    argv.reserve(argumentRows.size() + 1);
    argv.push_back(programText);
    argv.insert(argv.end(), argumentRows.begin(), argumentRows.end());
    return argv;
}

void SwarmAlertCommandEditor::resetForm() {
    form = SwarmAlertCommandDef{};
    // The value -1 makes saveForm append the form instead of replacing an entry.
    selectedIndex = -1;
    programText.clear();
    argumentRows.clear();
    newArgumentText.clear();
    formOpen = true;
    showErrors = false;
    issues.clear();
    dirty = true;
}

// Works on a copy of the entry, so cancelling leaves the list as it was. The index stays valid
// while the form is open because the list's own delete buttons are not in that scene.
void SwarmAlertCommandEditor::editCommand(size_t index) {
    if (index >= commands.size()) return;
    selectedIndex = static_cast<int64_t>(index);
    form = commands[index];
    std::vector<std::string> argv = swarm::parseArgvJson(form.argvJson);
    programText = argv.empty() ? std::string() : argv.front();
    // Three elements give a program and two rows. With an empty vector both iterators must be the
    // end, as stepping one past the beginning would be undefined behaviour.
    argumentRows.assign(argv.empty() ? argv.end() : argv.begin() + 1, argv.end());
    newArgumentText.clear();
    formOpen = true;
    showErrors = false;
    issues.clear();
    dirty = true;
}

void SwarmAlertCommandEditor::saveForm() {
    // The program and rows are edited apart from the form's JSON, so they have to be joined into
    // it before validation and before the form is copied into the list.
    form.argvJson = serializeArgv(composeArgv());
    // The sign is tested before the cast because -1 turned into size_t would be a huge index. An
    // index beyond the list counts as a new command.
    const bool editing = selectedIndex >= 0 && static_cast<size_t>(selectedIndex) < commands.size();
    // The entry being edited is left out, so the form is not checked against its own stored state.
    // For a new command this is the whole list.
    std::vector<SwarmAlertCommandDef> others;
    for (size_t i = 0; i < commands.size(); ++i)
        if (!editing || i != static_cast<size_t>(selectedIndex)) others.push_back(commands[i]);
    issues = validateAlertCommand(form, others);
    // Findings that do not block let the save through. A blocking one leaves the list untouched
    // and the form open, and from then on the error lines are shown.
    if (hasNoBlockingIssue(issues)) {
        if (editing) commands[static_cast<size_t>(selectedIndex)] = form;
        else commands.push_back(form);
        formOpen = false;
        showErrors = false;
        commit();
    } else {
        showErrors = true;
    }
    dirty = true;
}

// The callback receives the list by mutable reference, so the owner can change entries in place.
// Without a callback the edits stay in this object.
void SwarmAlertCommandEditor::commit() {
    if (onSave) onSave(commands);
}

// Only the view state is reset. The working fields keep their text until resetForm or editCommand
// overwrites them, which both do before the form appears again.
void SwarmAlertCommandEditor::cancelForm() {
    formOpen = false;
    showErrors = false;
    issues.clear();
    dirty = true;
}

void SwarmAlertCommandEditor::setEnabledInList(size_t index, bool enabled) {
    if (index >= commands.size()) return;
    commands[index].enabled = enabled;
    commit();
    dirty = true;
}

void SwarmAlertCommandEditor::deleteCommand(size_t index) {
    if (index >= commands.size()) return;
    commands.erase(commands.begin() + static_cast<std::ptrdiff_t>(index));
    commit();
    dirty = true;
}

// The validator compares the form with every listed command; it never compares one with itself (same id).
void SwarmAlertCommandEditor::setFormEnabled(bool enabled) {
    form.enabled = enabled;
    // The check runs on a copy that carries the current program and rows; the form's own JSON is
    // not updated until saving. Since showErrors is left alone, blocking findings stay hidden here
    // unless a save was refused before.
    SwarmAlertCommandDef composed = form;
    composed.argvJson = serializeArgv(composeArgv());
    issues = validateAlertCommand(composed, commands);
    dirty = true;
}

void SwarmAlertCommandEditor::addArgument() {
    // An empty entry is ignored; other text is added exactly as typed, spaces included, as one
    // single argument.
    if (newArgumentText.empty()) return;
    argumentRows.push_back(newArgumentText);
    newArgumentText.clear();
    dirty = true;
}

// Removal goes by position, so of two equal arguments only the chosen one disappears.
void SwarmAlertCommandEditor::removeArgument(size_t index) {
    if (index >= argumentRows.size()) return;
    argumentRows.erase(argumentRows.begin() + static_cast<std::ptrdiff_t>(index));
    dirty = true;
}

std::unique_ptr<lumo::Widget> SwarmAlertCommandEditor::buildScene() {
    lumo::Box* buttons = nullptr;
    // The frame calls the content function to fill itself and sets the buttons pointer to the row
    // that receives the actions, so addButtons has to come after it.
    auto root = buildEditorFrame(formOpen ? "Alert Command" : "Alert Commands", formOpen, scrollPlace,
                                 [this] { return formOpen ? buildForm() : buildList(); }, buttons);
    addButtons(*buttons);
    return root;
}

void SwarmAlertCommandEditor::addButtons(lumo::Box& row) {
    if (formOpen) {
        lumo::addButton(row, "Save", [this] { saveForm(); });
        lumo::addButton(row, "Cancel", [this] { cancelForm(); });
    } else {
        lumo::addButton(row, "New command\u2026", [this] { resetForm(); });
        lumo::addButton(row, "Close", [this] { LumoHost::open = false; });
    }
}

std::unique_ptr<lumo::Widget> SwarmAlertCommandEditor::buildList() {
    auto list = lumo::makeBox();
    list->gap = 10;
    list->paddingLeft = list->paddingRight = 22;
    // The notice does not lock anything: commands can still be added and edited while running them
    // is switched off.
    if (!commandsAllowed) addEditorParagraph(*list, kCommandsOffNotice, 1.1f, kEditorDangerKey);
    if (commands.empty()) {
        addEditorParagraph(*list, kNoCommands, 1.1f, "textDim");
        return list;
    }
    for (size_t i = 0; i < commands.size(); ++i) addListEntry(*list, i);
    return list;
}

void SwarmAlertCommandEditor::addListEntry(lumo::Box& list, size_t index) {
    const SwarmAlertCommandDef& command = commands[index];
    lumo::Box* entry = lumo::addBox(list);
    entry->gap = 2;
    lumo::Box* line = lumo::addRow(*entry, 8);
    auto* toggle = static_cast<lumo::Toggle*>(line->addChild(std::make_unique<lumo::Toggle>("", command.enabled)));
    // The callbacks hold the position of the entry, not the entry itself. Deleting shifts the
    // later positions, which is why deleteCommand asks for a new scene with fresh indices.
    toggle->onChange = [this, index](bool on) { setEnabledInList(index, on); };
    lumo::Label* name = lumo::addLabel(*line, command.name, 1.3f);
    name->flex = 1;
    if (!command.enabled) name->colorKey = "textDim";
    addEditorIconButton(*line, Icon::Pencil, "Edit this command", [this, index] { editCommand(index); });
    addEditorIconButton(*line, Icon::Trash, "Delete this command", [this, index] { deleteCommand(index); });

    std::string details = commandLinePreview(command.argvJson) + " \u00b7 " + command.minSeverity + " and above";
    if (command.onResolved) details += " \u00b7 also on resolve";
    lumo::Label* second = lumo::addLabel(*entry, details, 1.1f);
    // A command whose argument list parses to nothing stands out in the danger colour, next to the
    // "nothing to run" text from commandLinePreview.
    second->colorKey = swarm::parseArgvJson(command.argvJson).empty() ? kEditorDangerKey : "textDim";
}

void SwarmAlertCommandEditor::addErrorLine(lumo::Box& box, const std::string& field) {
    if (!showErrors) return;
    // The last argument selects blocking findings; buildArgvFields passes false to get the others.
    const std::string message = firstIssueFor(issues, field, true);
    if (!message.empty()) addEditorParagraph(box, message, 1.1f, kEditorDangerKey);
}

std::unique_ptr<lumo::Widget> SwarmAlertCommandEditor::buildForm() {
    auto owned = lumo::makeBox();
    lumo::Box& box = *owned;
    box.gap = 12;
    box.paddingLeft = box.paddingRight = 22;

    lumo::addLabel(box, "Name", 1.2f);
    addBoundTextField(box, form.name, "page on-call");
    addErrorLine(box, "name");

    buildArgvFields(box);

    lumo::addLabel(box, "Run for", 1.2f)->marginTop = 10;
    // The stored value is the option's text, not its index: "critical" preselects entry 1 and
    // other values entry 0.
    lumo::addCombo(box, {"warning", "critical"}, form.minSeverity == "critical" ? 1 : 0)->onChange =
        [this](int, const std::string& option) { form.minSeverity = option; };
    addEditorParagraph(box, kRunForHint, 1.05f, "textDim");

    lumo::addLabel(box, "Timeout (seconds)", 1.2f)->marginTop = 10;
    auto* timeout = static_cast<lumo::NumberField*>(
        box.addChild(std::make_unique<lumo::NumberField>(form.timeoutSec, 1, 3600)));
    timeout->onChange = [this](int value) { form.timeoutSec = value; };
    addErrorLine(box, "timeout");

    lumo::addLabel(box, "Minimum gap between runs (seconds)", 1.2f)->marginTop = 10;
    auto* gap = static_cast<lumo::NumberField*>(
        box.addChild(std::make_unique<lumo::NumberField>(form.rateLimitSec, 0, 86400)));
    gap->onChange = [this](int value) { form.rateLimitSec = value; };
    addEditorParagraph(box, kGapHint, 1.05f, "textDim");

    lumo::Box* resolvedRow = lumo::addRow(box, 8);
    resolvedRow->marginTop = 10;
    auto* resolved = static_cast<lumo::Toggle*>(
        resolvedRow->addChild(std::make_unique<lumo::Toggle>("Also run when the alert clears", form.onResolved)));
    resolved->onChange = [this](bool on) {
        form.onResolved = on;
        dirty = true;
    };
    lumo::Box* enabledRow = lumo::addRow(box, 8);
    auto* enabled =
        static_cast<lumo::Toggle*>(enabledRow->addChild(std::make_unique<lumo::Toggle>("Enabled", form.enabled)));
    enabled->onChange = [this](bool on) { setFormEnabled(on); };
    return owned;
}

void SwarmAlertCommandEditor::buildArgvFields(lumo::Box& box) {
    lumo::addLabel(box, "Program", 1.2f);
    addBoundTextField(box, programText, "/usr/local/bin/page-oncall");
    // At most one message appears under the program. A blocking finding wins once a save was
    // refused; until then a warning can show in its place, without waiting for a save.
    const std::string error = showErrors ? firstIssueFor(issues, "argv", true) : std::string();
    if (!error.empty()) {
        addEditorParagraph(box, error, 1.1f, kEditorDangerKey);
    } else if (std::string warning = firstIssueFor(issues, "argv", false); !warning.empty()) {
        addEditorParagraph(box, warning, 1.05f, "textDim");
    }

    lumo::addLabel(box, "Arguments", 1.2f)->marginTop = 10;
    addEditorParagraph(box, kArgumentsHint, 1.05f, "textDim");
    for (size_t i = 0; i < argumentRows.size(); ++i) {
        lumo::Box* row = lumo::addRow(box, 6);
        // Existing arguments are plain labels. Changing one means removing it and adding it again,
        // which puts it at the end of the list.
        lumo::addLabel(*row, argumentRows[i], 1.15f)->flex = 1;
        addEditorIconButton(*row, Icon::Trash, "Remove this argument", [this, i] { removeArgument(i); });
    }
    lumo::Box* adder = lumo::addRow(box, 6);
    lumo::TextField* argument = addBoundTextField(*adder, newArgumentText, "--service");
    argument->flex = 1;
    // Return adds nothing, and is not the dialog's Save either: the half-typed argument would be saved without it.
    argument->onSubmit = [] {};
    addEditorIconButton(*adder, Icon::Plus, "Add this argument", [this] { addArgument(); });
}

} // namespace ovrin
