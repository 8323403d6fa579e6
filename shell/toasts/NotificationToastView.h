#pragma once

#include "lumo/Color.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumo {
class Widget;
struct ThemeInfo;
} // namespace lumo

namespace ovrin {

class EventBus;
class NotificationCenter;

// One card: a notification as the view took it, with its expiry on the steady clock.
struct ToastEntry {
    std::string source;  // the notification's key: a plug-in id, "swarm:<cluster>", "terminal"
    std::string title;
    std::string body;
    int level = 0;       // 0 info, 1 warning, 2 error; anything else shows as info
    int timeoutMs = 0;   // 0: stays until dismissed
    int actionKind = 0;  // 0 none, 1 open view, 2 open logs, 3 show alert
    std::string actionTarget;
    int64_t expiresAt = 0;  // steady-clock nanoseconds; meaningful only when not sticky
    bool sticky = false;
    int id = 0;
};

// Turns the notification centre's posts into toast cards. Once per frame the shell pulls: new posts become cards,
// rate-limited keys become one "suppressed" card each, run-out cards go; the card column is rebuilt only when a
// card came or went or the level colours changed (`changed`). Lives for the whole run; UI thread only.
class NotificationToastView final {
public:
    // Steady-clock nanoseconds; tests pass a clock of their own.
    using Clock = std::function<int64_t()>;
    static constexpr int kSuppressedTimeoutMs = 8000;

    // The bus may be null: actions then only dismiss.
    NotificationToastView(NotificationCenter& center, EventBus* bus, Clock nowNs = {});
    NotificationToastView(const NotificationToastView&) = delete;
    NotificationToastView& operator=(const NotificationToastView&) = delete;
    ~NotificationToastView();

    // Takes what is pending and drops what ran out; true while a card remains.
    bool pullNotifications(const lumo::ThemeInfo* theme);
    // The card column, oldest on top.
    std::unique_ptr<lumo::Widget> buildScene();
    // The card leaves at the next pull; an unknown id is ignored.
    void dismiss(int id);
    // Milliseconds until the earliest card that counts down runs out (0 when one already has), -1 when every card
    // stays until dismissed.
    int64_t msUntilNextExpiry() const;

    const std::vector<ToastEntry>& entries() const { return entries_; }
    // Set when the cards to show changed; the shell reads and clears it.
    bool changed = false;

private:
    void runAction(int id, const std::string& source, int kind, const std::string& target);
    lumo::Color levelColor(int level) const;
    std::string makeSignature() const;

    NotificationCenter& center_;
    EventBus* bus_;
    Clock now_;
    std::vector<ToastEntry> entries_;
    int nextId_ = 1;
    const lumo::ThemeInfo* theme_ = nullptr;
    std::string signature_;
};

// The card's tag: "INFO", "WARN" or "ERROR".
const char* toastLevelTag(int level);
// Who posted a notification, in words for the card's header: "swarm:webhook" reads "Swarm webhooks", a cluster's
// alerts ("swarm:<cluster>") read "Swarm alerts", "terminal" reads "Terminal"; any other key (a plug-in id) is
// shown as it is.
std::string toastSourceText(const std::string& key);

// What the "suppressed" card says about a key that posted past the per-minute cap, worded by the kind of source.
std::string suppressedNoticeBody(const std::string& key);

} // namespace ovrin
