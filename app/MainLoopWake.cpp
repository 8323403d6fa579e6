#include "app/MainLoopWake.h"

#include "app/platform/WakeEvent.h"

#include <atomic>

namespace ovrin {

namespace {

std::atomic<uint8_t> g_flags[MainLoopWake::kSourceCount];
// Set by the request that reaches the handler, cleared by the reset: while one wake is on its way, a ring of any
// other source only sets its flag, which the loop reads when that wake arrives.
std::atomic<bool> g_pending{false};

// The handler is published whole with an atomic store, so a producer already running during start-up sees
// either no handler or the complete new one. A replaced handler is not freed: a producer may still be inside it,
// and it is installed once per process (tests install a few).
std::atomic<const MainLoopWake::Handler*> g_handler{nullptr};

} // namespace

void MainLoopWake::request(Source source) {
    const auto index = static_cast<int32_t>(source);
    if (index < 0 || index >= kSourceCount) return;
    if (g_flags[index].exchange(1) != 0) return;
    if (g_pending.exchange(true)) return;
    const Handler* handler = g_handler.load();
    if (handler && *handler) (*handler)(source);
}

uint32_t MainLoopWake::resetFlags() {
    // Cleared before the flags are read: a ring landing in between posts a wake of its own (one loop turn too
    // many at worst), never none.
    g_pending.store(false);
    uint32_t rang = 0;
    for (int i = 0; i < kSourceCount; ++i)
        if (g_flags[i].exchange(0) != 0) rang |= 1u << i;
    return rang;
}

void MainLoopWake::setHandler(Handler handler) {
    g_handler.store(new Handler(std::move(handler)));
    resetFlags();
}

uint32_t installWakeEventHandler() {
    const uint32_t type = registerWakeEventType();
    if (type != 0) {
        MainLoopWake::setHandler([type](MainLoopWake::Source source) {
            postWakeEvent(type, static_cast<int32_t>(source));
        });
    }
    return type;
}

} // namespace ovrin
