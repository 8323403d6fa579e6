// The engine's pool of workers: the work the scheduler hands out (building an instance, a run, a reload), the
// bookkeeping that keeps one instance on one worker at a time, and the watch that keeps a script stuck past its
// deadline from holding anything else.
#include "plugins/runtime/PluginEngine.h"

#include "app/CancelToken.h"
#include "app/platform/CrashHandler.h"
#include "app/platform/LogEscape.h"
#include "plugins/runtime/LeftScripts.h"
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/PluginDataStore.h"
#include "plugins/runtime/PluginHealth.h"
#include "plugins/runtime/ScriptWatch.h"
#include "plugins/runtime/TransportLease.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace ovrin {

namespace {

using Clock = std::chrono::steady_clock;

// A plug-in stopped on its pane because its call ran past its time. It keeps the instance's place in the pane's
// list, so the plug-in manager shows the plug-in with the sentence, and it never runs: pausing, resuming and
// retrying do nothing. Enabling the plug-in again or reloading it builds a new instance in its place.
class StoppedInstance final : public IPluginInstance {
public:
    StoppedInstance(PluginMetadata metadata, PluginHealth health)
        : metadata_(std::move(metadata)), health_(std::move(health)) {}

    bool runCollection() override { return false; }
    StatusbarRender callRenderStatusbar(StatusBarSegment&) override { return StatusbarRender::Unchanged; }
    bool callRender(std::vector<widget::WidgetDesc>&) override { return false; }
    bool reload(std::string& error) override {
        error = PluginEngine::kStuckSentence;
        return false;
    }
    void setConfig(const nlohmann::json&) override {}
    const PluginMetadata& metadata() const override { return metadata_; }
    State state() const override { return State::Error; }
    std::chrono::steady_clock::time_point nextRetryAt() const override { return {}; }
    PluginHealth health(size_t maxRuns) const override {
        PluginHealth health = health_;
        if (health.recentFailures.size() > maxRuns) health.recentFailures.resize(maxRuns);
        return health;
    }
    void retryNow() override {}
    void pause() override {}
    void resume() override {}
    bool isStreaming() const override { return false; }

private:
    const PluginMetadata metadata_;
    const PluginHealth health_;
};

} // namespace

// A worker the engine left, with what its thread may still use: the data store its instance writes to (its own
// references hold the rest). Destroyed by LeftScripts once the thread has returned.
struct LeftWorker {
    std::thread thread;
    std::shared_ptr<void> state;
    std::shared_ptr<PluginDataStore> store;
    ~LeftWorker() {
        if (thread.joinable()) thread.join();
    }
};

bool PluginEngine::claimLocked(const IPluginInstance* instance) { return claimed_.insert(instance).second; }

void PluginEngine::release(const IPluginInstance* instance, int32_t connectionKey) {
    {
        std::lock_guard lock(engineMutex_);
        claimed_.erase(instance);
        if (auto it = keysInFlight_.find(connectionKey); it != keysInFlight_.end()) keysInFlight_.erase(it);
    }
    wakeScheduler();
}

void PluginEngine::post(Job job) {
    {
        std::lock_guard lock(poolMutex_);
        jobs_.push_back(std::move(job));
    }
    poolCondition_.notify_one();
}

namespace {

// Workers that count toward the pool: not overdue (one stuck at the cap still holds its place), not retiring.
template <class Workers>
size_t activeWorkers(const Workers& workers) {
    size_t active = 0;
    for (const auto& w : workers) {
        std::lock_guard own(w.state->mutex);
        if (!w.state->finished && !w.state->retired && (!w.state->overdue || w.state->stuckAtCap)) ++active;
    }
    return active;
}

} // namespace

void PluginEngine::startWorkerLocked() {
    auto state = std::make_shared<Worker>();
    try {
        workers_.push_back({startGuardedThread([this, state] { workerLoop(state); }), state});
    } catch (const std::system_error& e) {
        spdlog::error("PluginEngine: no thread for another worker: {}", e.what());
    }
}

void PluginEngine::workerLoop(const std::shared_ptr<Worker>& me) {
    pthread_setname_np(pthread_self(), "ovrin-plugin-run");
    runJobs(me);
    // Last: once finished is seen, nothing of this thread touches anything again.
    std::lock_guard own(me->mutex);
    me->finished.store(true);
    me->ended.notify_all();
}

void PluginEngine::runJobs(const std::shared_ptr<Worker>& me) {
    while (true) {
        auto job = std::make_shared<Job>();
        {
            std::unique_lock lock(poolMutex_);
            poolCondition_.wait(lock, [&] { return !jobs_.empty() || !running_.load(); });
            if (!running_.load()) return;
            // One that overran came back meanwhile: the pool has a worker too many, and this one ends. The job that
            // woke it goes to another.
            if (activeWorkers(workers_) > static_cast<size_t>(kRunWorkers)) {
                {
                    std::lock_guard own(me->mutex);
                    me->retired = true;
                }
                poolCondition_.notify_one();
                return;
            }
            *job = std::move(jobs_.front());
            jobs_.pop_front();
            std::lock_guard own(me->mutex);
            me->job = job;
        }
        // A stop between the take and here finds this worker's job, or this finds the stop.
        if (!running_.load() && job->stop) job->stop->cancel();
        job->script();
        {
            std::lock_guard own(me->mutex);
            me->job.reset();
            me->overdue = false;
            me->stuckAtCap = false;
            // The engine gave up on this thread and may be gone: the job is let go of here, on this thread.
            if (me->left) return;
        }
        job->settle();
    }
}

PluginEngine::TimePoint PluginEngine::watchWorkers() {
    const TimePoint now = Clock::now();
    TimePoint next = TimePoint::max();
    std::vector<PoolWorker> ended;
    std::vector<std::pair<std::shared_ptr<Job>, bool>> stuck;  // the job, and whether its thread was left
    {
        std::lock_guard lock(poolMutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            Worker& w = *it->state;
            std::unique_lock own(w.mutex);
            if (w.finished) {
                own.unlock();
                ended.push_back(std::move(*it));
                it = workers_.erase(it);
                continue;
            }
            const auto deadline = w.job && w.job->watch ? w.job->watch->deadline() : std::nullopt;
            if (!w.job || w.stuckAtCap || !w.job->watch) {
                ++it;
                continue;
            }
            if (!deadline) {
                // Between two calls of the job: its next call shows its deadline by then.
                next = std::min(next, now + LuaSandbox::kWallClockLimit);
            } else if (now < *deadline) {
                next = std::min(next, *deadline);
            } else if (now < *deadline + kLeaveAfter) {
                // Another worker runs in its place until it returns or is left.
                w.overdue = true;
                next = std::min(next, *deadline + kLeaveAfter);
            } else {
                // Nothing ends a call stuck in C code that never reaches a budget check: its stop is cancelled in
                // case it does, and its thread is left with what it may still use.
                if (w.job->stop) w.job->stop->cancel();
                auto keep = std::make_shared<LeftWorker>();
                keep->thread = std::move(it->thread);
                keep->state = it->state;
                keep->store = store_;
                auto state = it->state;
                const bool left = LeftScripts::leave(
                    {"plug-in " + w.job->what, keep, [state] { return state->finished.load(); }},
                    LeftScripts::When::Running);
                stuck.emplace_back(w.job, left);
                if (left) {
                    w.left = true;
                    own.unlock();
                    it = workers_.erase(it);
                    continue;
                }
                it->thread = std::move(keep->thread);
                w.stuckAtCap = true;
            }
            ++it;
        }
        if (running_.load()) {
            for (size_t active = activeWorkers(workers_); active < static_cast<size_t>(kRunWorkers); ++active)
                startWorkerLocked();
        }
        // Work no worker has taken yet: its first call shows its deadline within a call's time.
        if (!jobs_.empty()) next = std::min(next, now + LuaSandbox::kWallClockLimit);
    }
    for (auto& w : ended) w.thread.join();
    for (const auto& [job, left] : stuck) stopStuck(*job, left);
    LeftScripts::reap();
    return next;
}

void PluginEngine::stopStuck(const Job& job, bool left) {
    std::string pluginId = job.instance ? job.instance->metadata().id : job.metadata.id;
    {
        std::lock_guard lock(engineMutex_);
        auto pane = panes_.find(job.paneId);
        if (pane != panes_.end()) {
            PaneState& state = pane->second;
            if (job.instance) {
                auto it = std::find(state.instances.begin(), state.instances.end(), job.instance);
                if (it != state.instances.end()) {
                    PluginHealth health = job.instance->health(PluginRunHistory::kDefaultCapacity);
                    health.lastError = kStuckSentence;
                    health.nextRetry = {};
                    *it = std::make_shared<StoppedInstance>(job.instance->metadata(), std::move(health));
                    state.controls[static_cast<size_t>(it - state.instances.begin())] = {};
                }
            } else {
                auto pending = std::find_if(state.pending.begin(), state.pending.end(),
                                            [&](const PendingBuild& p) { return p.ticket == job.ticket; });
                if (pending != state.pending.end()) {
                    PluginHealth health;
                    health.lastError = kStuckSentence;
                    state.instances.push_back(std::make_shared<StoppedInstance>(job.metadata, std::move(health)));
                    state.nextDue.push_back(pending->due);
                    state.controls.emplace_back();
                    state.pending.erase(pending);
                    if (state.pending.empty() && !std::exchange(state.announced, true))
                        spdlog::info("PluginEngine: activated {} plugins for pane {} (connection {})",
                                     state.instances.size(), job.paneId, state.connectionKey);
                }
            }
        }
        if (job.instance) claimed_.erase(job.instance.get());
        if (auto it = keysInFlight_.find(job.connectionKey); it != keysInFlight_.end()) keysInFlight_.erase(it);
    }
    if (left) {
        spdlog::warn("PluginEngine: '{}' stopped on pane {}: its script ran past its time limit; its thread is left "
                     "running", pluginId, job.paneId);
    } else {
        spdlog::warn("PluginEngine: '{}' stopped on pane {}: its script ran past its time limit; {} script threads "
                     "are left already, so its worker stays with it until it returns",
                     pluginId, job.paneId, LeftScripts::kMaxLeft);
    }
}

void PluginEngine::endWorkers(TimePoint until) {
    std::vector<PoolWorker> workers;
    {
        std::lock_guard lock(poolMutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) {
        std::unique_lock own(w.state->mutex);
        w.state->ended.wait_until(own, until, [&] { return w.state->finished.load(); });
    }
    for (auto& w : workers) {
        std::unique_lock own(w.state->mutex);
        // One between jobs or in the engine's own bookkeeping ends at once.
        if (w.state->finished || !w.state->job) {
            own.unlock();
            w.thread.join();
            continue;
        }
        // The quit does not wait for a script: this one is left, with what it may still use, as the program ends.
        w.state->left = true;
        const std::string what = w.state->job->what;
        own.unlock();
        auto keep = std::make_shared<LeftWorker>();
        keep->thread = std::move(w.thread);
        keep->state = w.state;
        keep->store = store_;
        auto state = w.state;
        LeftScripts::leave({"plug-in " + what, keep, [state] { return state->finished.load(); }},
                           LeftScripts::When::Quitting);
        spdlog::warn("PluginEngine: left the script of {} running: it did not return within {} s of the stop", what,
                     kLeaveAfter.count());
    }
}

PluginEngine::InstanceControls PluginEngine::controlsOf(const PaneState& pane, const IPluginInstance* instance) {
    for (size_t i = 0; i < pane.instances.size(); ++i)
        if (pane.instances[i].get() == instance) return pane.controls[i];
    return {};
}

void PluginEngine::queueBuildsLocked(const std::set<int32_t>& held) {
    for (auto& [paneId, pane] : panes_) {
        if (held.contains(pane.connectionKey)) continue;
        for (auto& pending : pane.pending) {
            if (pending.taken) continue;
            pending.taken = true;
            keysInFlight_.insert(pane.connectionKey);
            post(buildJob(paneId, pane, pending));
        }
    }
}

PluginEngine::Job PluginEngine::buildJob(uint32_t paneId, const PaneState& pane, const PendingBuild& pending) {
    Job job;
    job.stop = std::make_shared<CancelToken>();
    job.watch = std::make_shared<ScriptWatch>();
    job.paneId = paneId;
    job.connectionKey = pane.connectionKey;
    job.ticket = pending.ticket;
    job.metadata = pending.metadata;
    job.what = "'" + pending.metadata.id + "' on pane " + std::to_string(paneId);
    const InstanceContext context{pane.lease,    job.stop,          store_.get(), notifications_, settings_,
                                  pane.connectionKey, job.watch, testHostFunctions_};
    auto built = std::make_shared<InstancePtr>();
    // Building runs the plug-in's top level.
    job.script = [factory = factory_, metadata = pending.metadata, profile = pane.profile, context, built] {
        *built = createInstance(factory, metadata, profile, context);
    };
    job.settle = [this, paneId, lease = pane.lease, ticket = pending.ticket, key = pane.connectionKey,
                  controls = InstanceControls{job.stop, job.watch}, built] {
        settleBuild(paneId, lease, ticket, key, std::exchange(*built, nullptr), controls);
    };
    return job;
}

void PluginEngine::settleBuild(uint32_t paneId, const std::shared_ptr<TransportLease>& lease, uint64_t ticket,
                               int32_t connectionKey, InstancePtr instance, const InstanceControls& controls) {
    {
        std::lock_guard lock(engineMutex_);
        auto pane = panes_.find(paneId);
        // The pane closed, reconnected or stopped running the plug-in meanwhile: what was built goes below.
        if (pane != panes_.end() && pane->second.lease == lease) {
            auto& state = pane->second;
            auto it = std::find_if(state.pending.begin(), state.pending.end(),
                                   [&](const PendingBuild& p) { return p.ticket == ticket; });
            if (it != state.pending.end()) {
                if (instance) {
                    // The configuration as it reads now: a profile change may have come while this was built.
                    instance->setConfig(it->config);
                    state.instances.push_back(instance);
                    state.nextDue.push_back(it->due);
                    state.controls.push_back(controls);
                    instance.reset();
                }
                state.pending.erase(it);
                if (state.pending.empty() && !std::exchange(state.announced, true))
                    spdlog::info("PluginEngine: activated {} plugins for pane {} (connection {})",
                                 state.instances.size(), paneId, connectionKey);
            }
        }
        if (auto it = keysInFlight_.find(connectionKey); it != keysInFlight_.end()) keysInFlight_.erase(it);
    }
    instance.reset();
    wakeScheduler();
}

PluginEngine::Job PluginEngine::instanceJob(const InstancePtr& instance, const InstanceControls& controls,
                                            uint32_t paneId, int32_t connectionKey) {
    Job job;
    job.stop = controls.stop;
    job.watch = controls.watch;
    job.paneId = paneId;
    job.connectionKey = connectionKey;
    job.instance = instance;
    job.what = "'" + instance->metadata().id + "' on pane " + std::to_string(paneId);
    return job;
}

PluginEngine::Job PluginEngine::runJob(const InstancePtr& instance, const InstanceControls& controls, uint32_t paneId,
                                       int32_t connectionKey, TimePoint passStart) {
    Job job = instanceJob(instance, controls, paneId, connectionKey);
    auto outcome = std::make_shared<RunOutcome>();
    job.script = [instance, outcome] {
        outcome->ok = instance->runCollection();
        outcome->streaming = instance->isStreaming();
        const PluginMetadata& metadata = instance->metadata();
        if (metadata.statusbar) {
            outcome->rendered = instance->callRenderStatusbar(outcome->segment);
            if (outcome->rendered == IPluginInstance::StatusbarRender::Rendered)
                outcome->segment.order = metadata.statusbar_order;
        }
        outcome->panelRendered = instance->callRender(outcome->widgets);
    };
    job.settle = [this, instance, paneId, passStart, connectionKey, outcome] {
        settleRun(instance, paneId, passStart, *outcome);
        release(instance.get(), connectionKey);
    };
    return job;
}

PluginEngine::Job PluginEngine::reloadJob(const InstancePtr& instance, const InstanceControls& controls,
                                          uint32_t paneId, int32_t connectionKey) {
    Job job = instanceJob(instance, controls, paneId, connectionKey);
    struct Reloaded {
        bool ok = false;
        std::string error;
    };
    auto reloaded = std::make_shared<Reloaded>();
    // Reloading runs the top level again.
    job.script = [instance, reloaded] { reloaded->ok = instance->reload(reloaded->error); };
    job.settle = [this, instance, paneId, connectionKey, reloaded] {
        const std::string& id = instance->metadata().id;
        if (reloaded->ok) {
            spdlog::info("PluginEngine: reloaded '{}' on pane {}", id, paneId);
            std::lock_guard lock(engineMutex_);
            setDueLocked(paneId, instance.get(), Clock::now());
        } else if (running_.load()) {
            spdlog::error("PluginEngine: reload failed for '{}': {}", id, escapeForLog(reloaded->error));
        }
        release(instance.get(), connectionKey);
    };
    return job;
}

} // namespace ovrin
