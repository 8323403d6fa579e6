/*
 * Runs the transfers pane against a real queue whose transports follow a script, so states and
 * byte counts can be held still while they are checked. A test enqueues a job, waits for the
 * worker to bring it to a state, and calls update so that the pane takes over the queue's rows. It
 * then builds the tree and looks for labels and buttons, or paints into a recording renderer. The
 * order matters: rows change only with update, and takeDirty clears the flag it reports, so tests
 * call it once beforehand to drop older changes. The file name and signature helpers are checked
 * on plain rows without a queue.
 */
#include "sftp/ui/TransfersPane.h"

#include "lumo/Context.h"
#include "lumo/Theme.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "sftp/transfer/TransportRegistry.h"
#include "tests/lumo/FakeRenderer.h"
#include "tests/sftp/ui/ScriptedTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

namespace ovrin {
namespace {

using Op = lumo::test::FakeRenderer::Op;
using JobInfo = TransferQueue::JobInfo;
using test::Script;
using test::ScriptedTransport;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

class TransfersPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory captures the fixture and passes its script by reference, so it must not stay
        // registered once the fixture is gone; TearDown replaces it.
        registerTransportFactory("pane-test", [this](const TransportSpec&, const std::shared_ptr<CancelToken>&) {
            return std::make_unique<ScriptedTransport>(script_);
        });
        spec_.kind = "pane-test";
        spec_.key = "pane-test:1";
    }
    // The order counts: a transfer still held by the script is released and woken first, then the
    // queue is stopped, and only then is the factory dropped. Stopping first could leave the
    // worker waiting on the script.
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(script_.mutex);
            script_.release = true;
        }
        script_.changed.notify_all();
        queue_.stop();
        registerTransportFactory("pane-test", {});
    }

    // Waits (with a generous deadline) until the queue's job reaches the state.
    bool waitFor(const std::string& id, TransferState state) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            // Each round takes a fresh snapshot, and the id and state must match in the same row.
            for (const auto& row : queue_.snapshot(0))
                if (row.id == id && row.state == state) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Waits until a transport has put itself into the script's held field. The predicate is tested
    // under the mutex before sleeping, so a notification sent earlier is not missed and a spurious
    // wake-up does no harm. Returns false after 30 seconds.
    bool waitHeld() {
        std::unique_lock<std::mutex> lock(script_.mutex);
        return script_.changed.wait_for(lock, std::chrono::seconds(30), [&] { return script_.held != nullptr; });
    }
    // Lets the held transfer run on. The flag is set under the mutex that the waiting side uses,
    // and the notification follows after unlocking, so the woken thread can take the mutex at
    // once.
    void releaseHeld() {
        {
            std::lock_guard<std::mutex> lock(script_.mutex);
            script_.release = true;
        }
        script_.changed.notify_all();
    }

    // Builds and lays out the pane's tree 300 wide, then paints it into the recording renderer.
    std::unique_ptr<lumo::Widget> build() {
        auto tree = pane_.buildContent(context_);
        // Bounds are set once here. Tests paint the same tree again after update to see what
        // changes without a rebuild.
        tree->measure(renderer_, 300, 600);
        tree->layout(renderer_, lumo::Rect{0, 0, 300, 600});
        return tree;
    }
    // Drops the calls recorded earlier, so that bars() and the recorded texts describe this paint
    // alone.
    void paint(lumo::Widget& tree) {
        renderer_.calls.clear();
        renderer_.beginFrame(0);
        tree.paintTree(renderer_, theme_);
        renderer_.endFrame();
    }
    // The rounded rectangles 6 high: the progress track and its fill.
    std::vector<lumo::test::FakeRenderer::Call> bars() const {
        // Keeps the order of drawing: the track is at index 0 and the fill, if one was drawn, at
        // index 1.
        std::vector<lumo::test::FakeRenderer::Call> out;
        for (const auto& c : renderer_.ofOp(Op::RoundedRect))
            if (c.h == 6) out.push_back(c);
        return out;
    }

    // Members are destroyed in reverse order, so the pane goes before the queue it points to, and
    // the queue before the script its transports refer to.
    Script script_;
    TransportSpec spec_;
    TransferQueue queue_{1};
    TransfersPane pane_{&queue_};
    lumo::Context context_;
    lumo::test::FakeRenderer renderer_;
    lumo::Theme theme_;
};

// Walks depth first, the root included, a widget before its children. The dynamic_cast also
// matches classes derived from T.
template <typename T>
void collect(lumo::Widget& w, std::vector<T*>& out) {
    if (auto* t = dynamic_cast<T*>(&w)) out.push_back(t);
    for (auto& c : w.children) collect(*c, out);
}

// The pointers belong to the tree and dangle once it is replaced, for example by assigning a new
// build() to the same variable.
template <typename T>
std::vector<T*> all(lumo::Widget& tree) {
    std::vector<T*> out;
    collect(tree, out);
    return out;
}

// Returns the first label in tree order whose text matches exactly, or null, so tests can check
// for presence and absence alike.
lumo::Label* labelNamed(lumo::Widget& tree, const std::string& text) {
    for (auto* l : all<lumo::Label>(tree))
        if (l->label == text) return l;
    return nullptr;
}

lumo::Button* buttonNamed(lumo::Widget& tree, const std::string& text) {
    for (auto* b : all<lumo::Button>(tree))
        if (b->label == text) return b;
    return nullptr;
}

// Asks each widget for its text() instead of reading a label field, so it also finds text worked
// out on request, such as the byte counter that changes while the tree stays the same.
bool showsText(lumo::Widget& tree, const std::string& text) {
    if (tree.text() == text) return true;
    for (auto& c : tree.children)
        if (showsText(*c, text)) return true;
    return false;
}

TEST_F(TransfersPaneTest, AnEmptyQueueSaysSoAndOffersNothingToClear) {
    EXPECT_EQ(pane_.title(), "Transfers");
    EXPECT_TRUE(pane_.takeDirty()) << "a new pane builds once";
    EXPECT_FALSE(pane_.takeDirty());
    pane_.update(context_);
    // Drops whatever the first update raised, so the check below sees only the second update, with
    // the queue unchanged in between.
    pane_.takeDirty();
    pane_.update(context_);
    EXPECT_FALSE(pane_.takeDirty()) << "nothing changed";
    auto tree = build();
    ASSERT_NE(labelNamed(*tree, "0 in flight"), nullptr);
    EXPECT_EQ(labelNamed(*tree, "0 in flight")->colorKey, "textDim");
    EXPECT_EQ(buttonNamed(*tree, "Clear Completed"), nullptr);
    EXPECT_NE(labelNamed(*tree, "No transfers."), nullptr);
    const auto paragraphs = all<lumo::Paragraph>(*tree);
    ASSERT_EQ(paragraphs.size(), 1u);
    EXPECT_EQ(paragraphs[0]->label,
              "Downloads and uploads from every SFTP and S3 tab show up here while they run.");
}

TEST_F(TransfersPaneTest, AnActiveDownloadShowsItsNameStateBytesAndAQuarterFilledBar) {
    script_.progress = 512 * kMiB;
    const std::string id = queue_.enqueueDownload(spec_, 7, "/srv/a/big.iso", "C:/dl/big.iso", 2 * kGiB, false, 0);
    // Once the transport is held, the byte count stands still, which makes the exact texts and
    // widths below repeatable.
    ASSERT_TRUE(waitHeld());
    ASSERT_TRUE(waitFor(id, TransferState::Active));
    // A new pane starts out dirty; clearing that first makes the next true come from the job.
    pane_.takeDirty();
    pane_.update(context_);
    EXPECT_TRUE(pane_.takeDirty()) << "a new job rebuilds";
    // One row, then the job's id, its state as a number (1 for Active) and no attempts yet.
    EXPECT_EQ(transfersSignature(pane_.rows()), "1|" + id + ":1:0");

    auto tree = build();
    EXPECT_NE(labelNamed(*tree, "1 in flight"), nullptr);
    EXPECT_NE(labelNamed(*tree, "\u2193"), nullptr);
    lumo::Label* name = labelNamed(*tree, "big.iso");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->tooltip, "/srv/a/big.iso  \u2194  C:/dl/big.iso");
    lumo::Label* state = labelNamed(*tree, "Active");
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->hasColorOverride);
    EXPECT_EQ(state->colorOverride, 0xFF4AA0E2u);
    EXPECT_TRUE(showsText(*tree, "512.0 MiB / 2.00 GiB"));
    EXPECT_NE(buttonNamed(*tree, "Cancel"), nullptr);
    EXPECT_EQ(buttonNamed(*tree, "Retry"), nullptr);

    paint(*tree);
    auto b = bars();
    ASSERT_EQ(b.size(), 2u) << "track and fill";
    // 512 MiB of 2048 MiB is a quarter of the track.
    EXPECT_NEAR(b[1].w, b[0].w / 4, 0.01);
    EXPECT_FLOAT_EQ(b[1].x, b[0].x) << "the fill starts at the bar's left edge";

    // Progress alone repaints without a rebuild: the bar reads the refreshed rows.
    script_.held->transferredBytes = 512 * 1024;
    pane_.update(context_);
    EXPECT_FALSE(pane_.takeDirty());
    paint(*tree);
    // 512 KiB of 2 GiB is 1/4096. Even on a track 300 wide the fill would be about 0.07 wide, far
    // below the height of 6, so only the track is recorded.
    EXPECT_EQ(bars().size(), 1u) << "a fill narrower than the bar is high is not drawn";
    EXPECT_TRUE(showsText(*tree, "512.0 KiB / 2.00 GiB"));

    // Cancel reaches the queue; the state change then rebuilds.
    buttonNamed(*tree, "Cancel")->onClick();
    // The click marks the pane dirty by itself, before any update. The second true below comes
    // from update noticing the new state, which is part of the signature.
    EXPECT_TRUE(pane_.takeDirty());
    ASSERT_TRUE(waitFor(id, TransferState::Cancelled));
    pane_.update(context_);
    EXPECT_TRUE(pane_.takeDirty());
    tree = build();
    EXPECT_NE(labelNamed(*tree, "Cancelled"), nullptr);
    EXPECT_EQ(labelNamed(*tree, "Cancelled")->colorOverride, 0xFF828282u);
    // A cancelled job counts as completed here, just like one that is done.
    EXPECT_NE(buttonNamed(*tree, "Clear Completed"), nullptr);
}

TEST_F(TransfersPaneTest, AFailedUploadOffersRetryAndARetriedJobStartsOver) {
    script_.failWith = "The server's disk is full.";
    const std::string id = queue_.enqueueUpload(spec_, 3, "/no/such/dir/notes.txt", "/srv/notes.txt", 0644);
    ASSERT_TRUE(waitFor(id, TransferState::Failed));
    pane_.update(context_);
    auto tree = build();
    EXPECT_NE(labelNamed(*tree, "\u2191"), nullptr);
    EXPECT_NE(labelNamed(*tree, "notes.txt"), nullptr) << "an upload is named after its local file";
    ASSERT_NE(labelNamed(*tree, "Failed"), nullptr);
    EXPECT_EQ(labelNamed(*tree, "Failed")->colorOverride, 0xFF4747F4u);
    EXPECT_TRUE(showsText(*tree, "0 B")) << "without a total only the moved bytes show";
    EXPECT_EQ(buttonNamed(*tree, "Cancel"), nullptr);
    const auto paragraphs = all<lumo::Paragraph>(*tree);
    ASSERT_EQ(paragraphs.size(), 1u);
    // The text is the script's own, so the message passes from the transport through the queue to
    // the pane unchanged.
    EXPECT_EQ(paragraphs[0]->label, "The server's disk is full.");
    EXPECT_EQ(paragraphs[0]->colorOverride, 0xFF6E6EF4u);
    // Kept to show that a retry changes the signature, without which the pane would go on showing
    // the failed row.
    const std::string before = transfersSignature(pane_.rows());

    pane_.takeDirty();
    ASSERT_NE(buttonNamed(*tree, "Retry"), nullptr);
    buttonNamed(*tree, "Retry")->onClick();
    EXPECT_TRUE(pane_.takeDirty());
    // Waits until the second run has reached the transport, so that the rows read next belong to
    // the retry.
    ASSERT_TRUE(waitHeld());
    pane_.update(context_);
    const std::string after = transfersSignature(pane_.rows());
    EXPECT_NE(after, before);
    // With a single row the signature ends in that row's attempts, so the last two characters are
    // ":1" after one retry.
    EXPECT_EQ(after.substr(after.size() - 2), ":1") << after;
    tree = build();
    EXPECT_NE(buttonNamed(*tree, "Cancel"), nullptr);
    EXPECT_EQ(all<lumo::Paragraph>(*tree).size(), 0u) << "the error is gone";
    EXPECT_TRUE(showsText(*tree, "0 B"));
}

TEST_F(TransfersPaneTest, ClearCompletedAppearsWithTheFirstFinishedJobAndRemovesIt) {
    const std::string done = queue_.enqueueDownload(spec_, 1, "/srv/one", "/tmp/one", 10, false, 0);
    ASSERT_TRUE(waitHeld());
    releaseHeld();
    ASSERT_TRUE(waitFor(done, TransferState::Done));
    // Queued only after the first job is done, which leaves exactly one finished and one running
    // row. The header below therefore counts 1 in flight although two rows are listed.
    const std::string running = queue_.enqueueDownload(spec_, 1, "/srv/two", "/tmp/two", 10, false, 0);
    ASSERT_TRUE(waitFor(running, TransferState::Active));
    pane_.update(context_);
    auto tree = build();
    EXPECT_NE(labelNamed(*tree, "1 in flight"), nullptr);
    EXPECT_NE(labelNamed(*tree, "Done"), nullptr);
    EXPECT_EQ(labelNamed(*tree, "Done")->colorOverride, 0xFF50C850u);
    lumo::Button* clear = buttonNamed(*tree, "Clear Completed");
    ASSERT_NE(clear, nullptr);
    pane_.takeDirty();
    clear->onClick();
    EXPECT_TRUE(pane_.takeDirty());
    pane_.update(context_);
    ASSERT_EQ(pane_.rows().size(), 1u);
    EXPECT_EQ(pane_.rows()[0].id, running);
    // The button found earlier belongs to the old tree; the new one has no finished row and so no
    // button to clear it.
    tree = build();
    EXPECT_EQ(buttonNamed(*tree, "Clear Completed"), nullptr);
}

TEST_F(TransfersPaneTest, AWidgetWhoseJobIsGoneDrawsAnEmptyTrack) {
    const std::string id = queue_.enqueueDownload(spec_, 1, "/srv/x", "/tmp/x", 100, false, 0);
    ASSERT_TRUE(waitHeld());
    releaseHeld();
    ASSERT_TRUE(waitFor(id, TransferState::Done));
    pane_.update(context_);
    auto tree = build();
    queue_.clearCompleted();
    pane_.update(context_);  // the rows lose the job before the tree is rebuilt
    paint(*tree);
    // Only the track is drawn: the widget copes with a job that is missing from the rows and
    // paints no fill.
    ASSERT_EQ(bars().size(), 1u);
    bool bytesText = false;
    // A job of 100 bytes would show its counter in plain bytes, as in "100 B", so looking for " B"
    // is enough to catch it.
    for (const auto& t : renderer_.texts()) bytesText |= t.text.find(" B") != std::string::npos;
    EXPECT_FALSE(bytesText) << "no byte counter for a job that is gone";
}

struct NameCase {
    const char* name;
    TransferDirection direction;
    const char* remote;
    const char* local;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure instead
// of the struct's raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class TransferFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(TransferFileNameTest, TakesThePartAfterTheLastSeparator) {
    const auto& c = GetParam();
    JobInfo row;
    row.direction = c.direction;
    row.remotePath = c.remote;
    row.localPath = c.local;
    // Slash and backslash both separate, and the last of either kind wins: "C:/dl\sub/notes.txt"
    // gives "notes.txt". A path that ends in a separator gives an empty name.
    EXPECT_EQ(transferFileName(row), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(TransfersPane, TransferFileNameTest, ::testing::Values(
    NameCase{"download uses the remote path", TransferDirection::Download, "/srv/a/big.iso", "/dl/other", "big.iso"},
    NameCase{"upload uses the local path", TransferDirection::Upload, "/srv/x", "C:\\Users\\me\\up.bin", "up.bin"},
    NameCase{"mixed separators", TransferDirection::Upload, "", "C:/dl\\sub/notes.txt", "notes.txt"},
    NameCase{"no separator", TransferDirection::Download, "notes.txt", "", "notes.txt"},
    NameCase{"trailing separator", TransferDirection::Download, "/srv/dir/", "", ""}));

// The signature holds just what decides the tree's shape. A row left at its defaults prints as
// state 0 with 0 attempts, and no rows at all give "0" without a bar.
TEST(TransfersSignatureTest, CountsThenIdStateAndAttemptsPerRow) {
    std::vector<JobInfo> rows(2);
    rows[0].id = "xfer-1";
    rows[0].state = TransferState::Active;
    rows[1].id = "xfer-2";
    EXPECT_EQ(transfersSignature(rows), "2|xfer-1:1:0|xfer-2:0:0");
    rows[0].transferredBytes = 999;
    EXPECT_EQ(transfersSignature(rows), "2|xfer-1:1:0|xfer-2:0:0") << "progress never rebuilds";
    rows[1].attempts = 1;
    EXPECT_EQ(transfersSignature(rows), "2|xfer-1:1:0|xfer-2:0:1");
    EXPECT_EQ(transfersSignature({}), "0");
}

} // namespace
} // namespace ovrin
