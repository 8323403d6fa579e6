#include "app/platform/WakeEvent.h"

#include "app/MainLoopWake.h"
#include "app/platform/Metrics.h"

#include <SDL2/SDL_events.h>
#include <spdlog/spdlog.h>

namespace ovrin {

uint32_t installWakeEventHandler() {
    // SDL2 reports failure as (Uint32)-1, not 0.
    const Uint32 type = SDL_RegisterEvents(1);
    if (type == static_cast<Uint32>(-1)) {
        spdlog::error("SDL_RegisterEvents failed — background wake events disabled (#333)");
        return 0;
    }
    auto* wakeEvents = Metrics::instance().counter("main.wake_events");
    MainLoopWake::setHandler([type, wakeEvents](MainLoopWake::Source source) {
        wakeEvents->fetch_add(1);
        SDL_Event e{};
        e.type = type;
        e.user.code = static_cast<Sint32>(source);
        SDL_PushEvent(&e);
    });
    return type;
}

} // namespace ovrin
