// The cluster tab's header row and status notices, and poll failures in words.
#include "swarm/ui/SwarmTabContent.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "swarm/engine/SwarmChangeEvents.h"
#include "swarm/engine/SwarmManager.h"
#include "swarm/ui/SwarmTheme.h"

#include <initializer_list>

namespace ovrin {

namespace {

constexpr lumo::Color kAmber = lumo::rgba(0xe2, 0xa0, 0x4a);
constexpr lumo::Color kRed = lumo::rgba(0xd6, 0x60, 0x60);

// A plain substring test. The text must already be lower case and the needles written in lower
// case too, or they will not match.
bool containsAny(const std::string& lowered, std::initializer_list<const char*> needles) {
    for (const char* needle : needles)
        if (lowered.find(needle) != std::string::npos) return true;
    return false;
}

// The parent owns the new paragraph; the returned pointer is only for further set-up. The cast
// holds because addChild was given a Paragraph just here.
lumo::Paragraph* addParagraph(lumo::Widget& parent, std::string text, float scale, const char* colorKey) {
    auto* p = static_cast<lumo::Paragraph*>(parent.addChild(std::make_unique<lumo::Paragraph>(std::move(text), scale)));
    p->colorKey = colorKey;
    return p;
}

// For colours that are fixed values and not theme keys. The override needs both the colour and its
// flag set.
lumo::Label* addColoredLabel(lumo::Widget& parent, std::string text, float scale, lumo::Color color) {
    lumo::Label* label = lumo::addLabel(parent, std::move(text), scale);
    label->colorOverride = color;
    label->hasColorOverride = true;
    return label;
}

} // namespace

// Builds the row from left to right in the order the children are added. What is chosen with an
// if, such as the buttons and the dot's phase, reflects the view at build time; the live text
// reads the view again whenever it is asked.
std::unique_ptr<lumo::Widget> SwarmTabContent::buildHeader() {
    auto row = std::make_unique<lumo::Box>();
    row->direction = lumo::Box::Row;
    row->crossAlign = lumo::Box::Center;
    row->gap = 8;

    auto dot = std::make_unique<SwarmStatusDot>();
    const int phase = view.connectionPhase;
    // Phases 1 and 2 pulse. They have no case in the switch below, so they pulse in the dim text
    // colour, while 3, 4 and 5 show a steady success, warning or error colour.
    dot->pulsing = phase == 1 || phase == 2;
    dot->colorFn = [phase](const lumo::Theme& theme) {
        switch (phase) {
        case 3: return themeSuccessColor(theme);
        case 4: return themeWarningColor(theme);
        case 5: return themeErrorColor(theme);
        default: return themeTextDimColor(theme);
        }
    };
    row->addChild(std::move(dot));
    lumo::addLabel(*row, title(), 1.5f);
    lumo::addLabel(*row, monitorDescription, 1.0f)->colorKey = "textDim";
    SwarmLiveText* live = addSwarmLiveText(*row);
    live->scale = 1.0f;
    // These callbacks hold this tab by pointer, so the row must not outlive the tab.
    live->textFn = [this] { return headerStatusText(); };
    live->colorFn = [this](const lumo::Theme& theme) {
        return view.connectionPhase == 4 ? themeWarningColor(theme) : themeTextDimColor(theme);
    };
    // An empty widget that takes up the spare width, which pushes everything added after it to the
    // right end of the row.
    lumo::addWidget(*row)->flex = 1;

    if (view.readOnly) {
        lumo::Label* readOnly = lumo::addLabel(*row, "READ ONLY", 0.95f);
        readOnly->colorKey = "textDim";
        readOnly->tooltip = "This cluster is read-only. Turn on \"Allow control actions\" for it in View \xE2\x86\x92 "
                            "Swarm \xE2\x86\x92 Clusters\xE2\x80\xA6 to allow changes.";
    }
    if (view.clusterSilenced) {
        lumo::Button* resume = lumo::addButton(*row, "Resume alerts", [this] {
            if (manager) manager->alerts.resumeCluster(clusterId, nowTicks());
        });
        resume->tooltip = "End the maintenance window and deliver alerts again";
    } else {
        // The click only raises a flag. The button is kept because openSilenceMenu places the menu
        // by its bounds.
        silenceButton = lumo::addButton(*row, "Silence\xE2\x80\xA6", [this] { silenceMenuRequested = true; });
        silenceButton->tooltip = "Stop delivering alerts for this cluster. They keep evaluating and stay visible here.";
    }
    lumo::addButton(*row, "Refresh", [this] {
        if (manager) manager->pollNow(clusterId);
    })->tooltip = "Poll now";
    if (view.paused) {
        lumo::addButton(*row, "Resume", [this] {
            // The paused state is read at the moment of the click, not when the row was built. The
            // Pause button below uses the same toggle.
            if (manager) manager->setPaused(clusterId, !view.paused);
        })->tooltip = "Resume polling";
    } else {
        lumo::addButton(*row, "Pause", [this] {
            if (manager) manager->setPaused(clusterId, !view.paused);
        })->tooltip = "Stop polling; the last snapshot stays on screen";
    }
    return row;
}

// Returns null when there is nothing to report, so a caller must expect no widget.
std::unique_ptr<lumo::Widget> SwarmTabContent::buildNotices() {
    // This condition mirrors the four notices below. A new kind of notice must be added here as
    // well, or it will not appear when it is the only one.
    if (view.pollFailureClass == 0 && view.connectionPhase != 4 && !view.clusterSilenced &&
        view.unlistedManagers.empty())
        return nullptr;
    auto column = std::make_unique<lumo::Box>();
    column->gap = 3;
    if (view.clusterSilenced) {
        addColoredLabel(*column, silenceBannerText(view.silenceUntilMs), 1.1f, kAmber);
        addParagraph(*column, "Alerts are still evaluated and listed under Alerts. Quorum loss is never silenced.",
                     1.0f, "textDim");
    }
    if (!view.unlistedManagers.empty()) {
        addParagraph(*column,
                     "Manager(s) not in this cluster's candidate list: " + view.unlistedManagers +
                         ". Failover cannot use them until each has a connection profile.",
                     1.0f, "textDim");
    }
    // A classified failure takes precedence over the stale notice, so the two are not shown
    // together. The host's raw message comes after the explanation because the texts for classes 5
    // and 6 say it is "shown below".
    if (view.pollFailureClass != 0) {
        addColoredLabel(*column, pollFailureTitle(view.pollFailureClass), 1.15f, kRed);
        addParagraph(*column, pollFailureExplanation(view.pollFailureClass), 1.0f, "textDim");
        if (!snapshotError.empty()) addParagraph(*column, snapshotError, 0.95f, "textDim");
        // Without a snapshot there is nothing old on screen to put a date on.
        if (snapshot)
            lumo::addLabel(*column, "Showing the last snapshot, from " + formatAgo(lastSuccessMs), 1.0f)->colorKey =
                "textDim";
    } else if (view.connectionPhase == 4) {
        addColoredLabel(*column, "Stale \xE2\x80\x94 no successful poll since " + formatAgo(lastSuccessMs), 1.1f,
                        kAmber);
    }
    return column;
}

// Turns a poll's error text and snapshot into a class for pollFailureTitle and
// pollFailureExplanation, with 0 for no failure. The first match wins, so the order of the tests
// matters: specific Docker and swarm messages come before broad words such as "timeout" and
// "session". Class 6 has texts below but is not a result of this function.
int classifyPollFailure(const std::string& errorText, const swarm::SwarmSnapshot* snapshot) {
    if (errorText.empty() && (!snapshot || snapshot->status == swarm::SnapshotStatus::Ok)) return 0;
    const std::string lowered = swarm::toLowerCopy(errorText);
    // dash, the usual /bin/sh, says "docker: not found" where bash says "command not found".
    if (containsAny(lowered, {"command not found", "not found: docker", "docker: not found",
                              "permission denied while trying to connect", "cannot connect to the docker daemon"}))
        return 2;
    // Tested before the connection words: "rpc error: ... timed out" came from a daemon that did
    // answer, so it is class 4 and not an unreachable host.
    if (containsAny(lowered, {"does not have a leader", "no leader", "lost quorum", "rpc error"})) return 4;
    // A daemon that left its swarm (or never joined one) answers "not part of a swarm": no manager either.
    if (containsAny(lowered, {"not a swarm manager", "not a manager", "not part of a swarm"})) return 3;
    if (containsAny(lowered, {"connection refused", "no route to host", "timed out", "timeout", "not connected",
                              "session"}))
        return 1;
    // A catch-all for SSH messages that name no cause listed above, for example "ssh: handshake
    // failed".
    if (containsAny(lowered, {"ssh"})) return 1;
    // From here on the text gave no clue and the snapshot decides. A reported swarm error counts
    // as lost quorum, and a known cluster ID without control means the host is not a manager.
    if (snapshot && !snapshot->swarmError.empty()) return 4;
    if (snapshot && !snapshot->clusterId.empty() && !snapshot->controlAvailable) return 3;
    // Text that nothing recognised becomes class 5. With no text at all and nothing telling in the
    // snapshot, the result is 0 even if the status is not Ok.
    if (!errorText.empty()) return 5;
    return 0;
}

// Class 0 and unknown numbers give an empty string, here and in pollFailureExplanation. A new
// class needs a case in both.
std::string pollFailureTitle(int failureClass) {
    switch (failureClass) {
    case 1: return "Cannot reach the manager host";
    case 2: return "Docker is not answering on that host";
    case 3: return "That host is no longer a swarm manager";
    case 4: return "The swarm has lost quorum";
    case 5: return "The cluster stopped answering";
    case 6: return "Part of the last poll failed";
    default: return {};
    }
}

std::string pollFailureExplanation(int failureClass) {
    switch (failureClass) {
    case 1: return "The SSH connection failed, so nothing was asked of Docker. The cluster itself may be fine.";
    case 2:
        return "The host answered, but `docker` did not \xE2\x80\x94 check the binary, the daemon, and whether the "
               "login user may talk to the socket (swarm.docker_command can be set to `sudo -n docker`).";
    case 3:
        return "Only managers can answer cluster queries. This node was demoted, or the manager moved \xE2\x80\x94 "
               "point the cluster at a current manager.";
    case 4:
        return "The manager is reachable but the raft cluster is not. Enough managers are down that the swarm "
               "cannot make decisions; nothing will schedule until quorum returns.";
    case 5: return "The last poll failed without a recognised reason. The message from the host is shown below.";
    case 6:
        return "Docker answered only part of what was asked; the rest is shown as the last poll that had it saw it. "
               "The message from the host is shown below.";
    default: return {};
    }
}

std::string silenceBannerText(int64_t untilMs) {
    // The value -1 marks a silence without an end and must be caught before formatting, since it
    // is not a real time.
    if (untilMs == -1) return "Alerts silenced for this cluster \xE2\x80\x94 until you turn them back on";
    return "Alerts silenced for this cluster until " + formatLocalHourMinute(untilMs);
}

} // namespace ovrin
