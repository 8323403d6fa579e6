#pragma once

#include "lumo/Color.h"
#include "lumo/Renderer.h"
#include "lumo/controls/Icon.h"
#include "swarm/engine/ProfileRef.h"
#include "swarm/engine/SwarmControlTypes.h"
#include "swarm/engine/SwarmMetrics.h"
#include "swarm/engine/SwarmSnapshot.h"
#include "swarm/ui/SwarmAuditExport.h"
#include "swarm/ui/SwarmServiceTree.h"
#include "swarm/ui/SwarmStatusWidgets.h"
#include "terminal/tabs/ClusterTab.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The tab of one monitored Docker Swarm cluster: header and notices, the health strip, six sub-tabs (Services,
// Nodes, Tasks, Events, Alerts, Audit) and their bodies. It polls nothing: every frame `update` copies the engine's
// state for the cluster, and the scene is rebuilt only when the scene signature changes; everything else (counts,
// table rows, alert rows, the event list) is refreshed in place through pointers into the last built scene.
//
// The member functions live in several files: SwarmTabContent.cpp (state, update, signature, skeleton),
// SwarmTabHeader.cpp (header and notices), SwarmTabBodies.cpp (Services, Nodes, Tasks), SwarmTabAlerts.cpp
// (Events, Alerts), SwarmDetailPane.cpp (service detail), SwarmTabAudit.cpp (Audit), SwarmTabMenus.cpp (row menus),
// SwarmTabActions.cpp (control actions, alert handling), SwarmTabHandoffs.cpp (shells, SFTP, log tails) and
// SwarmTabCallbacks.cpp (what the scene's widgets call back). UI thread only.

namespace lumo {
class Box;
class Button;
class Context;
class Label;
class Menu;
class Paragraph;
class Widget;
} // namespace lumo

namespace ovrin {
class EventBus;
class SwarmAlertList;
class SwarmEventList;
class SwarmNodeTable;
class SwarmStateTable;
class SwarmTaskTable;
} // namespace ovrin

namespace ovrin::swarm {
class SwarmController;
class SwarmManager;
} // namespace ovrin::swarm

namespace ovrin {

class SwarmTabContent final : public ClusterTab {
public:
    using ConfirmFn = std::function<void(const swarm::ControlAction&, const std::string& explanation)>;
    using ExplainFn = std::function<void(const std::string& title, const std::string& body)>;
    using RowFields = std::vector<std::pair<std::string, std::string>>;
    using RowDetailFn = std::function<void(const std::string& title, const RowFields& fields)>;
    using IconFn = std::function<void(lumo::Renderer&, float, float, lumo::Color)>;

    // What the scene signature reads as a whole.
    struct ViewState {
        std::string clusterKey;
        // 0 unknown cluster, 1 no snapshot and polls failed, 2 no snapshot yet, 3 current (or paused), 4 stale,
        // 5 unreachable.
        int connectionPhase = 0;
        int subTab = 0;      // 0 Services, 1 Nodes, 2 Tasks, 3 Events, 4 Alerts, 5 Audit
        int widthClass = 0;  // 0 wide (>= 720), 1 middle (>= 380), 2 narrow
        swarm::HealthFilter healthFilter = swarm::HealthFilter::None;
        int pollFailureClass = 0;  // 0 none, 1 to 5 (classifyPollFailure)
        std::set<std::string> collapsedStacks;
        std::string selectedServiceId;
        std::string taskFilterText;
        int taskStateFilter = 0;  // 0 All, 1 Running, 2 Failed, 3 Pending
        std::string selectedTaskId;
        bool clusterSilenced = false;
        int64_t silenceUntilMs = 0;  // -1: until resumed
        std::string unlistedManagers;
        bool readOnly = false;
        bool paused = false;
        bool showDetail = false;
    };

    // A filter chip of the scene and the value it stands for.
    struct Chip {
        int value = 0;
        lumo::Button* button = nullptr;
    };

    SwarmTabContent(swarm::SwarmManager* manager, std::string clusterId);
    ~SwarmTabContent() override;
    SwarmTabContent(const SwarmTabContent&) = delete;
    SwarmTabContent& operator=(const SwarmTabContent&) = delete;

    // ITabContent
    std::string title() const override;
    std::string tabColor() const override { return {}; }
    bool hasActiveSession() const override { return false; }
    std::unique_ptr<lumo::Widget> build(TabHostContext& ctx) override;
    std::string sceneSignature() const override { return currentSignature; }
    void update(TabHostContext& ctx) override;
    void activate() override {}
    // Forgets every pointer into the scene; the view state stays.
    void deactivate() override { resetScene(); }

    // ClusterTab
    const std::string& clusterDefId() const override { return clusterId; }
    void focusAlerts(const std::string& fingerprint) override;

    void setControl(swarm::SwarmController* controller, ConfirmFn confirm, ExplainFn explain);
    void resetScene();
    bool controlActionsAllowed() const;
    int logTailProfileId() const;

    // Identity, engine links and hooks (installed by the program right after construction).
    swarm::SwarmManager* manager = nullptr;
    std::string clusterId;
    swarm::SwarmController* controller = nullptr;
    EventBus* eventBus = nullptr;
    ConfirmFn onConfirm;
    ExplainFn onExplain;
    RowDetailFn onShowRowDetail;
    std::function<int()> logTailsLeft;
    std::function<std::vector<swarm::ProfileRef>()> savedConnections;
    int logTailLines = 200;

    // The engine's state, copied by every update.
    std::shared_ptr<const swarm::SwarmSnapshot> snapshot;
    std::string monitorDescription;
    std::string snapshotError;
    int64_t lastSuccessMs = 0;

    ViewState view;

    // Scene bookkeeping.
    std::string currentSignature;
    std::string builtSignature;
    uint32_t builtGeneration = 0;
    lumo::Context* context = nullptr;
    lumo::Color menuIconColour = lumo::rgba(0x2e, 0x31, 0x44);
    bool silenceMenuRequested = false;

    // Pointers into the current scene; null when it has no such widget or after resetScene.
    lumo::Button* silenceButton = nullptr;
    lumo::Box* rootBox = nullptr;
    SwarmHealthStrip* healthStrip = nullptr;
    SwarmServiceTree* serviceTree = nullptr;
    ReplicaBar* replicaBar = nullptr;
    SwarmNodeTable* nodeTable = nullptr;
    SwarmTaskTable* taskTable = nullptr;
    SwarmEventList* eventList = nullptr;
    lumo::Paragraph* eventsEmptyText = nullptr;
    lumo::Label* eventsHint = nullptr;
    SwarmAlertList* alertList = nullptr;
    lumo::Paragraph* alertsEmptyText = nullptr;
    lumo::Button* alertAllChip = nullptr;
    lumo::Paragraph* taskErrorText = nullptr;
    std::vector<Chip> taskStateChips;
    std::vector<Chip> alertSeverityChips;

    // Caches that spare work while nothing changed.
    std::string tablesKey;
    std::string alertRowsKey;
    int64_t seriesSequence = 0;
    int64_t eventLogSeen = -1;
    std::vector<std::string> taskRowIds;
    // Replica counts of the current snapshot by service id, counted once per snapshot (the detail pane's source
    // when no service tree exists, as in the middle layout's detail mode).
    mutable std::unordered_map<std::string, swarm::ReplicaCounts> replicaCounts;
    mutable int64_t replicaCountsSequence = -1;
    mutable const swarm::SwarmSnapshot* replicaCountsSnapshot = nullptr;

    // Alerts sub-tab.
    std::optional<int> alertSeverityFilter;
    std::string selectedAlertKey;

    // Audit sub-tab.
    std::vector<AuditViewRow> auditRows;
    bool auditReload = true;
    AuditFilter auditFilter;
    std::string auditStatus;

    // ---- State, update and scene skeleton (SwarmTabContent.cpp)
    // Width class, health strip, tree, replica bar, chips, silence menu, tables, alerts, history and events.
    void refreshInPlace(int64_t ageMs);
    // The strip's history, once per new snapshot.
    void refreshSummarySeries();
    // Events list: log pointer, reference time, visibility and scroll to the end when the log moved.
    void refreshEventList();
    // The service's counts: the service tree's when it exists, else counted from the snapshot; zeros without one.
    const swarm::ReplicaCounts& replicaCountsFor(const std::string& serviceId) const;

    // ---- Header and notices (SwarmTabHeader.cpp)
    std::unique_ptr<lumo::Widget> buildHeader();
    // Null when nothing needs saying.
    std::unique_ptr<lumo::Widget> buildNotices();

    // ---- Services, Nodes and Tasks (SwarmTabBodies.cpp)
    std::unique_ptr<lumo::Widget> buildServicesBody();
    std::unique_ptr<lumo::Widget> buildNodesBody();
    std::unique_ptr<lumo::Widget> buildTasksBody();
    void refreshTables();

    // ---- Events and Alerts (SwarmTabAlerts.cpp)
    std::unique_ptr<lumo::Widget> buildEventsBody();
    std::unique_ptr<lumo::Widget> buildAlertsBody();
    void refreshAlertList();

    // ---- Service detail pane (SwarmDetailPane.cpp)
    std::unique_ptr<lumo::Widget> buildDetail();

    // ---- Audit (SwarmTabAudit.cpp)
    std::unique_ptr<lumo::Widget> buildAuditBody();
    std::string auditSignature() const;
    // Reads this cluster's rows from the store when auditReload is set.
    void reloadAuditRows();
    // Copy CSV / Copy JSON of the given rows; sets auditStatus.
    void copyAuditRows(const std::vector<AuditViewRow>& rows, bool json);

    // ---- Row menus (SwarmTabMenus.cpp)
    void openAlertMenu(const std::string& fingerprint, float x, float y);
    // The node by its ID (host names repeat).
    void openNodeMenu(const std::string& nodeId, float x, float y);
    void openServiceMenu(const std::string& serviceId, float x, float y);
    void openTaskMenu(const std::string& taskId, float x, float y);
    void openSilenceMenu();
    IconFn menuIcon(Icon icon) const;
    // Pushes a filled menu onto the context's overlay stack at (x, y).
    void pushMenu(std::unique_ptr<lumo::Menu> menu, float x, float y);

    // ---- Control actions and alert handling (SwarmTabActions.cpp)
    // `target` is what the user sees, types and the audit keeps (the service as "stack/name", or its name without a
    // stack; the node's host name); `dockerTarget` what the command names and the pending intent is keyed by (the
    // service's Docker name, the node's ID).
    void confirmAndRun(swarm::ControlActionKind kind, const std::string& target, const std::string& explanation,
                       int replicas, const std::string& dockerTarget);
    // A service's control target as the menus hand it to confirmAndRun.
    static std::string serviceControlTarget(const swarm::SwarmService& service);
    void explain(const std::string& title, const std::string& body);
    void acknowledgeAlert(const std::string& fingerprint);
    void liftSilence(const std::string& instanceKey);
    void resumeClusterAlerts();
    void silenceAlertTarget(const std::string& instanceKey, int64_t durationTicks);
    // A duration of 0: until turned back on.
    void silenceClusterFor(int64_t durationTicks, const std::string& reason);
    void togglePinned(const std::string& historyKey);
    // " → N" while a scale of the service is pending, else empty.
    std::string pendingSuffix(const std::string& serviceId) const;

    // ---- Hand-offs and log tails (SwarmTabHandoffs.cpp)
    void addNodeHandoffItems(lumo::Menu& menu, const swarm::SwarmNode& node);
    void addProfilePickerItems(lumo::Menu& menu, const swarm::SwarmNode& node, const std::string& label);
    void addLogTailItem(lumo::Menu& menu, const swarm::SwarmService& service);
    // The node is found by its ID, or by its host name when the task carries no ID.
    void handoffIntoContainer(const std::string& taskId, const std::string& serviceName, const std::string& nodeId,
                              const std::string& nodeHostname, bool restart);
    // The remembered connection of a node, kept under its ID; a choice stored under the host name before is still
    // found while no other node of the snapshot has that name. 0 without a store.
    int rememberedNodeProfile(const swarm::SwarmNode& node) const;
    void rememberNodeProfile(const swarm::SwarmNode& node, int profileId);
    void forgetNodeProfile(const swarm::SwarmNode& node);
    // The manager the cluster is polled through: the snapshot's own node, else the candidate's host by name.
    const swarm::SwarmNode* polledNode() const;

    // ---- View callbacks (SwarmTabCallbacks.cpp)
    void selectSubTab(int index);
    void chooseHealthFilter(swarm::HealthFilter filter);
    void toggleStack(const std::string& stack);
    void selectService(const std::string& serviceId);
    void leaveDetail();
    void nodeContextMenu(int dataRow, float x, float y);
    void setTaskFilterText(const std::string& text);
    void setTaskStateFilter(int state);
    void selectTask(int dataRow);
    void taskContextMenu(int dataRow, float x, float y);
    void setAlertSeverityFilter(std::optional<int> severity);
    void selectAlert(const std::string& fingerprint);
    // The row's (column, cell) pairs to onShowRowDetail, titled by the first value.
    void showRowDetail(const SwarmStateTable& table, int dataRow);
    // "R / D running", then "  ·  F failed", "  ·  P pending"; empty without a snapshot.
    std::string replicaSummaryText() const;
    // "updated 5s ago", or "paused · updated 5s ago" while polling is paused.
    std::string headerStatusText() const;
};

// The scene signature of a view state and snapshot.
std::string makeViewSignature(const SwarmTabContent::ViewState& view, const swarm::SwarmSnapshot* snapshot);
// Wall-clock ms since the Unix epoch.
int64_t nowMillis();
// Wall-clock 100 ns ticks since the Unix epoch (the alert engine's unit).
int64_t nowTicks();
// Local "%Y-%m-%d %H:%M:%S"; "-" for ms <= 0.
std::string formatLocalTimestamp(int64_t ms);
// Local "%02d:%02d" of a wall-clock ms time.
std::string formatLocalHourMinute(int64_t ms);
const swarm::SwarmService* findService(const swarm::SwarmSnapshot& snapshot, const std::string& serviceId);
// A dim caption over a paragraph; nothing for an empty text.
void addCaptionedText(lumo::Widget& parent, const std::string& caption, const std::string& text);

// Poll failures in words: class 0 none, 1 host unreachable, 2 docker not answering, 3 not a manager, 4 quorum lost,
// 5 unrecognised; the tab gives a partial poll whose reason is not recognised class 6 (titles and explanations).
int classifyPollFailure(const std::string& errorText, const swarm::SwarmSnapshot* snapshot);
std::string pollFailureTitle(int failureClass);
std::string pollFailureExplanation(int failureClass);
// The silence banner; -1 reads "until you turn them back on".
std::string silenceBannerText(int64_t untilMs);

// Services tree rows (also read by the scene signature under a filter or in the narrow class).
std::vector<ServiceTreeRow> buildServiceRows(const swarm::SwarmSnapshot& snapshot,
                                             const std::set<std::string>& collapsedStacks, int healthFilter,
                                             int widthClass,
                                             const std::unordered_map<std::string, swarm::ReplicaCounts>& counts);
std::vector<const swarm::SwarmTask*> filterTasks(const swarm::SwarmSnapshot& snapshot, const std::string& filterText,
                                                 int stateFilter);

} // namespace ovrin
