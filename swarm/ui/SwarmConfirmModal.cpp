/*
 * Presents one staged control action, lets the user adjust and confirm it, and follows the run to
 * its result. An action waits in the pending fields until poll makes it current and opens the
 * modal. Confirming gives the run a fresh id, stores a copy of the action under it and calls the
 * runner, whose answer returns through the mailbox to poll. The id then decides whether the answer
 * updates the modal or becomes a notification. Typed input is kept in the action and the name
 * string, so it survives a rebuild of the scene.
 */
#include "swarm/ui/SwarmConfirmModal.h"

#include "app/MainLoopWake.h"
#include "app/platform/NotificationCenter.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/NumberField.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/text/TextField.h"
#include "swarm/engine/SwarmControl.h"

#include <algorithm>
#include <utility>

namespace ovrin {

namespace {

constexpr int kMaxReplicas = 9999;

lumo::Paragraph* addColouredParagraph(lumo::Widget& parent, std::string text, float scale, const char* key) {
    lumo::Paragraph* paragraph = lumo::addParagraph(parent, std::move(text), scale);
    paragraph->colorKey = key;
    return paragraph;
}

bool isScale(const swarm::ControlAction& action) {
    return action.kind == static_cast<int32_t>(swarm::ControlActionKind::Scale);
}

} // namespace

SwarmConfirmModal::SwarmConfirmModal(NotificationCenter* notifications)
    : lumo::LumoHost("swarm-confirm", "Confirm", 0),
      mailbox(std::make_shared<Mailbox>([] { MainLoopWake::request(MainLoopWake::Source::Swarm); })),
      notifications_(notifications) {
    modalWidth = 620;
    modalHeight = 420;
}

// A runner that posts later finds the box closed and drops its result on its own thread.
SwarmConfirmModal::~SwarmConfirmModal() { mailbox->close(); }

// Nothing on screen changes yet. A second call before the next poll replaces the first, so only
// the latest staged action is presented.
void SwarmConfirmModal::open(swarm::ControlAction staged, std::string text) {
    if (pendingAction) *pendingAction = std::move(staged);
    else pendingAction = std::move(staged);
    pendingExplanation = std::move(text);
}

void SwarmConfirmModal::postResult(uint64_t runId, bool ok, std::string message) {
    mailbox->post(RunResult{runId, ok, std::move(message)});
}

void SwarmConfirmModal::poll() {
    // Results come before the staged action because they are matched against the run still shown.
    // A success may close the modal here, and the staged action then opens it again.
    for (const RunResult& result : mailbox->drain()) apply(result);
    if (!pendingAction) return;
    action = std::move(*pendingAction);
    explanation = std::move(pendingExplanation);
    pendingAction.reset();
    pendingExplanation.clear();
    typedName.clear();
    // These point into the scene of the previous action. Left set, an update before the rebuild
    // would read the old replica field into the new action.
    replicasField = nullptr;
    commandParagraph = nullptr;
    confirmButton = nullptr;
    running = false;
    finished = false;
    succeeded = false;
    resultMessage.clear();
    // A run still going belongs to the action just replaced: its result will be reported, not shown.
    shownRunId_ = 0;
    dirty = true;
    LumoHost::open = true;
}

void SwarmConfirmModal::apply(const RunResult& result) {
    const auto ran = inFlight_.find(result.runId);
    if (ran == inFlight_.end()) return;  // not a run of this modal, or reported already
    // The action is moved out before the erase destroys its entry. With the entry gone, a second
    // result for the same id is ignored.
    const swarm::ControlAction ranAction = std::move(ran->second);
    inFlight_.erase(ran);
    if (result.runId != shownRunId_ || !LumoHost::open) {
        if (result.runId == shownRunId_) {
            // Closed while running: nothing of this run is on screen any more.
            shownRunId_ = 0;
            running = false;
        }
        notifyUnshown(ranAction, result);
        return;
    }
    running = false;
    finished = true;
    succeeded = result.ok;
    resultMessage = result.message;
    dirty = true;
    // Success closes the modal without further input; a failure stays open with its message.
    if (succeeded) LumoHost::open = false;
}

void SwarmConfirmModal::notifyUnshown(const swarm::ControlAction& ran, const RunResult& result) {
    if (notifications_ == nullptr) return;
    Notification n;
    n.key = "swarm:action";
    n.title = swarm::controlActionTitle(ran.kind) + " " + ran.target + (result.ok ? ": done" : ": failed");
    // A result without a message is reported by the command that ran.
    n.body = result.message.empty() ? ran.command : result.message;
    n.level = result.ok ? 0 : 2;
    n.timeoutMs = result.ok ? 5000 : 10000;
    notifications_->post(std::move(n));
}

bool SwarmConfirmModal::canDismiss() { return !running; }

// The command is rebuilt from its parts for the new count, so the text shown is the one confirm
// hands over. While the field is empty the last count and command stay as they are.
bool SwarmConfirmModal::refreshCommand() {
    if (!isScale(action) || replicasField == nullptr) return true;
    if (replicasField->entry->value().empty()) return false;
    // The typed text is read directly and brought into range here: 12000 becomes 9999.
    action.replicas = std::clamp(replicasField->valueFromText(), 0, kMaxReplicas);
    action.command = swarm::buildControlCommand(action.kind, action.dockerCommand, action.dockerTarget,
                                                action.replicas);
    return true;
}

bool SwarmConfirmModal::canConfirm() const {
    if (running) return false;
    if (isScale(action) && replicasField != nullptr && replicasField->entry->value().empty()) return false;
    // The comparison is exact, so a difference in case or an extra space keeps the action locked.
    if (swarm::isDangerousAction(action.kind)) return typedName == action.target;
    return true;
}

void SwarmConfirmModal::update() {
    const bool current = refreshCommand();
    if (commandParagraph != nullptr && current) commandParagraph->label = action.command;
    if (confirmButton != nullptr) confirmButton->enabled = canConfirm();
}

void SwarmConfirmModal::confirm() {
    // Enter in a field arrives here without passing the button's enabled state, and possibly
    // before update has read the latest text. Both checks are therefore made again.
    if (!refreshCommand() || !canConfirm()) return;
    running = true;
    finished = false;
    succeeded = false;
    resultMessage.clear();
    dirty = true;
    shownRunId_ = nextRunId_++;
    // The entry must exist for the result to count, as apply discards unknown ids. The copy keeps
    // what was run even after another action replaces the current one.
    inFlight_[shownRunId_] = action;
    if (onRun) onRun(action, shownRunId_);
}

std::unique_ptr<lumo::Widget> SwarmConfirmModal::buildScene() {
    // The pointers are cleared first because some widgets are built only for certain actions or
    // states, and update takes null to mean absent.
    replicasField = nullptr;
    commandParagraph = nullptr;
    confirmButton = nullptr;
    lumo::Widget* nameField = nullptr;

    auto column = lumo::makeBox();
    column->direction = lumo::Box::Column;
    column->setPadding(22);
    column->gap = 12;
    lumo::addLabel(*column, swarm::controlActionTitle(action.kind), 1.7f);
    lumo::addDimLabel(*column, action.target + "  \u00b7  " + action.clusterName, 1.2f);
    lumo::addDimLabel(*column, "This will run:", 1.1f);
    commandParagraph = addColouredParagraph(*column, action.command, 1.2f, "code");

    if (isScale(action)) {
        lumo::Box* row = lumo::addRow(*column, 8);
        lumo::addDimLabel(*row, "Replicas", 1.15f);
        auto field = std::make_unique<lumo::NumberField>(action.replicas, 0, kMaxReplicas);
        // Nothing to do on a change, since refreshCommand reads the field's text itself.
        field->onChange = [](int) {};
        // Enter in the field confirms, as the button would (when it is enabled).
        field->entry->onSubmit = [this] { confirm(); };
        replicasField = static_cast<lumo::NumberField*>(row->addChild(std::move(field)));
    }
    if (!explanation.empty()) addColouredParagraph(*column, explanation, 1.1f, "textDim");
    if (swarm::isDangerousAction(action.kind)) {
        addColouredParagraph(*column,
                             "This one cannot be undone by pressing the opposite button. Type the name to confirm:",
                             1.1f, "textDim");
        auto field = std::make_unique<lumo::TextField>(typedName);
        field->placeholder = action.target;
        field->onChange = [this](const std::string& text) { typedName = text; };
        field->onSubmit = [this] { confirm(); };
        nameField = column->addChild(std::move(field));
    }
    if (running) lumo::addDimLabel(*column, "Running\u2026", 1.2f);
    // After a failure the Confirm and Cancel buttons give way to a single Close.
    const bool failed = finished && !succeeded;
    if (failed) addColouredParagraph(*column, resultMessage, 1.15f, "textDanger");

    auto spacer = std::make_unique<lumo::Widget>();
    spacer->flex = 1;
    column->addChild(std::move(spacer));

    auto buttons = lumo::makeBox();
    buttons->direction = lumo::Box::Row;
    buttons->gap = 8;
    if (!failed) {
        confirmButton = lumo::addButton(*buttons, running ? "Running\u2026" : swarm::controlActionTitle(action.kind),
                                        [this] { confirm(); });
        confirmButton->enabled = canConfirm();
        lumo::Button* cancel = lumo::addButton(*buttons, "Cancel", [this] { close(); });
        // Matches canDismiss, which also refuses while a run is in progress.
        cancel->enabled = !running;
    } else {
        lumo::addButton(*buttons, "Close", [this] { close(); });
    }
    column->addChild(std::move(buttons));
    // The keyboard starts where the user has something to type: the typed name, else the replica count.
    if (!running && !failed) {
        if (nameField != nullptr) context().setFocus(nameField);
        else if (replicasField != nullptr) context().setFocus(replicasField->entry);
    }
    return column;
}

} // namespace ovrin
