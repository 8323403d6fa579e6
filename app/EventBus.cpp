/*
 * Drops a handler by its id alone, searching one event type's list after another.
 */
#include "app/EventBus.h"

#include <algorithm>

namespace ovrin {

void EventBus::unsubscribe(uint64_t id) {
    for (auto& [type, subs] : handlers_) {
        auto it = std::find_if(subs.begin(), subs.end(), [id](const Subscription& s) { return s.id == id; });
        if (it != subs.end()) {
            subs.erase(it);
            // One counter numbers all types, so no second match exists.
            return;
        }
    }
}

} // namespace ovrin
