// The object browser's changes against real stores: a rename through its dialog and a folder delete on s3rver, and
// a delete whose keys the scripted store refuses one by one.
#include "s3/ui/S3PaneContent.h"

#include "app/platform/HttpClient.h"
#include "s3/fs/S3RemoteFs.h"
#include "s3/ui/S3ChangeTexts.h"
#include "sftp/transfer/TransferQueue.h"
#include "tests/s3/ui/S3PaneProbe.h"
#include "tests/support/S3rverServer.h"
#include "tests/support/ScriptedS3Server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// Works on one store from two sides: the pane makes the changes under test, while a separate
// client, direct, creates the objects and reads back what is really there. The checks therefore
// don't rest on the pane's own listing alone.
class S3PaneChangesS3Test : public ::testing::Test {
protected:
    // A pane on the store at endpoint with a transfer queue, so the menu and the dialogs offer changes.
    void openPane(const std::string& endpoint, const std::string& accessKey, const std::string& secret) {
        S3ConnectionDef c;
        c.id = 11;
        c.name = "store";
        c.endpointUrl = endpoint;
        // Path addressing keeps the bucket in the URL path, so the local store needs no host name
        // for each bucket.
        c.addressingStyle = "path";
        c.accessKeyId = accessKey;
        s3::S3ClientConfig config;
        config.endpointUrl = endpoint;
        config.addressingStyle = s3::Path;
        config.accessKeyId = accessKey;
        config.secretKey = secret;
        // Without retries, a failing request of the direct client shows up at once.
        config.maxRetries = 0;
        direct = std::make_unique<s3::S3RemoteFs>(config, http::makeCurlHttpClient(), 1000);
        pane = std::make_unique<S3PaneContent>(c, secret, &queue, nullptr, nullptr);
        probe.frame(*pane);
    }
    // A failed ASSERT returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well.
    void put(const std::string& key, const std::string& data = "x") {
        auto done = direct->client().putObject("bkt", key, data, "", nullptr, {});
        ASSERT_TRUE(done.ok()) << key << ": " << done.error.message;
    }
    // Reads the keys under the prefix from the store, following the continuation token until a
    // page is no longer truncated. A failed page is recorded as a test failure and ends the loop
    // with the keys gathered so far.
    std::vector<std::string> keys(const std::string& prefix) {
        std::vector<std::string> out;
        std::string token;
        for (;;) {
            auto page = direct->client().listObjectsPage("bkt", prefix, "", token, 1000, nullptr);
            EXPECT_TRUE(page.ok()) << page.error.message;
            if (!page.ok()) return out;
            for (const auto& o : page.value->objects) out.push_back(o.key);
            if (!page.value->isTruncated) return out;
            token = page.value->nextContinuationToken;
        }
    }
    void openFolder(const std::string& location) {
        // Navigation finishes over several frames, so the model's error is looked at only after
        // the pane has settled.
        pane->navigateTo(location);
        ASSERT_TRUE(probe.settle(*pane));
        ASSERT_EQ(pane->model.error.kind, remotefs::None) << pane->model.error.message;
    }
    // The pointer leads into the model's entries, so it must not be kept across a new listing. It
    // is null when no entry has that name.
    const remotefs::RemoteEntry* entry(const std::string& name) const {
        for (const auto& e : pane->model.entries)
            if (e.name == name) return &e;
        return nullptr;
    }
    // The message overlay that ends a change: its title and text.
    bool waitForMessage(const std::string& title) {
        // The title alone is not enough: the change must have ended and the folder must be listed
        // again, or later checks could see old entries. The size check protects t[0] here and
        // texts()[1] in the callers.
        return probe.frameUntil(*pane, [&] {
            auto t = probe.texts();
            return pane->bulkJobId == 0 && !pane->model.loading && t.size() >= 2 && t[0] == title;
        }, 60);
    }

    // The pane gets a pointer to the queue, so the queue is declared first and destroyed after it.
    TransferQueue queue{1};
    test::PaneProbe probe;
    std::unique_ptr<s3::S3RemoteFs> direct;
    std::unique_ptr<S3PaneContent> pane;
};

TEST_F(S3PaneChangesS3Test, RenamingThroughTheDialogMovesTheObjectAndRelists) {
    std::string error;
    auto server = test::S3rverServer::start({"bkt"}, error);
    ASSERT_TRUE(server) << error;
    openPane(server->endpointUrl(), test::S3rverServer::kAccessKeyId, test::S3rverServer::kSecretKey);
    ASSERT_NO_FATAL_FAILURE(put("d/a.txt", "the content"));
    ASSERT_NO_FATAL_FAILURE(openFolder("bkt/d/"));
    ASSERT_NE(entry("a.txt"), nullptr);

    pane->openRenameOverlay(*entry("a.txt"));
    ASSERT_NE(probe.field(), nullptr);
    probe.field()->setText("b.txt");
    probe.field()->onSubmit();
    // Waiting for the new name as well matters, because an idle pane by itself does not show that
    // the listing already includes the rename.
    ASSERT_TRUE(probe.frameUntil(*pane, [&] { return pane->bulkJobId == 0 && !pane->model.loading && entry("b.txt"); },
                                 60))
        << probe.joined();
    EXPECT_EQ(entry("a.txt"), nullptr);
    // The store holds exactly one key under d/, so the old object was moved and not just copied.
    EXPECT_EQ(keys("d/"), (std::vector<std::string>{"d/b.txt"}));
    auto read = direct->client().readObject("bkt", "d/b.txt", 100, nullptr);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read.value, "the content");
    EXPECT_TRUE(probe.texts().empty()) << "a clean rename says nothing\n" << probe.joined();
}

// A rename onto a name that is taken asks first: Cancel keeps both objects, Replace moves the original over the other.
TEST_F(S3PaneChangesS3Test, RenamingOntoATakenNameAsksBeforeReplacing) {
    std::string error;
    auto server = test::S3rverServer::start({"bkt"}, error);
    ASSERT_TRUE(server) << error;
    openPane(server->endpointUrl(), test::S3rverServer::kAccessKeyId, test::S3rverServer::kSecretKey);
    ASSERT_NO_FATAL_FAILURE(put("d/a.txt", "the content"));
    ASSERT_NO_FATAL_FAILURE(put("d/b.txt", "the old b"));
    ASSERT_NO_FATAL_FAILURE(openFolder("bkt/d/"));
    // Submits the new name and returns once the question is up, leaving the answer to the caller.
    // The expected question names b.txt, so that is the name to pass.
    const auto renameTo = [&](const std::string& name) {
        pane->openRenameOverlay(*entry("a.txt"));
        ASSERT_NE(probe.field(), nullptr);
        probe.field()->setText(name);
        probe.field()->onSubmit();
        ASSERT_TRUE(probe.frameUntil(*pane, [&] { return probe.button("Replace") != nullptr; }, 60)) << probe.joined();
        EXPECT_EQ(probe.texts()[0], "Replace existing object?");
        EXPECT_EQ(probe.texts()[1], renameReplaceQuestion("b.txt"));
    };

    ASSERT_NO_FATAL_FAILURE(renameTo("b.txt"));
    probe.button("Cancel")->action();
    ASSERT_TRUE(probe.settle(*pane));
    EXPECT_EQ(keys("d/"), (std::vector<std::string>{"d/a.txt", "d/b.txt"}));

    ASSERT_NO_FATAL_FAILURE(renameTo("b.txt"));
    probe.button("Replace")->action();
    // The wait is for a.txt to disappear, since b.txt is listed both before and after the
    // replacement.
    ASSERT_TRUE(probe.frameUntil(*pane, [&] { return pane->bulkJobId == 0 && !pane->model.loading && !entry("a.txt"); },
                                 60))
        << probe.joined();
    EXPECT_EQ(keys("d/"), (std::vector<std::string>{"d/b.txt"}));
    auto read = direct->client().readObject("bkt", "d/b.txt", 100, nullptr);
    ASSERT_TRUE(read.ok());
    // The two objects were given different contents, so this tells the moved one from "the old b".
    EXPECT_EQ(*read.value, "the content");
}

TEST_F(S3PaneChangesS3Test, DeletingAFolderOf1250ObjectsCountsThemAll) {
    std::string error;
    auto server = test::S3rverServer::start({"bkt"}, error);
    ASSERT_TRUE(server) << error;
    openPane(server->endpointUrl(), test::S3rverServer::kAccessKeyId, test::S3rverServer::kSecretKey);
    // S3 allows at most 1,000 keys in a list page or a delete request, so 1250 objects force the
    // delete through more than one round, and the count has to add them up.
    for (int i = 0; i < 1250; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "d/big/%04d", i);
        ASSERT_NO_FATAL_FAILURE(put(key));
    }
    // A neighbour outside the folder shows that the delete stays within its prefix.
    ASSERT_NO_FATAL_FAILURE(put("d/keep.txt"));
    ASSERT_NO_FATAL_FAILURE(openFolder("bkt/d/"));
    ASSERT_NE(entry("big"), nullptr);

    // The flag marks the target as a folder, so everything below d/big/ goes. Single objects are
    // passed with false.
    pane->runDelete("bkt", {{"d/big/", true}});
    // The text is set by the call itself, before another frame is drawn.
    EXPECT_EQ(pane->progressText, "Starting\u2026");
    ASSERT_TRUE(waitForMessage("Delete")) << probe.joined();
    EXPECT_EQ(probe.texts()[1], "Removed 1,250 objects.");
    // Searching backwards from position 0 tests for a prefix. The key that follows is left open,
    // as only the count and the folder are fixed.
    EXPECT_EQ(pane->progressText.rfind("Processed 1,250\u2026  d/big/", 0), 0u) << pane->progressText;
    EXPECT_EQ(keys("d/"), (std::vector<std::string>{"d/keep.txt"}));
    EXPECT_EQ(entry("big"), nullptr) << "the folder is listed again without it";
}

TEST_F(S3PaneChangesS3Test, FiftyOneRefusedKeysListFiftyAndCountTheLast) {
    std::string error;
    auto server = test::ScriptedS3Server::start({"bkt"}, error);
    ASSERT_TRUE(server) << error;
    openPane(server->endpointUrl(), test::ScriptedS3Server::kAccessKeyId, test::ScriptedS3Server::kSecretKey);
    test::ScriptedS3Server::Rule refuse;
    refuse.op = "DeleteObjects";
    refuse.times = -1;
    std::vector<s3::RemoveTarget> targets;
    // Creates d/00.txt to d/51.txt. The first 51, numbers 00 to 50, are refused, so d/51.txt is
    // the only one that can be removed.
    for (int i = 0; i < 52; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "d/%02d.txt", i);
        ASSERT_NO_FATAL_FAILURE(put(key));
        targets.push_back({key, false});
        if (i < 51) refuse.deleteFailures[key] = "AccessDenied";
    }
    ASSERT_TRUE(server->addRule(refuse, error)) << error;
    ASSERT_NO_FATAL_FAILURE(openFolder("bkt/d/"));

    pane->runDelete("bkt", targets);
    ASSERT_TRUE(waitForMessage("Delete")) << probe.joined();
    const std::string text = probe.texts()[1];
    // Only the start is compared here; the checks below cover the end of the list.
    EXPECT_EQ(text.rfind("Removed 1 object.\n\n51 objects could not be removed:\nd/00.txt \u2014 AccessDenied", 0), 0u)
        << text;
    // Number 49 is the fiftieth refused key and the last one named. Number 50 is the fifty-first
    // and appears only in the closing count.
    EXPECT_NE(text.find("\nd/49.txt \u2014 AccessDenied"), std::string::npos) << text;
    EXPECT_EQ(text.find("d/50.txt"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "\u2026 and 1 more.") << text;
    // Three line breaks come before the first key: two after "Removed 1 object." and one after the
    // heading. Each of the 50 listed keys is then followed by one, which makes 53.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 50) << text;
    // Of the 52 objects only one was removed, so the store agrees with the message.
    EXPECT_EQ(keys("d/").size(), 51u);
}

} // namespace
} // namespace ovrin
