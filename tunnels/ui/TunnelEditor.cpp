/*
 * Shows one form for creating or editing a port forward and passes the result to the
 * TunnelManager. openNew or openEdit first resets the state, then buildScene lays out the widgets,
 * whose callbacks write straight into the editor's members. Changes that alter the layout or the
 * message set dirty. The action button leads to startNew, which may save and then starts the
 * tunnel, or to saveEdit, which only saves; both validate first, and a failure stays in the footer
 * while the form remains open.
 */
#include "tunnels/ui/TunnelEditor.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/RadioButton.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/text/TextField.h"
#include "tunnels/TunnelManager.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace ovrin {

namespace {

// The bytes run alpha, blue, green, red from the top, the reverse of the usual hex notation: the
// lowest byte 0xf4 is the red of #F44747.
constexpr lumo::Color kErrorColour = 0xff4747f4;  // #F44747
constexpr lumo::Color kNoticeColour = 0xff4aa0e2; // #E2A04A
constexpr const char* kAutoStartTooltip =
    "When this connection's SSH session is established, the tunnel's listener opens immediately.";

// Text that does not fit is cut at N - 1 bytes, which leaves room for the terminator, so the
// buffer can be read as a C string whatever was typed. N comes from the array itself and cannot
// disagree with its size.
template <size_t N>
void copyInto(char (&buffer)[N], const std::string& text) {
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

lumo::Label* addCaption(lumo::Box& parent, const std::string& caption) {
    auto* label = lumo::addLabel(parent, caption, 1.1f);
    label->colorKey = "textDim";
    return label;
}

lumo::Paragraph* addColouredParagraph(lumo::Box& parent, const std::string& text, float scale, lumo::Color colour) {
    auto* paragraph = lumo::addParagraph(parent, text, scale);
    paragraph->colorOverride = colour;
    paragraph->hasColorOverride = true;
    return paragraph;
}

// The number a port field's digits stand for: too many digits count as 65536, so they clamp to the top.
int32_t digitsValue(const std::string& digits) {
    int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > 65536) return 65536;
    }
    return static_cast<int32_t>(value);
}

} // namespace

// The callback keeps a reference to the buffer, so the buffer must outlive the field; the callers
// pass members of the editor. The text therefore survives a rebuild of the scene, which creates
// new fields from the same buffers.
template <size_t N>
lumo::TextField* boundField(lumo::Box& parent, const std::string& caption, char (&buffer)[N],
                            const std::string& placeholder) {
    addCaption(parent, caption);
    auto* field = lumo::addTextField(parent, buffer);
    field->placeholder = placeholder;
    field->onChange = [&buffer](const std::string& text) { copyInto(buffer, text); };
    return field;
}

// No port is 0, which no forward accepts: the field stays empty for it, so that what is typed into a new form is
// the port itself rather than digits after a "0".
std::string portText(int32_t value) { return value > 0 ? std::to_string(value) : std::string(); }

// The number behind the reference is the truth and the text follows it, so the referenced value
// must outlive the field. 0 stands for an empty field and is left for validate to refuse.
lumo::TextField* portField(lumo::Box& parent, const std::string& caption, int32_t& value) {
    addCaption(parent, caption);
    auto* field = lumo::addTextField(parent, portText(value));
    field->width = 130;
    field->placeholder = "1\u201365535";
    field->onChange = [field, &value](const std::string& text) {
        if (text.empty()) {
            value = 0;
            return;
        }
        // A single character that is not a digit rejects the whole change and puts back the last
        // accepted number: typing "80a" after "80" restores "80".
        if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            field->setText(portText(value));
            return;
        }
        // The field is rewritten only when clamping changed the number, so ordinary typing is not
        // disturbed. For "70000" digitsValue gives 65536, the clamp makes it 65535, and the field
        // then shows 65535.
        const int32_t converted = digitsValue(text);
        value = std::clamp(converted, 0, 65535);
        if (value != converted) field->setText(std::to_string(value));
    };
    return field;
}

TunnelEditor::TunnelEditor(TunnelManager& tunnels)
    : lumo::LumoHost("tunnel-editor", "Port Forward", 0), tunnels(tunnels) {
    modalWidth = 600;
    modalHeight = 620;
    resetForm(0);
}

TunnelEditor::~TunnelEditor() = default;

// Every opening goes through here, so nothing typed or reported in an earlier use of the form
// shows up in the next one. A pane of 0 means that no session has been chosen yet.
void TunnelEditor::resetForm(int32_t pane) {
    editMode = false;
    editingId = 0;
    editConnectionId = 0;
    connectionText.clear();
    paneId = pane;
    type = 0;
    listenPort = 0;
    copyInto(host, "localhost");
    targetPort = 0;
    label[0] = '\0';
    autoStart = false;
    saveForLater = true;
    error.clear();
    // The previous scene's widgets may be gone by the time the form is used again, so no pointer
    // to them is kept.
    hostField = targetPortField = listenPortField = nullptr;
    discovery = {};
    listeners.clear();
    discovering = false;
    discoverError.clear();
    selectedListener = -1;
    // An open picker keeps running its closing animation; its close callback only clears this pointer.
    discoverOverlay = nullptr;
}

void TunnelEditor::openNew(int32_t pane) {
    resetForm(pane);
    dirty = true;
    open = true;
}

void TunnelEditor::openEdit(const PortForward& forward) {
    resetForm(0);
    editMode = true;
    editingId = forward.id;
    editConnectionId = forward.connectionId;
    // Index 0 is local, 1 remote and 2 dynamic, the order of the radio buttons; formForward maps
    // it back.
    type = forward.type == PortForwardType::Remote ? 1 : forward.type == PortForwardType::Dynamic ? 2 : 0;
    listenPort = forward.localPort;
    copyInto(host, forward.remoteHost);
    targetPort = forward.remotePort;
    copyInto(label, forward.label);
    autoStart = forward.autoStart;
    saveForLater = true;
    connectionText.clear();
    // The label comes from the manager's snapshot, which covers connections without a live session
    // too, so a forward can be edited while its connection is closed.
    for (const TunnelGroup& group : tunnels.instances()) {
        if (group.connectionId != forward.connectionId) continue;
        connectionText = group.label;
        break;
    }
    if (connectionText.empty()) connectionText = "Connection " + std::to_string(forward.connectionId);
    dirty = true;
    open = true;
}

void TunnelEditor::close() { open = false; }

std::unique_ptr<lumo::Widget> TunnelEditor::buildScene() {
    // Cleared before building because not each layout creates all the fields: a dynamic forward
    // has no host or target port, and without a live connection there are none.
    hostField = targetPortField = listenPortField = nullptr;
    auto root = lumo::makeBox();
    root->gap = 10;
    root->paddingTop = root->paddingBottom = 18;
    auto* heading = lumo::addLabel(*root, editMode ? "Edit Port Forward" : "New Port Forward", 1.7f);
    heading->marginLeft = 18;
    auto* scroll = lumo::addScrollView(*root);
    scroll->flex = 1;
    auto content = lumo::makeBox();
    content->gap = 12;
    content->paddingLeft = content->paddingRight = 18;
    // The message of the last press and the buttons stay below the form, in sight however far it is scrolled and
    // however small the window leaves it.
    auto footer = lumo::makeBox();
    footer->gap = 8;
    footer->paddingLeft = footer->paddingRight = 18;
    // Lets the two build methods put their message and buttons in the footer while their column
    // goes into the scroll view. It is set only for the duration of the build.
    footer_ = footer.get();
    if (editMode)
        buildEditMode(*content);
    else
        buildNewMode(*content);
    footer_ = nullptr;
    scroll->setContent(std::move(content));
    if (!footer->children.empty()) root->addChild(std::move(footer));
    return root;
}

void TunnelEditor::update() { pollDiscovery(); }

void TunnelEditor::buildTypeAndFields(lumo::Box& column) {
    addCaption(column, "Type");
    auto* types = lumo::addRow(column, 14);
    types->crossAlign = lumo::Box::Center;
    const char* names[] = {"Local (-L)", "Remote (-R)", "Dynamic (-D)"};
    for (int32_t index = 0; index < 3; ++index) {
        auto* radio = static_cast<lumo::RadioButton*>(
            types->addChild(std::make_unique<lumo::RadioButton>(names[index], index == type)));
        // The captions and the set of fields depend on the type, so the form has to be laid out
        // again. Host and target port keep their values, and switching to dynamic and back brings
        // them back.
        radio->onSelect = [this, index] {
            type = index;
            dirty = true;
        };
    }

    auto* ports = lumo::addRow(column, 18);
    auto* listenColumn = lumo::addBox(*ports);
    listenColumn->gap = 4;
    listenPortField = portField(*listenColumn, type == 1 ? "Remote Listen Port" : "Local Port", listenPort);
    if (type != 2) {
        auto* targetColumn = lumo::addBox(*ports);
        targetColumn->gap = 4;
        targetPortField = portField(*targetColumn, type == 1 ? "Local Forward Port" : "Remote Port", targetPort);
    }

    if (type == 2)
        lumo::addDimParagraph(column, "SOCKS5 clients pick the target per request — no fixed remote host/port.", 1.0f);
    else
        hostField = boundField(column, type == 1 ? "Local Forward Host" : "Remote Host", host, "");
    boundField(column, "Label (optional)", label, "");
}

void TunnelEditor::buildNewMode(lumo::Box& column) {
    // One entry per connection, however many of its sessions are open: a tunnel runs on any of them alike. The
    // session already chosen stands for its connection.
    std::vector<TunnelGroup> live;
    // Sessions without a saved profile are not merged, since their connection ids do not tell them
    // apart. With connection 5 open in panes 1 and 2 and pane 2 chosen, the entry first holds pane
    // 1 and is then replaced by pane 2.
    for (TunnelGroup& group : tunnels.instances()) {
        if (!group.live) continue;
        auto same = std::find_if(live.begin(), live.end(), [&](const TunnelGroup& g) {
            return group.connectionId >= 1 && g.connectionId == group.connectionId;
        });
        if (same == live.end()) live.push_back(std::move(group));
        else if (static_cast<int32_t>(group.paneId) == paneId) *same = std::move(group);
    }
    if (live.empty()) {
        auto* notice = lumo::addDimParagraph(column, "No active connections. Open an SSH connection before creating a tunnel.",
                                       1.15f);
        (void)notice;
        lumo::addButton(*footer_, "Close", [this] { close(); })->isDefault = true;
        return;
    }

    if (paneId == 0) paneId = static_cast<int32_t>(live.front().paneId);
    // If the chosen pane has closed meanwhile, the search finds nothing and the first entry takes
    // over. Writing paneId back afterwards keeps the form on the session that the list shows as
    // selected.
    size_t chosen = 0;
    for (size_t i = 0; i < live.size(); ++i)
        if (static_cast<int32_t>(live[i].paneId) == paneId) {
            chosen = i;
            break;
        }
    paneId = static_cast<int32_t>(live[chosen].paneId);

    addCaption(column, "Connection");
    std::vector<std::string> items;
    std::vector<uint32_t> panes;
    for (const TunnelGroup& group : live) {
        items.push_back(group.label + "  (" + group.host + ")");
        panes.push_back(group.paneId);
    }
    auto* combo = lumo::addCombo(column, std::move(items), static_cast<int>(chosen));
    // The pane ids are captured by value because the callback runs long after this method's locals
    // are gone. The index refers to the list as it was built, so it must be looked up in that same
    // copy.
    combo->onChange = [this, panes](int index, const std::string&) {
        if (index < 0 || static_cast<size_t>(index) >= panes.size()) return;
        paneId = static_cast<int32_t>(panes[index]);
        dirty = true;
    };

    buildTypeAndFields(column);

    // Discovery lists ports on the remote host, which are targets for a local forward only: a
    // remote forward's target is on this side and a dynamic one has none.
    if (type == 0) {
        auto* discover = lumo::addButton(column, discovering ? "Discovering…" : "Discover open ports…",
                                         [this] { openDiscoverOverlay(); });
        discover->tooltip = "List the host's listening TCP ports and pre-fill the remote target.";
        discover->enabled = !discovering && tunnels.transportForPane(static_cast<uint32_t>(paneId)) != nullptr;
        discover->focusable = discover->enabled;
    }

    // Both flags are cleared as well as hidden, because formForward and startNew read the members
    // and not the checkboxes.
    if (live[chosen].connectionId <= 0) {
        autoStart = false;
        saveForLater = false;
        lumo::addDimParagraph(column, "Quick-connect sessions can't save or auto-open tunnels.", 1.0f);
    } else {
        auto* save = static_cast<lumo::Checkbox*>(
            column.addChild(std::make_unique<lumo::Checkbox>("Save for future sessions", saveForLater)));
        // Opening automatically needs a saved row to be found on the next connect, so unticking
        // this also clears autoStart. The rebuild then removes the second checkbox.
        save->onChange = [this](bool checked) {
            saveForLater = checked;
            if (!checked) autoStart = false;
            dirty = true;
        };
        if (saveForLater) {
            auto* automatic = static_cast<lumo::Checkbox*>(column.addChild(
                std::make_unique<lumo::Checkbox>("Open tunnel automatically on SSH connect", autoStart)));
            automatic->tooltip = kAutoStartTooltip;
            automatic->onChange = [this](bool checked) { autoStart = checked; };
        }
    }

    addErrorAndActions(*footer_, "Start Tunnel", &TunnelEditor::startNew);
}

void TunnelEditor::buildEditMode(lumo::Box& column) {
    addCaption(column, "Connection");
    lumo::addLabel(column, connectionText, 1.2f);
    buildTypeAndFields(column);

    auto* automatic = static_cast<lumo::Checkbox*>(
        column.addChild(std::make_unique<lumo::Checkbox>("Open tunnel automatically on SSH connect", autoStart)));
    automatic->tooltip = kAutoStartTooltip;
    automatic->onChange = [this](bool checked) { autoStart = checked; };

    bool running = false;
    // The search goes over all groups because a connection open in two panes has a row for the
    // forward in each, and only one of them may carry an instance.
    for (const TunnelGroup& group : tunnels.instances()) {
        for (const TunnelRow& row : group.rows)
            if (row.forward.id == editingId && row.hasInstance) {
                running = true;
                break;
            }
        if (running) break;
    }
    if (running)
        addColouredParagraph(column, "Tunnel is currently running — changes apply on next Start.", 1.05f,
                             kNoticeColour);
    addErrorAndActions(*footer_, "Save", &TunnelEditor::saveEdit);
}

// The member pointer lets both modes share this layout: it is called on this editor when the
// action button is pressed.
void TunnelEditor::addErrorAndActions(lumo::Box& footer, const char* action, void (TunnelEditor::*run)()) {
    if (!error.empty()) addColouredParagraph(footer, error, 1.1f, kErrorColour);
    auto* buttons = lumo::addRow(footer, 8);
    buttons->crossAlign = lumo::Box::Center;
    buttons->marginLeft = 6;
    lumo::addButton(*buttons, "Cancel", [this] { close(); });
    // An empty widget takes the spare width, so Cancel stays on the left and the action button
    // moves to the right edge.
    buttons->addChild(std::make_unique<lumo::Widget>())->flex = 1;
    lumo::addButton(*buttons, action, [this, run] { (this->*run)(); })->isDefault = true;
}

// Applies the same rules as the manager does at a start. They are needed here too because
// saveForward does not check its input, and an invalid forward would otherwise be stored.
std::string TunnelEditor::validate() const {
    if (listenPort < 1 || listenPort > 65535)
        return type == 1 ? "Remote listen port must be between 1 and 65535." : "Local port must be between 1 and 65535.";
    if (type == 2) return {};
    if (host[0] == '\0') return type == 1 ? "Local forward host is required." : "Remote host is required.";
    if (targetPort < 1 || targetPort > 65535)
        return type == 1 ? "Local forward port must be between 1 and 65535." : "Remote port must be between 1 and 65535.";
    return {};
}

PortForward TunnelEditor::formForward(int32_t id, int32_t connectionId) const {
    PortForward forward;
    forward.id = id;
    forward.connectionId = connectionId;
    forward.label = label;
    forward.type = type == 1 ? PortForwardType::Remote : type == 2 ? PortForwardType::Dynamic : PortForwardType::Local;
    // The form offers no field for the listen address, so it is fixed here.
    forward.localHost = "localhost";
    forward.localPort = listenPort;
    // Host and target port may still hold text from before the type was switched to dynamic;
    // leaving them out keeps it from being stored with the forward.
    if (forward.type != PortForwardType::Dynamic) {
        forward.remoteHost = host;
        forward.remotePort = targetPort;
    }
    forward.autoStart = autoStart;
    return forward;
}

void TunnelEditor::startNew() {
    error.clear();
    // A fresh snapshot is taken because the session may have closed since the form was built. It
    // is held in a local since group points into it.
    const std::vector<TunnelGroup> snapshot = tunnels.instances();
    const TunnelGroup* group = nullptr;
    for (const TunnelGroup& candidate : snapshot)
        if (candidate.live && static_cast<int32_t>(candidate.paneId) == paneId) {
            group = &candidate;
            break;
        }
    if (!group) {
        error = "Connection is no longer active.";
        dirty = true;
        return;
    }
    // This copy takes the connection from the live group, so the saved row belongs to the session
    // that the tunnel is started on.
    PortForward forward = formForward(0, group->connectionId);
    error = validate();
    if (!error.empty()) {
        dirty = true;
        return;
    }
    // Checked again here, whatever the checkbox says: a session without a saved profile has no
    // connection that a row could belong to.
    const bool save = saveForLater && group->connectionId > 0;
    if (save) {
        // Saved first, so that the running tunnel carries its row's id and the pane shows the two as one.
        try {
            forward.id = tunnels.saveForward(forward);
        } catch (const std::exception& e) {
            error = std::string("Could not save tunnel: ") + e.what();
            dirty = true;
            return;
        }
    }
    // The manager can still refuse a forward that passed validate, for example when the local port
    // is already taken, so its answer decides whether the form closes.
    error = tunnels.startTunnel(static_cast<uint32_t>(paneId), forward);
    if (error.empty()) {
        close();
        return;
    }
    // A refused start keeps nothing: the form still holds the forward for another try, and Cancel leaves no row.
    if (save) discardSaved(forward.id);
    dirty = true;
}

// The exception is logged and goes no further, so the form keeps showing why the start was
// refused. The row then stays in the database.
void TunnelEditor::discardSaved(int32_t forwardId) {
    try {
        tunnels.deleteForward(forwardId);
    } catch (const std::exception& e) {
        spdlog::warn("Tunnel editor: could not remove the tunnel saved for a start that failed: {}", e.what());
    }
}

void TunnelEditor::saveEdit() {
    error.clear();
    // The original id makes the manager update the existing row instead of adding one, and the
    // connection stays the one the forward was opened with.
    const PortForward forward = formForward(editingId, editConnectionId);
    error = validate();
    if (!error.empty()) {
        dirty = true;
        return;
    }
    try {
        tunnels.saveForward(forward);
    } catch (const std::exception& e) {
        error = std::string("Could not save tunnel: ") + e.what();
        dirty = true;
        return;
    }
    // Reached only after a successful save; after a failure the form stays open with what was
    // typed.
    close();
}

} // namespace ovrin
