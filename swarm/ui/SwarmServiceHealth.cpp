/*
 * Reduces a service's update state and replica counts to one health class, then maps that class to
 * a label and a theme colour. Callers pass the result of serviceHealthClass to the name and colour
 * helpers, so the badge text and its colour agree. The two ordering functions share one
 * comparison, with the index version adding a tie-break. Nothing here keeps state.
 */
#include "swarm/ui/SwarmServiceHealth.h"

#include "lumo/Theme.h"
#include "swarm/ui/SwarmTheme.h"

namespace ovrin {

using swarm::UpdateState;

ServiceHealth serviceHealthClass(const swarm::SwarmService& service, const swarm::ReplicaCounts& counts) {
    switch (service.updateState) {
    case UpdateState::Updating:
    case UpdateState::RollbackStarted:
        return ServiceHealth::Updating;
    case UpdateState::Paused:
    case UpdateState::RollbackPaused:
        return ServiceHealth::Paused;
    default:
        break;
    }
    // This must come before the failure test: a service scaled to 0 whose old tasks failed
    // recently would otherwise turn Degraded.
    if (counts.desired <= 0) return ServiceHealth::Ok;
    // With 3 desired, 0 running is Down and 2 running is Degraded. Having more running than
    // desired is no shortage and falls through to the failure test.
    if (counts.running < counts.desired) return counts.running == 0 ? ServiceHealth::Down : ServiceHealth::Degraded;
    // Restarting: every replica runs at this instant, but tasks failed within the recent window.
    if (counts.recentFailures > 0) return ServiceHealth::Degraded;
    return ServiceHealth::Ok;
}

std::string serviceHealthName(ServiceHealth health) {
    switch (health) {
    case ServiceHealth::Ok:
        return "OK";
    case ServiceHealth::Updating:
        return "UPDATING";
    case ServiceHealth::Paused:
        return "PAUSED";
    case ServiceHealth::Degraded:
        return "DEGRADED";
    case ServiceHealth::Down:
        return "DOWN";
    }
    return "?";
}

lumo::Color serviceHealthColor(const lumo::Theme& theme, ServiceHealth health) {
    switch (health) {
    case ServiceHealth::Ok:
        return themeSuccessColor(theme);
    case ServiceHealth::Updating:
        return theme.colorOr("accent", lumo::rgba(0x60, 0x7e, 0xcd));
    case ServiceHealth::Paused:
    case ServiceHealth::Down:
        return themeErrorColor(theme);
    case ServiceHealth::Degraded:
        return themeWarningColor(theme);
    }
    return themeTextDimColor(theme);
}

bool serviceOrderLess(const swarm::SwarmService& a, const swarm::SwarmService& b) {
    if (const int byStack = a.stack.compare(b.stack); byStack != 0) return byStack < 0;
    return a.name < b.name;
}

bool serviceOrderLess(const swarm::SwarmSnapshot& snapshot, size_t a, size_t b) {
    const auto& services = snapshot.services;
    // Indices past the end sort after every service, among themselves by index.
    if (a >= services.size() || b >= services.size())
        return a < services.size() || (b >= services.size() && a < b);
    const swarm::SwarmService& sa = services[a];
    const swarm::SwarmService& sb = services[b];
    // The comparison runs both ways because two false answers mean equal stack and name; only then
    // do the indices decide.
    if (serviceOrderLess(sa, sb)) return true;
    if (serviceOrderLess(sb, sa)) return false;
    return a < b;
}

} // namespace ovrin
