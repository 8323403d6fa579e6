/*
 * Runs the desktop notification backend against a private D-Bus daemon and a fake service, and
 * checks both what reaches the service and what the caller is told. The order matters: the bus
 * starts first, its address goes into the environment, the fake service takes its name, and only
 * then is the backend made. The tests wait for the backend's first check before they ask or send
 * anything. The fake service runs a GLib loop on a thread of its own and shares its state with the
 * test under one mutex.
 */
#include "app/platform/FreedesktopNotifications.h"
#include "app/platform/SystemNotifier.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace ovrin::platform {
namespace {

using namespace std::chrono_literals;

// A private session bus: nothing on it can be activated, so only what the test starts answers.
class PrivateBus {
public:
    // The configuration is written first because the daemon reads it as it starts. With a tmpdir
    // address the daemon picks the socket name itself, so the real address is only known from the
    // line it prints on standard output.
    PrivateBus() : dir_("ovrin-dbus") {
        test::writeFile(dir_ / "bus.conf",
                        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig><type>session</type><listen>unix:tmpdir=" + dir_.path().string() + "</listen>"
                        "<auth>EXTERNAL</auth><policy context=\"default\">"
                        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                        "<allow own=\"*\"/></policy></busconfig>\n");
        // --nofork keeps the daemon in the process started here, so process_ refers to the daemon
        // and not to a parent that has already ended.
        process_ = std::make_unique<test::Subprocess>(
            std::vector<std::string>{"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                                     "--nopidfile", "--print-address=1"},
            true);
        process_->readLine(address_, 10000);
    }
    const std::string& address() const { return address_; }

private:
    // Declared before process_ and so destroyed after it: the folder with the configuration and
    // the socket outlasts the process object.
    test::TempDir dir_;
    std::unique_ptr<test::Subprocess> process_;
    std::string address_;
};

// Answers as a desktop notification daemon would and records what it was asked to show.
class FakeNotificationService {
public:
    struct Shown {
        std::string app, summary, body;
        // -1 means that no urgency hint came, which keeps it apart from 0, a valid level.
        int urgency = -1;
    };

    FakeNotificationService(const std::string& address, bool markup, bool refuse)
        : markup_(markup), refuse_(refuse) {
        // Started in the body, when the mutex, the condition and the flags already exist. The
        // address is captured by value, so the thread does not depend on the caller's string.
        thread_ = std::thread([this, address] { run(address); });
        std::unique_lock lock(mutex_);
        // Returns when the name is owned, when setup failed or after ten seconds, so a test has to
        // ask owned() before it relies on the service.
        cv_.wait_for(lock, 10s, [&] { return owned_ || failed_; });
    }
    ~FakeNotificationService() {
        {
            std::lock_guard lock(mutex_);
            // run() clears loop_ under the same lock before it releases the loop, so a pointer
            // found here is still valid.
            if (loop_) g_main_loop_quit(loop_);
            quit_ = true;
        }
        // The thread uses the members through this, so it has to end before they are destroyed.
        thread_.join();
    }
    bool owned() {
        std::lock_guard lock(mutex_);
        return owned_;
    }
    std::vector<Shown> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    void run(const std::string& address) {
        // GDBus delivers calls and name events to the context that is the thread's default at
        // registration. Pushing a new one first brings all callbacks to the loop run below.
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        // Opens a connection of its own and not the process-wide shared one, so the service and
        // the backend meet only through the bus.
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // The argument types of Notify have to agree with the format string in onCall. GDBus
        // checks calls against this description and turns down those that do not match.
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.Notifications'>"
            "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
            "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
            "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
            "<method name='Notify'><arg type='s'/><arg type='u'/><arg type='s'/><arg type='s'/><arg type='s'/>"
            "<arg type='as'/><arg type='a{sv}'/><arg type='i'/><arg type='u' direction='out'/></method>"
            "</interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeNotificationService::onCall, nullptr, nullptr, {}};
        guint owner = 0;
        if (conn && node) {
            // The object is registered before the name is requested, so a client that sees the
            // name finds something answering behind it.
            g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            owner = g_bus_own_name_on_connection(conn, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                                 &FakeNotificationService::onAcquired,
                                                 &FakeNotificationService::onLost, this, nullptr);
        }
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        {
            std::lock_guard lock(mutex_);
            loop_ = loop;
            // A failed connection is reported at once, which spares the constructor its ten
            // seconds; the loop is then skipped and the cleanup below still runs.
            if (!conn || !node) failed_ = true;
            cv_.notify_all();
            if (quit_) g_main_loop_quit(loop);
        }
        if (!failed_) g_main_loop_run(loop);
        {
            std::lock_guard lock(mutex_);
            loop_ = nullptr;
        }
        // An owner id of 0 means that no name was requested. The name is given up while the
        // connection still exists.
        if (owner) g_bus_unown_name(owner);
        g_main_loop_unref(loop);
        if (node) g_dbus_node_info_unref(node);
        if (conn) g_object_unref(conn);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static void onAcquired(GDBusConnection*, const gchar*, gpointer self) {
        auto* s = static_cast<FakeNotificationService*>(self);
        std::lock_guard lock(s->mutex_);
        s->owned_ = true;
        s->cv_.notify_all();
    }
    // GLib also calls this when the name could not be had in the first place, so the constructor's
    // wait ends in that case too.
    static void onLost(GDBusConnection*, const gchar*, gpointer self) {
        auto* s = static_cast<FakeNotificationService*>(self);
        std::lock_guard lock(s->mutex_);
        s->failed_ = true;
        s->cv_.notify_all();
    }
    // Runs on the service thread and answers each call once. Whatever is not one of the two
    // queries is treated as Notify, the only other method described. A refusing service still
    // answers the queries, so the backend finds it available and only the sending fails.
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
        auto* s = static_cast<FakeNotificationService*>(self);
        if (g_strcmp0(method, "GetServerInformation") == 0) {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(ssss)", "fake-notifyd", "tests", "1.0", "1.2"));
        } else if (g_strcmp0(method, "GetCapabilities") == 0) {
            GVariantBuilder caps;
            g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
            g_variant_builder_add(&caps, "s", "body");
            // Without this capability a client has to treat the body as plain text; with it,
            // special characters need escaping.
            if (s->markup_) g_variant_builder_add(&caps, "s", "body-markup");
            // g_variant_new uses up the builder, so it needs no clearing.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
        } else if (s->refuse_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Refused",
                                                       "not now");
        } else {
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            gint32 timeout = 0;
            GVariant* actions = nullptr;
            GVariant* hints = nullptr;
            // "&s" lends pointers into params, which is why Shown copies them into strings. "@"
            // hands over new references, so actions and hints are released below.
            g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                          &hints, &timeout);
            Shown shown{app, summary, body, -1};
            guchar urgency = 0;
            // The lookup succeeds only for a hint of type byte; a missing hint or one of another
            // type leaves -1.
            if (g_variant_lookup(hints, "urgency", "y", &urgency)) shown.urgency = urgency;
            g_variant_unref(actions);
            g_variant_unref(hints);
            {
                std::lock_guard lock(s->mutex_);
                s->shown_.push_back(shown);
            }
            // Answered after the entry is stored, so a client that has its reply can count on
            // shown() holding it.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
        }
    }

    bool markup_;
    bool refuse_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool owned_ = false;
    bool failed_ = false;
    bool quit_ = false;
    GMainLoop* loop_ = nullptr;
    std::vector<Shown> shown_;
    std::thread thread_;
};

class FreedesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::runCommand({"dbus-daemon", "--version"}) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
        // With no address set, GLib looks for a socket named "bus" in this folder. An empty folder
        // keeps the tests away from the bus of a real desktop session.
        setenv("XDG_RUNTIME_DIR", runtimeDir_.path().c_str(), 1);  // holds no "bus" socket
    }
    // Each daemon ends with its test, so its address must not be left for the next one.
    void TearDown() override { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

    test::TempDir runtimeDir_{"ovrin-runtime"};
};

TEST_F(FreedesktopNotificationsTest, NoSessionBusIsExplained) {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto backend = std::make_shared<FreedesktopNotifications>();
    ASSERT_TRUE(backend->waitForFirstCheck(5s));
    SystemNotifier notifier(backend);
    EXPECT_FALSE(notifier.isAvailable());
    DeliveryResult r = notifier.sendTest();
    EXPECT_FALSE(r.attempted);
    EXPECT_EQ(r.message, "No D-Bus session bus is running, so desktop notifications cannot be shown.");
}

TEST_F(FreedesktopNotificationsTest, BusWithoutTheServiceIsExplained) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    // Set before the backend is made, because the backend looks for the bus by itself from then
    // on.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    auto backend = std::make_shared<FreedesktopNotifications>();
    ASSERT_TRUE(backend->waitForFirstCheck(10s));
    SystemNotifier notifier(backend);
    EXPECT_FALSE(notifier.isAvailable());
    // Only the beginning is compared, as the rest carries the reason for the failure.
    EXPECT_EQ(notifier.unavailableReason().rfind("The desktop notification service did not answer: ", 0), 0u)
        << notifier.unavailableReason();
}

TEST_F(FreedesktopNotificationsTest, AlertsAndTheTestReachTheService) {
    PrivateBus bus;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    FakeNotificationService service(bus.address(), true, false);
    ASSERT_TRUE(service.owned());
    auto backend = std::make_shared<FreedesktopNotifications>();
    ASSERT_TRUE(backend->waitForFirstCheck(10s));
    SystemNotifier notifier(backend);
    notifier.enabled = true;
    ASSERT_TRUE(notifier.isAvailable()) << notifier.unavailableReason();

    DeliveryResult r = notifier.notify({2, "Node down", "disk < 5% & falling"}, "prod");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "Notification sent.");

    std::mutex m;
    std::condition_variable cv;
    std::optional<DeliveryResult> async;
    std::thread::id deliveredOn;
    // The callback comes on another thread, so the result and the thread id are written under the
    // lock. The wait below tests the value itself, so a callback that came before the wait began
    // is not missed.
    notifier.sendTestAsync([&](const DeliveryResult& result) {
        std::lock_guard lock(m);
        async = result;
        deliveredOn = std::this_thread::get_id();
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return async.has_value(); }));
        EXPECT_EQ(async->message, "Notification sent.");
        EXPECT_NE(deliveredOn, std::this_thread::get_id());
    }

    auto shown = service.shown();
    // notify had returned before the test notification was sent, so their order in the list is
    // fixed.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].app, "Ovrin");
    EXPECT_EQ(shown[0].summary, "prod \u2014 Node down");
    // This service announces body-markup, so "<" and "&" arrive escaped.
    EXPECT_EQ(shown[0].body, "disk &lt; 5% &amp; falling");
    EXPECT_EQ(shown[0].urgency, 2);
    EXPECT_EQ(shown[1].summary, "Ovrin");
    EXPECT_EQ(shown[1].body, "Test notification. If you can see this, Swarm alerts can reach you here.");
    EXPECT_EQ(shown[1].urgency, 1);
}

TEST_F(FreedesktopNotificationsTest, PlainTextServersGetTheBodyUnchangedAndRefusalsAreReported) {
    PrivateBus bus;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    {
        // Lives in a block of its own so that its name is free again before the refusing service
        // asks for it; the bus gives a name to one owner at a time.
        FakeNotificationService service(bus.address(), false, false);
        ASSERT_TRUE(service.owned());
        auto backend = std::make_shared<FreedesktopNotifications>();
        ASSERT_TRUE(backend->waitForFirstCheck(10s));
        EXPECT_TRUE(backend->send({"t", "a < b", false}, false));
        ASSERT_EQ(service.shown().size(), 1u);
        EXPECT_EQ(service.shown()[0].body, "a < b");
    }
    FakeNotificationService refusing(bus.address(), false, true);
    ASSERT_TRUE(refusing.owned());
    auto backend = std::make_shared<FreedesktopNotifications>();
    ASSERT_TRUE(backend->waitForFirstCheck(10s));
    SystemNotifier notifier(backend);
    // The service was found, so the sending is attempted and then fails. With no bus at all,
    // attempted stays false.
    DeliveryResult r = notifier.sendTest();
    EXPECT_TRUE(r.attempted);
    EXPECT_FALSE(r.ok);
    // The message is a fixed sentence; the service's own "not now" does not appear in it.
    EXPECT_EQ(r.message, "The system did not accept the notification.");
}

} // namespace
} // namespace ovrin::platform
