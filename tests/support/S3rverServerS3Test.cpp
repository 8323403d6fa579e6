/*
 * Checks the s3rver wrapper against a running store: object and bucket requests work, operations
 * it lacks answer with the expected codes, and stopping it removes both process and data folder.
 * SetUp gives each test its own store holding the bucket "first", and send signs each request and
 * passes it through the curl client.
 */
#include "tests/support/S3rverServer.h"

#include "app/platform/HttpClient.h"

#include <csignal>
#include <gtest/gtest.h>

namespace ovrin::test {
namespace {

class S3rverServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        server_ = S3rverServer::start({"first"}, error);
        // A fatal failure here keeps the test body from running, so the tests use server_ without
        // checking it.
        ASSERT_TRUE(server_) << error;
    }

    http::HttpResult send(const std::string& method, const std::string& target, std::string_view body = {}) {
        http::HttpRequest r;
        r.method = method;
        // The target is appended as it stands, so callers percent-encode it themselves.
        r.url = server_->endpointUrl() + target;
        r.body = body;
        r.sigv4 = http::SigV4Params{S3rverServer::kAccessKeyId, S3rverServer::kSecretKey, "us-east-1", "s3"};
        r.allowPlainHttp = true;
        return client_->perform(r);
    }

    std::unique_ptr<http::IHttpClient> client_ = http::makeCurlHttpClient();
    std::unique_ptr<S3rverServer> server_;
};

TEST_F(S3rverServerTest, ServesSignedPathStyleRequestsInItsBuckets) {
    std::string error;
    ASSERT_TRUE(server_->createBucket("second", error)) << error;
    auto put = send("PUT", "/second/a%20b%2Bc.txt", "hello");
    ASSERT_EQ(put.status, 200) << put.body << put.error;
    auto get = send("GET", "/second/a%20b%2Bc.txt");
    EXPECT_EQ(get.body, "hello");
    auto buckets = send("GET", "/");
    EXPECT_NE(buckets.body.find("<Name>first</Name>"), std::string::npos) << buckets.body;
    EXPECT_NE(buckets.body.find("<Name>second</Name>"), std::string::npos) << buckets.body;
    // "?uploads" without "=" reaches the multipart route.
    auto create = send("POST", "/second/big?uploads");
    EXPECT_EQ(create.status, 200) << create.body;
    EXPECT_NE(create.body.find("<UploadId>"), std::string::npos) << create.body;
}

// What the store lacks, as the tests that use it expect it.
TEST_F(S3rverServerTest, AnswersTheOperationsItLacksAsDocumented) {
    EXPECT_EQ(send("GET", "/first?versions").status, 405);
    EXPECT_EQ(send("GET", "/first?uploads").status, 501);
    EXPECT_EQ(send("DELETE", "/first/big?uploadId=abc").status, 405);
}

TEST_F(S3rverServerTest, KeepsItsDataOnTmpfsAndLeavesNothingBehind) {
    pid_t pid = server_->pid();
    // auto makes a copy of the returned reference, which has to outlive the reset below.
    auto dir = server_->dataDir();
    ASSERT_GT(pid, 0);
    if (std::filesystem::is_directory("/dev/shm")) EXPECT_EQ(dir.parent_path(), "/dev/shm");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    server_.reset();
    // Signal 0 only asks whether the pid exists. A zombie would still answer 0, so this also shows
    // that the child was reaped.
    EXPECT_NE(kill(pid, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(dir));
}

} // namespace
} // namespace ovrin::test
