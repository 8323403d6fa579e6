// Object-storage tabs as the tab manager sees them, through the factory the program sets: one tab per connection,
// the secret handed in, the location to open first, transfers cancelled on close, and saving and restoring the
// bucket and prefix. The tabs are recording stand-ins; the browser itself is tested with the object-storage library.
#include "app/Events.h"
#include "app/WindowState.h"
#include "connections/ConnectionSecrets.h"
#include "terminal/tabs/ObjectStorageTab.h"
#include "tests/support/CapturedLog.h"
#include "tests/terminal/tabs/TabManagerFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ovrin {
namespace {

struct TabCalls {
    int connectionId = 0;
    std::string secret;
    std::optional<std::string> initial;
    int cancels = 0;
    bool destroyed = false;
};

class RecordingS3Tab final : public ObjectStorageTab {
public:
    RecordingS3Tab(const S3ConnectionDef& c, std::string secret, std::vector<TabCalls>& log) : log_(log) {
        log_.push_back({c.id, std::move(secret), std::nullopt, 0, false});
        // The tab keeps an index instead of a pointer to its record, because a later tab's
        // push_back may move the vector's elements.
        index_ = log_.size() - 1;
        defaultBucket_ = c.defaultBucket;
    }
    ~RecordingS3Tab() override { log_[index_].destroyed = true; }

    std::string title() const override { return "s3"; }
    std::string tabColor() const override { return {}; }
    bool hasActiveSession() const override { return false; }
    std::unique_ptr<lumo::Widget> build(TabHostContext&) override { return nullptr; }
    std::string sceneSignature() const override { return "s3"; }
    void update(TabHostContext&) override {}
    void activate() override {}
    void deactivate() override {}
    int connectionId() const override { return log_[index_].connectionId; }
    // A location that was set wins, even an empty one; otherwise the default bucket gets a slash,
    // so "pics" becomes "pics/". With neither, the text is empty.
    std::string locationText() const override {
        if (log_[index_].initial) return *log_[index_].initial;
        return defaultBucket_.empty() ? std::string() : defaultBucket_ + "/";
    }
    void setInitialLocation(std::string location) override { log_[index_].initial = std::move(location); }
    void cancelPendingTransfers() override { ++log_[index_].cancels; }
    void detachHost() override {}

private:
    std::vector<TabCalls>& log_;
    size_t index_ = 0;
    std::string defaultBucket_;
};

class TabManagerS3Test : public ::testing::Test {
protected:
    TabManagerS3Test() {
        world.tabs->setS3Factory({[this](const S3ConnectionDef& c, std::string secret, std::vector<uint64_t>*) {
            return std::unique_ptr<ObjectStorageTab>(std::make_unique<RecordingS3Tab>(c, std::move(secret), calls));
        }});
    }

    int addConnection(const std::string& name, const std::string& defaultBucket = {}) {
        S3ConnectionDef c;
        c.name = name;
        c.endpointUrl = "http://127.0.0.1:9000";
        c.accessKeyId = "AKID";
        c.defaultBucket = defaultBucket;
        return world.connections.createS3Connection(c);
    }

    test::TabManagerWorld world;
    std::vector<TabCalls> calls;
};

TEST_F(TabManagerS3Test, AConnectionHasOneTabWithItsSecretAndASecondRequestActivatesIt) {
    const int id = addConnection("media");
    // The secret has to be stored before the request, because the tab receives it only through its
    // constructor.
    ASSERT_TRUE(saveS3Secret(world.connections, &world.credentials, id, "s3cr3t"));
    const int other = addConnection("logs");
    test::CapturedLog log;
    world.bus.publish(Events::ConnectS3Request{id});
    world.bus.publish(Events::ConnectS3Request{other});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].secret, "s3cr3t");
    EXPECT_EQ(calls[1].secret, "") << "no stored secret arrives as an empty one";
    // Tabs are listed in opening order, so the front one belongs to "media", while "logs", opened
    // last, is active.
    const uint32_t first = world.tabs->tabs().front()->id;
    EXPECT_NE(world.tabs->activeTabId(), first);

    // The connection already has a tab, so its id comes back and it becomes active. The count
    // staying at 2 shows that the factory did not run again.
    EXPECT_EQ(world.tabs->openS3Tab(id, std::string("elsewhere/")), first);
    EXPECT_EQ(world.tabs->activeTabId(), first);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].initial) << "the location of a second open is ignored";
    EXPECT_EQ(world.tabs->tabs().front()->title, "media");
    EXPECT_NE(log.text().find("Opened object storage tab for 'media'"), std::string::npos) << log.text();
}

TEST_F(TabManagerS3Test, AnUnknownConnectionOpensNothing) {
    test::CapturedLog log;
    // An id of 0 stands for no tab.
    EXPECT_EQ(world.tabs->openS3Tab(99), 0u);
    EXPECT_TRUE(world.tabs->tabs().empty());
    EXPECT_NE(log.text().find("openS3Tab: connection 99 not found"), std::string::npos) << log.text();
}

TEST_F(TabManagerS3Test, ClosingATabCancelsItsTransfersFirst) {
    const int id = addConnection("media");
    const uint32_t tab = world.tabs->openS3Tab(id);
    world.tabs->closeTab(tab);
    ASSERT_EQ(calls.size(), 1u);
    // A cancel can be counted only on a living tab, so one cancel together with the destroyed flag
    // shows the order.
    EXPECT_EQ(calls[0].cancels, 1);
    EXPECT_TRUE(calls[0].destroyed);
}

TEST_F(TabManagerS3Test, TabsAreSavedWithBucketAndPrefixAndReopenThere) {
    const int browsed = addConnection("logs");
    const int fresh = addConnection("media", "pics");
    // The location is split at its first slash when saved: "logs/2024/06/" gives bucket "logs" and
    // prefix "2024/06/".
    world.tabs->openS3Tab(browsed, std::string("logs/2024/06/"));
    world.tabs->openS3Tab(fresh);
    std::vector<TabState> saved;
    int active = -1;
    world.tabs->saveSession(saved, active);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].kind, "s3");
    EXPECT_EQ(saved[0].s3ConnectionId, browsed);
    EXPECT_EQ(saved[0].bucket, "logs");
    EXPECT_EQ(saved[0].prefix, "2024/06/");
    EXPECT_EQ(saved[1].bucket, "pics") << "a tab never browsed saves its default bucket";
    EXPECT_EQ(saved[1].prefix, "");
    // This is a position in the saved list, not a tab id; the second tab was opened last.
    EXPECT_EQ(active, 1);

    TabState gone;
    gone.kind = "s3";
    gone.s3ConnectionId = 4242;
    saved.push_back(gone);
    // The tabs must close before the records are cleared, because cancelling and destroying a tab
    // both write to its record by index.
    world.tabs->closeAllTabs();
    calls.clear();
    test::CapturedLog log;
    world.tabs->restoreSession(saved, 0);
    // Three states go in but only two tabs are built, as the one with the unknown connection never
    // reaches the factory.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].initial, std::optional<std::string>("logs/2024/06/"));
    // The default bucket was saved as a bucket, so this tab now gets an explicit location that it
    // did not have the first time.
    EXPECT_EQ(calls[1].initial, std::optional<std::string>("pics/"));
    // The active position passed in is 0, so the first tab is selected although the second was
    // active when saving.
    EXPECT_EQ(world.tabs->activeTabId(), world.tabs->tabs().front()->id);
    EXPECT_NE(log.text().find("Restore: skipping object storage tab with deleted connection 4242"), std::string::npos)
        << log.text();
}

} // namespace
} // namespace ovrin
