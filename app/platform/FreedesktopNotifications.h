#pragma once

#include "app/platform/SystemNotification.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GDBusConnection GDBusConnection;

namespace ovrin::platform {

// The desktop notification service (org.freedesktop.Notifications) on the session bus. Every D-Bus call runs on
// the back end's own thread, so the UI thread never waits on the bus: availability is answered from the last
// check, and sendAsync reports through a callback.
class FreedesktopNotifications final {
public:
    static constexpr int kCallTimeoutMs = 3000;

    FreedesktopNotifications();  // starts the first availability check
    ~FreedesktopNotifications();
    FreedesktopNotifications(const FreedesktopNotifications&) = delete;
    FreedesktopNotifications& operator=(const FreedesktopNotifications&) = delete;

    // From the last check; a failed check is repeated in the background at most every 30 s.
    bool available();
    std::string unavailableReason();
    // True once the first check has finished; for start-up code that may wait a moment for a definite answer.
    bool waitForFirstCheck(std::chrono::milliseconds timeout);

    // Blocks the calling thread until the service answers (worker threads only).
    bool send(const SystemNotification& n, bool isTest);
    // Returns at once; done(accepted) runs on the back end's thread.
    void sendAsync(const SystemNotification& n, bool isTest, std::function<void(bool)> done);

private:
    struct Job {
        bool probe = false;
        SystemNotification notification;
        std::function<void(bool)> done;
    };

    void enqueue(Job job);
    void run();
    void probe();
    bool notify(const SystemNotification& n);
    void setUnavailable(std::string reason);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable checked_;
    std::deque<Job> queue_;
    bool stop_ = false;
    bool firstCheckDone_ = false;
    bool available_ = false;
    bool probeQueued_ = false;
    std::string reason_ = "Still looking for the desktop notification service.";
    std::chrono::steady_clock::time_point lastProbe_{};
    // Worker-only state.
    GDBusConnection* connection_ = nullptr;
    bool bodyMarkup_ = false;
    std::thread worker_;
};

} // namespace ovrin::platform
