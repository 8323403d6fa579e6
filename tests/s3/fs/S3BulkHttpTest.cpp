/*
 * Runs bulk delete, remove and rename with a real curl client against a scripted server and checks
 * both the outcome and the requests it took. A test stores objects in bucket "bk" through the
 * client, adds rules that make the server refuse or repeat itself, and then runs the operation.
 * TearDown() adds a check to each test: no request may have failed its signature.
 */
#include "s3/fs/S3Bulk.h"

#include "s3/core/PageMarkers.h"
#include "s3/fs/S3RemoteFs.h"
#include "tests/support/ScriptedS3Server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace ovrin::s3 {
namespace {

using test::ScriptedS3Server;

// The project's own store checks every signature: the bulk operations' listings of versions and uploads, their
// batch deletes and the aborts all have to pass it, odd keys included.
class S3BulkHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        server = ScriptedS3Server::start({"bk"}, error);
        ASSERT_TRUE(server) << error;
        S3ClientConfig config;
        config.endpointUrl = server->endpointUrl();
        config.addressingStyle = Path;
        config.accessKeyId = ScriptedS3Server::kAccessKeyId;
        config.secretKey = ScriptedS3Server::kSecretKey;
        // Without retries a scripted failure reaches the caller at once and the request counts in
        // the tests stay exact.
        config.maxRetries = 0;
        fs = std::make_unique<S3RemoteFs>(config, http::makeCurlHttpClient(), 1000);
    }
    void TearDown() override {
        // TearDown() also runs when SetUp() failed to start the server, and the pointer is null
        // then.
        if (server) {
            EXPECT_EQ(server->signatureFailures(), 0) << server->refusals();
        }
    }

    S3Client& client() { return fs->client(); }
    // A failed ASSERT leaves just this helper, so the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void put(const std::string& key) {
        auto done = client().putObject("bk", key, "data of " + key, "", nullptr, {});
        ASSERT_TRUE(done.ok()) << key << ": " << done.error.message;
    }
    void addRule(const ScriptedS3Server::Rule& rule) {
        std::string error;
        ASSERT_TRUE(server->addRule(rule, error)) << error;
    }
    // Uses EXPECT because ASSERT needs a function returning void. It reads a single page, enough
    // for the few keys stored here.
    std::vector<std::string> keys() {
        auto page = client().listObjectsPage("bk", "", "", "", 1000, nullptr);
        EXPECT_TRUE(page.ok()) << page.error.message;
        std::vector<std::string> out;
        if (page.ok())
            for (const auto& o : page.value->objects) out.push_back(o.key);
        return out;
    }

    // Declared before `fs`, so the client is destroyed while the server still exists.
    std::unique_ptr<ScriptedS3Server> server;
    std::unique_ptr<S3RemoteFs> fs;
    std::atomic<bool> cancel{false};
};

TEST_F(S3BulkHttpTest, EmptyingDeletesEveryVersionAndDiscardsUnfinishedUploads) {
    // Dot segments, spaces, plus signs, non-ASCII bytes and a trailing slash test whether client
    // and server encode a key alike for the signature.
    for (const char* key : {"a/../b", "a b+c.txt", "\xc3\xbc/\xc3\xa9t\xc3\xa9.txt", "dir/", "dir/x"})
        ASSERT_NO_FATAL_FAILURE(put(key));
    for (const char* key : {"big one", "big/two"}) {
        auto upload = client().createMultipartUpload("bk", key, {}, nullptr);
        ASSERT_TRUE(upload.ok()) << upload.error.message;
    }
    addRule({.op = "AbortMultipartUpload", .key = "big one", .status = 403, .code = "AccessDenied",
             .message = "Access Denied"});
    std::vector<uint64_t> counts;
    auto result = emptyBucket(client(), "bk", &cancel,
                              [&](uint64_t count, const std::string&) { counts.push_back(count); });
    // A refused upload is listed in `failures` and does not count as an error of the whole run.
    EXPECT_EQ(result.error.kind, None) << result.error.message;
    EXPECT_EQ(result.deleted, 5u);
    EXPECT_FALSE(result.uploadsUnsupported);
    EXPECT_EQ(result.uploadsAborted, 1u);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].key, "big one");
    EXPECT_EQ(result.failures[0].code, "AccessDenied");
    EXPECT_EQ(result.failures[0].message, "Unfinished upload could not be discarded: Access Denied");
    // The last count covers everything handled: 5 objects, 1 discarded upload and 1 refused upload
    // make 7.
    EXPECT_EQ(counts, (std::vector<uint64_t>{5, 5, 6, 7}));
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(server->requests("ListObjectVersions").size(), 1u);
    EXPECT_EQ(server->requests("ListMultipartUploads").size(), 1u);
}

// A store that names the page it was asked for as the next one: the folder delete and the emptying delete what
// the first page held and stop with the sentence, instead of asking for the same page for ever.
TEST_F(S3BulkHttpTest, AListingThatRepeatsItsPageStopsTheFolderDeleteAndTheEmptying) {
    for (const char* key : {"d/1", "d/2", "e/1"}) ASSERT_NO_FATAL_FAILURE(put(key));
    addRule({.op = "ListObjects", .times = -1, .repeatToken = true});
    const BulkDeleteResult removed = removeEntries(client(), "bk", {{"d", true}}, &cancel, {});
    EXPECT_EQ(removed.error.kind, Other);
    EXPECT_EQ(removed.error.message, PageMarkers::repeatedError().message);
    // d/1 and d/2 were on the first page; e/1 lies outside the folder. The second request is the
    // one that shows the repetition.
    EXPECT_EQ(removed.deleted, 2u);
    EXPECT_EQ(server->requests("ListObjects").size(), 2u);

    std::string error;
    ASSERT_TRUE(server->reset(error)) << error;
    addRule({.op = "ListObjectVersions", .times = -1, .repeatToken = true});
    const BulkDeleteResult emptied = emptyBucket(client(), "bk", &cancel, {});
    EXPECT_EQ(emptied.error.message, PageMarkers::repeatedError().message);
    // The one object is e/1, which the folder delete left in place.
    EXPECT_EQ(emptied.deleted, 1u);
    EXPECT_EQ(server->requests("ListObjectVersions").size(), 2u);
    EXPECT_TRUE(server->requests("ListMultipartUploads").empty()) << "a stopped emptying goes no further";
}

TEST_F(S3BulkHttpTest, RemoveReportsAKeyTheStoreRefused) {
    for (const char* key : {"d/1", "d/a b+c", "d/3"}) ASSERT_NO_FATAL_FAILURE(put(key));
    addRule({.op = "DeleteObjects", .deleteFailures = {{"d/a b+c", "AccessDenied"}}});
    auto removed = fs->remove("bk/d/", &cancel);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error.kind, remotefs::Failed);
    EXPECT_EQ(removed.error.message, "Refused by the test script");
    // The store's error code ends up in `detail`, its message in `message`.
    EXPECT_EQ(removed.error.detail, "AccessDenied");
    // Just the refused key is left, so the other two were deleted in spite of the refusal.
    EXPECT_EQ(keys(), std::vector<std::string>{"d/a b+c"});
}

// S3 has no rename, so the object is copied and the old key deleted; the old key has to survive
// the encoding of the copy source as well.
TEST_F(S3BulkHttpTest, RenameCopiesOddKeysWithinTheBucket) {
    ASSERT_NO_FATAL_FAILURE(put("a b+c.txt"));
    auto renamed = fs->rename("bk/a b+c.txt", "bk/\xc3\xbc/n\xc3\xa9w+.txt", &cancel);
    ASSERT_TRUE(renamed.ok()) << renamed.error.message;
    EXPECT_EQ(keys(), std::vector<std::string>{"\xc3\xbc/n\xc3\xa9w+.txt"});
    auto data = fs->read("bk/\xc3\xbc/n\xc3\xa9w+.txt", 100, &cancel);
    ASSERT_TRUE(data.ok()) << data.error.message;
    // The text still names the old key, which shows that the data came from the source object.
    EXPECT_EQ(*data.value, "data of a b+c.txt");
}

} // namespace
} // namespace ovrin::s3
