// The engine's pool of workers: the work the scheduler hands out (building an instance, a reload, a run) and the
// bookkeeping that keeps one instance on one worker at a time.
#include "plugins/runtime/PluginEngine.h"

#include "plugins/runtime/TransportLease.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

namespace ovrin {

bool PluginEngine::claimLocked(const IPluginInstance* instance) { return claimed_.insert(instance).second; }

void PluginEngine::release(const IPluginInstance* instance, int32_t connectionKey) {
    {
        std::lock_guard lock(engineMutex_);
        claimed_.erase(instance);
        if (auto it = keysInFlight_.find(connectionKey); it != keysInFlight_.end()) keysInFlight_.erase(it);
    }
    wakeScheduler();
}

void PluginEngine::post(std::function<void()> job) {
    {
        std::lock_guard lock(poolMutex_);
        jobs_.push_back(std::move(job));
    }
    poolCondition_.notify_one();
}

void PluginEngine::workerLoop() {
    pthread_setname_np(pthread_self(), "ovrin-plugin-run");
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(poolMutex_);
            poolCondition_.wait(lock, [&] { return !jobs_.empty() || !running_.load(); });
            if (!running_.load()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void PluginEngine::queueBuildsLocked(const std::set<int32_t>& held) {
    for (auto& [paneId, pane] : panes_) {
        if (held.contains(pane.connectionKey)) continue;
        for (auto& pending : pane.pending) {
            if (pending.taken) continue;
            pending.taken = true;
            keysInFlight_.insert(pane.connectionKey);
            post([this, paneId = paneId, lease = pane.lease, pending, profile = pane.profile,
                  key = pane.connectionKey] { build(paneId, lease, pending, profile, key); });
        }
    }
}

void PluginEngine::build(uint32_t paneId, const std::shared_ptr<TransportLease>& lease, const PendingBuild& pending,
                         const ConnectionProfile& profile, int32_t connectionKey) {
    const InstanceContext context{lease, cancel_, store_.get(), notifications_, settings_, connectionKey};
    InstancePtr instance = createInstance(pending.metadata, profile, context);
    {
        std::lock_guard lock(engineMutex_);
        auto pane = panes_.find(paneId);
        // The pane closed, reconnected or stopped running the plug-in meanwhile: what was built goes below.
        if (pane != panes_.end() && pane->second.lease == lease) {
            auto& state = pane->second;
            auto it = std::find_if(state.pending.begin(), state.pending.end(),
                                   [&](const PendingBuild& p) { return p.ticket == pending.ticket; });
            if (it != state.pending.end()) {
                if (instance) {
                    // The configuration as it reads now: a profile change may have come while this was built.
                    instance->setConfig(it->config);
                    state.instances.push_back(instance);
                    state.nextDue.push_back(it->due);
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

} // namespace ovrin
