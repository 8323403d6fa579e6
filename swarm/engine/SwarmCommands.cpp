#include "swarm/engine/SwarmCommands.h"

#include "swarm/engine/SwarmStore.h"

namespace ovrin::swarm {

std::vector<std::string> parseArgvJson(const std::string&) { return {}; }
std::vector<RunnableAlertCommand> toRunnableAlertCommands(const std::vector<SwarmAlertCommandDef>&) { return {}; }
std::map<std::string, std::string> alertCommandEnvironment(const AlertNotification&,
                                                           const std::map<std::string, AlertInstance>&,
                                                           const std::string&) {
    return {};
}
std::string cutAuditOutput(const std::string& output) { return output; }

SwarmCommands::SwarmCommands(SwarmStore* store, Runner runner) : store_(store), runner_(std::move(runner)) {}
SwarmCommands::~SwarmCommands() = default;
void SwarmCommands::setAuditStore(SwarmStore* store) {
    std::lock_guard lock(mutex_);
    store_ = store;
}
void SwarmCommands::setCommands(std::vector<RunnableAlertCommand>&& commands) {
    std::lock_guard lock(mutex_);
    commands_ = std::move(commands);
}
void SwarmCommands::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}
bool SwarmCommands::isEnabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}
int SwarmCommands::enqueue(const AlertNotification&, const std::map<std::string, AlertInstance>&,
                           const std::string&, const std::string&) {
    return 0;
}
void SwarmCommands::run() {}
void SwarmCommands::runJob(const AlertCommandJob&, const Runner&) {}

} // namespace ovrin::swarm
