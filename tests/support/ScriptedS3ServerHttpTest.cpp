/*
 * Checks the scripted object store by talking to it through the application's curl client, so two
 * separate signature computations have to agree. Each test gets its own server with one bucket;
 * send() signs and performs a request, and the test compares the reply with what the server
 * recorded or counted. The parameterised test adds a rule, uses it up and looks at the answer that
 * follows.
 */
#include "tests/support/ScriptedS3Server.h"

#include "app/platform/HttpClient.h"

#include <csignal>
#include <gtest/gtest.h>

namespace ovrin::test {
namespace {

// Requests signed by the program's own HTTP client, which the server checks with its independent computation.
class ScriptedS3ServerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, which is why the tests use
    // server_ without a null check.
    void SetUp() override {
        std::string error;
        server_ = ScriptedS3Server::start({"bucket"}, error);
        ASSERT_TRUE(server_) << error;
    }

    // The target is appended to the endpoint as it stands, so it starts with a slash and is
    // already percent-encoded. A test passes another region or secret to get a signature the
    // server answers differently.
    http::HttpResult send(const std::string& method, const std::string& target, std::string_view body = {},
                          std::map<std::string, std::string> headers = {}, const std::string& region = "us-east-1",
                          const std::string& secret = ScriptedS3Server::kSecretKey) {
        http::HttpRequest r;
        r.method = method;
        r.url = server_->endpointUrl() + target;
        r.body = body;
        r.headers = std::move(headers);
        r.sigv4 = http::SigV4Params{ScriptedS3Server::kAccessKeyId, secret, region, "s3"};
        r.allowPlainHttp = true;
        return client_->perform(r);
    }

    std::unique_ptr<http::IHttpClient> client_ = http::makeCurlHttpClient();
    std::unique_ptr<ScriptedS3Server> server_;
};

TEST_F(ScriptedS3ServerTest, AcceptsSignedRequestsForOddKeysAndRecordsThem) {
    // A blank and a plus, dot segments, and UTF-8: each signed over its encoded path.
    for (const char* path : {"/bucket/a%20b%2Bc.txt", "/bucket/a/../b", "/bucket/%C3%A4%E2%82%AC.txt"}) {
        auto put = send("PUT", path, "data");
        ASSERT_TRUE(put.ok) << put.error;
        EXPECT_EQ(put.status, 200) << path << " " << put.body << server_->refusals();
        auto get = send("GET", path);
        EXPECT_EQ(get.status, 200) << path;
        EXPECT_EQ(get.body, "data") << path;
    }
    // The prefix decodes to "a/", which matches "a/../b" but not "a b+c.txt". With
    // encoding-type=url the latter would be listed as "a%20b%2Bc.txt", hence the search for
    // "a%20b" below.
    auto list = send("GET", "/bucket?encoding-type=url&list-type=2&prefix=a%2F");
    EXPECT_EQ(list.status, 200) << list.body;
    EXPECT_NE(list.body.find("<Key>a/../b</Key>"), std::string::npos) << list.body;
    EXPECT_EQ(list.body.find("a%20b"), std::string::npos) << "the prefix must filter: " << list.body;
    auto uploads = send("GET", "/bucket?uploads");
    EXPECT_EQ(uploads.status, 200) << uploads.body;
    EXPECT_EQ(server_->signatureFailures(), 0) << server_->refusals();

    auto puts = server_->requests("PutObject");
    ASSERT_EQ(puts.size(), 3u);
    EXPECT_EQ(puts[0].key, "a b+c.txt");
    // By default libcurl collapses dot segments, which would turn this path into "/bucket/b"; the
    // path as sent shows that it stayed whole.
    EXPECT_EQ(puts[1].path, "/bucket/a/../b");
    EXPECT_EQ(puts[2].key, "\xC3\xA4\xE2\x82\xAC.txt");
    EXPECT_EQ(puts[0].region, "us-east-1");
    EXPECT_EQ(puts[0].signature, "ok");
    EXPECT_EQ(server_->requests("ListMultipartUploads").size(), 1u);
}

TEST_F(ScriptedS3ServerTest, RefusesAndCountsAWrongSignature) {
    auto wrong = send("GET", "/bucket?list-type=2", {}, {}, "us-east-1", "not-the-secret");
    EXPECT_EQ(wrong.status, 403);
    EXPECT_NE(wrong.body.find("SignatureDoesNotMatch"), std::string::npos) << wrong.body;
    http::HttpRequest unsigned_;
    unsigned_.url = server_->endpointUrl() + "/bucket/x";
    unsigned_.allowPlainHttp = true;
    EXPECT_EQ(client_->perform(unsigned_).status, 403);
    EXPECT_EQ(server_->signatureFailures(), 2);
    EXPECT_NE(server_->refusals().find("signature mismatch"), std::string::npos);
}

TEST_F(ScriptedS3ServerTest, ABucketInAnotherRegionRedirectsRequestsSignedForThisOne) {
    std::string error;
    ASSERT_TRUE(server_->createBucket("far", "eu-west-1", error)) << error;
    // A HEAD reply has no body, so the region can only be told in a header.
    auto here = send("HEAD", "/far");
    EXPECT_EQ(here.status, 301);
    EXPECT_EQ(here.headers["x-amz-bucket-region"], "eu-west-1");
    auto there = send("HEAD", "/far", {}, {}, "eu-west-1");
    EXPECT_EQ(there.status, 200);
    auto heads = server_->requests("HeadBucket");
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[1].region, "eu-west-1");
}

struct RuleCase {
    const char* name;
    ScriptedS3Server::Rule rule;
    const char* method;
    const char* target;
    int status;            // of the two scripted answers; 0: no answer at all
    const char* bodyPart;  // found in their bodies
    int afterStatus;       // of the store's own answer once the rule is spent
};

class ScriptedS3ServerRuleTest : public ScriptedS3ServerTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(ScriptedS3ServerRuleTest, AnswersAsScriptedThenAsTheStore) {
    const auto& c = GetParam();
    ASSERT_EQ(send("PUT", "/bucket/obj", "0123456789").status, 200);
    std::string error;
    auto rule = c.rule;
    // Two uses match the two passes of the loop below, so the third request finds the rule spent.
    // This replaces whatever count the row holds.
    rule.times = 2;
    ASSERT_TRUE(server_->addRule(rule, error)) << error;
    // On the ten-byte object this asks for "23", so the store itself answers a GET with 206; a 200
    // with all ten digits shows the range was ignored.
    std::map<std::string, std::string> headers{{"Range", "bytes=2-3"}};
    std::string body;
    if (std::string(c.target).find("?delete") != std::string::npos) {
        body = "<Delete><Quiet>true</Quiet><Object><Key>obj</Key></Object></Delete>";
        // Content-MD5 is a digest of the exact body bytes, so a change to the XML needs a new
        // value here.
        headers = {{"Content-MD5", "ujlOb/pAKsCkxfoB1YKUYw=="}, {"Content-Type", "application/xml"}};
    }
    for (int i = 0; i < 2; ++i) {
        auto r = send(c.method, c.target, body, headers);
        // A transport failure has no status and counts as 0, which is what the "dropped" row
        // expects. Its empty bodyPart is found at position 0 of any body.
        EXPECT_EQ(r.ok ? r.status : 0, c.status) << c.name << " answer " << i << ": " << r.body << r.error;
        EXPECT_NE(r.body.find(c.bodyPart), std::string::npos) << c.name << ": " << r.body;
        if (!c.rule.region.empty()) {
            EXPECT_EQ(r.headers["x-amz-bucket-region"], c.rule.region) << c.name;
        }
    }
    auto after = send(c.method, c.target, body, headers);
    EXPECT_EQ(after.status, c.afterStatus) << c.name << ": " << after.body;
    // The "delete failure" row expects 200 both with and without the rule, so only the missing
    // Error element tells the two answers apart.
    EXPECT_EQ(after.body.find("<Error>"), std::string::npos) << c.name << ": " << after.body;
    EXPECT_EQ(server_->signatureFailures(), 0) << server_->refusals();
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ScriptedS3ServerRuleTest,
    ::testing::Values(
        RuleCase{"throttled", {.op = "ListObjects", .status = 503, .code = "SlowDown"}, "GET", "/bucket?list-type=2",
                 503, "<Code>SlowDown</Code>", 200},
        RuleCase{"moved", {.op = "GetObject", .status = 301, .code = "PermanentRedirect", .region = "ap-south-1"},
                 "GET", "/bucket/obj", 301, "<Region>ap-south-1</Region>", 206},
        RuleCase{"wrong region", {.op = "GetObject", .status = 400, .code = "AuthorizationHeaderMalformed",
                                  .region = "ap-south-1"}, "GET", "/bucket/obj", 400, "<Region>ap-south-1</Region>",
                 206},
        RuleCase{"error in 200", {.op = "GetObject", .errorIn200 = "InternalError"}, "GET", "/bucket/obj", 200,
                 "<Code>InternalError</Code>", 206},
        RuleCase{"ignored range", {.op = "GetObject", .ignoreRange = true}, "GET", "/bucket/obj", 200, "0123456789",
                 206},
        RuleCase{"delete failure", {.op = "DeleteObjects", .deleteFailures = {{"obj", "AccessDenied"}}}, "POST",
                 "/bucket?delete", 200, "<Code>AccessDenied</Code>", 200},
        RuleCase{"dropped", {.op = "ListObjects", .drop = true}, "GET", "/bucket?list-type=2", 0, "", 200}),
    [](const auto& info) {
        std::string n = info.param.name;
        // gtest allows only letters, digits and underscores in these names: "wrong region" becomes
        // "wrong_region".
        for (auto& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST_F(ScriptedS3ServerTest, StopsItsProcessOnDestruction) {
    pid_t pid = server_->pid();
    // pid() gives -1 without a process, and kill(-1, 0) would probe every process it may signal
    // instead of one.
    ASSERT_GT(pid, 0);
    server_.reset();
    // Signal 0 delivers nothing and only tests for existence. An unreaped child still exists, so
    // this also needs the process to have been waited for.
    EXPECT_NE(kill(pid, 0), 0);
}

} // namespace
} // namespace ovrin::test
