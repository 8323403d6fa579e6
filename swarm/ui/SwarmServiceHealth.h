#pragma once

#include "lumo/Color.h"
#include "swarm/engine/SwarmMetrics.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumo {
struct Theme;
}

namespace ovrin {

// The health badge of a service everywhere in the dashboard. Values other than these five can reach the helpers
// below through casts; they name and colour them as unknown.
enum class ServiceHealth : int32_t {
    Ok = 0,
    Updating = 1,
    Paused = 2,
    Degraded = 3,
    Down = 4,
};

// An update (or a rollback) in flight or paused outranks the replica counts; otherwise a service short of its desired
// replicas is Degraded, or Down with none running, and one whose tasks failed within the recent window is Degraded
// too. A service that wants no replicas is Ok.
ServiceHealth serviceHealthClass(const swarm::SwarmService& service, const swarm::ReplicaCounts& counts);

// "OK", "UPDATING", "PAUSED", "DEGRADED", "DOWN"; "?" for any other value.
std::string serviceHealthName(ServiceHealth health);

// The colour of a health class on service rows: Ok green, Updating the accent, Paused and Down red, Degraded amber,
// anything else the dim text colour.
lumo::Color serviceHealthColor(const lumo::Theme& theme, ServiceHealth health);

// The order of the services list: stack, then name, both byte-wise ascending.
bool serviceOrderLess(const swarm::SwarmService& a, const swarm::SwarmService& b);
// The same order over two indices into the snapshot's services. Services equal in stack and name (not expected in a
// swarm) keep their snapshot order, so the result never depends on the sort algorithm.
bool serviceOrderLess(const swarm::SwarmSnapshot& snapshot, size_t a, size_t b);

} // namespace ovrin
