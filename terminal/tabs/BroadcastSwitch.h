#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ovrin {

class BroadcastInput;
class TabManager;

// Switches input broadcast on and off for the application's commands and the broadcast bar. Switching on lists
// the sessions that will receive the input and, when a confirmation is wired (the shell's), waits for the user's
// yes; only the sessions the user saw are agreed to. Sessions that go live later are included the same way.
// UI thread only.
class BroadcastSwitch final {
public:
    // Shows the target labels and runs onConfirm only when the user agrees.
    using ConfirmHook =
        std::function<void(const std::vector<std::string>& labels, std::function<void()> onConfirm)>;

    BroadcastSwitch(TabManager& tabs, BroadcastInput& state) : tabs_(tabs), state_(state) {}
    BroadcastSwitch(const BroadcastSwitch&) = delete;
    BroadcastSwitch& operator=(const BroadcastSwitch&) = delete;

    void setConfirmHook(ConfirmHook hook) { confirm_ = std::move(hook); }
    // On becomes off; off asks to become on (or switches on at once when nothing confirms).
    void toggle();
    // Off, whatever the state; the next switch on asks again.
    void stop();
    // Asks to include the sessions that went live after broadcast started.
    void includeWaiting();

private:
    uint32_t sourcePaneId() const;
    void start(const std::vector<uint32_t>& agreed, uint32_t source);

    TabManager& tabs_;
    BroadcastInput& state_;
    ConfirmHook confirm_;
};

} // namespace ovrin
