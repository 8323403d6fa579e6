// The cluster tab's state, its per-frame update, the scene signature and the scene skeleton.
#include "swarm/ui/SwarmTabContent.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/Widget.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/TabBar.h"
#include "lumo/themes/ThemeEngine.h"
#include "swarm/engine/SwarmControl.h"
#include "swarm/engine/SwarmManager.h"
#include "swarm/engine/SwarmStore.h"
#include "swarm/ui/SwarmAlertList.h"
#include "swarm/ui/SwarmEventList.h"
#include "swarm/ui/SwarmHandoffs.h"
#include "swarm/ui/SwarmStateTable.h"
#include "terminal/tabs/TabHostContext.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>

namespace ovrin {

namespace {

// A snapshot whose last success is older than this is stale.
constexpr int64_t kStaleMs = 30'000;
// Stale for this long: the strip and the tree are dimmed.
constexpr int64_t kDimMs = 100'000;
// Two hours; spread evenly over kHistoryPoints this is one point per 60,000 ms.
constexpr int64_t kHistoryWindowMs = 7'200'000;
constexpr int32_t kHistoryPoints = 120;

const char* subTabCode(int subTab) {
    switch (subTab) {
    case 0: return "svc";
    case 1: return "nod";
    case 2: return "tsk";
    case 3: return "evt";
    case 4: return "alr";
    default: return "?";
    }
}

} // namespace

SwarmTabContent::SwarmTabContent(swarm::SwarmManager* manager, std::string clusterId)
    : manager(manager), clusterId(std::move(clusterId)) {
    // The parameter has been moved from by now, so the key is read from the member that this->
    // names.
    view.clusterKey = this->clusterId;
}

SwarmTabContent::~SwarmTabContent() = default;

// Falls back to the cluster ID while the manager is absent or has no status for the cluster.
std::string SwarmTabContent::title() const {
    const auto* status = manager ? manager->clusterStatus(clusterId) : nullptr;
    return status ? status->displayName : clusterId;
}

void SwarmTabContent::setControl(swarm::SwarmController* c, ConfirmFn confirm, ExplainFn explainFn) {
    controller = c;
    onConfirm = std::move(confirm);
    onExplain = std::move(explainFn);
}

// Switches to the Alerts sub-tab with the alert selected. The severity filter is lifted because it
// could hide that alert, and the row key is emptied so that the cached one no longer matches.
void SwarmTabContent::focusAlerts(const std::string& fingerprint) {
    view.subTab = 4;
    selectedAlertKey = fingerprint;
    alertSeverityFilter.reset();
    alertRowsKey.clear();
}

// Asks the controller about a probe action that is never run; an empty answer means allowed.
// Without a confirm hook nothing is allowed, whatever the controller says.
bool SwarmTabContent::controlActionsAllowed() const {
    if (!controller || !onConfirm) return false;
    swarm::ControlAction probe;
    probe.clusterDefId = clusterId;
    probe.timeoutMs = 30000;
    return controller->checkControlAllowed(probe).empty();
}

// The profile the manager is using now wins. Only when it is 0 is one resolved from the polled
// node, the saved connections and the remembered choice; 0 means none was found.
int SwarmTabContent::logTailProfileId() const {
    if (!savedConnections || !snapshot || !manager) return 0;
    if (const int current = manager->currentProfileId(clusterId); current != 0) return current;
    const swarm::SwarmNode* node = polledNode();
    return node != nullptr ? resolveNodeProfile(*node, savedConnections(), rememberedNodeProfile(*node)).profileId : 0;
}

// Copies the engine's state first, then derives the view state from it, and only then compares
// signatures. The scene is touched only if it still matches that state; otherwise the new
// signature is left for the host to act on.
void SwarmTabContent::update(TabHostContext& ctx) {
    const auto* status = manager ? manager->clusterStatus(clusterId) : nullptr;
    // Set before the early return below, since the signature carries it for an unknown cluster
    // too.
    view.readOnly = !(controller && controller->controlAllowed(clusterId));
    if (!status) {
        view.connectionPhase = 0;
        snapshot.reset();
        currentSignature = makeViewSignature(view, nullptr) + auditSignature();
        return;
    }
    snapshot = status->latest;
    monitorDescription = status->description;
    lastSuccessMs = status->lastPollAtMs;
    // A failed poll publishes no snapshot: its reason is the status record's, while polls keep failing.
    if (status->failures > 0 && !status->lastError.empty())
        snapshotError = status->lastError;
    else
        snapshotError = snapshot ? snapshot->error : std::string();
    view.paused = manager->isPaused(clusterId);

    const int64_t now = nowMillis();
    // Without any successful poll the age is 0, so a missing time does not count as stale.
    const int64_t age = lastSuccessMs > 0 ? now - lastSuccessMs : 0;
    const int failureClass = classifyPollFailure(snapshotError, snapshot.get());
    // Without a snapshot the phase tells waiting (2) from failing (1). With one, unreachable takes
    // precedence over the age check.
    if (!snapshot) {
        view.connectionPhase = status->failures <= 0 ? 2 : 1;
        view.pollFailureClass = status->failures > 0 ? failureClass : 0;
    } else if (status->unreachable) {
        view.connectionPhase = 5;
        view.pollFailureClass = failureClass;
    } else {
        // A paused cluster stays in phase 3 however old its data gets, as no new poll is expected.
        // Unpaused, an age of 30,000 ms is still current and 30,001 ms is stale.
        view.connectionPhase = (view.paused || age <= kStaleMs) ? 3 : 4;
        view.pollFailureClass = status->failures > 0 ? failureClass : 0;
        // A partial poll is shown with what failed, like a failed one: part of the picture is older than it looks.
        if (status->failures <= 0 && snapshot->status != swarm::SnapshotStatus::Ok)
            view.pollFailureClass = failureClass == 5 || failureClass == 0 ? 6 : failureClass;
    }

    // Joined into one string because the signature compares it as text: a manager added or dropped
    // rebuilds the notices.
    std::string unlisted;
    for (const std::string& name : manager->unlistedManagers(clusterId)) {
        if (!unlisted.empty()) unlisted += ", ";
        unlisted += name;
    }
    view.unlistedManagers = std::move(unlisted);

    // The end time comes back in 100 ns ticks. The largest int64 stands for an open end and
    // becomes -1; other values are divided by 10,000 to get milliseconds.
    int64_t end = 0;
    view.clusterSilenced = manager->alerts.clusterSilenceUntil(clusterId, nowTicks(), &end);
    if (!view.clusterSilenced)
        view.silenceUntilMs = 0;
    else if (end == std::numeric_limits<int64_t>::max())
        view.silenceUntilMs = -1;
    else
        view.silenceUntilMs = end / 10000;

    // auditSignature is appended wherever the signature is made. Leaving it out in one place would
    // make the comparison with builtSignature differ whenever it is not empty.
    const std::string sig = makeViewSignature(view, snapshot.get()) + auditSignature();
    if (static_cast<uint32_t>(ctx.generation) != builtGeneration || sig != builtSignature) {
        // The host rebuilds; the tree the cached pointers point into may already be gone.
        currentSignature = sig;
        return;
    }
    refreshInPlace(age);
    // Made again because refreshInPlace may have changed the width class or closed the detail; the
    // new text then differs from builtSignature and leads to a rebuild.
    currentSignature = makeViewSignature(view, snapshot.get()) + auditSignature();
}

void SwarmTabContent::refreshInPlace(int64_t ageMs) {
    // A root without a width has not been laid out yet; reading it would wrongly select the narrow
    // class.
    if (rootBox && rootBox->bounds.w > 0) {
        const float w = rootBox->bounds.w;
        // A width of 800 gives class 0, 500 gives 1 and 300 gives 2; exactly 720 is still wide and
        // exactly 380 still middle.
        view.widthClass = w >= 720 ? 0 : (w >= 380 ? 1 : 2);
        if (view.widthClass == 0) view.showDetail = false;
    }
    // Dimming needs phase 4 as well as the age: at 45,000 ms the data is stale but undimmed, at
    // 120,000 ms it is dimmed, and a paused cluster is not dimmed at all.
    const bool staleLong = view.connectionPhase == 4 && ageMs > kDimMs;
    if (healthStrip) {
        healthStrip->snapshot = snapshot;
        healthStrip->activeFilter = view.healthFilter;
        healthStrip->dimmed = staleLong;
    }
    if (serviceTree) {
        serviceTree->setSnapshot(snapshot);
        serviceTree->selectedServiceId = view.selectedServiceId;
        serviceTree->dimmed = staleLong;
    }
    // Without a tree (the middle layout's detail mode) the counts come from the snapshot itself.
    if (replicaBar) replicaBar->counts = replicaCountsFor(view.selectedServiceId);
    for (const Chip& chip : taskStateChips)
        if (chip.button) chip.button->active = chip.value == view.taskStateFilter;
    if (silenceMenuRequested) {
        // Lowered before the menu opens, so that one request opens it once and not on every frame.
        silenceMenuRequested = false;
        openSilenceMenu();
    }
    refreshTables();
    refreshAlertList();
    refreshSummarySeries();
    refreshEventList();
}

// Returns a reference into the tree, the cache or a static zero, so callers should use it at once:
// the next snapshot may replace the counts behind it.
const swarm::ReplicaCounts& SwarmTabContent::replicaCountsFor(const std::string& serviceId) const {
    static const swarm::ReplicaCounts kZero;
    if (serviceTree) return serviceTree->countsFor(serviceId);
    if (!snapshot) return kZero;
    // Both address and sequence are compared, because a new snapshot may be allocated where a
    // freed one was.
    if (replicaCountsSnapshot != snapshot.get() || replicaCountsSequence != snapshot->sequence) {
        replicaCounts = swarm::countReplicasByService(*snapshot);
        replicaCountsSnapshot = snapshot.get();
        replicaCountsSequence = snapshot->sequence;
    }
    auto it = replicaCounts.find(serviceId);
    return it == replicaCounts.end() ? kZero : it->second;
}

// Swaps between the list with its hint and the empty text, so that a missing log and an empty one
// look the same.
void SwarmTabContent::refreshEventList() {
    if (!eventList) return;
    const swarm::EventLog* log = manager ? manager->eventLog(clusterId) : nullptr;
    eventList->log = log;
    eventList->nowMs = nowMillis();
    const bool empty = !log || log->items.empty();
    eventList->visible = !empty;
    if (eventsHint) eventsHint->visible = !empty;
    if (eventsEmptyText) eventsEmptyText->visible = empty;
    // Compares the running append count, not the number of items. The list jumps to the end only
    // when that count moved, which leaves the user's scroll position alone in between.
    if (log && log->appended != eventLogSeen) {
        eventLogSeen = log->appended;
        eventList->scrollToEnd = true;
    }
}

void SwarmTabContent::refreshSummarySeries() {
    // Queries the store at most once per snapshot sequence, not per frame. build resets
    // seriesSequence to 0 because a new strip starts without history.
    if (!healthStrip || !snapshot || snapshot->sequence == seriesSequence) return;
    seriesSequence = snapshot->sequence;
    swarm::SwarmStore* store = manager ? manager->store() : nullptr;
    if (!store) return;
    // The order is that of the strip's cards: series i fills history[i], so a reordering here must
    // be matched there.
    static const char* const kSeries[SwarmHealthStrip::kCards] = {"services_converged", "tasks_running",
                                                                  "nodes_ready", "alerts_firing"};
    const int64_t since = nowMillis() - kHistoryWindowMs;
    for (int i = 0; i < SwarmHealthStrip::kCards; ++i) {
        std::vector<double> values;
        for (const swarm::MetricPoint& point : store->metricSeries(clusterId, kSeries[i], "", since, kHistoryPoints))
            values.push_back(point.value);
        healthStrip->history[static_cast<size_t>(i)] = std::move(values);
    }
}

// The scene owns these widgets and the tab only borrows them. The pointers must be dropped before
// the scene goes away or is replaced; the refresh methods then skip what is null.
void SwarmTabContent::resetScene() {
    rootBox = nullptr;
    serviceTree = nullptr;
    healthStrip = nullptr;
    replicaBar = nullptr;
    nodeTable = nullptr;
    taskTable = nullptr;
    eventList = nullptr;
    alertList = nullptr;
    alertsEmptyText = nullptr;
    alertAllChip = nullptr;
    taskErrorText = nullptr;
    eventsEmptyText = nullptr;
    eventsHint = nullptr;
    silenceButton = nullptr;
    taskStateChips.clear();
    alertSeverityChips.clear();
}

// Builds a new tree from the view state and hands its ownership to the caller, keeping raw
// pointers for the in-place refreshes. Old pointers and keys are cleared first, so that nothing
// refers to the previous scene.
std::unique_ptr<lumo::Widget> SwarmTabContent::build(TabHostContext& ctx) {
    context = ctx.context;
    resetScene();
    // The new tables start empty; a key kept from the old scene could make them pass for filled.
    tablesKey.clear();
    seriesSequence = 0;
    builtGeneration = static_cast<uint32_t>(ctx.generation);
    if (ctx.theme) menuIconColour = ctx.theme->surface;
    // Records the signature this scene stands for. As long as update arrives at the same text and
    // generation, it refreshes in place.
    builtSignature = currentSignature;

    auto root = std::make_unique<lumo::Box>();
    root->direction = lumo::Box::Column;
    root->setPadding(16);
    root->gap = 10;
    root->flex = 1;
    rootBox = root.get();

    if (view.connectionPhase == 0) {
        // This flexible spacer and its twin below the column share the free height and so centre
        // the message vertically.
        lumo::addWidget(*root)->flex = 1;
        lumo::Box* column = lumo::addBox(*root);
        column->gap = 6;
        column->crossAlign = lumo::Box::Center;
        lumo::addLabel(*column, "No Swarm cluster", 1.5f);
        auto* hint = static_cast<lumo::Paragraph*>(column->addChild(std::make_unique<lumo::Paragraph>(
            "Add a manager host to a connection to watch its cluster here.", 1.05f)));
        hint->colorKey = "textDim";
        lumo::addWidget(*root)->flex = 1;
        return root;
    }

    root->addChild(buildHeader());
    if (auto notices = buildNotices()) root->addChild(std::move(notices));

    auto strip = std::make_unique<SwarmHealthStrip>();
    strip->snapshot = snapshot;
    strip->activeFilter = view.healthFilter;
    // The callback holds a bare this, so the tab must outlive the scene it built.
    strip->onFilter = [this](swarm::HealthFilter filter) { chooseHealthFilter(filter); };
    // The strip has been moved into the root, so its address is taken from what addChild returns.
    healthStrip = static_cast<SwarmHealthStrip*>(root->addChild(std::move(strip)));

    // The narrow class gets no tab bar, but view.subTab still picks the body below.
    if (view.widthClass != 2) {
        auto bar = std::make_unique<lumo::TabBar>();
        bar->tabs = {"Services", "Nodes", "Tasks", "Events", "Alerts", "Audit"};
        bar->selected = view.subTab;
        bar->onSelect = [this](int index) { selectSubTab(index); };
        root->addChild(std::move(bar));
    }

    std::unique_ptr<lumo::Widget> body;
    switch (view.subTab) {
    case 0: body = buildServicesBody(); break;
    case 1: body = buildNodesBody(); break;
    case 2: body = buildTasksBody(); break;
    case 3: body = buildEventsBody(); break;
    case 4: body = buildAlertsBody(); break;
    case 5: body = buildAuditBody(); break;
    default: break;
    }
    if (body) root->addChild(std::move(body));
    // The new tables and lists are filled now: a scene built between two snapshots would otherwise stay empty until
    // something else asks for a frame.
    refreshTables();
    refreshAlertList();
    return root;
}

// Lists what requires a rebuild when it changes. Replica counts, the data's age, the task filters
// and the selected task are not written here, as they would rebuild the scene for what can be
// refreshed in place.
std::string makeViewSignature(const SwarmTabContent::ViewState& view, const swarm::SwarmSnapshot* snapshot) {
    std::string s;
    s.reserve(128);
    s += "c:";
    s += view.clusterKey;
    s += "|p:" + std::to_string(view.connectionPhase);
    s += "|f:" + std::to_string(view.pollFailureClass);
    s += "|t:";
    s += subTabCode(view.subTab);
    s += "|d:" + std::to_string(view.widthClass);
    s += "|h:" + std::to_string(static_cast<int>(view.healthFilter));
    // The end time is included so that a prolonged silence rebuilds too; an open-ended one reads
    // "|sil:-1".
    if (view.clusterSilenced)
        s += "|sil:" + std::to_string(view.silenceUntilMs);
    else
        s += "|loud";
    if (!view.unlistedManagers.empty()) s += "|um:" + view.unlistedManagers;
    s += view.readOnly ? "|ro" : "|rw";
    s += view.paused ? "|pause" : "|run";
    s += view.showDetail ? "|detail" : "|list";
    s += "|s:" + view.selectedServiceId;
    // The set iterates in sorted order, so the same collapsed stacks give the same text whatever
    // order they were closed in.
    for (const std::string& stack : view.collapsedStacks) s += "|x:" + stack;
    if (!snapshot) {
        s += "|nosnap";
        return s;
    }
    s += "|n:" + std::to_string(snapshot->nodes.size());
    // Under a health filter or in the narrow class, the visible services can change while the
    // service list stays the same. The IDs of the service rows are therefore added, so that a
    // service entering or leaving the rows rebuilds the scene.
    if (view.healthFilter != swarm::HealthFilter::None || view.widthClass == 2) {
        const auto rows = buildServiceRows(*snapshot, view.collapsedStacks, static_cast<int>(view.healthFilter),
                                           view.widthClass, swarm::countReplicasByService(*snapshot));
        for (const ServiceTreeRow& row : rows)
            if (row.kind == 1) s += "|m:" + row.serviceId;
    }
    std::vector<std::string> keys;
    keys.reserve(snapshot->services.size());
    for (const swarm::SwarmService& service : snapshot->services) keys.push_back(service.stack + "/" + service.name);
    // Sorted so that a snapshot listing "web/api" and "web/db" in the other order does not cause a
    // rebuild.
    std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys) {
        s += '|';
        s += key;
    }
    return s;
}

// One millisecond is 10,000 ticks of 100 ns; the division drops the remainder.
int64_t nowMillis() { return nowTicks() / 10000; }

int64_t nowTicks() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

std::string formatLocalTimestamp(int64_t ms) {
    if (ms <= 0) return "-";
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    // localtime_r fills the caller's own buffer instead of a shared static one, and returns null
    // for a time it cannot convert.
    if (!localtime_r(&seconds, &local)) return "-";
    char buffer[32];
    const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return n == 0 ? std::string("-") : std::string(buffer, n);
}

// Unlike formatLocalTimestamp this has no check for zero: 0 is shown as the epoch's local time,
// and "--:--" appears only when the conversion fails.
std::string formatLocalHourMinute(int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return "--:--";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", local.tm_hour, local.tm_min);
    return buffer;
}

// The result points into the snapshot and is valid only while that snapshot is kept alive; null
// means the ID is not in it.
const swarm::SwarmService* findService(const swarm::SwarmSnapshot& snapshot, const std::string& serviceId) {
    for (const swarm::SwarmService& service : snapshot.services)
        if (service.id == serviceId) return &service;
    return nullptr;
}

void addCaptionedText(lumo::Widget& parent, const std::string& caption, const std::string& text) {
    // Returns before the column is added, as an empty one would still take up a gap in the parent.
    if (text.empty()) return;
    lumo::Box* column = lumo::addBox(parent);
    column->gap = 1;
    lumo::Label* label = lumo::addLabel(*column, caption, 0.85f);
    label->colorKey = "textDim";
    column->addChild(std::make_unique<lumo::Paragraph>(text, 1.05f));
}

} // namespace ovrin
