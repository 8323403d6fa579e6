#include "swarm/engine/ClusterMonitor.h"

#include "ssh/StreamHandle.h"

namespace ovrin::swarm {

void EventsDebounce::arm(int64_t) {}
bool EventsDebounce::takeDue(int64_t) { return false; }
std::optional<DockerEvent> parseDockerEventLine(const std::string&) { return std::nullopt; }
bool isRelevantDockerEvent(const DockerEvent&) { return false; }
std::string eventsCommand(const CollectorConfig& config) { return config.dockerCommand; }
MonitorClock realMonitorClock() { return {}; }

ClusterMonitor::ClusterMonitor(CollectorFactory collectorFactory, MonitorTiming timing, MonitorClock clock)
    : collectorFactory_(std::move(collectorFactory)), clock_(std::move(clock)), timing_(timing) {}
ClusterMonitor::~ClusterMonitor() { stop(); }
void ClusterMonitor::start() {}
void ClusterMonitor::stop() {}
void ClusterMonitor::wake() {}
void ClusterMonitor::setPaused(bool) {}
void ClusterMonitor::setIntervals(int64_t, int64_t) {}
void ClusterMonitor::setConvergeWatchMs(int64_t) {}
void ClusterMonitor::armFastWindow() {}
void ClusterMonitor::setEventsStreamFactory(EventsStreamFactory factory) { eventsFactory_ = std::move(factory); }
std::shared_ptr<const SwarmSnapshot> ClusterMonitor::latest() const { return nullptr; }
int64_t ClusterMonitor::lastSuccessAtMs() const { return 0; }
std::vector<PollOutcome> ClusterMonitor::takePending() { return {}; }
MonitorTiming ClusterMonitor::timing() const { return timing_; }

} // namespace ovrin::swarm
