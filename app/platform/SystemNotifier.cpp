/*
 * Turns an alert or a test message into a desktop notification, hands it to the back end and words
 * the outcome. The back end is reached through replaceable functions, which the constructor binds
 * to the given object. notify checks the enabled switch and then goes through deliver, which
 * sendTest calls directly; deliverAsync falls back on deliver when it cannot hand the message
 * over. In the results, the first flag tells whether a send was tried and the second whether it
 * was accepted.
 */
#include "app/platform/SystemNotifier.h"

#include "app/platform/FreedesktopNotifications.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace ovrin {
namespace {

DeliveryResult fromAccepted(bool accepted) {
    if (accepted) return {true, true, "Notification sent."};
    return {true, false, "The system did not accept the notification."};
}

} // namespace

SystemNotifier::SystemNotifier(std::shared_ptr<platform::FreedesktopNotifications> backend)
    : backend_(std::move(backend)) {
    // The functions hold a plain pointer that backend_ keeps alive, and they use it unchecked, so
    // backend must not be null.
    platform::FreedesktopNotifications* b = backend_.get();
    sendFn = [b](const platform::SystemNotification& n, bool isTest) { return b->send(n, isTest); };
    availableFn = [b] { return b->available(); };
    reasonFn = [b] { return b->unavailableReason(); };
    sendAsyncFn = [b](const platform::SystemNotification& n, bool isTest, std::function<void(bool)> accepted) {
        b->sendAsync(n, isTest, std::move(accepted));
    };
}

bool SystemNotifier::isAvailable() const {
    return availableFn && availableFn();
}

std::string SystemNotifier::unavailableReason() const {
    if (isAvailable()) return {};
    if (!reasonFn) return "Notifications are not supported in this build.";
    std::string reason = reasonFn();
    return reason.empty() ? "Notifications are unavailable on this system." : reason;
}

platform::SystemNotification SystemNotifier::makeAlertNotification(const AlertNotificationText& alert,
                                                                   const std::string& prefix) {
    platform::SystemNotification n;
    // Prefix "Swarm" and title "Disk full" are joined by the dash; if one is empty the other
    // stands alone without it.
    if (!prefix.empty() && !alert.title.empty())
        n.title = prefix + " \u2014 " + alert.title;
    else if (!alert.title.empty())
        n.title = alert.title;
    else if (!prefix.empty())
        n.title = prefix;
    else
        n.title = "Ovrin";
    n.body = alert.body;
    n.critical = alert.severity == 2;
    return n;
}

platform::SystemNotification SystemNotifier::testNotification() {
    return {"Ovrin", "Test notification. If you can see this, Swarm alerts can reach you here.", false};
}

DeliveryResult SystemNotifier::notify(const AlertNotificationText& alert, const std::string& prefix) {
    // Only this route looks at enabled, so a test can go out while alerts are turned off.
    if (!enabled) return {false, false, "OS notifications are turned off."};
    return deliver(makeAlertNotification(alert, prefix), false);
}

DeliveryResult SystemNotifier::sendTest() {
    return deliver(testNotification(), true);
}

DeliveryResult SystemNotifier::deliver(const platform::SystemNotification& n, bool isTest) {
    if (!sendFn) return {false, false, "No notification backend is configured."};
    if (!isAvailable()) return {false, false, unavailableReason()};
    // An exception from the send becomes a failed outcome instead of unwinding into the caller.
    try {
        return fromAccepted(sendFn(n, isTest));
    } catch (const std::exception& e) {
        spdlog::warn("swarm os notification: backend threw: {}", e.what());
        return {true, false, std::string("The notification backend failed: ") + e.what()};
    } catch (...) {
        spdlog::warn("swarm os notification: backend threw a non-standard exception");
        return {true, false, "The notification backend failed."};
    }
}

void SystemNotifier::sendTestAsync(Done done) {
    deliverAsync(testNotification(), true, std::move(done));
}

void SystemNotifier::deliverAsync(const platform::SystemNotification& n, bool isTest, Done done) {
    // deliver words the refusal, and done runs on the caller's thread before this returns. Past
    // this check done may run later, so whatever it refers to must still exist then.
    if (!sendAsyncFn || !sendFn || !isAvailable()) {
        done(deliver(n, isTest));
        return;
    }
    sendAsyncFn(n, isTest, [done = std::move(done)](bool accepted) { done(fromAccepted(accepted)); });
}

} // namespace ovrin
