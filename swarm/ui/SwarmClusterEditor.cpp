/*
 * Builds the modal dialog for the cluster list, which shows either the list or a form depending on
 * formOpen. The form edits a separate copy in `form` that reaches clusters only through saveForm,
 * while the list's toggle and delete button change clusters at once; all three then pass the whole
 * list to onSave. Handlers that change what is shown set dirty to have the scene built anew from
 * the data. Checks fill issues, from which the form takes its error and warning texts.
 */
#include "swarm/ui/SwarmClusterEditor.h"

#include "app/platform/StringTrim.h"
#include "lumo/Color.h"
#include "lumo/Renderer.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/Icon.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ReorderableList.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/controls/Toggle.h"
#include "lumo/text/TextField.h"
#include "swarm/ui/SwarmTheme.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace ovrin {

namespace {

constexpr const char* kPlainDockerCommand = "docker";

lumo::Label* addColoredLabel(lumo::Widget& parent, const std::string& text, float scale, const char* key) {
    lumo::Label* label = lumo::addLabel(parent, text, scale);
    label->colorKey = key;
    return label;
}

lumo::Paragraph* addColoredParagraph(lumo::Widget& parent, const std::string& text, float scale, const char* key) {
    lumo::Paragraph* paragraph = lumo::addParagraph(parent, text, scale);
    paragraph->colorKey = key;
    return paragraph;
}

void addIconButton(lumo::Widget& parent, Icon icon, const char* tooltip, std::function<void()> action) {
    parent.addChild(std::make_unique<IconButton>(icon, tooltip, std::move(action), 30.0f, 26.0f));
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

} // namespace

ManagerRow::ManagerRow() {
    direction = Row;
    gap = 8;
    crossAlign = Center;
    paddingLeft = 22;
    paddingTop = 4;
    paddingRight = 6;
    paddingBottom = 4;
}

ManagerRow::~ManagerRow() = default;

void ManagerRow::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    // The grip: two columns of three dots in the left padding.
    constexpr float kDot = 2.4f;
    const lumo::Color colour = lumo::withAlpha(themeTextDimColor(theme), 120);
    const float centreY = bounds.y + bounds.h / 2;
    // With a left padding of 22, the dots cover x from 10.2 to 16.6 and stay clear of the row's
    // first label.
    for (float x : {bounds.x + 9, bounds.x + 13})
        for (float y : {centreY - 5, centreY, centreY + 5})
            r.fillRoundedRect(x + kDot / 2, y + kDot / 2, kDot, kDot, kDot / 2, colour, colour);
}

// A cluster can name a connection that is not in profiles. It stays visible by its id, as in
// "missing connection #12", so the user can still find and remove it.
std::string clusterManagerLabel(int profileId, const std::vector<swarm::ProfileRef>& profiles) {
    for (const swarm::ProfileRef& profile : profiles) {
        if (profile.profileId != profileId) continue;
        return profile.host.empty() ? profile.name : profile.name + " (" + profile.host + ")";
    }
    return "missing connection #" + std::to_string(profileId);
}

// Zero stands for an interval that is not set and shows as an empty field; parseClusterInterval
// turns blank text back into 0.
std::string clusterIntervalText(int seconds) { return seconds == 0 ? std::string() : std::to_string(seconds); }

// Gives 0 for blank text and -1 for text that is not a whole number or does not fit an int; any
// other number is returned as it is, negative ones included. " +30 " gives 30 and "30s" gives -1.
// A typed "0" cannot be told from a blank field.
int parseClusterInterval(const std::string& text) {
    size_t begin = 0;
    while (begin < text.size() && isSpaceOrTab(text[begin])) ++begin;
    if (begin == text.size()) return 0;
    // from_chars takes a minus sign but not a plus sign.
    if (text[begin] == '+' && begin + 1 < text.size() && text[begin + 1] != '-') ++begin;
    int value = 0;
    const char* first = text.data() + begin;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // "+-5" still has its plus sign and fails here; skipping that sign would let the text through
    // as -5.
    if (error != std::errc() || end == first) return -1;
    for (const char* p = end; p != last; ++p)
        if (!isSpaceOrTab(*p)) return -1;
    return value;
}

// With two managers and another command the line reads "2 managers · alpha (host-a) first · sudo
// -n docker". The word "first" appears only when there is more than one manager to put in order.
std::string clusterSummary(const SwarmClusterDef& cluster, const std::vector<swarm::ProfileRef>& profiles) {
    const std::vector<int>& managers = cluster.managerProfileIds;
    std::string text;
    if (managers.empty()) {
        text = "no managers — this cluster will not be monitored";
    } else {
        text = std::to_string(managers.size()) + (managers.size() == 1 ? " manager" : " managers") + " \u00b7 " +
               clusterManagerLabel(managers.front(), profiles);
        if (managers.size() >= 2) text += " first";
    }
    if (cluster.dockerCommand != kPlainDockerCommand) text += " \u00b7 " + cluster.dockerCommand;
    return text;
}

SwarmClusterEditor::SwarmClusterEditor() : lumo::LumoHost("swarm-cluster-editor", "Swarm Clusters", 0) {
    modalWidth = 720;
    modalHeight = 640;
}

SwarmClusterEditor::~SwarmClusterEditor() = default;

void SwarmClusterEditor::open(std::vector<SwarmClusterDef> stored, std::vector<swarm::ProfileRef> connections) {
    clusters = std::move(stored);
    profiles = std::move(connections);
    formOpen = false;
    showErrors = false;
    issues.clear();
    dirty = true;
    // Qualified because the open method of this class hides the base class's flag of the same
    // name.
    LumoHost::open = true;
}

std::unique_ptr<lumo::Widget> SwarmClusterEditor::buildScene() {
    // buildEditorFrame has to set this pointer, as the buttons are added through it right after
    // the call.
    lumo::Box* buttons = nullptr;
    auto root = buildEditorFrame(formOpen ? "Cluster" : "Swarm Clusters", formOpen, scrollPlace,
                                 [this] { return formOpen ? buildForm() : buildList(); }, buttons);
    if (formOpen) {
        lumo::addButton(*buttons, "Save", [this] { saveForm(); });
        lumo::addButton(*buttons, "Cancel", [this] { cancelForm(); });
    } else {
        lumo::addButton(*buttons, "New cluster\u2026", [this] { newCluster(); });
        lumo::addButton(*buttons, "Close", [this] { LumoHost::open = false; });
    }
    return root;
}

void SwarmClusterEditor::update() {
    // Keeps the scroll position outside the widgets, which a rebuild replaces; the next buildScene
    // hands scrollPlace to the frame again.
    if (scrollPlace.view) scrollPlace.offset = scrollPlace.view->scrollY;
}

std::unique_ptr<lumo::Widget> SwarmClusterEditor::buildList() {
    auto list = lumo::makeBox();
    list->paddingLeft = list->paddingRight = 22;
    list->gap = 8;
    if (clusters.empty()) {
        addColoredParagraph(*list,
                            "No clusters yet. Add one and point it at a connection that can reach a Swarm manager — "
                            "the SSH user needs to be in the docker group, or able to run `sudo -n docker`.",
                            1.2f, "textDim");
        return list;
    }
    for (size_t i = 0; i < clusters.size(); ++i) {
        const SwarmClusterDef& cluster = clusters[i];
        lumo::Box* entry = lumo::addBox(*list);
        entry->gap = 2;
        lumo::Box* line = lumo::addRow(*entry, 8);
        auto* toggle = static_cast<lumo::Toggle*>(line->addChild(std::make_unique<lumo::Toggle>("", cluster.enabled)));
        // The handlers of an entry hold its index, not a reference, since erasing or adding
        // clusters moves the elements; an index past the end is ignored. Unlike the form's fields,
        // this switch is saved at once.
        toggle->onChange = [this, i](bool on) {
            if (i >= clusters.size()) return;
            clusters[i].enabled = on;
            save();
            dirty = true;
        };
        lumo::Label* name = addColoredLabel(*line, cluster.name, 1.3f, cluster.enabled ? "text" : "textDim");
        name->flex = 1;
        if (cluster.allowControl) addColoredLabel(*line, "control allowed", 1.1f, "textDim");
        addIconButton(*line, Icon::Pencil, "Edit this cluster", [this, i] { editCluster(i); });
        addIconButton(*line, Icon::Trash, "Delete this cluster", [this, i] { deleteCluster(i); });
        addColoredLabel(*entry, clusterSummary(cluster, profiles), 1.1f,
                        cluster.managerProfileIds.empty() ? "textDanger" : "textDim");
    }
    return list;
}

std::unique_ptr<lumo::Widget> SwarmClusterEditor::buildForm() {
    auto box = lumo::makeBox();
    box->paddingLeft = box->paddingRight = 22;
    box->gap = 6;
    // Typing only stores the value: no check and no rebuild until a structural change or Save.
    auto addField = [&box](const std::string& value, std::function<void(const std::string&)> store) {
        lumo::TextField* field = lumo::addTextField(*box, value);
        field->onChange = std::move(store);
        return field;
    };
    // Both helpers hold the local box by reference, so they may run only while the form is being
    // built. The handlers that stay behind in the widgets capture nothing but this.
    auto addError = [this, &box](const std::string& field) {
        if (std::string error = errorFor(field); !error.empty()) addColoredParagraph(*box, error, 1.1f, "textDanger");
    };

    lumo::addLabel(*box, "Name", 1.2f);
    addField(form.name, [this](const std::string& text) { form.name = text; });
    addError("name");

    buildManagerFields(*box);

    lumo::addLabel(*box, "Docker command", 1.2f)->marginTop = 8;
    addField(form.dockerCommand, [this](const std::string& text) { form.dockerCommand = text; });
    addColoredParagraph(*box,
                        "`docker`, or `sudo -n docker` where the SSH user is not in the docker group. Leave empty to "
                        "use the global setting.",
                        1.05f, "textDim");

    lumo::addLabel(*box, "Poll interval (seconds)", 1.2f)->marginTop = 8;
    // Malformed text goes into the form as -1. Nothing is refused while typing; the check in
    // saveForm decides.
    addField(clusterIntervalText(form.pollIntervalSec),
             [this](const std::string& text) { form.pollIntervalSec = parseClusterInterval(text); });
    addError("poll");

    lumo::addLabel(*box, "Task poll interval (seconds)", 1.2f);
    addField(clusterIntervalText(form.taskPollIntervalSec),
             [this](const std::string& text) { form.taskPollIntervalSec = parseClusterInterval(text); });
    addError("taskPoll");

    addColoredParagraph(*box, "Leave both empty to follow the global settings, which is what almost every cluster wants.",
                        1.05f, "textDim");

    lumo::Box* controlRow = lumo::addRow(*box, 8);
    controlRow->marginTop = 10;
    auto* control = static_cast<lumo::Toggle*>(
        controlRow->addChild(std::make_unique<lumo::Toggle>("Allow control actions", form.allowControl)));
    control->onChange = [this](bool on) {
        form.allowControl = on;
        // Checking and rebuilding at once lets the control warning follow the switch. It needs no
        // refused Save first, because warningFor does not look at showErrors.
        revalidate();
        dirty = true;
    };
    if (std::string warning = warningFor("control"); !warning.empty())
        addColoredParagraph(*box, warning, 1.05f, "textDim");
    return box;
}

void SwarmClusterEditor::buildManagerFields(lumo::Box& box) {
    lumo::addLabel(box, "Candidate managers", 1.2f)->marginTop = 10;
    addColoredParagraph(box,
                        "Drag to reorder. Ovrin monitors through the first one that answers and moves down the list "
                        "when it stops answering.",
                        1.05f, "textDim");

    auto list = lumo::makeReorderableList();
    list->gap = 6;
    const std::vector<int>& managers = form.managerProfileIds;
    // Numbers and captured indices are fixed when the rows are built. A handler that changes the
    // manager list therefore has to set dirty, or the remaining rows would act on the wrong
    // managers.
    for (size_t i = 0; i < managers.size(); ++i) {
        auto row = std::make_unique<ManagerRow>();
        addColoredLabel(*row, std::to_string(i + 1) + ".", 1.1f, "textDim");
        lumo::addLabel(*row, clusterManagerLabel(managers[i], profiles), 1.15f)->flex = 1;
        addIconButton(*row, Icon::Trash, "Remove this manager", [this, i] {
            if (i >= form.managerProfileIds.size()) return;
            form.managerProfileIds.erase(form.managerProfileIds.begin() + static_cast<std::ptrdiff_t>(i));
            revalidate();
            dirty = true;
        });
        list->addChild(std::move(row));
    }
    list->onReorder = [this](int from, int to) { moveManager(from, to); };
    box.addChild(std::move(list));

    // One message at a time: an error, which shows only after a refused Save, takes the place of
    // the warning.
    if (std::string error = errorFor("managers"); !error.empty()) {
        addColoredParagraph(box, error, 1.1f, "textDanger");
    } else if (std::string warning = warningFor("managers"); !warning.empty()) {
        addColoredParagraph(box, warning, 1.05f, "textDim");
    }

    // The first option only prompts; the others are the connections not yet listed, with their ids beside them.
    std::vector<std::string> options{"Add a connection\u2026"};
    // Runs parallel to options, with a 0 under the prompt that is not added to the form. With
    // connections 4, 7 and 9, of which 7 is already listed, ids is {0, 4, 9} and picking entry 2
    // appends 9.
    std::vector<int> ids{0};
    for (const swarm::ProfileRef& profile : profiles) {
        if (std::find(managers.begin(), managers.end(), profile.profileId) != managers.end()) continue;
        options.push_back(clusterManagerLabel(profile.profileId, profiles));
        ids.push_back(profile.profileId);
    }
    if (options.size() == 1) {
        addColoredParagraph(box,
                            profiles.empty() ? "No saved connections yet. Add one in the connections list first."
                                             : "Every saved connection is already a candidate for this cluster.",
                            1.05f, "textDim");
        return;
    }
    lumo::Combo* add = lumo::addCombo(box, std::move(options), 0);
    // ids is captured by value because the local vector is gone by the time the user picks. The
    // rebuild that follows takes the picked connection out of the options.
    add->onChange = [this, ids](int index, const std::string&) {
        if (index <= 0 || static_cast<size_t>(index) >= ids.size()) return;
        form.managerProfileIds.push_back(ids[static_cast<size_t>(index)]);
        revalidate();
        dirty = true;
    };
}

void SwarmClusterEditor::moveManager(int from, int to) {
    std::vector<int>& managers = form.managerProfileIds;
    const int count = static_cast<int>(managers.size());
    if (from < 0 || to < 0 || from >= count || to >= count || from == to) return;
    const int moved = managers[static_cast<size_t>(from)];
    managers.erase(managers.begin() + from);
    // `to` is a position in the list after the removal: moving 0 to 2 in {7, 8, 9} leaves {8, 9}
    // and inserts at the end, giving {8, 9, 7}. The largest `to` let through is count - 1, which
    // is then the end and still valid for insert.
    managers.insert(managers.begin() + to, moved);
    revalidate();
    dirty = true;
}

void SwarmClusterEditor::newCluster() {
    // -1 marks a form without a stored cluster behind it, so saveForm appends. The blank form is
    // not checked yet and opens without warnings, whereas editCluster shows them from the start.
    selectedIndex = -1;
    form = SwarmClusterDef{};
    formOpen = true;
    showErrors = false;
    issues.clear();
    dirty = true;
}

void SwarmClusterEditor::editCluster(size_t index) {
    if (index >= clusters.size()) return;
    selectedIndex = static_cast<int64_t>(index);
    // A copy, so cancelForm can simply close the form and the stored cluster stays as it was.
    form = clusters[index];
    formOpen = true;
    showErrors = false;
    revalidate();
    dirty = true;
}

// Erasing shifts the indices of the later clusters, so the list has to be rebuilt for its buttons
// to match. selectedIndex needs no update: saveForm alone reads it, and both ways into the form
// set it first.
void SwarmClusterEditor::deleteCluster(size_t index) {
    if (index >= clusters.size()) return;
    clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(index));
    save();
    dirty = true;
}

void SwarmClusterEditor::cancelForm() {
    formOpen = false;
    showErrors = false;
    issues.clear();
    dirty = true;
}

void SwarmClusterEditor::saveForm() {
    const bool editing = selectedIndex >= 0 && static_cast<size_t>(selectedIndex) < clusters.size();
    // Leaves out the stored version of the cluster being edited, so the form is not compared with
    // its own earlier state. A new cluster is compared with all of them.
    std::vector<SwarmClusterDef> others;
    for (size_t i = 0; i < clusters.size(); ++i)
        if (!editing || i != static_cast<size_t>(selectedIndex)) others.push_back(clusters[i]);
    issues = validateSwarmCluster(form, others);
    // Issues that do not block let the save go on. Trimming waits until this point, so a refused
    // form keeps its text as typed.
    if (hasNoBlockingIssue(issues)) {
        form.name = trimSpacesAndTabs(form.name);
        form.dockerCommand = trimSpacesAndTabs(form.dockerCommand);
        if (editing) {
            clusters[static_cast<size_t>(selectedIndex)] = form;
        } else {
            clusters.push_back(form);
        }
        formOpen = false;
        showErrors = false;
        save();
    } else {
        showErrors = true;
    }
    dirty = true;
}

void SwarmClusterEditor::revalidate() { issues = validateSwarmCluster(form, clusters); }

void SwarmClusterEditor::save() {
    // The receiver gets the complete list, not the single change. Without a handler, edits stay in
    // this dialog's copy.
    if (onSave) onSave(clusters);
}

// Errors stay hidden until a Save has been refused. After that, each new check updates the ones
// shown, until the form is closed or opened afresh.
std::string SwarmClusterEditor::errorFor(const std::string& field) const {
    return showErrors ? firstIssueFor(issues, field, true) : std::string();
}

std::string SwarmClusterEditor::warningFor(const std::string& field) const {
    return firstIssueFor(issues, field, false);
}

} // namespace ovrin
