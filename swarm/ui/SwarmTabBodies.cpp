// The Services, Nodes and Tasks sub-tabs of the cluster tab: their bodies, the services tree's rows, the task filter
// and the in-place refresh of the two tables.
#include "swarm/ui/SwarmTabContent.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/text/TextField.h"
#include "swarm/ui/SwarmServiceHealth.h"
#include "swarm/ui/SwarmStateTable.h"

#include <algorithm>
#include <numeric>

namespace ovrin {

namespace {

// Builds the Services, Nodes and Tasks bodies, works out which services and tasks they list, and
// refreshes the node and task tables in place. Without a snapshot each body is only a waiting
// text. The services rows are computed while their body is built; the task table starts without
// rows and gets them from refreshTables, which buildTasksBody prompts by clearing tablesKey. The
// bodies own their widgets, and the members nodeTable, taskTable, serviceTree and taskErrorText
// point into them.
const swarm::ReplicaCounts& countsOf(const std::unordered_map<std::string, swarm::ReplicaCounts>& counts,
                                     const std::string& serviceId) {
    // Static because the function returns a reference, which must stay valid after the call for a
    // service without an entry.
    static const swarm::ReplicaCounts zeros;
    const auto it = counts.find(serviceId);
    return it == counts.end() ? zeros : it->second;
}

// FailedTasks goes by the counts and not by the health class, so a service of any health is kept
// once one task has failed. None and unknown codes keep everything.
bool keptByHealthFilter(int filter, ServiceHealth health, const swarm::ReplicaCounts& counts) {
    switch (static_cast<swarm::HealthFilter>(filter)) {
    case swarm::HealthFilter::Unhealthy:
        return health == ServiceHealth::Degraded || health == ServiceHealth::Down;
    case swarm::HealthFilter::FailedTasks:
        return counts.failed >= 1;
    case swarm::HealthFilter::Updating:
        return health == ServiceHealth::Updating || health == ServiceHealth::Paused;
    default:
        return true;
    }
}

// States a task doesn't leave to run again. keptByStateChip uses this to tell tasks still on their
// way to running from those that are over.
bool isFinishedState(swarm::TaskState state) {
    using swarm::TaskState;
    switch (state) {
    case TaskState::Complete:
    case TaskState::Shutdown:
    case TaskState::Failed:
    case TaskState::Rejected:
    case TaskState::Remove:
    case TaskState::Orphaned:
        return true;
    default:
        return false;
    }
}

// Chip codes follow the order of chipTitles in buildTasksBody. Failed also takes in Rejected and
// Orphaned; Pending is whatever is neither running nor finished. Complete, Shutdown and Remove
// therefore show up only under code 0, "All".
bool keptByStateChip(int chip, swarm::TaskState state) {
    using swarm::TaskState;
    switch (chip) {
    case 1:
        return state == TaskState::Running;
    case 2:
        return state == TaskState::Failed || state == TaskState::Rejected || state == TaskState::Orphaned;
    case 3:
        return state != TaskState::Running && !isFinishedState(state);
    default:
        return true;
    }
}

// Changes only A to Z, independent of the locale; the bytes of multi-byte UTF-8 characters lie
// outside that range and stay intact.
std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Pairs titles and weights by position. Titles beyond the last weight get 1.0 and surplus weights
// are ignored: three titles with {1.5, 1.3} give 1.5, 1.3 and 1.0.
std::vector<lumo::Table::Column> weightedColumns(const std::vector<std::string>& titles,
                                                 std::initializer_list<float> weights) {
    std::vector<lumo::Table::Column> columns;
    columns.reserve(titles.size());
    auto weight = weights.begin();
    for (const auto& title : titles) {
        columns.push_back({title, weight != weights.end() ? *weight++ : 1.0f});
    }
    return columns;
}

void addSpacer(lumo::Widget& parent) {
    lumo::addWidget(parent)->flex = 1;
}

// The waiting body of the Nodes and Tasks sub-tabs.
std::unique_ptr<lumo::Widget> waitingColumn() {
    auto box = lumo::makeBox();
    box->gap = 6;
    box->flex = 1;
    lumo::addDimParagraph(*box, "Waiting for the first poll…", 1.1f);
    addSpacer(*box);
    return box;
}

} // namespace

// Flattens the services into the rows of a tree: a header (kind 0) per stack, followed by its
// services (kind 1). A stack with three kept services gives four rows when open and only its
// header, with serviceCount 3, when collapsed. Width class 2 has no headers and leaves out healthy
// services.
std::vector<ServiceTreeRow> buildServiceRows(const swarm::SwarmSnapshot& snapshot,
                                             const std::set<std::string>& collapsedStacks, int healthFilter,
                                             int widthClass,
                                             const std::unordered_map<std::string, swarm::ReplicaCounts>& counts) {
    // Indices are sorted instead of services, because the snapshot is const and shared. Grouping
    // below compares neighbours only, so it relies on serviceOrderLess keeping the services of a
    // stack together.
    std::vector<size_t> order(snapshot.services.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return serviceOrderLess(snapshot, a, b); });

    const bool narrow = widthClass == 2;
    std::vector<ServiceTreeRow> rows;
    size_t header = 0;
    bool anyKept = false;
    std::string groupStack;
    for (size_t index : order) {
        const auto& service = snapshot.services[index];
        const auto& replicas = countsOf(counts, service.id);
        const ServiceHealth health = serviceHealthClass(service, replicas);
        // Filtered before any grouping, so a stack of which nothing is kept gets no header.
        if ((narrow && health == ServiceHealth::Ok) || !keptByHealthFilter(healthFilter, health, replicas)) {
            continue;
        }
        // anyKept covers the first service: if its stack is empty it equals the initial
        // groupStack, and the comparison alone would add no header for it.
        if (!anyKept || service.stack != groupStack) {
            anyKept = true;
            groupStack = service.stack;
            if (!narrow) {
                ServiceTreeRow row;
                row.kind = 0;
                row.stack = service.stack;
                row.collapsed = collapsedStacks.count(service.stack) > 0;
                rows.push_back(std::move(row));
                // Remembered as an index, since a later push_back may move the rows and leave a
                // pointer or reference dangling.
                header = rows.size() - 1;
            }
        }
        if (!narrow) {
            // Counted before the collapsed test, so a closed stack still tells how many services
            // it hides.
            ++rows[header].serviceCount;
            if (rows[header].collapsed) {
                continue;
            }
        }
        ServiceTreeRow row;
        row.kind = 1;
        row.stack = service.stack;
        row.serviceId = service.id;
        row.name = service.name;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Keeps tasks that pass both the state chip and the text, in snapshot order. The pointers lead
// into snapshot.tasks, so they are valid only as long as that snapshot lives.
std::vector<const swarm::SwarmTask*> filterTasks(const swarm::SwarmSnapshot& snapshot, const std::string& filterText,
                                                 int stateFilter) {
    const std::string needle = asciiLower(filterText);
    std::vector<const swarm::SwarmTask*> kept;
    for (const auto& task : snapshot.tasks) {
        if (!keptByStateChip(stateFilter, task.currentState)) {
            continue;
        }
        if (!needle.empty()) {
            const std::string haystack =
                asciiLower(taskLabel(task) + " " + task.serviceName + " " + task.nodeName + " " + task.image);
            if (haystack.find(needle) == std::string::npos) {
                continue;
            }
        }
        kept.push_back(&task);
    }
    return kept;
}

// The view's width class decides the layout: 0 shows list and detail side by side, 1 shows one of
// them depending on showDetail, and 2 shows the list alone.
std::unique_ptr<lumo::Widget> SwarmTabContent::buildServicesBody() {
    auto body = lumo::makeBox();
    body->direction = lumo::Box::Row;
    body->gap = 12;
    body->flex = 1;
    if (!snapshot) {
        // The body was set up as a row for list and detail; the waiting text and its spacer have
        // to stack.
        body->direction = lumo::Box::Column;
        lumo::addDimParagraph(*body,
                        view.connectionPhase == 1 ? "Connecting to the manager…" : "Waiting for the first poll…",
                        1.1f);
        addSpacer(*body);
        return body;
    }

    const bool listShown = !(view.widthClass == 1 && view.showDetail);
    if (listShown) {
        auto tree = std::make_unique<SwarmServiceTree>();
        tree->flex = 1;
        tree->setSnapshot(snapshot);
        tree->selectedServiceId = view.selectedServiceId;
        tree->rows = buildServiceRows(*snapshot, view.collapsedStacks, static_cast<int>(view.healthFilter),
                                      view.widthClass, tree->counts);
        tree->onToggleStack = [this](const std::string& stack) { toggleStack(stack); };
        tree->onSelectService = [this](const std::string& id) { selectService(id); };
        tree->onServiceContextMenu = [this](const std::string& id, float x, float y) { openServiceMenu(id, x, y); };
        tree->suffixFor = [this](const std::string& id) { return pendingSuffix(id); };
        if (tree->rows.empty()) {
            // The tree was never added to the body and is destroyed at the end of this block, so
            // the member must not point to it or to an earlier tree.
            serviceTree = nullptr;
            auto* empty = lumo::addBox(*body);
            empty->flex = 1;
            // The filter is named first because at width class 2 both the filter and the skipping
            // of healthy services can have emptied the list. Without a filter, width class 2 drops
            // only healthy services.
            const char* text = view.healthFilter != swarm::HealthFilter::None ? "No services match this filter."
                               : view.widthClass == 2                        ? "Every service is healthy."
                                                                             : "This cluster has no services.";
            lumo::addDimParagraph(*empty, text, 1.05f);
        } else {
            serviceTree = static_cast<SwarmServiceTree*>(body->addChild(std::move(tree)));
        }
    }
    if (view.widthClass == 0 || !listShown) {
        body->addChild(buildDetail());
    }
    return body;
}

// Fills the table right away, unlike buildTasksBody, so the nodes are there before the next
// refreshTables.
std::unique_ptr<lumo::Widget> SwarmTabContent::buildNodesBody() {
    if (!snapshot) {
        return waitingColumn();
    }
    auto body = lumo::makeBox();
    body->gap = 6;
    body->flex = 1;
    auto table = std::make_unique<SwarmNodeTable>();
    table->flex = 1;
    // Looks the table up through the member at the time of the call, since the pointer isn't known
    // until addChild below.
    table->onActivate = [this](int row) {
        if (nodeTable) {
            showRowDetail(*nodeTable, row);
        }
    };
    table->columns = weightedColumns(nodeTableColumns(), {1.3f, 1.15f, 1.85f, 2.0f, 1.0f, 1.0f, 0.9f, 1.45f, 1.6f});
    table->setRows(buildNodeRows(snapshot->nodes));
    // The refresh installs it again with each snapshot; a table built between two snapshots needs it at once, or
    // its rows answer no right-click until the next poll.
    table->onContextMenu = [this](int row, float x, float y) { nodeContextMenu(row, x, y); };
    nodeTable = static_cast<SwarmNodeTable*>(body->addChild(std::move(table)));
    auto* note = lumo::addLabel(*body, "CPU and Mem show committed (task reservations) against capacity — not live usage.",
                                0.95f);
    note->colorKey = "textDim";
    return body;
}

// Builds the controls only. Rows, row IDs and the error text of the selected task come from the
// next refreshTables.
std::unique_ptr<lumo::Widget> SwarmTabContent::buildTasksBody() {
    if (!snapshot) {
        return waitingColumn();
    }
    auto body = lumo::makeBox();
    body->gap = 6;
    body->flex = 1;

    auto* filterRow = lumo::addRow(*body, 6);
    filterRow->crossAlign = lumo::Box::Center;
    auto* field = lumo::addTextField(*filterRow, view.taskFilterText);
    field->placeholder = "Filter tasks…";
    field->scale = 1.1f;
    field->width = 220;
    field->onChange = [this](const std::string& text) { setTaskFilterText(text); };
    // Drops the buttons of an earlier build before the new ones are added, so the vector holds one
    // entry per state.
    taskStateChips.clear();
    static const char* const chipTitles[] = {"All", "Running", "Failed", "Pending"};
    // The loop index is both the position of the title and the code keptByStateChip understands,
    // so the two must keep the same order: index 2 is titled "Failed" and selects the failed
    // states.
    for (int state = 0; state < 4; ++state) {
        auto* chip = lumo::addButton(*filterRow, chipTitles[state], [this, state] { setTaskStateFilter(state); });
        chip->textScale = 1.0f;
        chip->padY = 4;
        chip->active = view.taskStateFilter == state;
        taskStateChips.push_back({state, chip});
    }
    addSpacer(*filterRow);

    auto table = std::make_unique<SwarmTaskTable>();
    table->flex = 1;
    table->onContextMenu = [this](int row, float x, float y) { taskContextMenu(row, x, y); };
    table->onActivate = [this](int row) {
        if (taskTable) {
            showRowDetail(*taskTable, row);
        }
    };
    table->onSelect = [this](int row) { selectTask(row); };
    table->columns = weightedColumns(taskTableColumns(), {1.5f, 1.3f, 1.0f, 1.0f, 1.1f, 3.0f});
    taskTable = static_cast<SwarmTaskTable*>(body->addChild(std::move(table)));

    auto* error = lumo::addParagraph(*body, "", 1.0f);
    error->colorOverride = lumo::rgba(0xd6, 0x60, 0x60);
    error->hasColorOverride = true;
    // Hidden until refreshTables finds an error to show for the selected task.
    error->visible = false;
    taskErrorText = error;
    // Without this an unchanged snapshot and filter would give the same key, and refreshTables
    // would return early and leave the new table empty.
    tablesKey.clear();
    return body;
}

// Refreshes whichever of the widgets exist, and only when the snapshot's sequence, the filter text
// or the state chip has changed.
void SwarmTabContent::refreshTables() {
    if (!snapshot) {
        // Clearing the key makes sure that the next snapshot is shown even if its key matches the
        // last one; the IDs go too, as they belong to rows of a snapshot that is gone.
        tablesKey.clear();
        taskRowIds.clear();
        return;
    }
    // For example "42|web|1" for sequence 42, the text "web" and the Running chip.
    std::string key = std::to_string(snapshot->sequence) + "|" + view.taskFilterText + "|" +
                      std::to_string(view.taskStateFilter);
    if (key == tablesKey) {
        return;
    }
    tablesKey = std::move(key);

    if (nodeTable) {
        nodeTable->setRows(buildNodeRows(snapshot->nodes));
        nodeTable->onContextMenu = [this](int row, float x, float y) { nodeContextMenu(row, x, y); };
    }
    if (taskTable) {
        // The table rows and taskRowIds are made from this one vector, so entry i of taskRowIds is
        // the task in row i. The pointers are used only within this call; what is kept is the ID.
        const auto tasks = filterTasks(*snapshot, view.taskFilterText, view.taskStateFilter);
        taskTable->setRows(buildTaskRows(tasks));
        taskRowIds.clear();
        taskRowIds.reserve(tasks.size());
        for (const auto* task : tasks) {
            taskRowIds.push_back(task ? task->id : std::string());
        }
    }
    if (taskErrorText) {
        std::string error;
        if (!view.selectedTaskId.empty()) {
            // Searches the whole snapshot and not the filtered tasks, so the error stays visible
            // when the filter hides the selected row. A task that has left the snapshot gives an
            // empty error, which hides the text.
            const auto it = std::find_if(snapshot->tasks.begin(), snapshot->tasks.end(),
                                         [&](const swarm::SwarmTask& t) { return t.id == view.selectedTaskId; });
            if (it != snapshot->tasks.end()) {
                error = it->error;
            }
        }
        // Must come before the move in the next line, after which the content of error is
        // unspecified.
        taskErrorText->visible = !error.empty();
        taskErrorText->label = std::move(error);
    }
}

} // namespace ovrin
