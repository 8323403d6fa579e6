// The cluster tab's header row and status notices, and the sorting of poll errors into the notices' classes.
#include "swarm/ui/SwarmTabContent.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace ovrin {
namespace {

// One visible text as a flat copy, so a test can check wording, order, tooltip and colour without
// knowing how the boxes are nested. The strings are the struct's own, so entries stay usable after
// the widget tree they came from is gone.
struct Shown {
    std::string text;
    std::string tooltip;
    lumo::Color color = 0;
    // Tells a widget with a colour override from one without; color alone cannot, since 0 is also
    // what an entry without an override may hold. Buttons are recorded as uncoloured.
    bool colored = false;
};

// Walks the tree depth first, parent before children, so the entries come out in child order. A
// hidden widget drops its whole subtree. Entries are appended and out is never cleared, so pass a
// fresh vector for each tree.
void collect(lumo::Widget& widget, std::vector<Shown>& out) {
    if (!widget.visible) return;
    if (auto* label = dynamic_cast<lumo::Label*>(&widget))
        out.push_back({label->label, label->tooltip, label->colorOverride, label->hasColorOverride});
    else if (auto* paragraph = dynamic_cast<lumo::Paragraph*>(&widget))
        out.push_back({paragraph->label, paragraph->tooltip, paragraph->colorOverride, paragraph->hasColorOverride});
    else if (auto* button = dynamic_cast<lumo::Button*>(&widget))
        out.push_back({button->label, button->tooltip, 0, false});
    // Children are visited even when the widget itself gave an entry, so text nested inside a
    // labelled control would be listed separately.
    for (auto& child : widget.children) collect(*child, out);
}

// Accepts null and returns an empty list for it, because buildNotices returns null when there is
// nothing to say.
std::vector<std::string> textsOf(lumo::Widget* widget) {
    std::vector<Shown> shown;
    if (widget) collect(*widget, shown);
    std::vector<std::string> out;
    for (const Shown& s : shown) out.push_back(s.text);
    return out;
}

// Matches the whole text and returns the first hit, or null. The pointer goes into the caller's
// vector, so it is valid only until that vector changes or is destroyed.
const Shown* find(const std::vector<Shown>& shown, const std::string& text) {
    auto it = std::find_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.text == text; });
    return it == shown.end() ? nullptr : &*it;
}

// Local times in these tests are UTC.
class SwarmTabHeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The 1 overwrites a TZ already set in the environment; tzset then makes the C library
        // pick it up before a time is formatted.
        setenv("TZ", "UTC", 1);
        tzset();
        // Phase 3 is the quiet starting point: with no silence, failure or unlisted manager, it
        // produces no notices. Tests move away from it to provoke one.
        tab.view.connectionPhase = 3;
    }
    SwarmTabContent tab{nullptr, "cluster-7"};
};

// Each text was printed by a real peer (the engine's SSH session, the Debian docker client against a missing
// socket, a daemon in no swarm and a worker), then the rule cases of the notices.
TEST(ClassifyPollFailureTest, SortsErrorsFromRealPeersAndByRuleOrder) {
    swarm::SwarmSnapshot okSnapshot;
    okSnapshot.status = swarm::SnapshotStatus::Ok;
    // An error text inside a snapshot whose status is Ok must still classify as 0. The copy below
    // differs only in status, and Partial turns the same text into class 4.
    okSnapshot.swarmError = "rpc error";
    swarm::SwarmSnapshot partial = okSnapshot;
    partial.status = swarm::SnapshotStatus::Partial;
    swarm::SwarmSnapshot notManager;
    notManager.status = swarm::SnapshotStatus::Partial;
    notManager.clusterId = "swarm-1";
    // Having a cluster id but no control access gives class 3 with no error text at all.
    notManager.controlAvailable = false;
    struct Case {
        const char* text;
        const swarm::SwarmSnapshot* snapshot;
        int expected;
    };
    // Several rows pin precedence. "not a manager, and the session timed out" fits two rules and
    // must give 3, so the manager rule wins over the timeout. "Cannot connect to the Docker
    // daemon" is 2, although it also speaks of connecting. "Not A Manager" shows that case is
    // ignored, and unrecognised text falls through to 5.
    const Case cases[] = {
        {"", nullptr, 0},
        {"", &okSnapshot, 0},
        {"Cannot connect to the Docker daemon at unix:///nonexistent/docker.sock. Is the docker daemon running?",
         nullptr, 2},
        {"sh: 1: docker: not found", nullptr, 2},
        {"bash: line 1: docker: command not found", nullptr, 2},
        {"permission denied while trying to connect to the Docker daemon socket at unix:///var/run/docker.sock",
         nullptr, 2},
        {"Error response from daemon: This node is not a swarm manager. Use \"docker swarm init\" or \"docker swarm "
         "join\" to connect this node to swarm and try again.",
         nullptr, 3},
        {"Error response from daemon: This node is not a swarm manager. Worker nodes can't be used to view or modify "
         "cluster state. Please run this command on a manager node or promote the current node to a manager.",
         nullptr, 3},
        {"Error response from daemon: This node is not part of a swarm", nullptr, 3},
        {"Error response from daemon: rpc error: code = Unknown desc = The swarm does not have a leader.", nullptr, 4},
        {"timeout waiting for the manager; lost quorum", nullptr, 4},
        {"Not A Manager", nullptr, 3},
        {"not a manager, and the session timed out", nullptr, 3},
        {"SSH: TCP connect failed to 127.0.0.1:41391", nullptr, 1},
        {"connect to 127.0.0.1 port 1: Connection refused", nullptr, 1},
        {"No route to host", nullptr, 1},
        {"swarm session not connected", nullptr, 1},
        {"SSH handshake failed: Unable to exchange encryption keys", nullptr, 1},
        {"", &partial, 4},
        {"", &notManager, 3},
        {"something odd happened", nullptr, 5},
    };
    for (const Case& c : cases) EXPECT_EQ(classifyPollFailure(c.text, c.snapshot), c.expected) << c.text;
}

TEST(ClassifyPollFailureTest, EveryClassHasItsTitleAndExplanationAndOthersNone) {
    EXPECT_EQ(pollFailureTitle(1), "Cannot reach the manager host");
    EXPECT_EQ(pollFailureTitle(2), "Docker is not answering on that host");
    EXPECT_EQ(pollFailureTitle(3), "That host is no longer a swarm manager");
    EXPECT_EQ(pollFailureTitle(4), "The swarm has lost quorum");
    EXPECT_EQ(pollFailureTitle(5), "The cluster stopped answering");
    EXPECT_EQ(pollFailureTitle(6), "Part of the last poll failed");
    EXPECT_NE(pollFailureExplanation(2).find("(swarm.docker_command can be set to `sudo -n docker`)."),
              std::string::npos);
    // 0 means no failure, while 7 and -1 lie just outside the range 1 to 6. They yield empty
    // strings rather than some default wording.
    for (int c : {0, 7, -1}) {
        EXPECT_EQ(pollFailureTitle(c), "");
        EXPECT_EQ(pollFailureExplanation(c), "");
    }
}

TEST_F(SwarmTabHeaderTest, SilenceBannerReadsUntilResumedOrTheLocalEndTime) {
    // -1 stands for a silence without an end; a positive value is an end time in epoch
    // milliseconds, of which the banner shows only hours and minutes.
    EXPECT_EQ(silenceBannerText(-1), "Alerts silenced for this cluster \xE2\x80\x94 until you turn them back on");
    // 2024-03-07 14:05:09 UTC.
    EXPECT_EQ(silenceBannerText(1709820309000), "Alerts silenced for this cluster until 14:05");
    EXPECT_EQ(formatLocalTimestamp(1709820309000), "2024-03-07 14:05:09");
    // Zero and negative times count as unset and give a dash, not a date around 1970.
    EXPECT_EQ(formatLocalTimestamp(0), "-");
    EXPECT_EQ(formatLocalTimestamp(-5), "-");

    tab.view.clusterSilenced = true;
    tab.view.silenceUntilMs = -1;
    auto header = tab.buildHeader();
    auto headerTexts = textsOf(header.get());
    EXPECT_NE(std::find(headerTexts.begin(), headerTexts.end(), "Resume alerts"), headerTexts.end());
    EXPECT_EQ(std::find(headerTexts.begin(), headerTexts.end(), "Silence\xE2\x80\xA6"), headerTexts.end());
    // While the cluster is silenced, "Resume alerts" takes the place of the silence button, so the
    // tab has no button to point to.
    EXPECT_EQ(tab.silenceButton, nullptr);
    std::vector<Shown> notices;
    auto column = tab.buildNotices();
    ASSERT_NE(column, nullptr);
    collect(*column, notices);
    const Shown* banner = find(notices, "Alerts silenced for this cluster \xE2\x80\x94 until you turn them back on");
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->colored);
    EXPECT_EQ(banner->color, lumo::rgba(0xe2, 0xa0, 0x4a));
    EXPECT_NE(find(notices, "Alerts are still evaluated and listed under Alerts. Quorum loss is never silenced."),
              nullptr);
}

TEST_F(SwarmTabHeaderTest, HeaderShowsTitleStateAndTheButtonsOfTheCurrentModes) {
    tab.monitorDescription = "via mgr-1 (10.0.0.5)";
    tab.view.readOnly = true;
    tab.view.paused = true;
    auto header = tab.buildHeader();
    std::vector<Shown> shown;
    collect(*header, shown);
    std::vector<std::string> texts;
    for (const Shown& s : shown) texts.push_back(s.text);
    // The whole list is compared, so order and absence count too. The title falls back to the
    // cluster key because the tab has no manager, and "Resume" stands where "Pause" would be.
    EXPECT_EQ(texts, (std::vector<std::string>{"cluster-7", "via mgr-1 (10.0.0.5)", "READ ONLY", "Silence\xE2\x80\xA6",
                                               "Refresh", "Resume"}));
    EXPECT_EQ(find(shown, "READ ONLY")->tooltip,
              "This cluster is read-only. Turn on \"Allow control actions\" for it in View \xE2\x86\x92 Swarm "
              "\xE2\x86\x92 Clusters\xE2\x80\xA6 to allow changes.");
    EXPECT_EQ(find(shown, "Resume")->tooltip, "Resume polling");
    ASSERT_NE(tab.silenceButton, nullptr);
    EXPECT_EQ(tab.silenceButton->label, "Silence\xE2\x80\xA6");

    // The button only asks; the next update opens the menu.
    tab.silenceButton->action();
    EXPECT_TRUE(tab.silenceMenuRequested);

    // The status text is worked out on each call from lastSuccessMs and the paused flag, so the
    // three checks need no new header between them. 5000 ms back reads as "5s ago", and 0 means no
    // successful poll yet.
    tab.lastSuccessMs = nowMillis() - 5000;
    EXPECT_EQ(tab.headerStatusText(), "paused \xC2\xB7 updated 5s ago");
    tab.view.paused = false;
    EXPECT_EQ(tab.headerStatusText(), "updated 5s ago");
    tab.lastSuccessMs = 0;
    EXPECT_EQ(tab.headerStatusText(), "updated never");

    tab.view.readOnly = false;
    header = tab.buildHeader();
    texts = textsOf(header.get());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "READ ONLY"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Pause"), texts.end());
}

TEST_F(SwarmTabHeaderTest, NoticesExplainAFailureOrStalenessAndAreLeftOutWithNothingToSay) {
    // Null, not an empty column, so callers have to check before using the result.
    EXPECT_EQ(tab.buildNotices(), nullptr);

    tab.view.connectionPhase = 4;
    // 120000 ms is the "2m ago" expected below, and again in the last check of this test, as the
    // value is not changed in between.
    tab.lastSuccessMs = nowMillis() - 120000;
    std::vector<Shown> stale;
    auto notices = tab.buildNotices();
    ASSERT_NE(notices, nullptr);
    collect(*notices, stale);
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].text, "Stale \xE2\x80\x94 no successful poll since 2m ago");
    EXPECT_EQ(stale[0].color, lumo::rgba(0xe2, 0xa0, 0x4a));

    // A failure replaces the stale line; with a snapshot on screen it says how old that is.
    tab.view.pollFailureClass = 1;
    tab.snapshotError = "ssh: Connection refused";
    tab.view.unlistedManagers = "m2, m3";
    std::vector<Shown> failed;
    notices = tab.buildNotices();
    collect(*notices, failed);
    std::vector<std::string> texts;
    for (const Shown& s : failed) texts.push_back(s.text);
    // The unlisted managers come first, then the failure's title, explanation and raw error. Phase
    // 4 still holds, yet the stale line is gone. Nothing is said about an old snapshot, because
    // the tab has none at this point.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Manager(s) not in this cluster's candidate list: m2, m3. Failover cannot use them until "
                         "each has a connection profile.",
                         "Cannot reach the manager host", pollFailureExplanation(1), "ssh: Connection refused"}));
    // Index 1 is the failure title, as the manager notice occupies index 0. It is red, where
    // staleness and silence use amber.
    EXPECT_EQ(failed[1].color, lumo::rgba(0xd6, 0x60, 0x60));
    // An empty snapshot is enough: its presence adds the line, and the age comes from
    // lastSuccessMs.
    tab.snapshot = std::make_shared<const swarm::SwarmSnapshot>();
    texts = textsOf(tab.buildNotices().get());
    EXPECT_EQ(texts.back(), "Showing the last snapshot, from 2m ago");
}

TEST_F(SwarmTabHeaderTest, LiveReplicaLineCountsFromTheSnapshotWithoutATree) {
    auto snapshot = std::make_shared<swarm::SwarmSnapshot>();
    swarm::SwarmService api;
    api.id = "s-api";
    api.name = "api";
    api.mode = swarm::ServiceMode::Replicated;
    api.desiredReplicas = 3;
    snapshot->services.push_back(api);
    // Two running tasks and one failed, against three desired replicas, give "2 / 3 running" and
    // "1 failed". The tasks count for the service through serviceId.
    for (auto state : {swarm::TaskState::Running, swarm::TaskState::Running, swarm::TaskState::Failed}) {
        swarm::SwarmTask task;
        task.serviceId = "s-api";
        task.currentState = state;
        task.desiredState = swarm::TaskState::Running;
        snapshot->tasks.push_back(task);
    }
    tab.snapshot = snapshot;
    tab.view.selectedServiceId = "s-api";
    EXPECT_EQ(tab.replicaSummaryText(), "2 / 3 running  \xC2\xB7  1 failed");
    // An id that is not in the snapshot, as after a service was removed, counts as 0 of 0, and the
    // failed part is left out.
    tab.view.selectedServiceId = "gone";
    EXPECT_EQ(tab.replicaSummaryText(), "0 / 0 running");
}

} // namespace
} // namespace ovrin
