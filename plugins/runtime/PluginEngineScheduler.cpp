// The scheduler thread and the request queues it drains.
#include "plugins/runtime/PluginEngine.h"
#include "app/platform/CrashHandler.h"
#include "plugins/runtime/RenderHooks.h"

#include "app/CancelToken.h"
#include "app/MainLoopWake.h"
#include "app/EventBus.h"
#include "app/platform/Metrics.h"
#include "app/settings/SettingsManager.h"
#include "plugins/runtime/PluginDataStore.h"
#include "plugins/runtime/ProfilePluginConfig.h"
#include "plugins/runtime/TransportLease.h"
#include "app/platform/LogEscape.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>
#include <utility>

namespace ovrin {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLongestSleep = std::chrono::hours(1);
constexpr auto kStreamingInterval = std::chrono::milliseconds(500);

} // namespace

void PluginEngine::wakeScheduler() {
    {
        std::lock_guard lock(wakeMutex_);
        wakeRequested_ = true;
    }
    wakeCondition_.notify_one();
}

void PluginEngine::start() {
    if (running_.load()) return;
    // A load a stop cut short is owed still, whether the scheduler runs or not.
    loads_.resume();
    if (settings_) {
        bool enabled = true;
        try {
            enabled = settings_->getBool("plugins.enabled");
        } catch (const std::exception&) {
        }
        if (!enabled) {
            spdlog::info("PluginEngine: plugins disabled in settings");
            return;
        }
    }
    if (cancel_->cancelled()) cancel_ = std::make_shared<CancelToken>();
    running_.store(true);
    {
        std::lock_guard lock(poolMutex_);
        for (int i = 0; i < kRunWorkers; ++i) startWorkerLocked();
    }
    try {
        scheduler_ = startGuardedThread([this] { schedulerLoop(); });
    } catch (...) {
        running_.store(false);
        poolCondition_.notify_all();
        endWorkers(Clock::now());
        throw;
    }
    spdlog::info("PluginEngine: scheduler started");
}

void PluginEngine::stop() {
    // A script that has not returned kLeaveAfter after this is not waited for.
    const TimePoint giveUpAt = Clock::now() + kLeaveAfter;
    running_.store(false);
    // Ends the manifests' read and every remote wait of the pool's scripts, and spends the budget of each script
    // running now, so the waits below are short.
    cancel_->cancel();
    loads_.abandon();
    wakeScheduler();
    bool stopped = false;
    {
        std::lock_guard lock(poolMutex_);
        stopped = !workers_.empty();
        for (auto& worker : workers_) {
            std::lock_guard own(worker.state->mutex);
            if (worker.state->job && worker.state->job->stop) worker.state->job->stop->cancel();
        }
        poolCondition_.notify_all();
    }
    // The scheduler runs no script: it ends at once.
    if (scheduler_.joinable()) scheduler_.join();
    endWorkers(giveUpAt);
    loads_.stop(giveUpAt);
    // Work never started holds instances: they go here, after every worker has ended or been left.
    std::deque<Job> unstarted;
    {
        std::lock_guard lock(poolMutex_);
        unstarted.swap(jobs_);
    }
    unstarted.clear();
    heldConfigs_.clear();
    {
        std::lock_guard lock(engineMutex_);
        claimed_.clear();
        keysInFlight_.clear();
    }
    if (stopped) spdlog::info("PluginEngine: scheduler stopped");
    std::unordered_map<uint32_t, PaneState> gone;
    {
        std::lock_guard lock(engineMutex_);
        gone.swap(panes_);
        for (const auto& [paneId, pane] : gone) {
            if (pane.connectionKey < 0) connectionDrops_.push(pane.connectionKey);
        }
    }
    for (auto& [paneId, pane] : gone) pane.lease->revoke();
    // The scheduler has ended, and a script left running stores nothing any more (its stop is cancelled): no run
    // of these panes can store anything.
    applyConnectionDrops();
}

void PluginEngine::applyConnectionDrops() {
    for (const int32_t key : connectionDrops_.take()) {
        if (store_) store_->clearConnection(key);
    }
}

void PluginEngine::requestPause(const std::string& pluginId) {
    pauseRequests_.push({pluginId, false});
    wakeScheduler();
}

void PluginEngine::requestResume(const std::string& pluginId) {
    pauseRequests_.push({pluginId, true});
    wakeScheduler();
}

void PluginEngine::requestRetryNow(int32_t paneId, const std::string& pluginId) {
    retryRequests_.push({static_cast<uint32_t>(paneId), pluginId});
    wakeScheduler();
}

void PluginEngine::reloadPlugin(const std::string& pluginId) {
    std::lock_guard lock(engineMutex_);
    for (const auto& [paneId, pane] : panes_) {
        const bool runs = std::any_of(pane.instances.begin(), pane.instances.end(),
                                      [&](const auto& i) { return i->metadata().id == pluginId; });
        if (runs) reloadRequests_.push({paneId, pluginId});
    }
    wakeScheduler();
}

void PluginEngine::onSettingChanged(const Events::SettingChanged& event) {
    const std::string& key = event.key;
    if (key == "plugins.disabled") {
        applyDisabledSetting();
        return;
    }
    if (key.size() <= 7 || key.compare(0, 7, "plugin.") != 0) return;
    const auto dot = key.find('.', 7);
    if (dot == std::string::npos) return;
    const std::string pluginId = key.substr(7, dot - 7);
    {
        std::lock_guard lock(engineMutex_);
        const PluginMetadata* entry = findLocked(pluginId);
        for (const auto& [paneId, pane] : panes_) {
            nlohmann::json config;
            bool built = false;
            for (const auto& instance : pane.instances) {
                if (instance->metadata().id != pluginId) continue;
                if (!built) {
                    const auto profileConfig = parseProfilePluginConfig(pane.profile.pluginConfig).config;
                    config = entry ? buildConfigLocked(*entry, profileConfig) : nlohmann::json::object();
                    built = true;
                }
                configRequests_.push({paneId, pluginId, config, true});
            }
        }
    }
    wakeScheduler();
}

void PluginEngine::publishCompletions() {
    for (auto& result : loads_.take()) landRegistry(std::move(result));
    for (auto& event : completions_->drain()) {
        if (bus_) bus_->publish(event);
    }
}

void PluginEngine::setDueLocked(uint32_t paneId, const IPluginInstance* instance, TimePoint due) {
    auto pane = panes_.find(paneId);
    if (pane == panes_.end()) return;
    for (size_t i = 0; i < pane->second.instances.size(); ++i) {
        if (pane->second.instances[i].get() == instance) pane->second.nextDue[i] = due;
    }
}

void PluginEngine::applyPauseRequests() {
    for (const auto& request : pauseRequests_.take()) {
        std::vector<std::pair<uint32_t, InstancePtr>> targets;
        {
            std::lock_guard lock(engineMutex_);
            for (const auto& [paneId, pane] : panes_) {
                for (const auto& instance : pane.instances) {
                    if (instance->metadata().id == request.pluginId) targets.emplace_back(paneId, instance);
                }
            }
        }
        for (const auto& [paneId, instance] : targets) {
            if (request.resume) {
                instance->resume();
                spdlog::info("PluginEngine: resumed '{}' on pane {}", request.pluginId, paneId);
            } else {
                instance->pause();
                spdlog::info("PluginEngine: paused '{}' on pane {}", request.pluginId, paneId);
            }
        }
    }
}

PluginEngine::InstancePtr PluginEngine::findInstance(uint32_t paneId, const std::string& pluginId) const {
    std::lock_guard lock(engineMutex_);
    return findInstanceLocked(paneId, pluginId);
}

PluginEngine::InstancePtr PluginEngine::findInstanceLocked(uint32_t paneId, const std::string& pluginId) const {
    auto pane = panes_.find(paneId);
    if (pane == panes_.end()) return nullptr;
    for (const auto& instance : pane->second.instances) {
        if (instance->metadata().id == pluginId) return instance;
    }
    return nullptr;
}

void PluginEngine::applyReloadRequests() {
    std::vector<InstancePtr> released;
    for (auto& request : reloadRequests_.take()) {
        std::lock_guard lock(engineMutex_);
        auto pane = panes_.find(request.paneId);
        if (pane == panes_.end()) continue;
        PaneState& state = pane->second;
        size_t index = state.instances.size();
        for (size_t i = 0; i < state.instances.size(); ++i) {
            if (state.instances[i]->metadata().id == request.pluginId) index = i;
        }
        if (index == state.instances.size()) continue;
        InstancePtr instance = state.instances[index];
        // One stopped after its call ran past its time has no state to reload (its thread may still be in it): a
        // new instance is built in its place.
        if (!state.controls[index].stop) {
            const PluginMetadata metadata = instance->metadata();
            removeInstanceAt(state, index, released);
            queueBuildLocked(state, metadata, parseProfilePluginConfig(state.profile.pluginConfig).config,
                             Clock::now());
            spdlog::info("PluginEngine: reloading '{}' on pane {} in a new instance", request.pluginId,
                         request.paneId);
            continue;
        }
        // A worker has it: the reload waits for the next pass, after its run.
        if (!claimLocked(instance.get())) {
            reloadRequests_.push(std::move(request));
            continue;
        }
        keysInFlight_.insert(state.connectionKey);
        // Reloading runs the top level again: on the pool, like any run.
        post(reloadJob(instance, state.controls[index], request.paneId, state.connectionKey));
    }
}

void PluginEngine::applyConfigRequests() {
    // Several changes of one plug-in's settings since the last pass update each of its instances once, with the
    // configuration built last. An instance a worker has gets its configuration between two runs, never under the
    // worker's feet: its request is held for a later pass. Held requests are older than anything queued since, so
    // they go first (put back behind a newer one, the older value would win). The queue is taken and the claims
    // are looked at under one hold of the engine lock: a worker's release cannot fall between the two, so changes
    // made while a worker has the instance all wait for it and make one update, with the newest value.
    std::vector<std::pair<InstancePtr, ConfigRequest>> ready;
    {
        std::lock_guard lock(engineMutex_);
        std::vector<ConfigRequest> requests = std::exchange(heldConfigs_, {});
        for (auto& request : configRequests_.take()) requests.push_back(std::move(request));
        std::vector<ConfigRequest> latest;
        for (auto& request : requests) {
            auto same = std::find_if(latest.begin(), latest.end(), [&](const ConfigRequest& r) {
                return r.paneId == request.paneId && r.pluginId == request.pluginId;
            });
            if (same == latest.end()) {
                latest.push_back(std::move(request));
            } else {
                same->dueNow = same->dueNow || request.dueNow;
                same->config = std::move(request.config);
            }
        }
        for (auto& request : latest) {
            InstancePtr instance = findInstanceLocked(request.paneId, request.pluginId);
            if (!instance) continue;
            if (claimed_.contains(instance.get())) {
                heldConfigs_.push_back(std::move(request));
            } else {
                ready.emplace_back(std::move(instance), std::move(request));
            }
        }
    }
    // Only this thread hands instances to workers: what is not claimed now stays so while it is configured.
    for (auto& [instance, request] : ready) {
        instance->setConfig(request.config);
        if (request.dueNow) {
            std::lock_guard lock(engineMutex_);
            setDueLocked(request.paneId, instance.get(), Clock::now());
        }
        spdlog::debug("PluginEngine: updated cfg for '{}' on pane {}", request.pluginId, request.paneId);
    }
}

void PluginEngine::applyRetryRequests() {
    for (const auto& request : retryRequests_.take()) {
        InstancePtr instance = findInstance(request.paneId, request.pluginId);
        if (!instance) continue;
        instance->retryNow();
        std::lock_guard lock(engineMutex_);
        setDueLocked(request.paneId, instance.get(), Clock::now());
    }
}

std::chrono::seconds PluginEngine::collectionInterval(const PluginMetadata& metadata) const {
    std::chrono::seconds interval = std::max<std::chrono::seconds>(std::chrono::seconds(metadata.default_interval),
                                                                   kMinimumInterval);
    if (!settings_) return interval;
    try {
        const float setting = settings_->getFloat("plugin." + metadata.id + ".interval");
        if (setting > 0) {
            const auto wanted = static_cast<int64_t>(std::min(setting, 1e9f));
            interval = std::chrono::seconds(std::max<int64_t>({wanted, metadata.min_interval, kMinimumInterval.count()}));
        }
    } catch (const std::exception&) {
    }
    return interval;
}

void PluginEngine::settleRun(const InstancePtr& instance, uint32_t paneId, TimePoint passStart,
                             RunOutcome& outcome) {
    const Clock::duration interval = outcome.streaming ? Clock::duration(kStreamingInterval)
                                                       : Clock::duration(collectionInterval(instance->metadata()));
    // Counted from the pass that found it due, but never sooner than one floor after this run's end: a run longer
    // than its interval does not start the next one back to back.
    const Clock::duration floor =
        outcome.streaming ? Clock::duration(kStreamingInterval) : Clock::duration(kMinimumInterval);
    const TimePoint due = std::max(passStart + interval, Clock::now() + floor);
    const PluginMetadata& metadata = instance->metadata();
    {
        std::lock_guard lock(engineMutex_);
        auto pane = panes_.find(paneId);
        if (pane == panes_.end()) return;
        auto& state = pane->second;
        auto it = std::find(state.instances.begin(), state.instances.end(), instance);
        if (it == state.instances.end()) return;
        state.nextDue[static_cast<size_t>(it - state.instances.begin())] = due;
        if (state.status) {
            if (outcome.rendered == IPluginInstance::StatusbarRender::Rendered) {
                upsertPluginSegment(state.status, metadata.id, outcome.segment);
            } else if (outcome.rendered == IPluginInstance::StatusbarRender::Hidden) {
                std::lock_guard statusLock(state.status->lock);
                auto segmentIt = std::find_if(state.status->segments.begin(), state.status->segments.end(),
                                              [&](const auto& s) { return s.id == metadata.id; });
                if (segmentIt != state.status->segments.end()) segmentIt->hidden = true;
            }
        }
        if (outcome.panelRendered && state.panel) state.panel->setWidgets(metadata.id, std::move(outcome.widgets));
    }
    completions_->post({metadata.id, static_cast<int32_t>(paneId), outcome.ok ? 1 : 0});
}

PluginEngine::TimePoint PluginEngine::nextDeadlineLocked() const {
    TimePoint deadline = Clock::now() + kLongestSleep;
    for (const auto& [paneId, pane] : panes_) {
        for (size_t i = 0; i < pane.instances.size(); ++i) {
            if (pane.instances[i]->state() != IPluginInstance::State::Active) continue;
            if (claimed_.contains(pane.instances[i].get())) continue;  // its worker wakes the scheduler when done
            deadline = std::min(deadline, std::max(pane.nextDue[i], pane.instances[i]->nextRetryAt()));
        }
    }
    return deadline;
}

void PluginEngine::schedulePass() {
    const TimePoint passStart = Clock::now();
    std::vector<int32_t> drops;
    {
        std::lock_guard lock(engineMutex_);
        // A key's rows go only once no work of it runs: a run of the pane that had it might store after the drop.
        // Until then the pane that has the key now neither builds nor runs.
        std::set<int32_t> held;
        for (const int32_t key : connectionDrops_.take()) {
            if (keysInFlight_.contains(key)) {
                connectionDrops_.push(key);
                held.insert(key);
            } else {
                drops.push_back(key);
            }
        }
        for (const int32_t key : drops) held.insert(key);
        if (drops.empty()) queueBuildsLocked(held);
        for (auto& [paneId, pane] : panes_) {
            if (!drops.empty() || held.contains(pane.connectionKey)) continue;
            for (size_t i = 0; i < pane.instances.size(); ++i) {
                const auto& instance = pane.instances[i];
                if (instance->state() != IPluginInstance::State::Active) continue;
                if (passStart < pane.nextDue[i] || passStart < instance->nextRetryAt()) continue;
                if (!claimLocked(instance.get())) continue;
                keysInFlight_.insert(pane.connectionKey);
                post(runJob(instance, pane.controls[i], paneId, pane.connectionKey, passStart));
            }
        }
    }
    for (const int32_t key : drops) {
        if (store_) store_->clearConnection(key);
    }
    // Dropped keys leave the next pass to queue the builds and runs held back now.
    if (!drops.empty()) wakeScheduler();
}

void PluginEngine::schedulerLoop() {
    pthread_setname_np(pthread_self(), "ovrin-plugins");
    std::atomic<uint64_t>* wakeups = Metrics::instance().counter("plugins.sched.wakeups");
    while (running_.load()) {
        wakeups->fetch_add(1);
        applyPauseRequests();
        applyReloadRequests();
        applyConfigRequests();
        applyRetryRequests();
        schedulePass();
        // After the pass: a run it handed out has its worker already.
        const TimePoint lookAgain = watchWorkers();

        TimePoint deadline;
        {
            std::lock_guard lock(engineMutex_);
            deadline = std::min(nextDeadlineLocked(), lookAgain);
        }
        std::unique_lock lock(wakeMutex_);
        wakeCondition_.wait_until(lock, deadline, [&] { return wakeRequested_ || !running_.load(); });
        wakeRequested_ = false;
    }
}

} // namespace ovrin
