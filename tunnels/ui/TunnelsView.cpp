/*
 * Lists the manager's tunnels by connection, with buttons to start, stop, edit and delete them.
 * update takes a new snapshot and compares its signature with the last one; a difference sets
 * dirty_, which the owner collects through takeDirty before it asks buildContent for a new scene.
 * Traffic figures take a shorter path: LiveStats widgets read snapshot_ while painting, so they
 * change without a rebuild. Failures of a start or delete land in error_ and appear as a banner in
 * the next scene.
 */
#include "tunnels/ui/TunnelsView.h"

#include "app/commands/Command.h"
#include "app/commands/CommandRegistry.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/controls/TextFit.h"
#include "app/platform/ByteSize.h"
#include "tunnels/TunnelManager.h"
#include "tunnels/ui/TunnelPopover.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace ovrin {

namespace {

// Colours are packed as alpha, blue, green, red, with the red byte lowest.
constexpr lumo::Color kErrorColour = 0xff4747f4;  // #F44747
constexpr lumo::Color kIdleColour = 0xff828282;

// Accepts null. An overlay that is already Closed must not be put back into Closing, hence the
// test of both end states.
void closeOverlay(lumo::Overlay* overlay) {
    if (overlay && overlay->state != lumo::Overlay::Closing && overlay->state != lumo::Overlay::Closed)
        overlay->state = lumo::Overlay::Closing;
}

// Counts state 2 alone: rows in states 1, 2, 2 and 3 give 2, so starting and failed tunnels are
// not part of the "active" number.
int runningRows(const TunnelGroup& group) {
    int running = 0;
    for (const TunnelRow& row : group.rows)
        if (row.hasInstance && row.state == 2) ++running;
    return running;
}

} // namespace

// ---- small widgets -------------------------------------------------------------------------------------------

ClickText::ClickText(std::string main, std::string secondary, float textScale, std::function<void()> onClick)
    : mainText(std::move(main)), secondaryText(std::move(secondary)), scale(textScale), callback(std::move(onClick)) {}

ClickText::~ClickText() = default;

namespace {
constexpr float kSecondaryScale = 0.85f;
} // namespace

lumo::Size ClickText::measure(lumo::Renderer&, float availW, float) {
    // At the row's scale of 1.3 the main line takes 1.3 * 13 + 7 + 4 = 27.9. A secondary text adds
    // one line at scale 1.3 * 0.85 = 1.105; without one, no space is kept for it.
    const float main = scale * 13 + 7 + 4;
    const float secondary = secondaryText.empty() ? 0 : lumo::lineHeight(scale * kSecondaryScale);
    return {availW > 0 ? availW : 120.0f, main + secondary};
}

// The main text on the first line and the secondary text under it, each shortened with "…" to the width: a
// narrow sidebar keeps both in sight instead of cutting the first and pushing the second off the row.
void ClickText::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const lumo::Color colour =
        hovered && callback ? theme.colorOr("accent", 0xffcd7e60) : theme.colorOr("text", 0xfff2e5e2);
    const std::string main = lumo::elideText(r, scale, mainText, bounds.w);
    if (!main.empty()) r.drawText(bounds.x, bounds.y + 2, scale, colour, main.c_str());
    if (secondaryText.empty()) return;
    const std::string secondary = lumo::elideText(r, scale * kSecondaryScale, secondaryText, bounds.w);
    if (!secondary.empty())
        r.drawText(bounds.x, bounds.y + 2 + lumo::lineHeight(scale), scale * kSecondaryScale,
                   theme.colorOr("textDim", 0xffa0908c), secondary.c_str());
}

void ClickText::onClick() {
    // Rows without an instance pass an empty callback, and calling an empty std::function would
    // throw.
    if (callback) callback();
}

int ClickText::role() { return callback ? 3 : 2; }

std::string ClickText::text() { return mainText; }

Dot::Dot(lumo::Color c) : colour(c) {}

// The height equals 1.3 * 13 + 7, the size of a main text line at the row's scale, so a dot
// centred in it sits beside that line.
lumo::Size Dot::measure(lumo::Renderer&, float, float) { return {14, 23.9f}; }

void Dot::paint(lumo::Renderer& r, const lumo::Theme&) {
    // The position is the centre: the 9-wide dot covers x + 1.5 to x + 10.5 of its 14, and a
    // radius of half the width makes it round.
    r.fillRoundedRect(bounds.x + 6, bounds.y + bounds.h * 0.5f, 9, 9, 4.5f, colour, colour);
}

LiveStats::LiveStats(Provider p) : provider(std::move(p)) {}

LiveStats::~LiveStats() = default;

// The height is the same with and without text, so a row does not jump when its statistics appear
// or vanish.
lumo::Size LiveStats::measure(lumo::Renderer&, float availW, float) { return {availW > 0 ? availW : 120.0f, 22}; }

void LiveStats::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    if (!provider) return;
    // Asking the provider on each paint is what keeps the figures moving between rebuilds.
    const auto [text, isError] = provider();
    if (text.empty()) return;
    r.drawText(bounds.x, bounds.y, 1.0f, isError ? kErrorColour : theme.colorOr("textDim", 0xffa0908c), text.c_str());
}

// ---- texts -----------------------------------------------------------------------------------------------------

std::pair<std::string, bool> liveStatsText(const std::vector<TunnelGroup>& snapshot, int32_t instanceId) {
    // Searches the unmerged snapshot and gives an empty text for an id of 0 or less, for a row
    // without an instance and for an unknown id. The flag in the pair asks for the error colour.
    if (instanceId <= 0) return {};
    for (const TunnelGroup& group : snapshot)
        for (const TunnelRow& row : group.rows) {
            if (row.instanceId != instanceId) continue;
            if (!row.hasInstance) return {};
            // Built as a string, so a long error message is not cut by the buffer used for the
            // traffic text below.
            if (row.state == 3) return {"Failed: " + row.error, true};
            char buffer[128];
            // One connection reads "1 connection"; 0 and 2 take the plural.
            std::snprintf(buffer, sizeof buffer, "tx %s  rx %s  —  %d connection%s",
                          formatByteSize(row.bytesOut).c_str(), formatByteSize(row.bytesIn).c_str(), row.connections,
                          row.connections == 1 ? "" : "s");
            return {buffer, false};
        }
    return {};
}

// A remote forward of port 8080 to localhost:3000 reads "Remote :8080 → localhost:3000". snprintf
// stops at 159 bytes, so a very long host name is cut and cannot overrun the buffer.
std::string tunnelRowText(const PortForward& forward) {
    char buffer[160];
    switch (forward.type) {
    case PortForwardType::Remote:
        std::snprintf(buffer, sizeof buffer, "Remote :%d → %s:%d", forward.localPort, forward.remoteHost.c_str(),
                      forward.remotePort);
        break;
    case PortForwardType::Dynamic:
        std::snprintf(buffer, sizeof buffer, "SOCKS5 :%d", forward.localPort);
        break;
    default:
        std::snprintf(buffer, sizeof buffer, "Local %d → %s:%d", forward.localPort, forward.remoteHost.c_str(),
                      forward.remotePort);
        break;
    }
    return buffer;
}

// Joins the live groups of one saved connection that is open in several panes. The joined group
// keeps the label and pane of the first, so new starts go to that pane. Example: forward 7 is idle
// in the first pane and running in the second; the result has one row for it, the running one.
std::vector<TunnelGroup> groupsByProfile(const std::vector<TunnelGroup>& snapshot) {
    std::vector<TunnelGroup> out;
    for (const TunnelGroup& group : snapshot) {
        auto same = std::find_if(out.begin(), out.end(), [&](const TunnelGroup& g) {
            // Groups with a connection id below 1 share no saved connection and stay apart, as do
            // groups that are not live.
            return group.live && g.live && group.connectionId >= 1 && g.connectionId == group.connectionId;
        });
        if (same == out.end()) {
            out.push_back(group);
            continue;
        }
        for (const TunnelRow& row : group.rows) {
            auto saved = std::find_if(same->rows.begin(), same->rows.end(), [&](const TunnelRow& r) {
                // Two rows are the same only if they carry the same saved id and at most one of
                // them runs. A forward running in two panes keeps both rows, so each instance can
                // be stopped.
                return row.forward.id > 0 && r.forward.id == row.forward.id && !(r.hasInstance && row.hasInstance);
            });
            if (saved == same->rows.end()) same->rows.push_back(row);
            else if (row.hasInstance) *saved = row;
        }
    }
    return out;
}

// State 1 gives amber, 2 green and 3 red. Without an instance the state is not looked at.
lumo::Color tunnelDotColour(const TunnelRow& row) {
    if (!row.hasInstance) return kIdleColour;
    switch (row.state) {
    case 1: return 0xff4aa0e2;
    case 2: return 0xff50c850;
    case 3: return kErrorColour;
    default: return kIdleColour;
    }
}

// ---- the pane --------------------------------------------------------------------------------------------------

TunnelsView::TunnelsView(TunnelManager& tunnels, CommandRegistry& commands)
    : tunnels_(tunnels), commands_(commands), editor_(tunnels), popover_(std::make_unique<TunnelPopover>(tunnels)) {
    // The registered command holds this, so it must not run after the view is gone.
    registerCommands();
}

TunnelsView::~TunnelsView() = default;

void TunnelsView::registerCommands() {
    commands_.add("tunnels.show", "View", "Show Tunnels Panel", "Open the port-forwarding tunnels panel", [this] {
        if (requestShow) requestShow();
    }, {KeyChord::kCtrl | KeyChord::kShift, 't'});
}

std::string TunnelsView::title() { return "Tunnels"; }

void TunnelsView::refreshSnapshot() { snapshot_ = tunnels_.instances(); }

std::unique_ptr<lumo::Widget> TunnelsView::buildContent(lumo::Context& context) {
    // Kept for openDeleteConfirm, which runs from a button and is given no context.
    context_ = &context;
    refreshSnapshot();
    // Taken from the snapshot this scene is built from, so the next update does not report the
    // same content as a change.
    signature_ = sceneSignature();

    auto root = lumo::makeBox();
    root->gap = 6;

    const bool live = tunnels_.hasActiveSessions();
    auto* toolbar = lumo::addRow(*root, 8);
    toolbar->crossAlign = lumo::Box::Center;
    // Pane 0 lets the editor take the first live session.
    auto* newTunnel = lumo::addButton(*toolbar, "+ New Tunnel", [this] { editor_.openNew(0); });
    newTunnel->enabled = live;
    newTunnel->focusable = live;
    if (!live) lumo::addDimLabel(*toolbar, "(connect a session first)", 1.1f);

    if (!error_.empty()) {
        auto* banner = lumo::addRow(*root, 8);
        banner->crossAlign = lumo::Box::Center;
        auto* text = lumo::addParagraph(*banner, error_, 1.1f);
        text->colorOverride = kErrorColour;
        text->hasColorOverride = true;
        text->flex = 1;
        lumo::addButton(*banner, "Dismiss", [this] {
            error_.clear();
            // Only a rebuild removes the banner, so clearing the text is not enough.
            dirty_ = true;
        });
    }

    auto* scroll = lumo::addScrollView(*root);
    scroll->flex = 1;
    auto list = lumo::makeBox();
    list->gap = 6;
    if (snapshot_.empty()) {
        lumo::addDimLabel(*list, "No tunnels yet.", 1.3f);
        auto* hint = lumo::addParagraph(*list, "Open an SSH connection, then use \"+ New Tunnel\" to forward a port.",
                                        1.1f);
        hint->colorKey = "textDim";
    } else {
        // Only the displayed groups are merged. snapshot_ keeps each instance, which lets
        // LiveStats find them by id.
        for (const TunnelGroup& group : groupsByProfile(snapshot_)) buildGroup(*list, group);
    }
    scroll->setContent(std::move(list));
    return root;
}

void TunnelsView::buildGroup(lumo::Box& list, const TunnelGroup& group) {
    const std::string heading = group.live
                                    ? group.label + "  (" + std::to_string(runningRows(group)) + " active)"
                                    : group.label + "  — saved, inactive";
    lumo::addLabel(list, heading, 1.4f);
    if (group.rows.empty()) lumo::addDimLabel(list, "  No tunnels.", 1.1f);
    for (const TunnelRow& row : group.rows) buildRow(list, group, row);
    if (group.live) {
        // The group is part of a temporary list that ends with buildContent's loop, so callbacks
        // copy what they need from it and from its rows.
        const uint32_t pane = group.paneId;
        auto* here = lumo::addButton(list, "+ New Tunnel here",
                                     [this, pane] { editor_.openNew(static_cast<int32_t>(pane)); });
        here->marginLeft = 12;
        here->marginTop = 4;
    }
}

void TunnelsView::buildRow(lumo::Box& list, const TunnelGroup& group, const TunnelRow& row) {
    auto* column = lumo::addBox(list);
    column->gap = 1;
    column->marginLeft = 12;
    auto* line = lumo::addRow(*column, 6);
    // The dot and the buttons stand beside the first line of the text.
    line->crossAlign = lumo::Box::Start;
    line->addChild(std::make_unique<Dot>(tunnelDotColour(row)));

    const int32_t instanceId = row.instanceId;
    std::function<void()> openPopover;
    // Without an instance the function stays empty, which also keeps ClickText from highlighting
    // under the pointer.
    if (row.hasInstance) openPopover = [this, instanceId] { popover_->open(instanceId); };
    auto* text = static_cast<ClickText*>(line->addChild(
        std::make_unique<ClickText>(tunnelRowText(row.forward), row.forward.label, 1.3f, std::move(openPopover))));
    text->flex = 1;
    text->focusable = row.hasInstance;
    // The whole text, for when the sidebar is too narrow to show it.
    text->tooltip = row.forward.label.empty() ? text->mainText : text->mainText + "  [" + row.forward.label + "]";

    if (row.hasInstance) {
        line->addChild(std::make_unique<IconButton>(Icon::Stop, "Stop tunnel",
                                                    [this, instanceId] { tunnels_.stopTunnel(instanceId); }, 26, 24));
    } else {
        const uint32_t pane = group.paneId;
        const PortForward forward = row.forward;
        auto* start = static_cast<IconButton*>(line->addChild(std::make_unique<IconButton>(
            Icon::Play, "Start tunnel", [this, pane, forward] { startRow(pane, forward); }, 26, 24)));
        // Starting needs a session, so rows of a saved, inactive group show the button disabled.
        start->enabled = group.live;
        start->focusable = group.live;
    }
    // An id above 0 marks a saved forward. A tunnel that was started without being saved has
    // nothing to edit or delete and gets only its stop button.
    if (row.forward.id > 0) {
        const PortForward forward = row.forward;
        line->addChild(
            std::make_unique<IconButton>(Icon::More, "Edit tunnel", [this, forward] { editor_.openEdit(forward); }, 26,
                                         24));
        const int32_t forwardId = row.forward.id;
        // The copy stays true while the row is shown: hasInstance is part of the signature, so a
        // change leads to new buttons.
        const bool hasInstance = row.hasInstance;
        line->addChild(std::make_unique<IconButton>(
            Icon::Cross, "Delete tunnel",
            [this, forwardId, instanceId, hasInstance] { deleteRow(forwardId, instanceId, hasInstance); }, 26, 24));
    }
    // Captures the id and not the row, because update replaces the contents of snapshot_.
    column->addChild(std::make_unique<LiveStats>([this, instanceId] { return liveStatsText(snapshot_, instanceId); }));
}

void TunnelsView::startRow(uint32_t paneId, const PortForward& forward) {
    // The returned text becomes the banner. An empty one shows no banner and also removes an
    // earlier error.
    error_ = tunnels_.startTunnel(paneId, forward);
    dirty_ = true;
}

// Turns an exception into the banner text so that it does not leave a button callback. It does not
// mark the view dirty; both callers do that after it returns.
void TunnelsView::deleteForward(int32_t forwardId) {
    try {
        tunnels_.deleteForward(forwardId);
    } catch (const std::exception& e) {
        error_ = std::string("Could not delete tunnel: ") + e.what();
    }
}

void TunnelsView::deleteRow(int32_t forwardId, int32_t instanceId, bool hasInstance) {
    // A running tunnel is deleted only after the user confirms, since that also cuts its
    // connections.
    if (hasInstance) {
        openDeleteConfirm(forwardId, instanceId);
        return;
    }
    deleteForward(forwardId);
    dirty_ = true;
}

void TunnelsView::openDeleteConfirm(int32_t forwardId, int32_t instanceId) {
    // Null until buildContent or update has run; without a context there is nowhere to put the
    // dialog.
    if (!context_) return;
    auto modal = lumo::makeModal();
    modal->scrim = true;
    // Taken before the modal is moved away; the button callbacks need it to close the dialog.
    lumo::Overlay* overlay = modal.get();

    auto panel = lumo::makeBox();
    panel->setPadding(20);
    panel->gap = 12;
    panel->width = 420;
    lumo::addLabel(*panel, "Delete running tunnel?", 1.6f);
    auto* explanation = lumo::addParagraph(*panel,
                                           "This tunnel is currently running. Deleting it will stop the listener and "
                                           "tear down any active connections through it. Continue?",
                                           1.2f);
    explanation->colorKey = "textDim";
    auto* buttons = lumo::addRow(*panel, 8);
    buttons->addChild(std::make_unique<lumo::Widget>())->flex = 1;
    lumo::addButton(*buttons, "Cancel", [overlay] { closeOverlay(overlay); });
    // The ids are held by value, so the dialog still acts on the tunnel it was opened for if the
    // list is rebuilt meanwhile. The instance is stopped before its saved row goes; if the
    // deletion then fails, the banner reports it and the stop stands.
    lumo::addButton(*buttons, "Stop and Delete", [this, overlay, forwardId, instanceId] {
        if (instanceId > 0) tunnels_.stopTunnel(instanceId);
        deleteForward(forwardId);
        dirty_ = true;
        closeOverlay(overlay);
    });
    modal->setContent(std::move(panel));
    context_->addLayer(std::move(modal));
}

void TunnelsView::update(lumo::Context& context) {
    context_ = &context;
    refreshSnapshot();
    std::string signature = sceneSignature();
    if (signature != signature_) {
        signature_ = std::move(signature);
        dirty_ = true;
    }
}

// Reads and clears the flag in one step, so one change is reported once.
bool TunnelsView::takeDirty() { return std::exchange(dirty_, false); }

// Byte and connection counts are not part of the text. LiveStats draws them at paint time, and
// including them would rebuild the whole list whenever data flows.
std::string TunnelsView::sceneSignature() const {
    // Every value ends with a separator that none of the numbers can hold and labels are length-prefixed, so no
    // two different snapshots write the same text.
    std::string s;
    // "web" is written as "3:web|". The length in front keeps a label that itself contains "|" or
    // digits from being read as several fields.
    auto add = [&s](const std::string& value) {
        s += std::to_string(value.size());
        s += ':';
        s += value;
        s += '|';
    };
    auto addNumber = [&s](long long value) {
        s += std::to_string(value);
        s += '|';
    };
    // The "+ New Tunnel" button is enabled at build time, so the first session to open or the last
    // to close has to trigger a rebuild.
    addNumber(tunnels_.hasActiveSessions() ? 1 : 0);
    // Only the presence of an error counts here. The handlers that change its text set dirty_
    // themselves.
    addNumber(error_.empty() ? 0 : 1);
    for (const TunnelGroup& group : snapshot_) {
        s += 'G';
        addNumber(group.paneId);
        addNumber(group.connectionId);
        addNumber(group.live ? 1 : 0);
        add(group.label);
        for (const TunnelRow& row : group.rows) {
            // The letters mark where a group or row begins, so a row cannot be mistaken for the
            // start of another group.
            s += 'R';
            addNumber(row.forward.id);
            addNumber(row.instanceId);
            addNumber(row.hasInstance ? 1 : 0);
            addNumber(row.state);
            addNumber(static_cast<int>(row.forward.type));
            addNumber(row.forward.localPort);
            add(row.forward.remoteHost);
            addNumber(row.forward.remotePort);
            add(row.forward.label);
        }
    }
    return s;
}

} // namespace ovrin
