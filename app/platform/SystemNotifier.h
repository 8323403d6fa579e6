#pragma once

#include "app/platform/DeliveryResult.h"
#include "app/platform/SystemNotification.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ovrin {

namespace platform {
class FreedesktopNotifications;
}

// The parts of an alert notification that reach the desktop. Severity: 0 info, 1 warning, 2 critical.
struct AlertNotificationText {
    int32_t severity = 0;
    std::string title;
    std::string body;
};

// Decides whether an alert goes to the desktop and words every outcome for the user; the back end shows it.
class SystemNotifier final {
public:
    using SendFn = std::function<bool(const platform::SystemNotification&, bool isTest)>;
    using AvailableFn = std::function<bool()>;
    using ReasonFn = std::function<std::string()>;
    using Done = std::function<void(const DeliveryResult&)>;
    using SendAsyncFn =
        std::function<void(const platform::SystemNotification&, bool isTest, std::function<void(bool)> accepted)>;

    SystemNotifier() = default;  // no back end: every delivery says so
    explicit SystemNotifier(std::shared_ptr<platform::FreedesktopNotifications> backend);

    bool enabled = false;  // alert notifications go out
    SendFn sendFn;
    AvailableFn availableFn;
    ReasonFn reasonFn;
    SendAsyncFn sendAsyncFn;  // optional: lets the UI thread deliver without waiting

    bool isAvailable() const;
    std::string unavailableReason() const;

    // Blocking; for worker threads (the alert engine).
    DeliveryResult notify(const AlertNotificationText& alert, const std::string& prefix);
    DeliveryResult sendTest();
    DeliveryResult deliver(const platform::SystemNotification& n, bool isTest);

    // Never waits on the desktop: done runs at once, or later on the back end's thread.
    void sendTestAsync(Done done);
    void deliverAsync(const platform::SystemNotification& n, bool isTest, Done done);

    static platform::SystemNotification makeAlertNotification(const AlertNotificationText& alert,
                                                              const std::string& prefix);
    static platform::SystemNotification testNotification();

private:
    std::shared_ptr<platform::FreedesktopNotifications> backend_;
};

} // namespace ovrin
