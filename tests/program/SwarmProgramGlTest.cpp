// The swarm engine in the running program: a replay of captured frames given on the command line is monitored,
// the control toggle allows and forbids changes on it, remembered in swarm.db across starts, and the alert
// commands silence it, test the desktop notification and test the webhooks.
#include "connections/ConnectionDb.h"
#include "swarm/engine/SwarmStore.h"
#include "tests/support/HttpServer.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ovrin {
namespace {

std::filesystem::path replayFrames() {
    const char* source = std::getenv("OVRIN_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "tests/data/swarm/replay";
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Sets an environment variable the started program inherits, for as long as it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (saved_) setenv(name_, saved_->c_str(), 1);
        else unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// A session bus address whose socket nobody listens on, so no notification service can answer.
std::string deadSessionBus(const std::filesystem::path& socket) { return "unix:path=" + socket.string(); }

// A session bus of its own with a desktop notification service that introduces itself and then never answers a
// notification: a caller waiting on it waits for the call's whole time-out.
class SilentNotificationService {
public:
    explicit SilentNotificationService(const std::filesystem::path& dir)
        : address_("unix:path=" + (dir / "bus").string()),
          daemon_({"dbus-daemon", "--session", "--nofork", "--address=" + address_}, false) {
        ready_ = test::waitUntil([&] { return std::filesystem::exists(dir / "bus"); }, std::chrono::seconds(30));
        if (!ready_) return;
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] { serve(); });
        ready_ = test::waitUntil([&] { return owned_.load(); }, std::chrono::seconds(30));
    }
    ~SilentNotificationService() {
        if (loop_) {
            g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            }, loop_);
            if (thread_.joinable()) thread_.join();
            g_main_loop_unref(loop_);
            g_main_context_unref(context_);
        }
        daemon_.stop();
    }
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

private:
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                       GDBusMethodInvocation* invocation, gpointer self) {
        const std::string name = method;
        if (name == "GetServerInformation")
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "silent", "tests", "1", "1.2"));
        else if (name == "GetCapabilities")
            g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@as [],)"));
        else  // Notify: held, never answered
            static_cast<SilentNotificationService*>(self)->held_.push_back(invocation);
    }

    void serve() {
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (bus) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.freedesktop.Notifications'>"
                "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
                "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
                "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
                "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
                "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
                "<arg type='u' direction='out'/></method></interface></node>",
                nullptr);
            static const GDBusInterfaceVTable vtable = {&SilentNotificationService::onCall, nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr, nullptr);
            if (reply) {
                g_variant_unref(reply);
                owned_ = true;
            }
            g_main_loop_run(loop_);
            for (GDBusMethodInvocation* invocation : held_)
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 0u));
            g_dbus_node_info_unref(node);
            g_object_unref(bus);
        } else {
            g_error_free(error);
        }
        g_main_context_pop_thread_default(context_);
    }

    std::string address_;
    test::Subprocess daemon_;
    bool ready_ = false;
    std::atomic<bool> owned_{false};
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::vector<GDBusMethodInvocation*> held_;
    std::thread thread_;
};

class SwarmProgramGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        program.setArguments({"--swarm-replay", replayFrames().string()});
    }

    // A cluster "prod" whose one manager refuses connections, one without managers and one switched off.
    void seedClusters() {
        ConnectionDb db((program.config() / "connections.db").string());
        ConnectionProfile closed;
        closed.name = "mgr-closed";
        closed.hostname = "127.0.0.1";
        closed.port = test::freeLoopbackPort();
        closed.username = "nobody";
        const int closedId = db.createProfile(closed);
        SwarmClusterDef prod;
        prod.name = "prod";
        prod.managerProfileIds = {closedId};
        db.createSwarmCluster(prod);
        SwarmClusterDef orphan;
        orphan.name = "orphan";
        db.createSwarmCluster(orphan);
        SwarmClusterDef off;
        off.name = "off";
        off.enabled = false;
        off.managerProfileIds = {closedId};
        db.createSwarmCluster(off);
    }

    test::TempDir dir{"ovrin-swarm-program"};
    test::ProgramUnderTest program{dir.path()};
};

constexpr const char* kToggleOnReplay =
    "waituntil 30000 swarmsnapshot replay\n"
    "cmd swarm.control.toggle\n";

TEST_F(SwarmProgramGlTest, TheReplayIsPolledAndTheToggleIsStoredForTheNextStart) {
    std::string script = kToggleOnReplay;
    script += "waituntil 30000 log swarm: control actions ENABLED for cluster 'replay'\n";
    script += "waituntil 30000 toast Changes allowed for this cluster\n";
    script += "quit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    std::string log = program.log();
    EXPECT_NE(log.find("Swarm: replaying frames from " + replayFrames().string()), std::string::npos) << log;
    EXPECT_NE(log.find("Swarm: monitoring 'Swarm (replay)' from replay: "), std::string::npos) << log;
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "swarm: control actions ENABLED for cluster 'replay'"), 1u) << log;
    EXPECT_TRUE(std::filesystem::exists(program.config() / "swarm.db"));

    // The flag came back from swarm.db: the same toggle now forbids changes.
    script = kToggleOnReplay;
    script += "waituntil 30000 log swarm: control actions disabled for cluster 'replay'\n";
    script += "waituntil 30000 toast Cluster is read-only again\n";
    script += "quit\n";
    ASSERT_EQ(program.run(script, &out), 0) << out;
    log = program.log();
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "swarm: control actions disabled for cluster 'replay'"), 1u) << log;
}

// A replay of two frames (services and tasks each) is monitored while the script only waits; the second frame,
// polled after the first, is drawn with no input: the script waits until `drawn` shows, else the test fails with the log.
void expectLaterFrameDrawn(test::ProgramUnderTest& program, const std::filesystem::path& frames,
                           const std::string& firstServices, const std::string& firstTasks,
                           const std::string& secondServices, const std::string& secondTasks, const std::string& drawn) {
    std::filesystem::create_directories(frames);
    test::writeFile(frames / "0001.txt", firstServices);
    test::writeFile(frames / "0001.tasks.json", firstTasks);
    test::writeFile(frames / "0002.txt", secondServices);
    test::writeFile(frames / "0002.tasks.json", secondTasks);
    program.setArguments({"--swarm-replay", frames.string()});
    std::string out;
    ASSERT_EQ(program.run("waituntil 30000 swarmsnapshot replay\ncmd view.swarm\nwaituntil 30000 drawn shop_web\n"
                          "waituntil 60000 drawn " + drawn + "\nquit\n",
                          &out),
              0)
        << out;
    const std::string log = program.log();
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
}

// Nothing but the monitor's poll changes between the two frames of the replay: the later one is drawn all the same.
TEST_F(SwarmProgramGlTest, ALaterPollIsDrawnWithoutAnyInput) {
    const std::string first = test::readFile(replayFrames() / "0001.txt");
    const std::string tasks = test::readFile(replayFrames() / "0001.tasks.json");
    std::string second = first;
    const std::string name = "\"Name\":\"shop_web\"";
    ASSERT_NE(second.find(name), std::string::npos);
    second.replace(second.find(name), name.size(), "\"Name\":\"shop_cart\"");
    expectLaterFrameDrawn(program, dir.path() / "frames", first, tasks, second, tasks, "shop_cart");
}

// Only the task listing changes between the two frames: a failure it lists later is counted on the TASKS card
// without any input.
TEST_F(SwarmProgramGlTest, AFailureALaterTaskListingShowsIsDrawnWithoutAnyInput) {
    const std::string services = test::readFile(replayFrames() / "0001.txt");
    const std::string tasks = test::readFile(replayFrames() / "0001.tasks.json");
    std::string healthy;
    for (size_t at = 0; at < tasks.size();) {
        size_t end = tasks.find('\n', at);
        end = end == std::string::npos ? tasks.size() : end + 1;
        const std::string line = tasks.substr(at, end - at);
        if (line.find("\"CurrentState\":\"Failed") == std::string::npos) healthy += line;
        at = end;
    }
    ASSERT_NE(healthy, tasks) << "the captured listing holds a failed task";
    expectLaterFrameDrawn(program, dir.path() / "frames", services, healthy, services, tasks, "1 failed");
}

TEST_F(SwarmProgramGlTest, WithoutAnyClusterTheToggleDoesNothing) {
    program.setArguments({});
    std::string out;
    ASSERT_EQ(program.run("wait 3\ncmd swarm.control.toggle\nwait 3\nquit\n", &out), 0) << out;
    const std::string log = program.log();
    EXPECT_EQ(log.find("swarm: control actions"), std::string::npos) << log;
    EXPECT_EQ(log.find("Swarm: replaying"), std::string::npos) << log;
}

TEST_F(SwarmProgramGlTest, SavedClustersAreMonitoredAheadOfTheReplayAndStopWithTheProgram) {
    seedClusters();
    // The first monitored cluster is the saved one, ahead of the replay.
    std::string script = "waituntil 30000 swarmsnapshot replay\ncmd swarm.control.toggle\n";
    script += "waituntil 30000 log swarm: control actions ENABLED for cluster 'cluster-1'\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const std::string log = program.log();
    EXPECT_NE(log.find("Swarm: monitoring 'prod' through 1 candidate manager(s)"), std::string::npos) << log;
    EXPECT_NE(log.find("Swarm: cluster 'orphan' has no usable candidate managers; not monitoring"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("'off'"), std::string::npos) << log;
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_NE(log.find("Ovrin shutting down"), std::string::npos) << log;
}

TEST_F(SwarmProgramGlTest, WithMonitoringOffOnlyTheReplayRunsAndTakesTheCommands) {
    seedClusters();
    test::writeFile(program.config() / "settings.json", "{\"swarm.enabled\": false}\n");
    std::string script = kToggleOnReplay;
    script += "waituntil 30000 log swarm: control actions ENABLED for cluster 'replay'\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const std::string log = program.log();
    EXPECT_EQ(log.find("Swarm: monitoring 'prod'"), std::string::npos) << log;
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
}

// The maintenance window is kept in swarm.db: the next start restores it, and resuming lifts it.
TEST_F(SwarmProgramGlTest, SilencingTheReplayIsLoggedKeptAcrossAStartAndLiftedByResume) {
    std::string script = "waituntil 30000 swarmsnapshot replay\ncmd swarm.silence.1h\n";
    script += "waituntil 30000 log Swarm: alerts silenced for 'Swarm (replay)' (maintenance window (1h))\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    std::string log = program.log();
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_NE(log.find("Swarm: 0 alert command(s) loaded, 0 enabled"), std::string::npos) << log;

    script = "waituntil 30000 swarmsnapshot replay\n";
    script += "cmd swarm.silence.off\nwaituntil 30000 log Swarm: alerts resumed for 'Swarm (replay)'\nquit\n";
    ASSERT_EQ(program.run(script, &out), 0) << out;
    log = program.log();
    EXPECT_NE(log.find("Swarm: restored 1 silence(s) for 'replay'"), std::string::npos) << log;
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;

    script = "waituntil 30000 swarmsnapshot replay\ncmd swarm.silence.indefinite\n";
    script += "waituntil 30000 log Swarm: alerts silenced for 'Swarm (replay)' (maintenance window (indefinite))\n";
    script += "quit\n";
    ASSERT_EQ(program.run(script, &out), 0) << out;
    log = program.log();
    // The log runs on across starts: only the second start restored the window, the resume removed it.
    EXPECT_EQ(occurrences(log, "Swarm: restored 1 silence(s) for 'replay'"), 1u) << log;
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
}

TEST_F(SwarmProgramGlTest, WithoutAnyClusterSilencingWarnsResumingIsQuietAndNoWebhookIsAToast) {
    program.setArguments({});
    {
        // Alert commands from the connections database: one runnable and on, one runnable and off, one whose
        // argument list is not a list of strings.
        ConnectionDb db((program.config() / "connections.db").string());
        SwarmAlertCommandDef on;
        on.name = "page";
        on.argvJson = "[\"/bin/true\", \"--page\"]";
        on.enabled = true;
        db.createAlertCommand(on);
        SwarmAlertCommandDef off = on;
        off.name = "log";
        off.enabled = false;
        db.createAlertCommand(off);
        SwarmAlertCommandDef broken = on;
        broken.name = "broken";
        broken.argvJson = "/bin/true --page";
        db.createAlertCommand(broken);
    }
    std::string script = "wait 3\ncmd swarm.silence.off\ncmd swarm.silence.4h\n";
    script += "waituntil 30000 log Swarm: no cluster is being monitored\n";
    script += "cmd swarm.webhook.test\nwaituntil 30000 toast No webhooks configured\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const std::string log = program.log();
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_EQ(log.find("alerts resumed"), std::string::npos) << log;
    EXPECT_EQ(log.find("alerts silenced"), std::string::npos) << log;
    EXPECT_EQ(log.find("queued test delivery"), std::string::npos) << log;
    EXPECT_NE(log.find("Swarm: 2 alert command(s) loaded, 1 enabled"), std::string::npos) << log;
}

// Without a notification service the test fails with its reason, as a log line and a toast, while the frames go
// on: the script's next steps run and the program quits normally.
TEST_F(SwarmProgramGlTest, TheTestNotificationWithoutAServiceFailsWithItsReasonAndTheLoopGoesOn) {
    const ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", deadSessionBus(dir.path() / "no-bus"));
    std::string script = "waituntil 30000 swarmsnapshot replay\ncmd swarm.notify.test\n";
    script += "waituntil 30000 log Swarm: test notification failed: \n";
    script += "waituntil 30000 toast Test notification failed\n";
    script += "cmd swarm.notify.test\nwaituntil 30000 log Swarm: test notification failed: \n";
    script += "wait 5\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const std::string log = program.log();
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "Swarm: test notification failed: "), 2u) << log;
    EXPECT_EQ(log.find("Swarm: test notification sent"), std::string::npos) << log;
}

// A service that takes the test notification and never answers holds only the thread that waits on it: the frames
// go on meanwhile (the script's next steps run and log), and the failure arrives when the call times out.
TEST_F(SwarmProgramGlTest, AServiceThatNeverAnswersDoesNotHoldTheFrames) {
    SilentNotificationService service(dir.path());
    ASSERT_TRUE(service.ready());
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", service.address());
    std::string script = "waituntil 30000 log system notifications: silent 1 is answering\n";
    script += "cmd swarm.notify.test\nwaitms 300\nmetrics\n";
    script += "waituntil 30000 log Swarm: test notification failed: \nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const std::string log = program.log();
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    const size_t frames = log.find("Metrics now: ");
    const size_t failed = log.find("Swarm: test notification failed: The system did not accept the notification.");
    ASSERT_NE(frames, std::string::npos) << log;
    ASSERT_NE(failed, std::string::npos) << log;
    EXPECT_LT(frames, failed) << "the script went on while the service held the call\n" << log;
}

// With OS notifications switched on and no service to take them, start-up says so once the first check is done.
TEST_F(SwarmProgramGlTest, OsNotificationsOnWithoutAServiceAreWarnedAboutAtStart) {
    const ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", deadSessionBus(dir.path() / "no-bus"));
    test::writeFile(program.config() / "settings.json", "{\"swarm.alerts.os_notifications\": true}\n");
    std::string out;
    ASSERT_EQ(program.run("waituntil 30000 log Swarm: OS notifications are on but unavailable \u2014 \nquit\n", &out), 0)
        << out;
    const std::string log = program.log();
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "Swarm: OS notifications are on but unavailable"), 1u) << log;
}

// A webhook kept in swarm.db, its address and header value in the credential store: the test command posts to
// it, with the header value on the request and nowhere in the log or the database.
TEST_F(SwarmProgramGlTest, TheWebhookTestPostsToTheStoredWebhookWithItsSecretHeader) {
    std::string error;
    const std::unique_ptr<test::HttpServer> server = test::HttpServer::start(test::HttpServer::Tls::Off, error);
    ASSERT_TRUE(server) << error;
    program.setArguments({});
    constexpr const char* kToken = "Bearer wired-s3cret";
    {
        swarm::SwarmStore store((program.config() / "swarm.db").string());
        swarm::WebhookConfig ops;
        ops.id = "ops";
        ops.name = "ops";
        ops.format = static_cast<int32_t>(swarm::WebhookFormat::Generic);
        ops.headers = {{"Authorization", ""}};
        store.replaceWebhooks({ops});
    }
    const nlohmann::json secrets = {
        {"swarm-webhook:ops", server->baseUrl() + "/status/204?ops"},
        {"swarm-webhook:ops:headers", nlohmann::json{{"Authorization", kToken}}.dump()}};
    test::writeFile(dir.path() / "secrets.json", secrets.dump());
    const ScopedEnv seeded("OVRIN_UITEST_SECRETS", (dir.path() / "secrets.json").string());

    const std::filesystem::path seen = dir.path() / "seen";
    program.start("wait 3\ncmd swarm.webhook.test\nwaituntil 30000 file " + seen.string() + "\nquit\n");
    nlohmann::json request;
    const bool arrived = test::waitUntil(
        [&] {
            for (const auto& r : nlohmann::json::parse(test::loopbackRequest(server->port(), "GET", "/requests").body))
                if (r["path"] == "/status/204?ops") request = r;
            return !request.is_null();
        },
        std::chrono::seconds(30));
    test::writeFile(seen, "");
    ASSERT_EQ(program.waitForExit(30000), 0);
    ASSERT_TRUE(arrived) << program.log();
    EXPECT_EQ(request["method"], "POST");
    EXPECT_NE(request["headers"].dump().find(kToken), std::string::npos) << request.dump();
    const std::string log = program.log();
    EXPECT_NE(log.find("Swarm: queued test delivery for 1 webhook(s)"), std::string::npos) << log;
    EXPECT_EQ(log.find("wired-s3cret"), std::string::npos) << log;
    EXPECT_EQ(log.find("/status/204"), std::string::npos) << log;
    EXPECT_EQ(test::readFile(program.config() / "swarm.db").find("wired-s3cret"), std::string::npos);
}

// The sound rows of the settings page: the test cue reports what the player said, and a chosen file replaces
// the bundled critical cue in settings.json.
TEST_F(SwarmProgramGlTest, TheSoundRowsPlayTheirTestAndChooseTheCriticalCue) {
    program.setArguments({});
    const std::filesystem::path cue = dir.path() / "alarm.wav";
    test::writeFile(cue, "RIFF");
    const ScopedEnv pick("OVRIN_UITEST_PICK_FILES", cue.string());
    std::string script = "wait 5\ncmd view.settings\nwaituntil 20000 shows Show only changed\n";
    script += "clickrel -40 12 Show only changed\ntext sound\nwaituntil 20000 shows The bundled cue\n";
    script += "clickon Play Test\nwaituntil 20000 shows Audio is disabled in UI-test mode.\n";
    script += "clickon Choose\u2026\nwaituntil 20000 shows alarm.wav\nwaituntil 20000 shows Use bundled\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const std::string log = program.log();
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    const std::string saved = test::readFile(program.config() / "settings.json");
    EXPECT_NE(saved.find(cue.string()), std::string::npos) << saved;
}

} // namespace
} // namespace ovrin
