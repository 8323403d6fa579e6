// The dashboard's confirmation modal and row detail view as hosted views of the shell, and the control-action
// worker behind the modal's Confirm.
#include "program/SwarmDashboard.h"

#include "program/SwarmWiring.h"
#include "app/platform/NotificationCenter.h"
#include "shell/AppShell.h"
#include "swarm/ui/SwarmConfirmModal.h"
#include "swarm/ui/SwarmRowDetail.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <memory>

namespace ovrin {

struct SwarmDashboard::ModalState {
    std::unique_ptr<SwarmRowDetail> rowDetail;
    std::unique_ptr<SwarmConfirmModal> confirm;
};

void SwarmDashboard::destroyModalState(ModalState* state) { delete state; }

void SwarmDashboard::wireModal() {
    auto* state = new ModalState;
    modal_.reset(state);
    state->rowDetail = std::make_unique<SwarmRowDetail>();
    state->confirm = std::make_unique<SwarmConfirmModal>(&s_.notifications);
    // The run happens on a thread SwarmWiring owns and joins at its stop. The worker holds only the modal's
    // mailbox and the run id: it never reaches the modal, and a result for a run the modal no longer shows becomes
    // a notification there instead of closing whatever is shown now.
    state->confirm->onRun = [this, mailbox = state->confirm->mailbox](const swarm::ControlAction& action,
                                                                      uint64_t runId) {
        try {
            s_.swarm.runControlAction(action, [mailbox, runId](bool ok, const std::string& message) {
                mailbox->post(SwarmConfirmModal::RunResult{runId, ok, message});
            });
        } catch (const std::exception& e) {
            spdlog::error("Swarm: could not start the control action on {}: {}", action.target, e.what());
            mailbox->post(SwarmConfirmModal::RunResult{runId, false,
                                                       "The action could not be started. Nothing was run."});
        }
    };
    s_.shell.addHostedView(*state->confirm);
    s_.shell.addHostedView(*state->rowDetail);
}

void SwarmDashboard::confirm(const swarm::ControlAction& action, const std::string& explanation) {
    if (modal_ && modal_->confirm) modal_->confirm->open(action, explanation);
}

void SwarmDashboard::showRowDetail(const std::string& title, const RowFields& fields) {
    if (modal_ && modal_->rowDetail) modal_->rowDetail->setContent(title, fields);
}

// The action threads are joined by SwarmWiring::stop, which runs right after this and fails the commands still
// waiting on a cluster's session, so the wait is bounded by an action's time-out at most. From here on a result
// that arrives is dropped on the worker's thread, and Confirm starts nothing.
void SwarmDashboard::stopModal() {
    if (!modal_ || !modal_->confirm) return;
    modal_->confirm->onRun = nullptr;
    modal_->confirm->mailbox->close();
}

} // namespace ovrin
