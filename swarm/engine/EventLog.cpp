#include "swarm/engine/EventLog.h"

#include "swarm/engine/SwarmSnapshot.h"

#include <utility>

namespace ovrin::swarm {

void EventLog::append(ChangeEvent event) {
    ++appended;
    if (!items.empty()) {
        ChangeEvent& newest = items.back();
        if (newest.kind == event.kind && newest.subject == event.subject && newest.text == event.text) {
            ++newest.count;
            newest.atMs = event.atMs;
            return;
        }
    }
    items.push_back(std::move(event));
    while (static_cast<int64_t>(items.size()) > capacity && !items.empty()) items.pop_front();
}

void EventLog::appendChanges(const SwarmSnapshot& previous, const SwarmSnapshot& next) {
    for (ChangeEvent& event : diffSnapshots(previous, next)) append(std::move(event));
}

} // namespace ovrin::swarm
