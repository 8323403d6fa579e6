#pragma once

// One monitored cluster of the swarm manager. Only the manager's own sources include this.

#include "swarm/engine/ClusterMonitor.h"
#include "swarm/engine/EventLog.h"
#include "swarm/engine/ManagedSession.h"
#include "swarm/engine/SwarmControl.h"
#include "swarm/engine/SwarmManager.h"

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ovrin::swarm {

// A deep inspection running on its own thread; `finished` is set as the thread's last act, so the tick may join it
// without waiting.
struct DeepJobThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};

struct SwarmManager::Entry {
    std::string clusterId;
    std::string displayName;
    std::string description;
    std::string replayDir;
    std::shared_ptr<ManagedSession> session;
    std::unique_ptr<ClusterMonitor> monitor;
    int64_t lastSeq = 0;
    EventLog events;
    PendingIntentBook pendingIntents;
    std::vector<Candidate> candidates;
    int64_t currentIndex = 0;
    int32_t failures = 0;
    std::string lastGoodProfile;
    CollectorConfig collectorConfig;
    MonitorTiming timing;
    bool hasOwnIntervals = false;
    std::vector<std::string> unlistedManagers;
    std::set<std::string> pinned;
    bool pinnedLoaded = false;
    std::vector<DeepJobThread> deepJobs;
    // Counts candidate switches, so the tick can tell its monitor was replaced while it handled outcomes.
    int64_t switches = 0;
};

} // namespace ovrin::swarm
