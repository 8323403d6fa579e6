#pragma once

#include <cstdint>
#include <functional>

namespace ovrin {

// The doorbell background threads ring to cut the UI thread's event wait short. Each producer kind has one
// flag, and one wake is posted until the loop reads the flags: a burst of rings of any kinds between two loop
// iterations costs one posted event, so a worker ringing its own source and the frame source wakes the loop once. It carries no data:
// results travel in a Mailbox (app/Mailbox.h), whose owner hands it `request` with its source as the wake. Layers
// below the program (ssh/) do not ring it themselves; their owner gives them a hook that does.
//
// A ring also asks for a frame: what a worker hands over is shown by the views' per-frame hooks, so a wake that
// painted nothing would leave the result unseen until the pointer moved. Only SshData does not: the terminal
// drain after the reset tells the loop itself whether the screen changed.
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
        // A result waits for the next frame and nothing else need be said: every Mailbox post rings it besides
        // its owner's wake, and so do new lines of the activity log.
        Frame = 7,
    };
    static constexpr int kSourceCount = 8;
    using Handler = std::function<void(Source)>;

    MainLoopWake() = delete;

    // Any thread. Only the first request between two resets reaches the handler; later ones, of any source, set
    // their flags.
    static void request(Source source);
    // UI thread, once per loop iteration. Returns the sources that rang since the last reset, bit (1 << source).
    static uint32_t resetFlags();
    // Whether the rings `resetFlags` returned ask the loop for a frame.
    static bool wantsFrame(uint32_t rang) { return (rang & ~(1u << static_cast<int32_t>(Source::SshData))) != 0; }
    // UI thread, once before the main loop. Replaces the handler and clears every flag.
    static void setHandler(Handler handler);
};

// Registers the window system's wake event and makes every first request per source post one. Returns the event
// type, or 0 when none could be registered: requests then only set their flags and the loop caps its wait instead.
uint32_t installWakeEventHandler();

} // namespace ovrin
