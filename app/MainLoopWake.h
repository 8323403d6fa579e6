#pragma once

#include <cstdint>
#include <functional>

namespace ovrin {

// The doorbell background threads ring to cut the UI thread's event wait short. Each producer kind has one
// flag, so a burst of rings between two loop iterations costs one posted event per kind. It carries no data:
// results travel in a Mailbox (app/Mailbox.h), whose owner hands it `request` with its source as the wake. Layers
// below the program (ssh/) do not ring it themselves; their owner gives them a hook that does.
class MainLoopWake final {
public:
    enum class Source : int32_t {
        SshData = 0,
        Transfers = 1,
        TerminalConnect = 2,
        PluginScheduler = 3,
        SshExec = 4,
        Swarm = 5,
        RemoteFs = 6,
    };
    static constexpr int kSourceCount = 7;
    using Handler = std::function<void(Source)>;

    MainLoopWake() = delete;

    // Any thread. Only the first request per source between two resets reaches the handler.
    static void request(Source source);
    // UI thread, once per loop iteration. Returns the sources that rang since the last reset, bit (1 << source).
    static uint32_t resetFlags();
    // UI thread, once before the main loop. Replaces the handler and clears every flag.
    static void setHandler(Handler handler);
};

// Registers the window system's wake event and makes every first request per source post one. Returns the event
// type, or 0 when none could be registered: requests then only set their flags and the loop caps its wait instead.
uint32_t installWakeEventHandler();

} // namespace ovrin
