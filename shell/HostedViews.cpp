// Hosted views: the application hands each view over once; its open flag decides from then on.
#include "shell/AppShell.h"

#include "lumo/LumoHost.h"

namespace ovrin {

void AppShell::addHosted(lumo::LumoHost* view) {
    if (view) views_.add(*view);
}

void AppShell::syncHostedModals() { views_.frame(); }

bool AppShell::hostedViewsPending() const { return views_.pending(); }

} // namespace ovrin
