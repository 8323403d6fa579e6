#pragma once

#include "app/Mailbox.h"
#include "lumo/LumoHost.h"
#include "swarm/engine/SwarmControlTypes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace lumo {
class Button;
class NumberField;
class Paragraph;
} // namespace lumo

namespace ovrin {

class NotificationCenter;

// Shows a control action before it runs: its title, target and cluster, the exact command, a replica count for a
// scale and, for the actions that cannot be undone by the opposite button, a field where the target's name must be
// typed. Confirm hands the action to `onRun` with a run id; the runner posts the outcome into `mailbox` from its own
// thread, and `poll` (every frame, UI thread) collects it. A result is applied only to the run the modal shows: one
// for a run no longer shown (the modal was closed or another action was opened meanwhile) becomes a notification.
// UI thread only, except the mailbox.
class SwarmConfirmModal final : public lumo::LumoHost {
public:
    // The outcome of one run, as the runner posts it.
    struct RunResult {
        uint64_t runId = 0;
        bool ok = false;
        std::string message;
    };
    // The only thing a runner holds: it never reaches the modal itself, so the modal may go before the run ends
    // (a post after that is dropped).
    using Mailbox = ovrin::Mailbox<RunResult>;

    // Notifications about runs that were no longer shown go to `notifications` when given.
    explicit SwarmConfirmModal(NotificationCenter* notifications = nullptr);
    ~SwarmConfirmModal() override;

    // Stages an action; the next poll presents it (replacing whatever is shown).
    void open(swarm::ControlAction action, std::string explanation);
    // Whether the shell shows the modal (LumoHost's flag, hidden here by `open`), and closing it.
    bool isOpen() const { return LumoHost::open; }
    void close() { LumoHost::open = false; }
    // Any thread: the runner's outcome of run `runId`.
    void postResult(uint64_t runId, bool ok, std::string message);

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;
    void poll() override;
    bool canDismiss() override;

    // For a scale, takes the typed replica count into the action and its command; false while the field is empty.
    bool refreshCommand();
    bool canConfirm() const;
    // What the Confirm button does.
    void confirm();

    std::optional<swarm::ControlAction> pendingAction;
    std::string pendingExplanation;
    swarm::ControlAction action;
    std::string explanation;
    std::string typedName;
    // Widgets of the current scene, not owned; null when the scene lacks them.
    lumo::NumberField* replicasField = nullptr;
    lumo::Paragraph* commandParagraph = nullptr;
    lumo::Button* confirmButton = nullptr;
    bool running = false;
    bool finished = false;
    bool succeeded = false;
    std::string resultMessage;
    // Installed by the owner: runs the action (on a thread of its own) and posts exactly one result for the run id
    // into `mailbox`.
    std::function<void(const swarm::ControlAction& action, uint64_t runId)> onRun;
    const std::shared_ptr<Mailbox> mailbox;

    // The run the modal shows (0 while none of its runs is in progress or done).
    uint64_t shownRunId() const { return shownRunId_; }
    // Runs handed to onRun whose result has not been collected yet.
    size_t runsInFlight() const { return inFlight_.size(); }

private:
    void apply(const RunResult& result);
    void notifyUnshown(const swarm::ControlAction& ran, const RunResult& result);

    NotificationCenter* notifications_ = nullptr;
    uint64_t nextRunId_ = 1;
    uint64_t shownRunId_ = 0;
    // The actions of the runs still owed a result, by run id: a late result is reported with what it ran.
    std::map<uint64_t, swarm::ControlAction> inFlight_;
};

} // namespace ovrin
