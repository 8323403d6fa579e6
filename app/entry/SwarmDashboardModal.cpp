// The dashboard's confirmation modal and row detail view as hosted views, and the control-action worker.
#include "app/entry/SwarmDashboard.h"

namespace ovrin {

struct SwarmDashboard::ModalState {};

void SwarmDashboard::destroyModalState(ModalState* state) { delete state; }

void SwarmDashboard::wireModal() {}
void SwarmDashboard::confirm(const swarm::ControlAction&, const std::string&) {}
void SwarmDashboard::showRowDetail(const std::string&, const RowFields&) {}
void SwarmDashboard::stopModal() {}

} // namespace ovrin
