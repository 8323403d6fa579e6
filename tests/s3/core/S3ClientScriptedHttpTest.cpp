/*
 * Drives the client through real curl against a scripted store, covering listings, odd keys, part
 * copies, batch deletes, retries, region changes and cancelling. A test stores what it needs, may
 * add a rule that changes how the store answers a named operation, calls the client, and then
 * reads the store's request log to see what was sent and how often. A rule has to be added before
 * the call it should affect. The fixture builds its client on first use and keeps it, so a region
 * learned in one call is still known in the next.
 */
#include "s3/core/S3Client.h"

#include "tests/support/ScriptedS3Server.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ovrin::s3 {
namespace {

using test::ScriptedS3Server;
using Clock = std::chrono::steady_clock;

// The client against the project's own store, which checks the signature of every request it gets: each test ends
// with no signature refused.
class S3ClientScriptedTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        server_ = ScriptedS3Server::start({"bucket"}, error);
        ASSERT_TRUE(server_) << error;
    }
    // GoogleTest runs TearDown even after a failed ASSERT in SetUp, so server_ may be null here.
    void TearDown() override {
        if (server_) {
            EXPECT_EQ(server_->signatureFailures(), 0) << server_->refusals();
        }
    }

    // Region and retry settings stay at their defaults; the tests below see these as us-east-1 and
    // four attempts per call.
    S3ClientConfig config() const {
        S3ClientConfig c;
        c.endpointUrl = server_->endpointUrl();
        c.accessKeyId = ScriptedS3Server::kAccessKeyId;
        c.secretKey = ScriptedS3Server::kSecretKey;
        return c;
    }
    S3Client& client() {
        if (!client_) client_ = std::make_unique<S3Client>(config(), http_.get());
        return *client_;
    }
    void put(const std::string& key, const std::string& data, const std::string& bucket = "bucket") {
        auto r = client().putObject(bucket, key, data, "", nullptr, {});
        ASSERT_TRUE(r.ok()) << key << ": " << r.error.message;
    }
    std::string get(const std::string& key, S3Client& c) {
        std::string out;
        auto sink = [&](std::string_view chunk) {
            out.append(chunk);
            return true;
        };
        auto r = c.getObject("bucket", key, sink, std::nullopt, nullptr, {});
        EXPECT_TRUE(r.ok()) << key << ": " << r.error.message;
        return out;
    }
    void addRule(const ScriptedS3Server::Rule& rule) {
        std::string error;
        ASSERT_TRUE(server_->addRule(rule, error)) << error;
    }

    // Declared before client_, which is given a plain pointer to it, so the client is destroyed
    // first.
    std::unique_ptr<http::IHttpClient> http_ = http::makeCurlHttpClient();
    std::unique_ptr<ScriptedS3Server> server_;
    std::unique_ptr<S3Client> client_;
};

TEST_F(S3ClientScriptedTest, ListsAPrefixPageByPage) {
    for (const char* key : {"a/x.txt", "a/sub/y.txt", "b.txt"}) put(key, "x");
    // With "/" as delimiter, keys with a further slash after the prefix are folded into one entry:
    // a/sub/y.txt appears as a/sub/, while b.txt lies outside the prefix.
    auto folder = client().listObjectsPage("bucket", "a/", "/", "", 1000, nullptr);
    ASSERT_TRUE(folder.ok()) << folder.error.message;
    ASSERT_EQ(folder.value->objects.size(), 1u);
    EXPECT_EQ(folder.value->objects[0].key, "a/x.txt");
    EXPECT_EQ(folder.value->objects[0].size, 1u);
    EXPECT_EQ(folder.value->commonPrefixes, std::vector<std::string>{"a/sub/"});
    EXPECT_FALSE(folder.value->isTruncated);

    // Without a delimiter both keys under a/ are listed, one per page. a/sub/y.txt comes first, as
    // 's' sorts before 'x'; the first page's token fetches the second.
    auto first = client().listObjectsPage("bucket", "a/", "", "", 1, nullptr);
    ASSERT_TRUE(first.ok() && first.value->isTruncated) << first.error.message;
    auto second = client().listObjectsPage("bucket", "a/", "", first.value->nextContinuationToken, 1, nullptr);
    ASSERT_TRUE(second.ok()) << second.error.message;
    ASSERT_EQ(first.value->objects.size() + second.value->objects.size(), 2u);
    EXPECT_EQ(first.value->objects[0].key, "a/sub/y.txt");
    EXPECT_EQ(second.value->objects[0].key, "a/x.txt");
    EXPECT_FALSE(second.value->isTruncated);

    auto lists = server_->requests("ListObjects");
    ASSERT_FALSE(lists.empty());
    // Signature Version 4 signs the parameters in sorted order with the slash encoded as %2F. The
    // first request carries no continuation token, as the call passed none.
    EXPECT_EQ(lists[0].query, "delimiter=%2F&encoding-type=url&list-type=2&max-keys=1000&prefix=a%2F");
}

struct OddKey {
    const char* name;
    const char* key;
};

// Uses WithParamInterface because the base fixture already derives from Test, which TestWithParam
// would add a second time.
class S3ClientOddKeyTest : public S3ClientScriptedTest, public ::testing::WithParamInterface<OddKey> {};

// Each key is signed over its path exactly as sent: dot segments stay, a blank and a plus are encoded, UTF-8 too.
TEST_P(S3ClientOddKeyTest, RoundTripsThroughEveryObjectOperation) {
    const std::string key = GetParam().key;
    put(key, "content of " + key);
    auto head = client().headObject("bucket", key, nullptr);
    ASSERT_TRUE(head.ok()) << head.error.message;
    EXPECT_EQ(head.value->size, ("content of " + key).size());
    EXPECT_EQ(get(key, client()), "content of " + key);
    auto copy = client().copyObject("bucket", key, "bucket", key + ".copy", nullptr, "");
    ASSERT_TRUE(copy.ok()) << copy.error.message;
    auto list = client().listObjectsPage("bucket", key, "", "", 1000, nullptr);
    ASSERT_TRUE(list.ok()) << list.error.message;
    ASSERT_EQ(list.value->objects.size(), 2u);
    EXPECT_EQ(list.value->objects[0].key, key);
    EXPECT_EQ(list.value->objects[1].key, key + ".copy");
    ASSERT_TRUE(client().deleteObject("bucket", key, "", nullptr).ok());
    EXPECT_EQ(client().headObject("bucket", key, nullptr).error.kind, NoSuchKey);

    auto puts = server_->requests("PutObject");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].key, key) << "the store must see the key unchanged, path " << puts[0].path;
}

// Resolving the dots in a/../b would give b, a different key, and a bare plus may be read as a
// blank. The UTF-8 literal is split before "ber" because b and e are hex digits and would
// otherwise be taken into the escape in front of them.
INSTANTIATE_TEST_SUITE_P(Keys, S3ClientOddKeyTest,
                         ::testing::Values(OddKey{"dots", "a/../b"}, OddKey{"blank_and_plus", "a b+c.txt"},
                                           OddKey{"utf8", "\xC3\x9C" "ber/\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB \xE2\x82\xAC.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(S3ClientScriptedTest, AssemblesAnObjectFromPartCopiesOfAnUploadWithoutContentType) {
    std::string error;
    // S3 refuses parts under 5 MiB except the last; lowering the store's limit to 1 byte lets the
    // first part be 4 bytes long.
    ASSERT_TRUE(server_->setMinPartSize(1, error)) << error;
    put("src", "0123456789");
    auto upload = client().createMultipartUpload("bucket", "dst", S3ObjectAttributes{}, nullptr);
    ASSERT_TRUE(upload.ok()) << upload.error.message;
    // The ranges include both ends: 0-3 copies "0123" and 4-9 copies "456789", together the ten
    // bytes of src.
    auto p1 = client().uploadPartCopy("bucket", "dst", *upload.value, 1, "bucket", "src", {0, 3}, nullptr);
    auto p2 = client().uploadPartCopy("bucket", "dst", *upload.value, 2, "bucket", "src", {4, 9}, nullptr);
    ASSERT_TRUE(p1.ok() && p2.ok()) << p1.error.message << p2.error.message;
    auto done = client().completeMultipartUpload("bucket", "dst", *upload.value, {{1, *p1.value}, {2, *p2.value}},
                                                 nullptr);
    ASSERT_TRUE(done.ok()) << done.error.message;
    EXPECT_EQ(get("dst", client()), "0123456789");

    auto create = server_->requests("CreateMultipartUpload");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(create[0].query, "uploads");
    // No type was asked for, so none may reach the store (a form type added by the HTTP library would stick).
    EXPECT_EQ(create[0].headers.count("content-type"), 0u) << create[0].headers["content-type"];
    auto copies = server_->requests("UploadPartCopy");
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].headers["x-amz-copy-source"], "/bucket/src");
    EXPECT_EQ(copies[0].headers["x-amz-copy-source-range"], "bytes=0-3");
    EXPECT_EQ(copies[1].headers["x-amz-copy-source-range"], "bytes=4-9");
}

TEST_F(S3ClientScriptedTest, DeletesKeysInOneBatchAndReportsTheOnesTheStoreRefused) {
    std::vector<S3ObjectIdentifier> ids;
    for (const char* key : {"k1", "k2", "a b+c.txt", "k4", "k5"}) {
        put(key, "x");
        ids.push_back({key, ""});
    }
    // Refuses one key inside an otherwise successful reply. The call as a whole then has no error;
    // the refused key is found in failures, and deleted counts 5 - 1 = 4.
    addRule({.op = "DeleteObjects", .deleteFailures = {{"k2", "AccessDenied"}}});
    auto result = client().deleteObjects("bucket", ids, nullptr, {});
    EXPECT_EQ(result.error.kind, None) << result.error.message;
    EXPECT_EQ(result.deleted, 4u);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].key, "k2");
    EXPECT_EQ(result.failures[0].code, "AccessDenied");
    auto left = client().listObjectsPage("bucket", "", "", "", 1000, nullptr);
    ASSERT_TRUE(left.ok());
    ASSERT_EQ(left.value->objects.size(), 1u);
    EXPECT_EQ(left.value->objects[0].key, "k2");
    auto batches = server_->requests("DeleteObjects");
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].query, "delete");
    EXPECT_EQ(batches[0].status, 200) << "the store checks Content-MD5";
}

TEST_F(S3ClientScriptedTest, AStoreThatAnswers503FourTimesGetsExactlyFourRequests) {
    // The rule ends after four answers, so a fifth request would succeed and make the call pass. A
    // failed result with four requests shows one first attempt and three retries.
    addRule({.op = "ListObjects", .times = 4, .status = 503, .code = "SlowDown"});
    auto r = client().listObjectsPage("bucket", "", "", "", 1000, nullptr);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error.httpStatus, 503);
    EXPECT_EQ(r.error.kind, Throttled);
    EXPECT_EQ(server_->requests("ListObjects").size(), 4u);
}

TEST_F(S3ClientScriptedTest, AnErrorDocumentInsideA200IsRetriedAndThenReported) {
    put("src", "x");
    // With -1 the rule does not run out. The HTTP status stays 200, so the client has to find the
    // error in the document, and the kind comes from the code there.
    addRule({.op = "CopyObject", .times = -1, .errorIn200 = "SlowDown"});
    auto r = client().copyObject("bucket", "src", "bucket", "dst", nullptr, "");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error.kind, Throttled);
    EXPECT_EQ(r.error.httpStatus, 200);
    EXPECT_EQ(server_->requests("CopyObject").size(), 4u);
}

TEST_F(S3ClientScriptedTest, AStoreThatIgnoresTheRangeFailsARangedReadButServesAPreview) {
    put("obj", std::string(2000, 'z'));
    // The store sends all 2000 bytes instead of the part asked for. A read from byte 100 must fail
    // before the sink gets data that begins at byte 0, hence seen stays 0. A preview wants the
    // start anyway, so the first 512 bytes are kept.
    addRule({.op = "GetObject", .times = -1, .ignoreRange = true});
    size_t seen = 0;
    auto count = [&](std::string_view chunk) {
        seen += chunk.size();
        return true;
    };
    auto ranged = client().getObject("bucket", "obj", count, S3ByteRange{100, 199}, nullptr, {});
    EXPECT_FALSE(ranged.ok());
    EXPECT_EQ(ranged.error.message, "The store ignored the requested byte range");
    EXPECT_EQ(seen, 0u);
    auto preview = client().readObject("bucket", "obj", 512, nullptr);
    ASSERT_TRUE(preview.ok()) << preview.error.message;
    EXPECT_EQ(*preview.value, std::string(512, 'z'));
}

struct RegionCase {
    const char* name;
    ScriptedS3Server::Rule rule;
};

class S3ClientRegionTest : public S3ClientScriptedTest, public ::testing::WithParamInterface<RegionCase> {};

// The bucket lives in eu-west-1; the first answer says so, the repeat is signed for it and later calls go there
// at once. (A listing, since a HEAD reply carries no error document.)
TEST_P(S3ClientRegionTest, RepeatsOnceSignedForTheBucketsRegion) {
    std::string error;
    ASSERT_TRUE(server_->createBucket("far", "eu-west-1", error)) << error;
    // A rule without a status is not installed; the store then gives its own answer for a bucket
    // in another region.
    if (GetParam().rule.status) addRule(GetParam().rule);
    auto list = client().listObjectsPage("far", "", "", "", 10, nullptr);
    ASSERT_TRUE(list.ok()) << list.error.message;
    auto lists = server_->requests("ListObjects");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].region, "us-east-1");
    EXPECT_EQ(lists[1].region, "eu-west-1");
    auto region = client().headBucket("far", nullptr);
    ASSERT_TRUE(region.ok()) << region.error.message;
    EXPECT_EQ(*region.value, "eu-west-1");
    auto heads = server_->requests("HeadBucket");
    // A single HeadBucket, already signed for eu-west-1, shows that the region learned from the
    // listing was remembered.
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].region, "eu-west-1");
}

// The cases differ in where the answer names the region: in a header alone, in the error document
// alone, or with neither place switched off. The first case has an empty rule and relies on the
// store's own reply.
INSTANTIATE_TEST_SUITE_P(
    Answers, S3ClientRegionTest,
    ::testing::Values(
        RegionCase{"moved_permanently", {}},
        RegionCase{"header_only_400", {.op = "ListObjects", .status = 400, .region = "eu-west-1",
                                       .regionInDocument = false}},
        RegionCase{"malformed_authorization_400", {.op = "ListObjects", .status = 400,
                                                   .code = "AuthorizationHeaderMalformed", .region = "eu-west-1",
                                                   .regionInHeader = false}},
        RegionCase{"temporary_redirect", {.op = "ListObjects", .status = 307, .code = "TemporaryRedirect",
                                          .region = "eu-west-1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(S3ClientScriptedTest, ASecondWrongRegionAnswerIsReturnedUnchanged) {
    // The store keeps naming another region, so a client that followed each answer would never
    // finish. It follows the first and returns the second, which makes two requests.
    addRule({.op = "ListObjects", .times = -1, .status = 301, .code = "PermanentRedirect", .region = "ap-south-1"});
    auto r = client().listObjectsPage("bucket", "", "", "", 10, nullptr);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error.httpStatus, 301);
    auto lists = server_->requests("ListObjects");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[1].region, "ap-south-1");
}

TEST_F(S3ClientScriptedTest, ACancelDuringABackOffEndsTheCallWithinOneSlice) {
    auto c = config();
    // The longest possible wait must be far above the limit checked below, or a quick return would
    // say nothing about the cancel.
    c.baseDelayMs = 60000;
    c.maxDelayMs = 60000;
    S3Client slow(c, http_.get());
    addRule({.op = "ListObjects", .times = -1, .status = 503, .code = "SlowDown"});
    std::atomic<bool> cancel{false};
    S3Result<S3ListPage> result;
    Clock::time_point returnedAt;
    // The call blocks while it waits, so it runs on its own thread. Taking returnedAt there leaves
    // the join out of the measured time, and reading it after join needs no lock.
    std::thread caller([&] {
        result = slow.listObjectsPage("bucket", "", "", "", 10, &cancel);
        returnedAt = Clock::now();
    });
    // Waits until the 503 is on record, so the cancel falls into the back-off and not before the
    // first request.
    ASSERT_TRUE(test::waitUntil([&] {
        auto lists = server_->requests("ListObjects");
        return !lists.empty() && lists[0].status == 503;
    })) << "the first attempt never reached the store";
    // The store has answered; the client now waits 0..60 s before its next attempt.
    const auto cancelledAt = Clock::now();
    cancel = true;
    caller.join();
    EXPECT_EQ(result.error.kind, Cancelled) << result.error.message;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - cancelledAt);
    EXPECT_LT(elapsed.count(), 25 + 100) << "one 25 ms slice plus scheduling";
}

TEST_F(S3ClientScriptedTest, AnEmptySecretSendsNothingAndIsBadCredentialsAtOnce) {
    auto c = config();
    c.secretKey.clear();
    S3Client keyless(c, http_.get());
    const auto start = Clock::now();
    auto r = keyless.listObjectsPage("bucket", "", "", "", 10, nullptr);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error.kind, BadCredentials) << r.error.message;
    EXPECT_NE(r.error.message.find("Signing was requested without an access key and secret"), std::string::npos)
        << r.error.message;
    EXPECT_LT(elapsed.count(), 150) << "no retries";
    // No operation name is passed, so the whole log is checked: nothing at all reached the store.
    EXPECT_TRUE(server_->requests().empty());
}

} // namespace
} // namespace ovrin::s3
