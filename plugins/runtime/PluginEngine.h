#pragma once

#include "app/Events.h"
#include "app/Mailbox.h"
#include "app/PanePluginViewData.h"
#include "app/PaneStatusBarData.h"
#include "connections/ConnectionProfile.h"
#include "plugins/runtime/IPluginInstance.h"
#include "plugins/runtime/PluginLoader.h"
#include "plugins/runtime/PluginLoaderWorker.h"
#include "plugins/runtime/PluginMetadata.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct lua_State;

namespace ovrin {

class CancelToken;
class EventBus;
class ScriptWatch;
class NotificationCenter;
class PluginDataStore;
class SettingsManager;
class SshTransport;
class TransportLease;

// One row of PluginEngine::pluginStatus: one pane that runs the plug-in.
struct PluginPaneStatus {
    int32_t paneId = 0;
    IPluginInstance::State state = IPluginInstance::State::Active;
    int32_t consecutiveFailures = 0;
    std::string lastError;
    double successRatio = 1.0;
    int32_t recordedRuns = 0;
    int32_t retryInSeconds = 0;
    std::vector<PluginRunRecord> recentFailures;  // newest first, at most 8
};

// The plug-in runtime's one owner: the registry of installed plug-ins with their settings and enablement, the
// plug-in instances of every connected terminal pane, the data store, and the scheduler thread that runs the
// instances.
//
// Threads: every public operation runs on the UI thread and none runs a script: they change the bookkeeping and
// queue work. The registry is read on a worker of its own (PluginLoaderWorker: each manifest is a script, run in a
// sandbox without `ssh`), asked for by the construction and by discoverNewPlugins; the load lands on the UI thread
// in `publishCompletions`, which swaps the registry in, registers the plug-ins' settings, applies the first-install
// defaults and adds new plug-ins to the panes. Until the first load lands the registry is empty and panes that
// connect get their instances when it lands. The scheduler thread ("ovrin-plugins") applies queued requests and
// hands work to a small pool of workers ("ovrin-plugin-run"): building an instance (which runs the plug-in's top
// level), a reload, a collection with its render hooks. An instance is handed to one worker at a time, so a plug-in
// that spends its whole bound (the sandbox's 2 s of script time per call plus kSshRunWaitBudget of waiting on the
// server per run) holds one worker and delays no other plug-in's run.
//
// A script call that does not end by its deadline holds nothing else either. The scheduler watches each worker's
// call (ScriptWatch): once it passes its deadline another worker is started in its place, and kLeaveAfter later
// the call is given up on: its thread goes to LeftScripts with what it may still use, its plug-in is stopped on
// that pane. The stop does not wait for scripts either: what has not returned kLeaveAfter after it is left.
//
// Configurations are built on the UI thread and reach instances only through the configuration queue, applied
// between two runs. A pane lends its transport through a TransportLease that deactivation revokes before it
// returns, so the pane may free the transport at once; a stop cancels every instance's token, which ends every
// remote wait and spends every running script's budget. Finished runs travel to the UI thread through a Mailbox
// (main-loop wake source 3) and are published on the bus by `publishCompletions`.
// Lock order: the engine lock, then at most one of a queue's mutex, the wake lock, a pane's status-data or panel-
// data lock; the engine lock, then the pool's lock, then one worker's.
class PluginEngine final {
public:
    // A test hook: registers host functions of a test's own in a plug-in's sandbox, after the program's API. Tests
    // make a script deliberately stuck through one (a function that blocks, ignoring its stop); the program
    // installs one only under the UI-test switch.
    using TestHostFunctions = std::function<void(lua_State*)>;

    // What an instance is built with besides its manifest and the pane's profile.
    struct InstanceContext {
        std::shared_ptr<TransportLease> transport;  // the pane's lease (its transport may be null)
        // The instance's own stop: cancelled by the engine's stop, and when the engine stops waiting for a call of
        // it that ran past its time. Once cancelled, the instance's calls end at their next check and it stores,
        // records and logs nothing more.
        std::shared_ptr<CancelToken> cancel;
        PluginDataStore* store = nullptr;
        NotificationCenter* notifications = nullptr;
        SettingsManager* settings = nullptr;
        // The connection the instance's rows are stored under: the profile id of a saved profile; for a
        // quick-connect pane (profile id 0) the negative pane id, so two such panes never share rows. The rows of a
        // negative key are dropped when its pane goes.
        int32_t connectionKey = 0;
        // Where the instance shows the deadline of its script call in progress (may be null).
        std::shared_ptr<ScriptWatch> watch;
        TestHostFunctions testHostFunctions;
    };
    using InstanceFactory = std::function<std::shared_ptr<IPluginInstance>(
        const PluginMetadata&, const ConnectionProfile&, const InstanceContext&)>;

    struct Options {
        std::string pluginsDir;    // empty: the configuration's plugins folder
        std::string databasePath;  // empty: plugins.db in the plug-in data folder
        InstanceFactory factory;   // empty: each plug-in runs as a PluginInstance
        TestHostFunctions testHostFunctions;
    };

    PluginEngine(EventBus* bus, SettingsManager* settings, NotificationCenter* notifications);
    PluginEngine(EventBus* bus, SettingsManager* settings, NotificationCenter* notifications, Options options);
    ~PluginEngine();
    PluginEngine(const PluginEngine&) = delete;
    PluginEngine& operator=(const PluginEngine&) = delete;

    // Registry, settings and enablement.
    std::vector<PluginMetadata> plugins() const;
    std::vector<PluginLoadFailure> loadFailures() const;
    PluginLoader& loader() { return loads_.loader(); }
    PluginDataStore* store() { return store_.get(); }
    bool isDisabled(const std::string& pluginId) const;
    void setDisabled(const std::string& pluginId, bool disabled);
    // Asks for a fresh read of the plug-ins folder and returns at once with the number of the load that will see
    // the folder as it is now; `registryLoad` reaches that number once it landed.
    uint64_t discoverNewPlugins();
    // A requested load has not landed yet (the first one included).
    bool isLoadingRegistry() const { return loads_.busy(); }
    // The number of the last load that landed: 0 until the first one has.
    uint64_t registryLoad() const { return loads_.landed(); }
    std::vector<PluginPaneStatus> pluginStatus(const std::string& pluginId) const;
    void clearData(const std::string& pluginId);
    nlohmann::json buildPluginConfig(const PluginMetadata& metadata, const nlohmann::json& profileConfig) const;
    void registerPluginSettings();
    void applyFirstInstallDefaults();

    // Scheduler.
    void start();
    void stop();
    bool isRunning() const { return running_.load(); }
    void requestPause(const std::string& pluginId);
    void requestResume(const std::string& pluginId);
    void reloadPlugin(const std::string& pluginId);
    void requestRetryNow(int32_t paneId, const std::string& pluginId);
    void onSettingChanged(const Events::SettingChanged& event);
    void wakeScheduler();
    // UI thread, once per loop turn: lands the registry loads that ended, then publishes the runs the scheduler
    // finished since the last call.
    void publishCompletions();
    // Seconds between two collections of a polling plug-in: the setting "plugin.<id>.interval" when it reads above
    // 0 (whole seconds, at least min_interval), else default_interval; never below kMinimumInterval, so a manifest
    // asking for 0 does not run back to back.
    std::chrono::seconds collectionInterval(const PluginMetadata& metadata) const;

    // Per-pane activation.
    void activateForPane(uint32_t paneId, int32_t profileId, SshTransport* transport, const ConnectionProfile& profile,
                         PaneStatusBarData* status, PanePluginViewData* panel);
    void deactivateForPane(uint32_t paneId);
    // Instances of a pane's plug-ins are built on the pool after activation returns; true while some of the pane's
    // are still being built (for callers and tests that wait for them).
    bool hasPendingBuilds(uint32_t paneId) const;

    static constexpr std::chrono::seconds kMinimumInterval{1};
    // Workers free to run instances at once. A worker whose script call is past its deadline does not count: another
    // is started in its place, so a script that overruns delays no other plug-in's run.
    static constexpr int kRunWorkers = 3;
    // A call still running this long past its deadline, or after the engine's stop, is given up on: its thread is
    // left to LeftScripts and its plug-in stopped on that pane ("stopped: its script ran past its time limit"), not
    // run again until it is enabled again or reloaded.
    static constexpr std::chrono::seconds kLeaveAfter{1};
    static constexpr const char* kStuckSentence = "stopped: its script ran past its time limit";
    void addToPanes(const std::string& pluginId);
    void removeFromAllPanes(const std::string& pluginId);
    // Brings every pane in line with "plugins.disabled" as it reads now, profile overrides first: a plug-in that no
    // longer runs loses its instance, segment and panel; one that now runs gets an instance and a placeholder. Runs
    // whenever the setting changes, whoever changed it.
    void applyDisabledSetting();
    void applyProfileOverride(int32_t profileId, const std::string& pluginConfig);
    bool shouldRunOnProfile(const PluginMetadata& metadata, const ConnectionProfile& profile) const;

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    using InstancePtr = std::shared_ptr<IPluginInstance>;

    // An instance queued to be built: on the pool, outside the engine lock, since building runs the top level.
    struct PendingBuild {
        uint64_t ticket = 0;
        PluginMetadata metadata;
        nlohmann::json config;
        TimePoint due{};
        bool taken = false;  // handed to a worker
    };
    // What the engine keeps of an instance besides the instance: its stop token and the watch of its calls.
    struct InstanceControls {
        std::shared_ptr<CancelToken> stop;
        std::shared_ptr<ScriptWatch> watch;
    };
    struct PaneState {
        std::vector<InstancePtr> instances;
        std::vector<TimePoint> nextDue;            // parallel to instances
        std::vector<InstanceControls> controls;    // parallel to instances
        std::vector<PendingBuild> pending;
        bool announced = false;  // "activated" logged once the activation's builds were all done
        PaneStatusBarData* status = nullptr;
        PanePluginViewData* panel = nullptr;
        std::shared_ptr<TransportLease> lease;
        bool hasTransport = false;
        ConnectionProfile profile;
        int32_t connectionKey = 0;
    };
    struct PaneRequest {
        uint32_t paneId = 0;
        std::string pluginId;
    };
    struct PauseRequest {
        std::string pluginId;
        bool resume = false;
    };
    struct ConfigRequest {
        uint32_t paneId = 0;
        std::string pluginId;
        nlohmann::json config;
        bool dueNow = false;  // a settings change runs the plug-in at once; a profile override keeps its time
    };
    template <class T>
    struct Queue {
        std::mutex mutex;
        std::vector<T> items;
        void push(T item) {
            std::lock_guard lock(mutex);
            items.push_back(std::move(item));
        }
        std::vector<T> take() {
            std::vector<T> taken;
            std::lock_guard lock(mutex);
            taken.swap(items);
            return taken;
        }
    };

    // The registry as a load read it; callers hold engineMutex_.
    void setRegistryLocked(std::vector<PluginMetadata> loaded, std::vector<PluginLoadFailure> failures);
    // A load that ended, on the UI thread: what discovery does with it.
    void landRegistry(PluginLoaderWorker::Result result);
    const PluginMetadata* findLocked(const std::string& pluginId) const;
    bool shouldRunLocked(const PluginMetadata& metadata, const ConnectionProfile& profile) const;
    nlohmann::json buildConfigLocked(const PluginMetadata& metadata, const nlohmann::json& profileConfig) const;
    static InstancePtr createInstance(const InstanceFactory& factory, const PluginMetadata& metadata,
                                      const ConnectionProfile& profile, const InstanceContext& context);
    // Queues an instance of `metadata` on `pane`, due at `due`, with the configuration built now.
    void queueBuildLocked(PaneState& pane, const PluginMetadata& metadata, const nlohmann::json& profileConfig,
                          TimePoint due);
    static bool runsPlugin(const PaneState& pane, const std::string& pluginId);
    static void dropPending(PaneState& pane, const std::string& pluginId);
    static StatusBarSegment placeholder(const PluginMetadata& metadata);
    static InstancePtr makePluginInstance(const PluginMetadata& metadata, const ConnectionProfile& profile,
                                          const InstanceContext& context);
    static void removePluginOutputs(PaneState& pane, const std::string& pluginId);
    static void removeInstanceAt(PaneState& pane, size_t index, std::vector<InstancePtr>& released);

    // One piece of work for the pool: building an instance, a run, a reload.
    struct Job {
        // Runs the plug-in's code. It touches only what it holds (the instance, its stop and watch, what the
        // build needs), never the engine: a worker the engine gave up on may still be in it after the engine went.
        std::function<void()> script;
        // The engine's bookkeeping afterwards, on the same worker; skipped when the engine gave up on it.
        std::function<void()> settle;
        std::shared_ptr<CancelToken> stop;
        std::shared_ptr<ScriptWatch> watch;
        // What the engine stops when it gives up on the job: the instance it runs, or the build it makes.
        uint32_t paneId = 0;
        int32_t connectionKey = 0;
        InstancePtr instance;
        uint64_t ticket = 0;
        PluginMetadata metadata;  // a build's
        std::string what;         // for the log: "'cpu' on pane 3"
    };
    // What the pool shares with one worker's thread; the worker's mutex guards it.
    struct Worker {
        std::mutex mutex;
        std::condition_variable ended;
        // The thread has returned, holding nothing. Written under the mutex; read without it by LeftScripts, whose
        // lock is taken under a worker's.
        std::atomic<bool> finished{false};
        bool left = false;     // the engine gave up on it: it returns without touching the engine
        bool retired = false;  // the pool had a worker too many: it ends
        // The job in its script part; null between jobs and during the bookkeeping.
        std::shared_ptr<Job> job;
        // Its script call is past its deadline: another worker runs in its place meanwhile.
        bool overdue = false;
        // Past the time to give up on it, with no room to leave it: it keeps its place in the pool.
        bool stuckAtCap = false;
    };
    struct PoolWorker {
        std::thread thread;
        std::shared_ptr<Worker> state;
    };
    // What a run's script part produced, for the bookkeeping after it.
    struct RunOutcome {
        bool ok = false;
        bool streaming = false;
        IPluginInstance::StatusbarRender rendered = IPluginInstance::StatusbarRender::Unchanged;
        StatusBarSegment segment;
        bool panelRendered = false;
        std::vector<widget::WidgetDesc> widgets;
    };

    void schedulerLoop();
    void schedulePass();
    // The scheduler's look at the workers: joins those that ended, starts one in place of each whose call is past
    // its deadline, and gives up on a call still running kLeaveAfter past it. Returns when to look again.
    TimePoint watchWorkers();
    void startWorkerLocked();
    void workerLoop(const std::shared_ptr<Worker>& me);
    void runJobs(const std::shared_ptr<Worker>& me);
    void post(Job job);
    // The plug-in of a job the engine gave up on is stopped on its pane, with the sentence in its status.
    void stopStuck(const Job& job, bool left);
    // At a stop: waits until `until` for the workers to end, joins those that did and leaves the others.
    void endWorkers(TimePoint until);
    // Marks the instance handed to a worker; false when one already has it.
    bool claimLocked(const IPluginInstance* instance);
    // The worker is done with it: the scheduler may hand it out again.
    void release(const IPluginInstance* instance, int32_t connectionKey);
    void applyPauseRequests();
    void applyReloadRequests();
    void applyConfigRequests();
    void applyRetryRequests();
    void queueBuildsLocked(const std::set<int32_t>& held);
    Job buildJob(uint32_t paneId, const PaneState& pane, const PendingBuild& pending);
    void settleBuild(uint32_t paneId, const std::shared_ptr<TransportLease>& lease, uint64_t ticket,
                     int32_t connectionKey, InstancePtr instance, const InstanceControls& controls);
    // A job on a built instance: its stop, watch and names, for runJob and reloadJob to give it its work.
    static Job instanceJob(const InstancePtr& instance, const InstanceControls& controls, uint32_t paneId,
                           int32_t connectionKey);
    Job runJob(const InstancePtr& instance, const InstanceControls& controls, uint32_t paneId, int32_t connectionKey,
               TimePoint passStart);
    Job reloadJob(const InstancePtr& instance, const InstanceControls& controls, uint32_t paneId,
                  int32_t connectionKey);
    void settleRun(const InstancePtr& instance, uint32_t paneId, TimePoint passStart, RunOutcome& outcome);
    static InstanceControls controlsOf(const PaneState& pane, const IPluginInstance* instance);
    TimePoint nextDeadlineLocked() const;
    void setDueLocked(uint32_t paneId, const IPluginInstance* instance, TimePoint due);
    InstancePtr findInstance(uint32_t paneId, const std::string& pluginId) const;
    InstancePtr findInstanceLocked(uint32_t paneId, const std::string& pluginId) const;
    // Drops the stored rows of quick-connect panes queued for it; after the scheduler's join.
    void applyConnectionDrops();

    EventBus* bus_;
    uint64_t profileSubscription_ = 0;
    SettingsManager* settings_;
    NotificationCenter* notifications_;
    PluginLoaderWorker loads_;
    // Shared with the threads of calls the engine gave up on: their instances write to it (its close makes that a
    // no-op), and it must not be freed under them.
    std::shared_ptr<PluginDataStore> store_;
    InstanceFactory factory_;
    TestHostFunctions testHostFunctions_;
    std::vector<PluginMetadata> registry_;
    std::vector<PluginLoadFailure> loadFailures_;
    bool registryLanded_ = false;  // UI thread: the first load has landed
    std::unordered_map<uint32_t, PaneState> panes_;
    mutable std::mutex engineMutex_;

    Queue<PaneRequest> reloadRequests_;
    Queue<PauseRequest> pauseRequests_;
    Queue<PaneRequest> retryRequests_;
    Queue<ConfigRequest> configRequests_;
    // Scheduler thread only: configuration requests for instances a worker had at the last pass, oldest first.
    std::vector<ConfigRequest> heldConfigs_;
    Queue<int32_t> connectionDrops_;
    uint64_t settingSubscription_ = 0;

    std::shared_ptr<CancelToken> cancel_;
    std::shared_ptr<Mailbox<Events::PluginCollectionComplete>> completions_;
    std::atomic<bool> running_{false};
    std::condition_variable wakeCondition_;
    std::mutex wakeMutex_;
    bool wakeRequested_ = false;

    // Under engineMutex_: instances a worker has, and the connection keys of the work in flight (a key's stored
    // rows are dropped only once no work of it runs).
    std::set<const IPluginInstance*> claimed_;
    std::multiset<int32_t> keysInFlight_;
    uint64_t nextTicket_ = 1;

    // Lock order: engineMutex_, then poolMutex_, then a worker's own mutex.
    std::mutex poolMutex_;
    std::condition_variable poolCondition_;
    std::deque<Job> jobs_;
    std::vector<PoolWorker> workers_;
    std::thread scheduler_;  // last: started after everything above exists
};

} // namespace ovrin
