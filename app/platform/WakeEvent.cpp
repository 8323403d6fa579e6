/*
 * Lets background threads end the main loop's wait by pushing an SDL event of a type reserved
 * beforehand.
 */
#include "app/platform/WakeEvent.h"

#include "app/platform/Metrics.h"

#include <SDL2/SDL_events.h>
#include <spdlog/spdlog.h>

namespace ovrin {

uint32_t registerWakeEventType() {
    // SDL2 reports failure as (Uint32)-1, not 0.
    const Uint32 type = SDL_RegisterEvents(1);
    if (type == static_cast<Uint32>(-1)) {
        spdlog::error("SDL_RegisterEvents failed — background wake events disabled (#333)");
        return 0;
    }
    return type;
}

void postWakeEvent(uint32_t type, int32_t source) {
    static std::atomic<uint64_t>* const wakeEvents = Metrics::instance().counter("main.wake_events");
    // Counted before the push, whose result is not looked at: the figure is of requests, not of
    // events delivered.
    wakeEvents->fetch_add(1);
    SDL_Event e{};
    e.type = type;
    e.user.code = source;
    SDL_PushEvent(&e);
}

} // namespace ovrin
