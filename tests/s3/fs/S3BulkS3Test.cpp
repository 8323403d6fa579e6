/*
 * Runs the bulk delete, bucket emptying and rename functions against a store served over real
 * HTTP, so the outcome rests on what that store answers and not on a scripted reply. The fixture
 * starts the store with one bucket and builds a file system on its address; the tests write keys
 * through the borrowed client, run an operation and list the bucket again to see what is left.
 */
#include "s3/fs/S3Bulk.h"

#include "s3/fs/S3RemoteFs.h"
#include "tests/support/S3rverServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ovrin::s3 {
namespace {

using test::S3rverServer;

// A real store on loopback and a file system whose client the bulk operations borrow, as the pane's bulk jobs do.
class S3BulkS3Test : public ::testing::Test {
protected:
    // The store has to run before the file system is built, because the configuration takes its
    // address. A failed start is a fatal failure, which makes gtest skip the test body.
    void SetUp() override {
        std::string error;
        server = S3rverServer::start({"bk"}, error);
        ASSERT_TRUE(server) << error;
        S3ClientConfig config;
        config.endpointUrl = server->endpointUrl();
        config.addressingStyle = Path;
        config.accessKeyId = S3rverServer::kAccessKeyId;
        config.secretKey = S3rverServer::kSecretKey;
        fs = std::make_unique<S3RemoteFs>(config, http::makeCurlHttpClient(), 1000);
    }

    S3Client& client() { return fs->client(); }

    // A failed ASSERT leaves only this helper, not the test that called it, so a loop that must
    // stop wraps the call in ASSERT_NO_FATAL_FAILURE.
    void put(const std::string& key, const std::string& data = "x") {
        auto done = client().putObject("bk", key, data, "", nullptr, {});
        ASSERT_TRUE(done.ok()) << key << ": " << done.error.message;
    }
    // Follows continuation tokens from an empty one until a page is not truncated. A failing page
    // records the failure and returns the keys gathered so far.
    std::vector<std::string> keys(const std::string& prefix = "") {
        std::vector<std::string> out;
        std::string token;
        for (;;) {
            auto page = client().listObjectsPage("bk", prefix, "", token, 1000, nullptr);
            EXPECT_TRUE(page.ok()) << page.error.message;
            if (!page.ok()) return out;
            for (const auto& o : page.value->objects) out.push_back(o.key);
            if (!page.value->isTruncated) return out;
            token = page.value->nextContinuationToken;
        }
    }

    // Declared before the file system, so it is destroyed after it and outlives the client that
    // talks to it.
    std::unique_ptr<S3rverServer> server;
    std::unique_ptr<S3RemoteFs> fs;
    std::atomic<bool> cancel{false};
};

TEST_F(S3BulkS3Test, RemovesAFolderOf2500KeysAndLeavesItsNeighbours) {
    put("big/");
    for (int i = 0; i < 2500; ++i) {
        char name[32];
        // Spreads the keys over seven subfolders: i = 9 gives "big/02/00009". With the marker
        // "big/" the folder holds 2501 keys.
        snprintf(name, sizeof name, "big/%02d/%05d", i % 7, i);
        ASSERT_NO_FATAL_FAILURE(put(name));
    }
    // Both neighbours contain "big", but neither starts with "big/".
    put("bigger");
    put("other/big/x");
    uint64_t last = 0;
    bool grew = true;
    auto result = removeEntries(client(), "bk", {{"big", true}}, &cancel, [&](uint64_t count, const std::string&) {
        grew = grew && count >= last;
        last = count;
    });
    EXPECT_EQ(result.error.kind, None) << result.error.message;
    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(result.deleted, 2501u);
    EXPECT_EQ(last, 2501u);
    EXPECT_TRUE(grew);
    EXPECT_EQ(keys(), (std::vector<std::string>{"bigger", "other/big/x"}));
}

TEST_F(S3BulkS3Test, EmptyingABucketOnAStoreWithoutVersionsOrUploadListing) {
    for (const char* key : {"a", "b/c", "b/", "d e+f.txt"}) put(key);
    auto result = emptyBucket(client(), "bk", &cancel, {});
    EXPECT_EQ(result.error.kind, None) << result.error.message;
    EXPECT_TRUE(result.uploadsUnsupported);
    EXPECT_EQ(result.deleted, 4u);
    EXPECT_EQ(result.uploadsAborted, 0u);
    EXPECT_TRUE(keys().empty());
}

TEST_F(S3BulkS3Test, RenameCopiesConfirmsAndRemovesTheSource) {
    put("a", std::string(100000, 'q'));
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    auto result = renameObject(client(), "bk", "a", "b", &cancel,
                               [&](uint64_t done, uint64_t total) { progress.emplace_back(done, total); });
    EXPECT_EQ(result.error.kind, None) << result.error.message;
    EXPECT_TRUE(result.copied && result.sourceRemoved);
    EXPECT_EQ(keys(), std::vector<std::string>{"b"});
    auto data = client().readObject("bk", "b", 200000, nullptr);
    ASSERT_TRUE(data.ok()) << data.error.message;
    EXPECT_EQ(*data.value, std::string(100000, 'q'));
    EXPECT_EQ(progress, (std::vector<std::pair<uint64_t, uint64_t>>{{100000, 100000}}));

    // The first rename took "a" away, so this one finds no source, and nothing can have been
    // written to "c".
    auto missing = renameObject(client(), "bk", "a", "c", &cancel, {});
    EXPECT_EQ(missing.error.kind, NoSuchKey);
    EXPECT_FALSE(missing.copyMayExist);
}

} // namespace
} // namespace ovrin::s3
