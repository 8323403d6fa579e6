/*
 * Runs the swarm side of the program: it starts the cluster monitors, hands them their settings
 * and ties alerts, webhooks, sounds, desktop notifications and control actions to the rest of the
 * application. The constructor loads stored state, starts the enabled clusters and then subscribes
 * to the bus, which brings later setting and profile changes. After that, tick must be called
 * regularly from the UI thread: it runs the answers that other threads left in the mailbox and
 * advances the manager. clusterIds_ lists the started clusters, and the silence, resume and
 * control commands act on its first entry.
 */
#include "program/SwarmWiring.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/commands/CommandRegistry.h"
#include "app/MainLoopWake.h"
#include "app/platform/FreedesktopNotifications.h"
#include "app/platform/HttpClient.h"
#include "app/platform/LogEscape.h"
#include "app/platform/Notification.h"
#include "app/platform/NotificationCenter.h"
#include "app/platform/SystemNotifier.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "connections/SwarmClusterDef.h"
#include "connections_ui/ssh/ProfileJumpSource.h"
#include "ssh/JumpHostChain.h"
#include "ssh/SshSession.h"
#include "swarm/engine/ClusterMonitor.h"
#include "swarm/engine/SwarmAlertSounds.h"
#include "swarm/engine/SwarmCommands.h"
#include "swarm/engine/SwarmEvaluation.h"
#include "swarm/engine/WebhookSecrets.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <set>
#include <stdexcept>

namespace ovrin {

namespace {

// This id lacks the "cluster-" prefix on purpose of stopSavedClusters: a replay keeps running when
// the saved clusters are stopped or restarted.
constexpr const char* kReplayClusterId = "replay";

// Definition 7 becomes "cluster-7". The manager, the controller and clusterIds_ all know the
// cluster by this text, so it must stay the same across restarts.
std::string clusterIdOf(const SwarmClusterDef& definition) { return "cluster-" + std::to_string(definition.id); }

// Searching backwards from position 0 can match only at the start: "cluster-7" passes and "replay"
// does not.
bool isSavedClusterId(const std::string& id) { return id.rfind("cluster-", 0) == 0; }

Notification swarmNotice(const char* key, std::string title, std::string body, int32_t level) {
    Notification n;
    n.key = key;
    n.title = std::move(title);
    n.body = std::move(body);
    n.level = level;
    n.timeoutMs = 5000;
    return n;
}

} // namespace

// Members are initialised in the order in which the class declares them, not the order written
// here. s_ has to be declared before webhooks_ and manager_, because their initialisers read it.
SwarmWiring::SwarmWiring(const std::string& configDir, Services services, const std::string& replayDir)
    : s_(services), store_(configDir + "/swarm.db"),
      webhooks_(http::makeCurlHttpPost(), s_.credentials, &s_.notifications),
      manager_(s_.bus, s_.notifications, &store_), controller_(&store_),
      desktopNotifications_(std::make_shared<platform::FreedesktopNotifications>()),
      answers_(std::make_shared<Mailbox<std::function<void()>>>(
          [] { MainLoopWake::request(MainLoopWake::Source::Swarm); })) {
    webhooks_.setWebhooks(store_.loadWebhooks());
    swarm::SwarmAlerts& alerts = manager_.alerts;
    alerts.setWebhookDispatcher(&webhooks_);
    alerts.sounds().setPlayer(s_.sounds);
    alerts.systemNotifier() = SystemNotifier(desktopNotifications_);
    // runControlAction records an intent after an action succeeded. When the manager reports that
    // such an intent expired, the user gets a notice about it.
    manager_.onIntentExpired = [this](const std::string&, const swarm::PendingIntent& intent,
                                      const std::string& detail) { postConvergenceReport(intent, detail); };

    alerts.pruneHistory(s_.settings.getInt("swarm.alerts.state_retention_days"), swarm::SwarmAlerts::nowTicks());
    // Settings, rules and alert commands are all in place before the first cluster starts, so its
    // first evaluation already works with them.
    applySwarmSettings();
    // With no saved rules the engine keeps the ones it was constructed with; setRules would
    // replace them with whatever the store returned.
    if (store_.rulesSaved()) alerts.setRules(store_.loadAlertRules());
    // The desktop's notification service answers its first check on a thread of its own; the warning waits for
    // that answer in the tick rather than holding up start-up.
    notifierCheckPending_ = s_.settings.getBool("swarm.alerts.os_notifications");
    // Does nothing when OS notifications are off, because the pending flag is then false.
    warnWhenNotifierUnavailable();

    // The controller reaches a cluster through the manager's connection. The two result types are
    // separate, so the outcome is copied across field by field.
    controller_.setExecFunction([this](const std::string& clusterId, const std::string& command, int timeoutMs) {
        const swarm::CollectorExecResult ran = manager_.exec(clusterId, command, timeoutMs);
        swarm::SwarmController::ExecResult result;
        result.ok = ran.ok;
        result.exitCode = ran.exitCode;
        result.stdoutText = ran.stdoutText;
        result.stderrText = ran.stderrText;
        return result;
    });

    loadAlertCommands();
    if (s_.settings.getBool("swarm.enabled")) startSavedClusters();
    if (!replayDir.empty()) {
        manager_.addReplayCluster(kReplayClusterId, "Swarm (replay)", replayDir);
        // The replay cluster is appended after the saved ones, so the commands for the first
        // cluster reach it only when no saved cluster was started.
        if (std::find(clusterIds_.begin(), clusterIds_.end(), kReplayClusterId) == clusterIds_.end())
            clusterIds_.push_back(kReplayClusterId);
        // A replay has no saved definition to carry this permission, so it is read from the swarm
        // store by id.
        controller_.setControlAllowed(kReplayClusterId, store_.loadAllowControl(kReplayClusterId));
        spdlog::info("Swarm: replaying frames from {}", replayDir);
    }

    // Subscribing comes last, so no handler can restart clusters while the code above is still
    // adding them. The ids are kept because the callbacks capture this object and must be removed
    // in stop.
    subscriptions_.push_back(s_.bus.subscribe<Events::SettingChanged>(
        [this](const Events::SettingChanged& changed) { onSettingChanged(changed.key); }));
    subscriptions_.push_back(s_.bus.subscribe<Events::ConnectionProfileChanged>(
        [this](const Events::ConnectionProfileChanged& changed) { onProfileChanged(changed.profileId); }));
    // Audit rows name the manager the cluster's commands went through; it changes only with a candidate switch,
    // which a new snapshot follows.
    subscriptions_.push_back(s_.bus.subscribe<Events::SwarmSnapshotUpdated>(
        [this](const Events::SwarmSnapshotUpdated& updated) {
            controller_.setViaNode(updated.clusterId, manager_.viaNode(updated.clusterId));
        }));
}

SwarmWiring::~SwarmWiring() { stop(); }

void SwarmWiring::stop() {
    // The destructor calls stop too, so a second call after an explicit one has to do nothing.
    if (stopped_) return;
    stopped_ = true;
    // Callbacks on the desktop service's thread may still hold the mailbox through their shared
    // pointer. It is therefore closed here rather than relied on to be gone.
    answers_->close();
    // The handlers go before the clusters do; otherwise a setting or profile event could start a
    // cluster again in the middle of the shutdown.
    for (const uint64_t id : subscriptions_) s_.bus.unsubscribe(id);
    subscriptions_.clear();
    // A webhook delivery or an alert command under way is cancelled, not waited for.
    webhooks_.stop();
    manager_.alerts.commands().stop();
    // Stopping a cluster stops its session, which fails the commands still waiting on it: the action threads then
    // end promptly and can be joined.
    for (const std::string& id : clusterIds_) manager_.removeCluster(id);
    clusterIds_.clear();
    actions_.joinAll();
}

bool SwarmWiring::tick() {
    actions_.reap();
    // The answers are moved into a local list before they run. If one of them posts another, that
    // one waits for the next tick instead of growing the list being walked.
    const std::vector<std::function<void()>> answers = answers_->drain();
    for (const std::function<void()>& answer : answers) answer();
    warnWhenNotifierUnavailable();
    // manager_.tick stands on the left so that the short-circuit cannot skip it. The result is
    // true when the manager reports true or at least one answer ran.
    return manager_.tick() || !answers.empty();
}

void SwarmWiring::warnWhenNotifierUnavailable() {
    // A wait of zero milliseconds makes this a poll, so tick is never held up. Clearing the flag
    // after the first answer limits the warning to once.
    if (!notifierCheckPending_ || !desktopNotifications_->waitForFirstCheck(std::chrono::milliseconds(0))) return;
    notifierCheckPending_ = false;
    const SystemNotifier& notifier = manager_.alerts.systemNotifier();
    if (!notifier.isAvailable())
        spdlog::warn("Swarm: OS notifications are on but unavailable \u2014 {}", notifier.unavailableReason());
}

// Runs in full at start-up and after a change to any setting whose key begins with "swarm.", so
// each line has to be harmless when its value did not change.
void SwarmWiring::applySwarmSettings() {
    const SettingsManager& settings = s_.settings;
    manager_.eventsStreamEnabled = settings.getBool("swarm.events_stream_enabled");
    manager_.setConvergeWatchSec(settings.getInt("swarm.converge_watch_sec"));
    // These are the shared intervals. A cluster with an interval of its own is marked through
    // ownIntervals in addSavedCluster.
    manager_.setPollIntervals(settings.getInt("swarm.poll_interval_sec"), settings.getInt("swarm.task_poll_interval_sec"));
    const int hours = settings.getInt("swarm.metrics_retention_hours");
    // Zero or fewer hours turns retention off: 24 gives true and 24, while 0 gives false and 0.
    manager_.setMetricsRetention(hours > 0, hours);

    swarm::SwarmAlerts& alerts = manager_.alerts;
    alerts.alertsEnabled = settings.getBool("swarm.alerts.enabled");
    alerts.toastsEnabled = settings.getBool("swarm.alerts.toast");
    alerts.webhooksEnabled = settings.getBool("swarm.alerts.webhooks_enabled");
    alerts.systemNotifier().enabled = settings.getBool("swarm.alerts.os_notifications");
    alerts.sounds().setEnabled(settings.getBool("swarm.alerts.sound"));
    alerts.sounds().setMinSeverity(
        swarm::SwarmAlertSounds::parseSoundMinSeverity(settings.getString("swarm.alerts.sound_min_severity")));
    alerts.sounds().setCriticalSoundPath(settings.getString("swarm.alerts.sound_critical"));
    alerts.commands().setEnabled(settings.getBool("swarm.alerts.allow_commands"));

    // The tuning is filled in a local value and assigned in one go; fields not set here keep the
    // defaults of AlertTuning.
    swarm::AlertTuning tuning;
    tuning.updateGraceSec = settings.getInt("swarm.alerts.update_grace_sec");
    tuning.drainGraceSec = settings.getInt("swarm.alerts.drain_grace_sec");
    tuning.maxNotificationsPerMinute = settings.getInt("swarm.alerts.max_notifications_per_minute");
    tuning.groupBy = swarm::parseAlertGroupBy(settings.getString("swarm.alerts.group_by"));
    alerts.tuning = tuning;
}

void SwarmWiring::loadAlertCommands() {
    std::vector<swarm::RunnableAlertCommand> runnable = swarm::toRunnableAlertCommands(s_.connections.allAlertCommands());
    // Counted before the list is moved away below. Disabled commands are handed over as well, so
    // the log gives both numbers.
    const auto enabled = std::count_if(runnable.begin(), runnable.end(),
                                       [](const swarm::RunnableAlertCommand& command) { return command.enabled; });
    spdlog::info("Swarm: {} alert command(s) loaded, {} enabled", runnable.size(), enabled);
    manager_.alerts.commands().setCommands(std::move(runnable));
}

// An id of 0 marks a new command. With 1, 2 and 3 stored and 1, 3 and 0 passed in, kept holds 1
// and 3: command 2 is deleted, 1 and 3 are updated, and the last is inserted and receives its id
// in the caller's vector. If a later entry throws, the earlier ones already carry their ids, so
// saving again updates them instead of inserting them twice.
void SwarmWiring::saveAlertCommands(std::vector<SwarmAlertCommandDef>& commands) {
    std::set<int> kept;
    for (const SwarmAlertCommandDef& command : commands)
        if (command.id != 0) kept.insert(command.id);
    for (const SwarmAlertCommandDef& stored : s_.connections.allAlertCommands())
        if (kept.count(stored.id) == 0) s_.connections.deleteAlertCommand(stored.id);
    for (SwarmAlertCommandDef& command : commands) {
        if (command.id != 0) s_.connections.updateAlertCommand(command);
        else command.id = s_.connections.createAlertCommand(command);
        // The database answers a refused insert with no id rather than an error; it must not pass as stored.
        if (command.id == 0)
            throw std::runtime_error("The alert command '" + command.name + "' could not be stored.");
    }
    // Read back from the database, so the runner works with exactly what was stored.
    loadAlertCommands();
}

// The steps run from secrets to database to dispatcher, and a failure throws before the next one
// starts. The stored list is passed to saveWebhookSecrets as the previous state, so it has to be
// read before replaceWebhooks overwrites it.
void SwarmWiring::saveWebhooks(std::vector<swarm::WebhookConfig>& webhooks,
                               const std::map<std::string, std::string>& urls) {
    // A webhook whose address was not kept would be listed as saved and never deliver: say so instead.
    if (s_.credentials != nullptr &&
        !swarm::saveWebhookSecrets(*s_.credentials, webhooks, urls, store_.loadWebhooks()))
        throw std::runtime_error("A webhook's address or header values could not be stored in the credential store; "
                                 "the webhooks were not saved.");
    if (!store_.replaceWebhooks(webhooks))
        throw std::runtime_error("The webhooks could not be written to swarm.db; see the log for the reason.");
    // The running dispatcher switches to the new list only once it is stored, so it does not
    // deliver to webhooks that a restart would forget.
    webhooks_.setWebhooks(webhooks);
}

// The order in which the database returns the definitions becomes the order of clusterIds_, and so
// decides which cluster firstClusterId names.
void SwarmWiring::startSavedClusters() {
    for (const SwarmClusterDef& definition : s_.connections.allSwarmClusters())
        if (definition.enabled) addSavedCluster(definition);
}

// A cluster's candidates are read from their profiles when it starts. One that cannot reach its managers starts
// again when one of their profiles changed (a password kept from a terminal or SFTP prompt now logs in where the
// agent could not; a key file set in the editor); one that polls well is left alone.
void SwarmWiring::onProfileChanged(int profileId) {
    if (stopped_ || !s_.settings.getBool("swarm.enabled")) return;
    try {
        for (const SwarmClusterDef& definition : s_.connections.allSwarmClusters()) {
            if (!definition.enabled || !reachesThrough(definition, profileId)) continue;
            const std::string id = clusterIdOf(definition);
            const auto* status = manager_.clusterStatus(id);
            // Polling well means having a snapshot, no last error and not being unreachable. A
            // cluster that was never added for lack of a usable candidate has no status, so it
            // falls through and gets another chance with the changed profile.
            if (status && status->latest && status->lastError.empty() && !status->unreachable) continue;
            spdlog::info("Swarm: '{}' starts again: the profile of one of its managers changed",
                         escapeForLog(definition.name));
            // The id stays in clusterIds_, so the cluster keeps its place, and addSavedCluster
            // finds it there and does not add it twice.
            manager_.removeCluster(id);
            addSavedCluster(definition);
        }
    } catch (const std::exception& e) {
        spdlog::warn("Swarm: could not read the clusters after profile {} changed: {}", profileId,
                     escapeForLog(e.what()));
    }
}

// Follows the jump hosts of each manager profile. If manager 5 is reached through 3 and 3 through
// 1, a change to 5, 3 or 1 returns true, because each of them is part of the login path.
bool SwarmWiring::reachesThrough(const SwarmClusterDef& definition, int profileId) const {
    for (const int managerId : definition.managerProfileIds) {
        std::set<int> seen;
        // insert reports false for a profile already visited, which ends a loop such as 5, 3, 5. A
        // profile that no longer exists ends the chain as well. The set starts empty for each
        // manager, since two managers may share a jump host.
        for (std::optional<int> hop = managerId; hop && seen.insert(*hop).second;) {
            if (*hop == profileId) return true;
            const std::optional<ConnectionProfile> profile = s_.connections.getProfile(*hop);
            hop = profile ? profile->jumpHostId : std::nullopt;
        }
    }
    return false;
}

// Turns a definition into candidates, a collector configuration and timings, then hands them to
// the manager. Candidates keep the order of managerProfileIds; one with a missing profile or a
// broken jump chain is logged and skipped, so the others can still be used.
void SwarmWiring::addSavedCluster(const SwarmClusterDef& definition) {
    std::vector<swarm::SwarmManager::Candidate> candidates;
    ProfileJumpSource source(s_.connections, s_.credentials);
    for (const int profileId : definition.managerProfileIds) {
        const std::optional<ConnectionProfile> profile = s_.connections.getProfile(profileId);
        if (!profile) {
            spdlog::warn("Swarm: cluster '{}' references missing profile {}", definition.name, profileId);
            continue;
        }
        swarm::SwarmManager::Candidate candidate;
        try {
            candidate.hops = resolveJumpChain(toJumpProfile(*profile), source);
        } catch (const std::exception& e) {
            spdlog::warn("Swarm: cluster '{}' candidate '{}' has an unusable jump host chain: {}", definition.name,
                         profile->name, e.what());
            continue;
        }
        // Each hop can bring its own key file, so the paths are expanded along the whole chain and
        // not just for the final host.
        for (HopConfig& hop : candidate.hops) hop.keyPath = expandUserPath(hop.keyPath);
        candidate.profileId = std::to_string(profile->id);
        candidate.name = profile->name;
        candidate.host = profile->hostname;
        candidates.push_back(std::move(candidate));
    }
    // Returning here leaves the manager and clusterIds_ untouched, so a cluster without candidates
    // does not become the target of the silence or control commands by this call.
    if (candidates.empty()) {
        spdlog::warn("Swarm: cluster '{}' has no usable candidate managers; not monitoring", definition.name);
        return;
    }

    swarm::CollectorConfig config;
    config.dockerCommand =
        definition.dockerCommand.empty() ? s_.settings.getString("swarm.docker_command") : definition.dockerCommand;
    config.snapshotTimeoutMs = 15000;
    config.taskPollTimeoutMs = 20000;
    config.inspectTimeoutMs = 20000;
    swarm::MonitorTiming timing;
    // A definition's interval counts only when it is above zero. With 0 in the definition and 10
    // in the settings, pollSec is 10 and the timing gets 10000 ms.
    const int pollSec =
        definition.pollIntervalSec > 0 ? definition.pollIntervalSec : s_.settings.getInt("swarm.poll_interval_sec");
    const int taskPollSec = definition.taskPollIntervalSec > 0 ? definition.taskPollIntervalSec
                                                               : s_.settings.getInt("swarm.task_poll_interval_sec");
    // Widened before multiplying, so that a large number of seconds cannot overflow int.
    timing.pollIntervalMs = static_cast<int64_t>(pollSec) * 1000;
    timing.taskPollIntervalMs = static_cast<int64_t>(taskPollSec) * 1000;
    timing.fastIntervalMs = 2000;
    timing.convergeWatchMs = 120000;
    timing.unreachableAfterMs = 45000;
    timing.backoff = BackoffPolicy{2000, 300000, 2.0, 0.25};
    // One interval of its own is enough to set this, even when the other value came from the
    // settings.
    const bool ownIntervals = definition.pollIntervalSec > 0 || definition.taskPollIntervalSec > 0;

    const std::string id = clusterIdOf(definition);
    // Taken now because the vector is moved into addCluster, and the log line below still needs
    // the number.
    const std::size_t candidateCount = candidates.size();
    manager_.addCluster(id, definition.name, std::move(candidates), std::move(config), timing, ownIntervals);
    // A restart comes through here with an id that may still be listed; a second entry would make
    // the loops over clusterIds_ handle the cluster twice.
    if (std::find(clusterIds_.begin(), clusterIds_.end(), id) == clusterIds_.end()) clusterIds_.push_back(id);
    controller_.setControlAllowed(id, definition.allowControl);
    // Sets the first value for the audit rows; the snapshot subscription in the constructor keeps
    // it current from then on.
    controller_.setViaNode(id, manager_.viaNode(id));
    spdlog::info("Swarm: monitoring '{}' through {} candidate manager(s)", definition.name, candidateCount);
}

// Stops the clusters that came from the database and returns how many there were. A replay cluster
// is passed over here and stays in the list.
int SwarmWiring::stopSavedClusters() {
    int stopped = 0;
    for (const std::string& id : clusterIds_) {
        if (!isSavedClusterId(id)) continue;
        manager_.removeCluster(id);
        ++stopped;
    }
    // The ids are erased after the loop, because erasing inside it would invalidate the iterator
    // that walks the list.
    std::erase_if(clusterIds_, isSavedClusterId);
    return stopped;
}

void SwarmWiring::restartSavedClusters() {
    stopSavedClusters();
    // The setting is checked again, so saving clusters while monitoring is off stores them without
    // starting them.
    if (s_.settings.getBool("swarm.enabled")) startSavedClusters();
}

// Writes the passed definitions first and deletes the dropped ones afterwards, so a refused insert
// throws before anything has been removed. With 4 and 6 stored and 4 and a new one passed in, the
// new one may get id 7; kept then holds 4 and 7, and 6 is deleted.
void SwarmWiring::saveClusters(std::vector<SwarmClusterDef>& definitions) {
    std::set<int> kept;
    for (SwarmClusterDef& definition : definitions) {
        if (definition.id != 0) s_.connections.updateSwarmCluster(definition);
        else definition.id = s_.connections.createSwarmCluster(definition);
        // The database answers a refused insert with no id rather than an error; it must not pass as stored.
        if (definition.id == 0) throw std::runtime_error("The cluster '" + definition.name + "' could not be stored.");
        // Recorded after the insert, when the id is known. Otherwise the loop below would delete
        // the cluster that was just created.
        kept.insert(definition.id);
    }
    for (const SwarmClusterDef& stored : s_.connections.allSwarmClusters())
        if (kept.count(stored.id) == 0) s_.connections.deleteSwarmCluster(stored.id);
    // Every enabled saved cluster starts afresh, including those that were not edited.
    restartSavedClusters();
}

// Runs the action on a thread of its own, since a remote command may take as long as its timeout.
// posted is called on that thread, so a caller that touches the UI has to hand the result over
// itself. Finished threads are reaped here and in tick, and stop joins the rest.
void SwarmWiring::runControlAction(const swarm::ControlAction& action,
                                   std::function<void(bool ok, const std::string& message)> posted) {
    actions_.reap();
    actions_.retire(WorkerThread([this, action, posted = std::move(posted)](const std::shared_ptr<CancelToken>&) {
        // Linux allows 15 characters for a thread name; this one has 14.
        pthread_setname_np(pthread_self(), "ovrin:swarmctl");
        const swarm::ControlRunResult result = swarm::runControlAction(controller_, action);
        // Only an action that succeeded leaves something to watch for; a failed one would later be
        // reported as a change that did not take effect.
        if (result.ok) manager_.recordPendingIntent(action.clusterDefId, action);
        if (posted) posted(result.ok, result.message);
        // Without a wake the main loop could sleep on and show the result of the action late.
        MainLoopWake::request(MainLoopWake::Source::Swarm);
    }));
}

// Falls back to the id, so a log line still names a cluster that the manager does not know.
std::string SwarmWiring::displayNameOf(const std::string& clusterId) const {
    const swarm::SwarmManager::ClusterStatus* status = manager_.clusterStatus(clusterId);
    return status != nullptr ? status->displayName : clusterId;
}

void SwarmWiring::silenceFirstCluster(int64_t durationTicks, const std::string& reason) {
    const std::string id = firstClusterId();
    if (id.empty()) {
        spdlog::warn("Swarm: no cluster is being monitored");
        return;
    }
    const int64_t now = swarm::SwarmAlerts::nowTicks();
    // A duration of zero or less means no end and becomes the largest tick value. One hour adds
    // 36,000,000,000 ticks to now.
    const int64_t until = durationTicks > 0 ? now + durationTicks : std::numeric_limits<int64_t>::max();
    manager_.alerts.silenceCluster(id, now, until, reason);
    spdlog::info("Swarm: alerts silenced for '{}' ({})", displayNameOf(id), reason);
}

void SwarmWiring::resumeFirstCluster() {
    const std::string id = firstClusterId();
    if (id.empty()) return;
    manager_.alerts.resumeCluster(id, swarm::SwarmAlerts::nowTicks());
    spdlog::info("Swarm: alerts resumed for '{}'", displayNameOf(id));
}

void SwarmWiring::sendTestNotification(std::function<void(const DeliveryResult&)> done) {
    // The answer may come at once (no service) or later on the service's own thread: either way it reaches the
    // UI thread through the mailbox, so the caller never waits on the desktop.
    manager_.alerts.systemNotifier().sendTestAsync(
        [answers = answers_, done = std::move(done)](const DeliveryResult& result) {
            // The result is copied into the posted function, since the reference need not outlive
            // this callback.
            answers->post([done, result] { done(result); });
        });
}

void SwarmWiring::testNotificationCommand() {
    // Capturing this is fine here, because the function runs from tick, which needs the object
    // anyway.
    sendTestNotification([this](const DeliveryResult& result) {
        Notification notice = swarmNotice("swarm:notify", result.ok ? "Test notification sent" : "Test notification failed",
                                          result.message, result.ok ? 0 : 1);
        notice.timeoutMs = result.ok ? 5000 : 0;
        s_.notifications.post(std::move(notice));
        if (result.ok) spdlog::info("Swarm: test notification sent");
        else spdlog::warn("Swarm: test notification failed: {}", result.message);
    });
}

void SwarmWiring::registerCommands(CommandRegistry& commands) {
    // Alert times are 100-ns ticks.
    constexpr int64_t kHourTicks = 36'000'000'000;
    // An hour is 3600 seconds of 10,000,000 ticks, which gives 36,000,000,000; the four-hour
    // command passes 144,000,000,000, and the indefinite one passes 0.
    commands.add("swarm.silence.1h", "Swarm", "Silence Alerts for 1 Hour",
                 "Stop delivering this cluster's alerts. They keep evaluating and stay visible.",
                 [this] { silenceFirstCluster(kHourTicks, "maintenance window (1h)"); });
    commands.add("swarm.silence.4h", "Swarm", "Silence Alerts for 4 Hours",
                 "Stop delivering this cluster's alerts. They keep evaluating and stay visible.",
                 [this] { silenceFirstCluster(4 * kHourTicks, "maintenance window (4h)"); });
    commands.add("swarm.silence.indefinite", "Swarm", "Silence Alerts Until Turned Back On",
                 "Stop delivering this cluster's alerts until you resume them.",
                 [this] { silenceFirstCluster(0, "maintenance window (indefinite)"); });
    commands.add("swarm.silence.off", "Swarm", "Resume Alerts",
                 "End the maintenance window and deliver this cluster's alerts again", [this] { resumeFirstCluster(); });
    commands.add("swarm.control.toggle", "Swarm", "Allow Changes to This Cluster",
                 "Opt this cluster in to scale, redeploy, rollback and node actions.", [this] { toggleControl(); });
    commands.add("swarm.notify.test", "Swarm", "Send Test Notification",
                 "Send a test notification to the OS notification centre and report what happened.",
                 [this] { testNotificationCommand(); });
    commands.add("swarm.webhook.test", "Swarm", "Test Alert Webhooks",
                 "Send a test message to every configured alert webhook.", [this] { testWebhooks(); });
}

void SwarmWiring::testWebhooks() {
    const std::vector<swarm::WebhookConfig> webhooks = webhooks_.webhooksSnapshot();
    // With no webhooks the loop would do nothing and the user would see no reaction, so a notice
    // says why.
    if (webhooks.empty()) {
        s_.notifications.post(swarmNotice("swarm:webhook", "No webhooks configured",
                                          "Add an alert webhook before testing delivery.", 1));
        return;
    }
    int queued = 0;
    // testSend returns how many deliveries it queued, so the logged sum can be lower than the
    // number of webhooks.
    for (const swarm::WebhookConfig& webhook : webhooks) queued += webhooks_.testSend(webhook.id);
    spdlog::info("Swarm: queued test delivery for {} webhook(s)", queued);
}

// An empty string means that no cluster is listed, and the callers here test for it before they
// act.
std::string SwarmWiring::firstClusterId() const { return clusterIds_.empty() ? std::string{} : clusterIds_.front(); }

void SwarmWiring::toggleControl() {
    const std::string id = firstClusterId();
    if (id.empty()) return;
    // The controller's present state decides the direction, so the command flips what is in force
    // at this moment.
    const bool allowed = !controller_.controlAllowed(id);
    controller_.setControlAllowed(id, allowed);
    store_.saveAllowControl(id, allowed);
    if (allowed)
        s_.notifications.post(swarmNotice("swarm:control", "Changes allowed for this cluster",
                                          "Scale, redeploy, rollback and node actions are now offered for this "
                                          "cluster.",
                                          1));
    else
        s_.notifications.post(swarmNotice("swarm:control", "Cluster is read-only again",
                                          "Cluster-changing actions are hidden again.", 0));
    spdlog::warn("swarm: control actions {} for cluster '{}'", allowed ? "ENABLED" : "disabled", id);
}

// For the target "web" an empty detail ends the text with "on web has not happened yet.";
// otherwise the detail follows the target after a dash.
void SwarmWiring::postConvergenceReport(const swarm::PendingIntent& intent, const std::string& detail) {
    std::string body = swarm::controlActionTitle(intent.kind) + " on " + intent.target;
    body += detail.empty() ? " has not happened yet." : " \u2014 " + detail;
    s_.notifications.post(swarmNotice("swarm:converge", "Change did not take effect", std::move(body), 1));
}

void SwarmWiring::onSettingChanged(const std::string& key) {
    if (key == "swarm.enabled") {
        if (s_.settings.getBool("swarm.enabled")) {
            // Restarting rather than just starting stops clusters that are still running, so a
            // repeated event cannot leave two monitors for one cluster.
            restartSavedClusters();
        } else {
            const int stopped = stopSavedClusters();
            spdlog::info("Swarm: monitoring disabled; {} cluster(s) stopped", stopped);
        }
    }
    // "swarm.enabled" passes this test as well, so its other settings are applied again after the
    // clusters have been started or stopped.
    if (key.size() >= 6 && key.compare(0, 6, "swarm.") == 0) applySwarmSettings();
}

} // namespace ovrin
