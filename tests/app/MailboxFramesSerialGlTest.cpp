// Every Mailbox user of the program, posting from its worker into a real main loop with a real window and no input:
// the loop wakes and presents a frame in which the user's drain finds the result, within a second. So is the
// activity log: a line a worker logs while the window idles shows by itself. The loop's frame counter is read around
// the post, so these run while nothing else loads the machine.
#include "app/Mailbox.h"
#include "app/MainLoop.h"
#include "app/EventBus.h"
#include "app/MainLoopWake.h"
#include "app/PanePluginViewData.h"
#include "app/PaneStatusBarData.h"
#include "app/ShellPort.h"
#include "app/StatusBar.h"
#include "app/commands/CommandRegistry.h"
#include "app/platform/AppWindow.h"
#include "app/platform/InputInjector.h"
#include "app/platform/Metrics.h"
#include "app/platform/NotificationCenter.h"
#include "app/platform/RingBufferSink.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "app/uitest/AppUiTest.h"
#include "connections/ConnectionDb.h"
#include "connections_ui/editor/ConnectionEditor.h"
#include "import/ui/SshConfigImportDialog.h"
#include "lumo/Context.h"
#include "lumo/gl/GlRenderer.h"
#include "lumo/themes/ThemeEngine.h"
#include "maintenance/CrashReporter.h"
#include "maintenance/UpdateChecker.h"
#include "plugins/catalogue/MarketplaceIndex.h"
#include "plugins/catalogue/PluginUpdateChecker.h"
#include "plugins/catalogue/manager/PluginManagerView.h"
#include "plugins/runtime/PluginEngine.h"
#include "tests/plugins/runtime/RegistryWait.h"
#include "plugins/runtime/screensaver/ScreensaverEngine.h"
#include "sftp/remotefs/RemoteFsWorker.h"
#include "ssh/SshTransport.h"
#include "shell/log/ActivityLogContent.h"
#include "swarm/ui/SwarmConfirmModal.h"
#include "terminal/tabs/PaneConnector.h"
#include "tests/app/LoopWindow.h"
#include "tests/app/ScriptedShell.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ovrin {
namespace {

uint64_t steadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// A loopback port nothing listens on: a connect there is refused at once.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// One user of a Mailbox as the program uses it: `post` (UI thread) sets off the worker that posts, and `taken` is
// the user's own drain, called in each presented frame; true once the result has arrived.
class MailboxUser {
public:
    virtual ~MailboxUser() = default;
    virtual void post() = 0;
    virtual bool taken() = 0;
};

// The worker of a test user that posts by itself, joined when the user goes.
class PostingThread {
public:
    ~PostingThread() {
        if (thread_.joinable()) thread_.join();
    }
    void run(std::function<void()> work) { thread_ = std::thread(std::move(work)); }

private:
    std::thread thread_;
};

class StatusBarUser final : public MailboxUser {
public:
    void post() override {
        worker_.run([this] {
            vpn::VpnInfo info;
            info.state = static_cast<int32_t>(vpn::VpnState::Detected);
            bar_.postVpn(info);
        });
    }
    bool taken() override {
        bar_.applyVpnReports();
        return bar_.vpn.state == static_cast<int32_t>(vpn::VpnState::Detected);
    }

private:
    StatusBar bar_{[] { MainLoopWake::request(MainLoopWake::Source::TerminalConnect); }};
    PostingThread worker_;
};

class PaneConnectorUser final : public MailboxUser {
public:
    void post() override {
        HopConfig hop;
        hop.host = "127.0.0.1";
        hop.port = closedPort();
        hop.user = "nobody";
        std::string error;
        if (!connector_.start(1, {hop}, false, error)) throw std::runtime_error(error);
    }
    bool taken() override { return !connector_.takeResults().empty(); }

private:
    PaneConnector connector_{[] { MainLoopWake::request(MainLoopWake::Source::TerminalConnect); }};
};

class RemoteFsUser final : public MailboxUser {
public:
    void post() override {
        worker_.list(remotefs::RemoteFsWorker::Listing, "bucket/", "",
                     [this](remotefs::Result<remotefs::ListPage>) { answered_ = true; });
    }
    bool taken() override {
        worker_.pump();
        return answered_;
    }

private:
    bool answered_ = false;
    // No back end can be made: the request is answered with the worker's own error.
    remotefs::RemoteFsWorker worker_{[] { return std::unique_ptr<remotefs::IRemoteFs>(); }};
};

// The editor as the tests of other layers make it: no wake given at all.
class ConnectionTestUser final : public MailboxUser {
public:
    ConnectionTestUser() {
        ConnectionEditorServices services;
        services.testConnection = [](const ConnectionTestRequest&) { throw std::runtime_error("refused"); };
        editor_ = std::make_unique<ConnectionEditor>(nullptr, nullptr, std::move(services));
    }
    void post() override { editor_->startTest(); }
    bool taken() override {
        editor_->poll();
        return editor_->testState() == 3;
    }

private:
    std::unique_ptr<ConnectionEditor> editor_;
};

class AgentDetectionUser final : public MailboxUser {
public:
    AgentDetectionUser() {
        ConnectionEditorServices services;
        services.detectAgents = [] { return std::vector<AgentChoice>{}; };
        editor_ = std::make_unique<ConnectionEditor>(nullptr, nullptr, std::move(services));
    }
    void post() override { editor_->startAgentDetection(); }
    bool taken() override {
        editor_->poll();
        return editor_->agentDetectionDone();
    }

private:
    std::unique_ptr<ConnectionEditor> editor_;
};

class SwarmConfirmUser final : public MailboxUser {
public:
    SwarmConfirmUser() {
        modal_.onRun = [this](const swarm::ControlAction&, uint64_t runId) {
            worker_.run([this, runId] { modal_.postResult(runId, true, "Paused."); });
        };
    }
    void post() override {
        swarm::ControlAction action;
        action.label = "Pause";
        action.kind = static_cast<int32_t>(swarm::ControlActionKind::Pause);
        action.target = "node-1";
        action.command = "docker node update --availability pause node-1";
        modal_.open(action, "Pausing keeps the running tasks.");
        modal_.poll();
        modal_.confirm();
    }
    bool taken() override {
        modal_.poll();
        return modal_.finished;
    }

private:
    SwarmConfirmModal modal_;
    PostingThread worker_;
};

class SshConfigReadUser final : public MailboxUser {
public:
    void post() override {
        const auto config = dir_.path() / "config";
        std::ofstream(config) << "Host web\n  HostName web.example\n";
        dialog_.open(config.string());
    }
    bool taken() override { return dialog_.takeRead(); }

private:
    test::TempDir dir_{"ovrin-mailbox-sshcfg"};
    ConnectionDb db_{(dir_.path() / "connections.db").string()};
    SshConfigImportDialog dialog_{db_};
};

// The program's swarm wiring keeps a box of answers to run on the UI thread (program/ is no library a test can
// link): the same box with the same wake.
class SwarmAnswersUser final : public MailboxUser {
public:
    void post() override {
        worker_.run([this] { answers_->post([this] { ran_ = true; }); });
    }
    bool taken() override {
        for (auto& answer : answers_->drain()) answer();
        return ran_;
    }

private:
    std::shared_ptr<Mailbox<std::function<void()>>> answers_ = std::make_shared<Mailbox<std::function<void()>>>(
        [] { MainLoopWake::request(MainLoopWake::Source::Swarm); });
    bool ran_ = false;
    PostingThread worker_;
};

// Opened once; a collection waits for it, so the run ends when the test says and not at the scheduler's first due
// time, which activation spreads over two seconds.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// A plug-in whose collection ends when its gate opens: the engine's scheduler thread posts the finished run, and the
// loop's drain publishes it on the bus.
class CollectingInstance final : public IPluginInstance {
public:
    CollectingInstance(PluginMetadata metadata, Gate& gate) : metadata_(std::move(metadata)), gate_(gate) {}
    bool runCollection() override {
        gate_.wait();
        return true;
    }
    StatusbarRender callRenderStatusbar(StatusBarSegment&) override { return StatusbarRender::Hidden; }
    bool callRender(std::vector<widget::WidgetDesc>&) override { return false; }
    bool reload(std::string&) override { return true; }
    void setConfig(const nlohmann::json&) override {}
    const PluginMetadata& metadata() const override { return metadata_; }
    State state() const override { return State::Active; }
    std::chrono::steady_clock::time_point nextRetryAt() const override { return {}; }
    PluginHealth health(size_t) const override { return {}; }
    void retryNow() override {}
    void pause() override {}
    void resume() override {}
    bool isStreaming() const override { return false; }

private:
    PluginMetadata metadata_;
    Gate& gate_;
};

class PluginCompletionUser final : public MailboxUser {
public:
    PluginCompletionUser() {
        settings_.addSection(makePluginsSettings());
        const auto folder = dir_.path() / "plugins" / "probe";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "plugin.lua") << "plugin = {id = 'probe', name = 'Probe', version = '1'}\n";
        PluginEngine::Options options;
        options.pluginsDir = (dir_.path() / "plugins").string();
        options.databasePath = (dir_.path() / "plugins.db").string();
        options.factory = [this](const PluginMetadata& m, const ConnectionProfile&,
                                 const PluginEngine::InstanceContext&) {
            return std::make_shared<CollectingInstance>(m, gate_);
        };
        engine_ = std::make_unique<PluginEngine>(&bus_, &settings_, &center_, options);
        bus_.subscribe<Events::PluginCollectionComplete>([this](const auto&) { completed_ = true; });
        // The registry is read on the engine's loader worker: the pane gets the probe's instance once it landed.
        EXPECT_TRUE(test::awaitRegistry(*engine_));
        engine_->start();
        ConnectionProfile profile;
        profile.id = 1;
        profile.name = "probe host";
        engine_->activateForPane(1, profile.id, &transport_, profile, &status_, &panel_);
    }
    ~PluginCompletionUser() override {
        gate_.open();
        engine_->stop();
    }
    void post() override { gate_.open(); }
    bool taken() override {
        engine_->publishCompletions();
        return completed_;
    }

private:
    test::TempDir dir_{"ovrin-mailbox-plugins"};
    EventBus bus_;
    SettingsManager settings_{"", &bus_};
    NotificationCenter center_;
    SshTransport transport_{nullptr, nullptr};  // never started: a pane's transport as activation sees it
    PaneStatusBarData status_;
    PanePluginViewData panel_;
    Gate gate_;
    std::unique_ptr<PluginEngine> engine_;  // stops before the panes' data goes
    bool completed_ = false;
};

class MarketplaceIndexUser final : public MailboxUser {
public:
    MarketplaceIndexUser() {
        settings_.addSection(makePluginsSettings());
        settings_.set("plugins.marketplace.index_url",
                      "https://127.0.0.1:" + std::to_string(closedPort()) + "/index.json");
    }
    ~MarketplaceIndexUser() override { index_.stop(); }
    void post() override { index_.refresh(); }
    bool taken() override { return index_.snapshot().status == MarketplaceIndex::Status::Failed; }

private:
    test::TempDir dir_{"ovrin-mailbox-catalogue"};
    test::ScopedEnv config_{"OVRIN_CONFIG_DIR", dir_.path().string()};
    SettingsManager settings_{"", nullptr};
    MarketplaceIndex index_{settings_};
};

class UpdateCheckerUser final : public MailboxUser {
public:
    UpdateCheckerUser() { settings_.addSection(makePluginsSettings()); }
    void post() override { checker_.checkNow(); }
    bool taken() override { return checker_.lastProbeAt() != 0; }

private:
    test::TempDir dir_{"ovrin-mailbox-updates"};
    test::ScopedEnv config_{"OVRIN_CONFIG_DIR", dir_.path().string()};
    SettingsManager settings_{"", nullptr};
    PluginUpdateChecker checker_{settings_, PluginUpdateChecker::PluginList{}};
};

// The plug-in manager's address install: a download refused at once, taken up by the manager's loop-turn tick.
class ManagerDownloadUser final : public MailboxUser {
public:
    void post() override {
        view_.startUrlInstall("https://127.0.0.1:" + std::to_string(closedPort()) + "/package.zip");
    }
    bool taken() override {
        view_.tick();
        return view_.downloadDone.load();
    }

private:
    test::TempDir dir_{"ovrin-mailbox-manager"};
    test::ScopedEnv config_{"OVRIN_CONFIG_DIR", dir_.path().string()};
    test::ScopedEnv tmp_{"TMPDIR", dir_.path().string()};
    PluginManagerView view_{nullptr, nullptr, nullptr, nullptr, nullptr};
};

// A support bundle sent to a closed loopback port: the refused upload is taken up by the maintenance tick.
class CrashUploadUser final : public MailboxUser {
public:
    CrashUploadUser() {
        settings_.addSection(makeGeneralSettings());
        generateSupportBundle(reporter_);
    }
    void post() override { reporter_.startUpload(); }
    bool taken() override {
        reporter_.pollUpload();
        return reporter_.state() == CrashReporter::State::Failed;
    }

private:
    test::TempDir dir_{"ovrin-mailbox-crash"};
    test::ScopedEnv endpoint_{"OVRIN_CRASH_REPORT_BASE_URL", "http://127.0.0.1:" + std::to_string(closedPort())};
    SettingsManager settings_{"", nullptr};
    CrashReporter reporter_{settings_, dir_.path().string()};
};

// A crash file an earlier run left behind: its frames are named on the reporter's worker, and the report is made
// at the maintenance tick that takes them up.
class CrashNamingUser final : public MailboxUser {
public:
    CrashNamingUser() {
        settings_.addSection(makeGeneralSettings());
        std::filesystem::create_directories(dir_ / "crash");
        test::writeFile(dir_ / "crash" / "crash-20260101000000.json", "{\"signal\": 11}\n---\n0  0x401000\n");
    }
    void post() override { reporter_.checkPendingReports(); }
    bool taken() override {
        reporter_.pollUpload();
        return reporter_.state() == CrashReporter::State::Pending;
    }

private:
    test::TempDir dir_{"ovrin-mailbox-crash-names"};
    SettingsManager settings_{"", nullptr};
    CrashReporter reporter_{settings_, dir_.path().string()};
};

// An update check against a closed loopback port: the failed request is taken up by the maintenance tick.
class ReleaseCheckUser final : public MailboxUser {
public:
    ReleaseCheckUser() {
        settings_.addSection(makeUpdatesSettings());
        settings_.set("updates.signing_public_key", std::string(43, 'A') + "=");
        settings_.set("updates.manifest_url",
                      "https://127.0.0.1:" + std::to_string(closedPort()) + "/latest.json");
    }
    void post() override { checker_.checkNow(); }
    bool taken() override {
        checker_.tick();
        return checker_.state() == UpdateState::Error;
    }

private:
    test::TempDir dir_{"ovrin-mailbox-release"};
    test::ScopedEnv tmp_{"TMPDIR", dir_.path().string()};
    SettingsManager settings_{"", nullptr};
    UpdateChecker checker_{settings_};
};

// The plug-in manager's local import: an archive that is not there, refused by the staging worker and taken up by
// the manager's loop-turn tick.
class ManagerStagingUser final : public MailboxUser {
public:
    void post() override {
        PluginManagerView::StageRequest request;
        request.archive = (dir_.path() / "missing.zip").string();
        view_.requestStaging(std::move(request));
    }
    bool taken() override {
        view_.tick();
        return !view_.importError.empty();
    }

private:
    test::TempDir dir_{"ovrin-mailbox-staging"};
    test::ScopedEnv config_{"OVRIN_CONFIG_DIR", dir_.path().string()};
    PluginManagerView view_{nullptr, nullptr, nullptr, nullptr, nullptr};
};

// The screensaver worker's listing of the installed screensavers, taken up by the engine's loop-turn tick.
class ScreensaverListingUser final : public MailboxUser {
public:
    ScreensaverListingUser() {
        settings_.addSection(makeAppearanceSettings({"dark"}, {"aquarium"}));
        write("probe");
        engine_ = std::make_unique<ScreensaverEngine>(settings_, (dir_.path() / "none").string(),
                                                      (dir_.path() / "user").string());
    }
    // A screensaver copied in after the start: the next listing the engine asks for finds it.
    void post() override {
        write("later");
        engine_->installed();
    }
    bool taken() override {
        engine_->tick();
        for (const auto& metadata : engine_->installed())
            if (metadata.id == "later") return true;
        return false;
    }

private:
    void write(const std::string& id) {
        std::filesystem::create_directories(dir_.path() / "user" / id);
        std::ofstream(dir_.path() / "user" / id / "screensaver.lua")
            << "screensaver = {id = '" << id << "', name = '" << id << "'}\nfunction frame(grid, dt) end\n";
    }

    test::TempDir dir_{"ovrin-mailbox-screensavers"};
    SettingsManager settings_{"", nullptr};
    std::unique_ptr<ScreensaverEngine> engine_;
};

// The plug-in engine's loader worker: a plug-in copied in after the start is in the registry once the discovery
// asked for lands in the engine's loop-turn publishing.
class PluginRegistryUser final : public MailboxUser {
public:
    PluginRegistryUser() {
        settings_.addSection(makePluginsSettings());
        write("probe");
        PluginEngine::Options options;
        options.pluginsDir = (dir_.path() / "plugins").string();
        options.databasePath = (dir_.path() / "plugins.db").string();
        engine_ = std::make_unique<PluginEngine>(&bus_, &settings_, &center_, options);
        EXPECT_TRUE(test::awaitRegistry(*engine_));
    }
    void post() override {
        write("later");
        engine_->discoverNewPlugins();
    }
    bool taken() override {
        engine_->publishCompletions();
        for (const auto& metadata : engine_->plugins())
            if (metadata.id == "later") return true;
        return false;
    }

private:
    void write(const std::string& id) {
        std::filesystem::create_directories(dir_.path() / "plugins" / id);
        std::ofstream(dir_.path() / "plugins" / id / "plugin.lua")
            << "plugin = {id = '" << id << "', name = '" << id << "', version = '1'}\n";
    }

    test::TempDir dir_{"ovrin-mailbox-registry"};
    EventBus bus_;
    SettingsManager settings_{"", &bus_};
    NotificationCenter center_;
    std::unique_ptr<PluginEngine> engine_;
};

struct UserCase {
    const char* name;
    // The source files that hold the user's Mailbox, without their extension.
    std::vector<const char*> stems;
    std::function<std::unique_ptr<MailboxUser>()> make;
};

void PrintTo(const UserCase& c, std::ostream* os) { *os << c.name; }

template <class User>
std::function<std::unique_ptr<MailboxUser>()> maker() {
    return [] { return std::make_unique<User>(); };
}

const std::vector<UserCase>& mailboxUsers() {
    static const std::vector<UserCase> users{
        {"status bar VPN reports", {"app/StatusBar"}, maker<StatusBarUser>()},
        {"terminal connect results", {"terminal/tabs/PaneConnector"}, maker<PaneConnectorUser>()},
        {"remote file-system results", {"sftp/remotefs/RemoteFsWorker"}, maker<RemoteFsUser>()},
        {"connection editor test", {"connections_ui/editor/ConnectionEditor"}, maker<ConnectionTestUser>()},
        {"connection editor agent detection", {"connections_ui/editor/ConnectionEditor"}, maker<AgentDetectionUser>()},
        {"swarm control action result", {"swarm/ui/SwarmConfirmModal"}, maker<SwarmConfirmUser>()},
        {"SSH config read", {"import/ui/SshConfigImportDialog"}, maker<SshConfigReadUser>()},
        {"swarm wiring answers", {"program/SwarmWiring"}, maker<SwarmAnswersUser>()},
        {"plug-in collection runs", {"plugins/runtime/PluginEngine"}, maker<PluginCompletionUser>()},
        {"plug-in registry loads", {"plugins/runtime/PluginLoaderWorker"}, maker<PluginRegistryUser>()},
        {"plug-in catalogue fetch", {"plugins/catalogue/MarketplaceIndex"}, maker<MarketplaceIndexUser>()},
        {"plug-in update probe", {"plugins/catalogue/PluginUpdateChecker"}, maker<UpdateCheckerUser>()},
        {"plug-in manager download",
         {"plugins/catalogue/manager/PluginManagerView", "plugins/catalogue/manager/UrlInstall"},
         maker<ManagerDownloadUser>()},
        {"plug-in manager staging", {"plugins/catalogue/manager/ImportConfirm"}, maker<ManagerStagingUser>()},
        {"screensaver worker reports",
         {"plugins/runtime/screensaver/ScreensaverEngine", "plugins/runtime/screensaver/ScreensaverWorker"},
         maker<ScreensaverListingUser>()},
        {"crash report upload", {"maintenance/CrashReporter"}, maker<CrashUploadUser>()},
        {"crash file naming", {"maintenance/CrashReporter"}, maker<CrashNamingUser>()},
        {"release check", {"maintenance/UpdateChecker"}, maker<ReleaseCheckUser>()},
    };
    return users;
}

// A main loop over a real window, idle until `post` runs; it ends once `shown` held in a presented frame, or after
// 20 s. `post` runs on the loop's thread once no frame came for 400 ms.
struct LoopRun {
    uint64_t framesAtPost = 0;
    uint64_t framesAtShow = 0;
    uint64_t postedMs = 0;
    uint64_t shownMs = 0;
};

LoopRun runLoop(const std::function<void()>& post, const std::function<bool()>& shown,
                const std::function<void(lumo::Context&)>& setUp = {}, const std::function<void()>& eachFrame = {}) {
    test::LoopWindow w;
    test::ScriptedShell shell;
    if (setUp) setUp(w.ui);
    MainLoop loop(w.services(&shell));

    std::atomic<uint64_t>* presented = Metrics::instance().counter("main.frames.presented");
    LoopRun run;
    enum class Phase { Settling, Posted } phase = Phase::Settling;
    uint64_t lastFrames = UINT64_MAX;
    uint64_t quietSince = steadyMs();
    shell.onTick = [&] {
        const uint64_t now = steadyMs();
        const uint64_t frames = presented->load();
        if (phase == Phase::Settling) {
            if (frames != lastFrames) {
                lastFrames = frames;
                quietSince = now;
            } else if (now - quietSince >= 400) {
                run.framesAtPost = frames;
                run.postedMs = now;
                phase = Phase::Posted;
                post();
            }
        } else if (now - run.postedMs > 20000) {
            loop.quit();
        }
    };
    shell.onFrame = [&] {
        if (eachFrame) eachFrame();
        if (phase != Phase::Posted || run.shownMs != 0 || !shown()) return;
        run.shownMs = steadyMs();
        run.framesAtShow = presented->load() + 1;  // this frame is counted once it is swapped
        loop.quit();
    };
    loop.run();
    MainLoopWake::setHandler({});
    return run;
}

class MailboxFramesSerialGlTest : public ::testing::TestWithParam<UserCase> {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    }
};

TEST_P(MailboxFramesSerialGlTest, APostWithNoInputIsShownInAFrameWithinASecond) {
    std::unique_ptr<MailboxUser> user = GetParam().make();
    const LoopRun run = runLoop([&] { user->post(); }, [&] { return user->taken(); });
    ASSERT_NE(run.shownMs, 0u) << GetParam().name << ": the result waited for input that never came";
    EXPECT_GT(run.framesAtShow, run.framesAtPost) << GetParam().name;
    EXPECT_LT(run.shownMs - run.postedMs, 1000u) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(MainLoop, MailboxFramesSerialGlTest, ::testing::ValuesIn(mailboxUsers()),
                         [](const ::testing::TestParamInfo<UserCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The table above must name every user: a new one is added there, so its results are known to show unaided.
TEST(MailboxUsers, TheTableNamesEveryMailboxOfTheProgram) {
    namespace fs = std::filesystem;
    const char* source = std::getenv("OVRIN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::set<std::string> listed;
    for (const UserCase& c : mailboxUsers())
        for (const char* stem : c.stems) listed.insert(stem);
    const std::set<std::string> skipped{"tests", "bench", "fuzz", "third_party", "build", "assets", "scripts"};
    const std::regex use(R"(\bMailbox<)");
    std::set<std::string> found;
    for (const fs::directory_entry& top : fs::directory_iterator(source)) {
        const std::string folder = top.path().filename().string();
        if (!top.is_directory() || folder.empty() || folder[0] == '.' || skipped.count(folder)) continue;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top.path())) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
            const std::string relative = fs::relative(entry.path(), source).replace_extension().generic_string();
            if (relative == "app/Mailbox") continue;
            std::ifstream in(entry.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (std::regex_search(text, use)) found.insert(relative);
        }
    }
    for (const std::string& stem : found) EXPECT_TRUE(listed.count(stem)) << stem << " holds a Mailbox the table lacks";
    for (const std::string& stem : listed) EXPECT_TRUE(found.count(stem)) << stem << " holds no Mailbox any more";
}

// The activity log follows the ring while the window idles: a line a worker logs wakes the loop and shows in the
// next frame; the next one, logged right after that frame, wakes it too; and a third, logged in the pause after two
// wakes close together, shows at the pause's end, without any input either.
TEST(ActivityLogFramesSerialGlTest, LinesLoggedByAWorkerShowWithinASecond) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    auto sink = std::make_shared<detail::RingBufferSink>();
    spdlog::logger logger("activity-log-frames", sink);
    ActivityLogContent log(*sink);
    const std::vector<std::string> lines{"first from a worker", "second from a worker", "third from a worker"};
    std::atomic<size_t> shownLines{0};
    std::vector<uint64_t> shownAtMs(lines.size(), 0);
    PostingThread worker;
    // The shell's order: every frame refreshes the log before the widgets paint.
    const auto eachFrame = [&] {
        log.refresh();
        for (size_t i = shownLines.load(); i < lines.size(); ++i) {
            const bool there = std::any_of(log.rows().begin(), log.rows().end(),
                                           [&](const LogEntry* row) { return row->message == lines[i]; });
            if (!there) break;
            shownAtMs[i] = steadyMs();
            shownLines.store(i + 1);
        }
    };
    const LoopRun run = runLoop(
        [&] {
            worker.run([&] {
                for (size_t i = 0; i < lines.size(); ++i) {
                    logger.info(lines[i]);
                    const uint64_t until = steadyMs() + 20000;
                    while (shownLines.load() <= i && steadyMs() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        },
        [&] { return shownLines.load() == lines.size(); }, [&log](lumo::Context& ui) { ui.setRoot(log.build(ui)); },
        eachFrame);
    ASSERT_NE(run.shownMs, 0u) << "the lines waited for input that never came (" << shownLines.load() << " shown)";
    EXPECT_GT(run.framesAtShow, run.framesAtPost);
    EXPECT_LT(shownAtMs[0] - run.postedMs, 1000u);
    EXPECT_LT(run.shownMs - run.postedMs, 1000u + ActivityLogContent::kWakeIntervalMs);
}

} // namespace
} // namespace ovrin
