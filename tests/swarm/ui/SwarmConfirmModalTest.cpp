/*
 * Drives the swarm confirmation modal without a window, from a staged action through the confirm
 * step to the run's result. Shown plays the shell: its frame() polls the modal, rebuilds the scene
 * when needed and updates it, so whatever open() or postResult() hands over becomes visible to a
 * test after the next frame. Confirming calls onRun with the action and a run id, and that id ties
 * a later result to its run. SlowRunner answers from threads of its own through the shared
 * mailbox, while the other tests post results directly.
 */
#include "swarm/ui/SwarmConfirmModal.h"

#include "app/platform/NotificationCenter.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/NumberField.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/text/TextField.h"
#include "swarm/engine/SwarmControl.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace ovrin {
namespace {

// Builds a scale action for a service in a stack. With 3 replicas its command is "sudo -n docker
// service scale 'shop_web'=3 --detach", while its target is the stack/name form "shop/shop_web".
swarm::ControlAction scaleAction(int replicas) {
    swarm::SwarmService service;
    service.id = "svc1";
    service.name = "shop_web";
    service.stack = "shop";
    return swarm::makeServiceAction(0, "7", "prod", "sudo -n docker", service, replicas);
}

// The command addresses the node by its id, while the hostname is the target and the name a user
// must type. Kind 3 drains and needs that typing; kind 4 pauses and does not.
swarm::ControlAction nodeAction(int32_t kind, const std::string& hostname) {
    swarm::SwarmNode node;
    node.id = "n0de1d";
    node.hostname = hostname;
    return swarm::makeNodeAction(kind, "7", "prod", "docker", node);
}

// Visits a parent before its children and siblings in order, so buttonLabels() can be compared
// with a list in tree order.
void collect(lumo::Widget& w, std::vector<lumo::Widget*>& out) {
    out.push_back(&w);
    for (auto& child : w.children) collect(*child, out);
}

template <class T>
std::vector<T*> widgetsOf(lumo::Widget& root) {
    std::vector<lumo::Widget*> all;
    collect(root, all);
    std::vector<T*> found;
    // The pointers found belong to the scene and die with it, so a search has to be repeated after
    // a frame that rebuilds.
    for (lumo::Widget* w : all)
        if (auto* typed = dynamic_cast<T*>(w)) found.push_back(typed);
    return found;
}

std::vector<std::string> buttonLabels(lumo::Widget& root) {
    std::vector<std::string> labels;
    for (lumo::Button* b : widgetsOf<lumo::Button>(root)) labels.push_back(b->label);
    return labels;
}

// The shell's part each frame: poll, then (re)build while open and dirty, then update.
struct Shown {
    explicit Shown(SwarmConfirmModal& shown) : modal(shown) {}
    // Held by reference and used again in the destructor, so the modal must be declared before its
    // Shown.
    SwarmConfirmModal& modal;
    std::unique_ptr<lumo::Widget> scene;
    ~Shown() { drop(); }
    void drop() {
        // The context is told while the pointer is still valid; after the reset it could be left
        // holding a freed widget.
        if (scene) modal.context().forgetWidget(scene.get());
        scene.reset();
    }
    void frame() {
        // Polling comes first because it presents a staged action and takes in results, which can
        // change both isOpen() and dirty as read below.
        modal.poll();
        if (!modal.isOpen()) {
            drop();
            return;
        }
        if (!scene || modal.dirty) {
            // Cleared before building, so a rebuild requested during buildScene() is kept for the
            // next frame.
            modal.dirty = false;
            drop();
            scene = modal.buildScene();
        }
        modal.update();
    }
};

TEST(SwarmConfirmModal, AScaleFollowsTheTypedReplicaCountAndRefusesAnEmptyField) {
    SwarmConfirmModal modal;
    modal.open(scaleAction(3), "Currently 2/3 running.");
    EXPECT_FALSE(modal.isOpen()) << "open only stages; the next poll presents";
    Shown shown{modal};
    shown.frame();
    ASSERT_TRUE(modal.isOpen());
    ASSERT_NE(modal.replicasField, nullptr);
    EXPECT_EQ(modal.commandParagraph->label, "sudo -n docker service scale 'shop_web'=3 --detach");
    EXPECT_TRUE(modal.confirmButton->enabled);

    // An empty field gives no usable count: confirming is blocked, and the command shown keeps the
    // last good value, 3.
    modal.replicasField->entry->setText("");
    shown.frame();
    EXPECT_FALSE(modal.confirmButton->enabled);
    EXPECT_EQ(modal.commandParagraph->label, "sudo -n docker service scale 'shop_web'=3 --detach");

    modal.replicasField->entry->setText("12");
    shown.frame();
    EXPECT_TRUE(modal.confirmButton->enabled);
    EXPECT_EQ(modal.commandParagraph->label, "sudo -n docker service scale 'shop_web'=12 --detach");

    // A count above the range is capped, so 123456 becomes 9999 in both the action and its
    // command.
    modal.replicasField->entry->setText("123456");
    shown.frame();
    EXPECT_EQ(modal.action.replicas, 9999);
    EXPECT_EQ(modal.action.target, "shop/shop_web") << "the key stays the stack/name form";
    EXPECT_EQ(modal.action.command, "sudo -n docker service scale 'shop_web'=9999 --detach");
}

TEST(SwarmConfirmModal, ADangerousActionWaitsForTheExactName) {
    SwarmConfirmModal modal;
    std::vector<swarm::ControlAction> ran;
    modal.onRun = [&](const swarm::ControlAction& a, uint64_t) { ran.push_back(a); };
    modal.open(nodeAction(3, "w1;touch ovrin-pwned"), "moves tasks");
    Shown shown{modal};
    shown.frame();
    EXPECT_EQ(modal.replicasField, nullptr);
    // This pointer is used across several frames, which works as long as typing does not mark the
    // modal dirty, since a rebuild would free the field.
    lumo::TextField* nameField = nullptr;
    for (lumo::TextField* f : widgetsOf<lumo::TextField>(*shown.scene))
        if (f->placeholder == "w1;touch ovrin-pwned") nameField = f;
    ASSERT_NE(nameField, nullptr);
    // Nothing typed, a different case, a trailing space and a mere prefix must all fail, so the
    // comparison neither trims nor folds case.
    for (const char* typed : {"", "W1;touch ovrin-pwned", "w1;touch ovrin-pwned ", "w1"}) {
        nameField->onChange(typed);
        shown.frame();
        EXPECT_FALSE(modal.confirmButton->enabled) << typed;
        // Called directly, past the disabled button, to show that confirm() checks the name
        // itself.
        modal.confirm();
        EXPECT_TRUE(ran.empty()) << typed;
    }
    nameField->onChange("w1;touch ovrin-pwned");
    shown.frame();
    EXPECT_TRUE(modal.confirmButton->enabled);
    modal.confirm();
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].command, "docker node update --availability drain 'n0de1d'");

    // Pause needs no typing, and opening it clears the typed text.
    modal.open(nodeAction(4, "w1"), "");
    shown.frame();
    EXPECT_TRUE(modal.typedName.empty());
    EXPECT_TRUE(modal.confirmButton->enabled);
}

TEST(SwarmConfirmModal, RunningFailingAndSucceeding) {
    NotificationCenter notifications;
    SwarmConfirmModal modal(&notifications);
    // Zero stands for "not run yet", which works because the modal hands out non-zero ids, as
    // asserted below.
    uint64_t runId = 0;
    modal.onRun = [&](const swarm::ControlAction&, uint64_t id) { runId = id; };
    modal.open(nodeAction(4, "w1"), "");
    Shown shown{modal};
    shown.frame();
    modal.confirm();
    shown.frame();
    ASSERT_NE(runId, 0u);
    EXPECT_TRUE(modal.running);
    EXPECT_FALSE(modal.canDismiss());
    EXPECT_EQ(buttonLabels(*shown.scene), (std::vector<std::string>{"Running\u2026", "Cancel"}));
    for (lumo::Button* b : widgetsOf<lumo::Button>(*shown.scene)) EXPECT_FALSE(b->enabled) << b->label;

    modal.postResult(runId, false, "Error response from daemon: node not found");
    shown.frame();
    EXPECT_TRUE(modal.isOpen());
    EXPECT_TRUE(modal.canDismiss());
    EXPECT_EQ(buttonLabels(*shown.scene), std::vector<std::string>{"Close"});
    bool messageShown = false;
    for (lumo::Paragraph* p : widgetsOf<lumo::Paragraph>(*shown.scene))
        if (p->label == "Error response from daemon: node not found" && p->colorKey == "textDanger")
            messageShown = true;
    EXPECT_TRUE(messageShown);

    // Opens straight over the finished failure, without a close in between; the old result must
    // not block the new action.
    modal.open(nodeAction(5, "w1"), "");
    shown.frame();
    modal.confirm();
    // Posting only queues the result; the poll in the next frame applies it and closes the modal.
    modal.postResult(modal.shownRunId(), true, "done");
    shown.frame();
    EXPECT_FALSE(modal.isOpen()) << "a success closes the modal";
    EXPECT_TRUE(notifications.takePending().empty()) << "shown results make no notification";
}

TEST(SwarmConfirmModal, AResultForAStrayOrRepeatedRunIdChangesNothing) {
    SwarmConfirmModal modal;
    modal.onRun = [](const swarm::ControlAction&, uint64_t) {};
    modal.open(nodeAction(4, "w1"), "");
    Shown shown{modal};
    shown.frame();
    modal.confirm();
    const uint64_t id = modal.shownRunId();
    // No run has this id, so the result is ignored and the real run stays in progress.
    modal.postResult(id + 100, true, "not ours");
    shown.frame();
    EXPECT_TRUE(modal.running);
    modal.postResult(id, false, "refused");
    // Both results are queued before a single poll. The first one settles the run; had the second
    // counted, its success would have closed the modal.
    modal.postResult(id, true, "twice");
    shown.frame();
    EXPECT_TRUE(modal.isOpen());
    EXPECT_EQ(modal.resultMessage, "refused");
}

// The runner the program installs, reduced to its essentials: a thread of its own that touches only the mailbox.
// It holds each run until the test releases it, so the order of events is the test's.
class SlowRunner {
public:
    // Keeps its own share of the mailbox so threads never reach through the modal. The hook
    // captures this runner, so nothing may be confirmed once the runner is gone.
    explicit SlowRunner(SwarmConfirmModal& modal) : mailbox_(modal.mailbox) {
        modal.onRun = [this](const swarm::ControlAction& action, uint64_t runId) { start(action, runId); };
    }
    ~SlowRunner() {
        // Releasing must come before joining, or a thread still waiting for the test would block
        // the join forever.
        release();
        for (std::thread& t : threads_) t.join();
    }
    void release() {
        std::lock_guard lock(mutex_);
        // Set under the mutex so a thread about to wait cannot miss the wake-up. It stays set, so
        // later runs go through at once.
        released_ = true;
        cv_.notify_all();
    }

private:
    void start(const swarm::ControlAction& action, uint64_t runId) {
        // The target is copied because the action is a reference that need not outlive the call,
        // and the mailbox share is copied so the post does not depend on the modal's lifetime.
        threads_.emplace_back([this, mailbox = mailbox_, target = action.target, runId] {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return released_; });
            lock.unlock();
            mailbox->post(SwarmConfirmModal::RunResult{runId, true, "Scaled " + target + "."});
        });
    }

    std::shared_ptr<SwarmConfirmModal::Mailbox> mailbox_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    std::vector<std::thread> threads_;
};

TEST(SwarmConfirmModal, ALateResultLeavesTheNewConfirmationOpenAndBecomesANotification) {
    NotificationCenter notifications;
    SwarmConfirmModal modal(&notifications);
    SlowRunner runner(modal);
    Shown shown{modal};

    modal.open(scaleAction(4), "A");
    shown.frame();
    modal.confirm();
    shown.frame();
    ASSERT_TRUE(modal.running);

    // A is replaced by B while it runs; then A's result arrives.
    modal.open(nodeAction(3, "w2"), "B");
    shown.frame();
    EXPECT_FALSE(modal.running);
    runner.release();
    // Frames must keep running here, since polling is what takes in the result and lowers the
    // count. The limit of 2000 rounds of 5 ms stops a lost result from hanging the test, after
    // roughly ten seconds.
    for (int i = 0; i < 2000 && modal.runsInFlight() != 0; ++i) {
        shown.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(modal.runsInFlight(), 0u);

    EXPECT_TRUE(modal.isOpen()) << "B stays open";
    EXPECT_EQ(modal.action.target, "w2");
    EXPECT_FALSE(modal.finished);
    EXPECT_TRUE(modal.resultMessage.empty());
    const std::vector<Notification> posted = notifications.takePending();
    ASSERT_EQ(posted.size(), 1u);
    // The title names A although B is on show, so the report must come from the action stored with
    // the run, not from modal.action.
    EXPECT_EQ(posted[0].title, "Scale service shop/shop_web: done");
    EXPECT_EQ(posted[0].body, "Scaled shop/shop_web.");
    EXPECT_EQ(posted[0].level, 0);
}

TEST(SwarmConfirmModal, AResultAfterTheModalClosedIsReportedNotShown) {
    NotificationCenter notifications;
    SwarmConfirmModal modal(&notifications);
    modal.onRun = [](const swarm::ControlAction&, uint64_t) {};
    Shown shown{modal};
    modal.open(nodeAction(3, "w2"), "");
    shown.frame();
    // Stands in for typing into the field, since a drain cannot be confirmed without the name.
    modal.typedName = "w2";
    modal.confirm();
    const uint64_t id = modal.shownRunId();
    modal.close();  // the layer went
    shown.frame();
    modal.postResult(id, false, "node is down");
    shown.frame();
    EXPECT_FALSE(modal.isOpen());
    EXPECT_FALSE(modal.running);
    const std::vector<Notification> posted = notifications.takePending();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].title, "Drain node w2: failed");
    EXPECT_EQ(posted[0].body, "node is down");
    // A failure is reported at level 2, where the success in the previous test had level 0.
    EXPECT_EQ(posted[0].level, 2);
}

TEST(SwarmConfirmModal, APostAfterTheModalWentIsDroppedByTheRunner) {
    std::shared_ptr<SwarmConfirmModal::Mailbox> box;
    {
        SwarmConfirmModal modal;
        // This share keeps the mailbox alive past the modal, so the post below reaches a valid
        // object and is refused by its return value.
        box = modal.mailbox;
    }
    EXPECT_FALSE(box->post(SwarmConfirmModal::RunResult{1, true, "late"}));
}

} // namespace
} // namespace ovrin
