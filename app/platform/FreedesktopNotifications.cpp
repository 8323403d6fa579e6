/*
 * Sends desktop notifications over D-Bus from one worker thread, so that slow services do not hold
 * up callers of sendAsync(). Probe and notification jobs go into a queue; run() takes them in
 * order, probes the service when it is not known to answer, and reports the outcome through the
 * job's `done`. The mutex guards the queue, the flags and the reason, while D-Bus calls are made
 * without it. The destructor stops and joins the worker before it answers the jobs left over and
 * drops the connection.
 */
#include "app/platform/FreedesktopNotifications.h"

#include "app/platform/CrashHandler.h"

#include <gio/gio.h>
#include <pthread.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>

namespace ovrin::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Limits only the probes that available() asks for; a notification sent while the service is
// unavailable probes at once.
constexpr auto kRecheckAfter = std::chrono::seconds(30);

// Only what the environment names; never an autolaunched bus.
std::string sessionBusAddress() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) {
        std::error_code ec;
        const std::string socket = std::string(dir) + "/bus";
        if (std::filesystem::exists(socket, ec)) return "unix:path=" + socket;
    }
    return {};
}

// Takes ownership of `error` and frees it. The strip removes the "GDBus.Error:<name>: " prefix,
// leaving text fit for a sentence.
std::string takeMessage(GError* error) {
    if (!error) return "no reason given";
    g_dbus_error_strip_remote_error(error);
    std::string text = error->message ? error->message : "no reason given";
    g_error_free(error);
    return text;
}

struct VariantDeleter {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

} // namespace

FreedesktopNotifications::FreedesktopNotifications() {
    worker_ = startGuardedThread([this] { run(); });
    // Queues the first probe at once, so the service's state becomes known without anyone sending.
    enqueue(Job{true, {}, {}});
}

FreedesktopNotifications::~FreedesktopNotifications() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
    // The worker has ended, so the queue is read without the lock. Answering false here keeps a
    // waiting send() from sitting out its time-out.
    for (auto& job : queue_)
        if (job.done) job.done(false);
    if (connection_) g_object_unref(connection_);
}

// Does not wait for D-Bus: it returns the last known state, and a recheck queued here shows up in
// a later call. `probeQueued_` keeps frequent callers from piling up probes.
bool FreedesktopNotifications::available() {
    bool recheck = false;
    bool answer = false;
    {
        std::lock_guard lock(mutex_);
        answer = available_;
        recheck = !available_ && firstCheckDone_ && !probeQueued_ &&
                  std::chrono::steady_clock::now() - lastProbe_ >= kRecheckAfter;
    }
    if (recheck) enqueue(Job{true, {}, {}});
    return answer;
}

std::string FreedesktopNotifications::unavailableReason() {
    std::lock_guard lock(mutex_);
    return available_ ? std::string() : reason_;
}

bool FreedesktopNotifications::waitForFirstCheck(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return checked_.wait_for(lock, timeout, [&] { return firstCheckDone_; });
}

bool FreedesktopNotifications::send(const SystemNotification& n, bool isTest) {
    // Shared with the callback, because the worker may answer after this call has timed out and
    // returned; the promise must still exist then.
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = promise->get_future();
    sendAsync(n, isTest, [promise](bool ok) { promise->set_value(ok); });
    // A probe and a call, each bounded by the D-Bus time-out.
    if (answer.wait_for(std::chrono::milliseconds(3 * kCallTimeoutMs)) != std::future_status::ready) return false;
    return answer.get();
}

void FreedesktopNotifications::sendAsync(const SystemNotification& n, bool, std::function<void(bool)> done) {
    enqueue(Job{false, n, std::move(done)});
}

void FreedesktopNotifications::enqueue(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stop_) {
            // Runs on the caller's thread with the mutex held, so `done` must not call back into
            // this object.
            if (job.done) job.done(false);
            return;
        }
        if (job.probe) probeQueued_ = true;
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void FreedesktopNotifications::run() {
    pthread_setname_np(pthread_self(), "ovrin:notify");
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        // Stopping goes before waiting jobs; the destructor answers those.
        if (stop_) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        const bool ready = available_ && connection_;
        // Released for the D-Bus calls, which can block up to their time-out, so other threads can
        // still queue jobs and read the state.
        lock.unlock();

        bool ok = false;
        if (job.probe || !ready) probe();
        if (!job.probe) {
            bool nowAvailable = false;
            {
                // Read again, since the probe may just have changed it.
                std::lock_guard guard(mutex_);
                nowAvailable = available_;
            }
            ok = nowAvailable && notify(job.notification);
            if (job.done) job.done(ok);
        }
        lock.lock();
    }
}

void FreedesktopNotifications::setUnavailable(std::string reason) {
    std::lock_guard lock(mutex_);
    // Logs only a change of state or reason, so repeated probes with the same failure stay quiet.
    if (available_ || reason != reason_) spdlog::warn("system notifications: {}", reason);
    available_ = false;
    reason_ = std::move(reason);
}

void FreedesktopNotifications::probe() {
    // Run on every way out of probe(). A failed check also counts as the first check, so
    // waitForFirstCheck() wakes and available() may later recheck.
    auto finish = [this] {
        std::lock_guard lock(mutex_);
        probeQueued_ = false;
        firstCheckDone_ = true;
        lastProbe_ = std::chrono::steady_clock::now();
        checked_.notify_all();
    };
    // A closed connection cannot be reopened; dropping it makes the code below connect anew.
    if (connection_ && g_dbus_connection_is_closed(connection_)) {
        g_object_unref(connection_);
        connection_ = nullptr;
    }
    GError* error = nullptr;
    if (!connection_) {
        const std::string address = sessionBusAddress();
        if (address.empty()) {
            setUnavailable("No D-Bus session bus is running, so desktop notifications cannot be shown.");
            return finish();
        }
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) {
            setUnavailable("Could not connect to the D-Bus session bus: " + takeMessage(error) + ".");
            return finish();
        }
        // Otherwise GLib would end the process when the bus goes away.
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
    }
    VariantPtr info(g_dbus_connection_call_sync(connection_, kService, kPath, kService, "GetServerInformation",
                                                nullptr, G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE,
                                                kCallTimeoutMs, nullptr, &error));
    if (!info) {
        setUnavailable("The desktop notification service did not answer: " + takeMessage(error) + ".");
        return finish();
    }
    const gchar *name = nullptr, *vendor = nullptr, *version = nullptr, *specVersion = nullptr;
    // "&s" borrows the strings from `info`, so they are valid only while it lives, which covers
    // the log line below.
    g_variant_get(info.get(), "(&s&s&s&s)", &name, &vendor, &version, &specVersion);

    bool markup = false;
    // Failure here is not an error: without an answer, bodies are sent as plain text.
    VariantPtr caps(g_dbus_connection_call_sync(connection_, kService, kPath, kService, "GetCapabilities", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                nullptr, nullptr));
    if (caps) {
        GVariantIter* iter = nullptr;
        const gchar* cap = nullptr;
        g_variant_get(caps.get(), "(as)", &iter);
        while (g_variant_iter_next(iter, "&s", &cap)) markup = markup || g_strcmp0(cap, "body-markup") == 0;
        g_variant_iter_free(iter);
    }
    bodyMarkup_ = markup;
    {
        std::lock_guard lock(mutex_);
        if (!available_) spdlog::info("system notifications: {} {} is answering", name, version);
        available_ = true;
        reason_.clear();
    }
    finish();
}

bool FreedesktopNotifications::notify(const SystemNotification& n) {
    // A server that understands markup would otherwise swallow "<" and "&" in alert texts.
    gchar* body = bodyMarkup_ ? g_markup_escape_text(n.body.c_str(), -1) : g_strdup(n.body.c_str());
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The notification specification's urgency levels: 2 is critical, 1 is normal.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(n.critical ? 2 : 1));
    // The 0 replaces no earlier notification and the -1 leaves the display time to the server. The
    // strings are copied and the builders used up here, so `body` can be freed next.
    GVariant* params = g_variant_new("(susssasa{sv}i)", "Ovrin", 0u, "", n.title.c_str(), body, &actions, &hints, -1);
    g_free(body);

    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(connection_, kService, kPath, kService, "Notify", params,
                                                 G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                 nullptr, &error));
    if (!reply) {
        const std::string reason = takeMessage(error);
        spdlog::warn("system notifications: Notify failed: {}", reason);
        // A refused call on an open connection leaves the service available; a closed one makes
        // the next job probe and reconnect.
        if (g_dbus_connection_is_closed(connection_))
            setUnavailable("The desktop notification service did not answer: " + reason + ".");
        return false;
    }
    return true;
}

} // namespace ovrin::platform
