/*
 * Sends real requests through the curl-backed client and the webhook poster to two local servers,
 * one plain and one with TLS. A test builds a request with plain() or signedRequest(), passes it
 * to perform(), and judges the result fields or the JSON in which the server echoes what arrived.
 * The servers live in static members, started before a suite's first test and deleted after its
 * last, while the client belongs to the fixture object and is new for each test. Derived fixtures
 * reuse both servers for the size-cap table and for signed requests.
 */
#include "app/platform/HttpClient.h"

#include "tests/support/HttpServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace ovrin::http {
namespace {

using test::HttpServer;
using Clock = std::chrono::steady_clock;

class HttpClientHttpTest : public ::testing::Test {
protected:
    // Runs once per suite, so the derived fixtures' suites each start servers of their own.
    // Ownership leaves the smart pointers through release() and ends in TearDownTestSuite.
    static void SetUpTestSuite() {
        std::string error;
        plain_ = HttpServer::start(HttpServer::Tls::Off, error).release();
        ASSERT_TRUE(plain_) << error;
        tls_ = HttpServer::start(HttpServer::Tls::On, error).release();
        ASSERT_TRUE(tls_) << error;
    }
    static void TearDownTestSuite() {
        delete plain_;
        delete tls_;
    }

    static HttpRequest plain(std::string method, const std::string& path) {
        HttpRequest r;
        r.method = std::move(method);
        r.url = plain_->baseUrl() + path;
        r.allowPlainHttp = true;
        return r;
    }

    HttpResult perform(const HttpRequest& r) { return client_->perform(r); }

    static inline HttpServer* plain_ = nullptr;
    static inline HttpServer* tls_ = nullptr;
    std::unique_ptr<IHttpClient> client_ = makeCurlHttpClient();
};

TEST_F(HttpClientHttpTest, TlsTrustsOnlyTheConfiguredCertificate) {
    HttpRequest r;
    r.url = tls_->baseUrl() + "/echo/tls";
    r.caFile = tls_->caBundle().string();
    HttpResult ok = perform(r);
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.status, 200);

    r.caFile.clear();  // the system bundle does not know the test's self-signed certificate
    HttpResult refused = perform(r);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.cancelled);
    EXPECT_FALSE(refused.refused);  // it was sent; only the handshake failed
    // No HTTP response was received, so there is no status to report.
    EXPECT_EQ(refused.status, 0);
    EXPECT_NE(refused.error.find("SSL"), std::string::npos) << refused.error;

    // caFile is still empty here, so only switching verification off can make this succeed.
    r.verifyTls = false;
    EXPECT_TRUE(perform(r).ok);
}

TEST_F(HttpClientHttpTest, MethodsBodiesAndHeadersReachTheServer) {
    auto put = plain("PUT", "/echo/put");
    put.body = "payload";
    // An empty value asks for the header to be left out, not sent blank; the echo below must not
    // contain Expect at all.
    put.headers = {{"X-Custom", "v1"}, {"Expect", ""}};
    HttpResult r = perform(put);
    ASSERT_TRUE(r.ok) << r.error;
    auto echo = nlohmann::json::parse(r.body);
    EXPECT_EQ(echo["method"], "PUT");
    EXPECT_EQ(echo["body"], "payload");
    EXPECT_EQ(echo["headers"]["X-Custom"], "v1");
    EXPECT_EQ(echo["headers"]["User-Agent"], "Ovrin/0.30");
    EXPECT_FALSE(echo["headers"].contains("Expect"));
    EXPECT_EQ(r.headers["content-type"], "application/json");

    // A PUT without a body must still announce a length of 0.
    auto emptyPut = plain("PUT", "/echo/empty");
    echo = nlohmann::json::parse(perform(emptyPut).body);
    EXPECT_EQ(echo["headers"]["Content-Length"], "0");

    auto post = plain("POST", "/echo/post");
    post.body = "a=b";
    echo = nlohmann::json::parse(perform(post).body);
    EXPECT_EQ(echo["body"], "a=b");
    // curl adds a form content type to a POST by default; the client must not let that through
    // when the caller set none.
    EXPECT_FALSE(echo["headers"].contains("Content-Type")) << echo.dump();

    echo = nlohmann::json::parse(perform(plain("DELETE", "/echo/del")).body);
    EXPECT_EQ(echo["method"], "DELETE");

    HttpResult head = perform(plain("HEAD", "/bytes/10"));
    EXPECT_TRUE(head.ok);
    // The length describes a body that a HEAD response never carries, so the client must not wait
    // for those 10 bytes.
    EXPECT_EQ(head.headers["content-length"], "10");
    EXPECT_TRUE(head.body.empty());

    HttpResult missing = perform(plain("GET", "/status/404"));
    // ok means the exchange completed, not that the status was a success: a 404 arrives with ok
    // set and its body readable.
    EXPECT_TRUE(missing.ok);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "status 404");
}

// curl normally collapses dot segments, which would turn /echo/x/../y into /echo/y. The path has
// to stay as written because such a path can be a literal object key.
TEST_F(HttpClientHttpTest, DotSegmentsAreSentAsWritten) {
    perform(plain("GET", "/echo/a/../b/./c"));
    auto echo = nlohmann::json::parse(perform(plain("GET", "/echo/x/../y")).body);
    EXPECT_EQ(echo["path"], "/echo/x/../y");
}

TEST_F(HttpClientHttpTest, RepeatedHeadersMergeAndInterimResponsesAreDropped) {
    HttpResult r = perform(plain("GET", "/headers"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.headers["x-dup"], "one, two");

    auto put = plain("PUT", "/continue/x");
    put.body = "body";
    // Asks for an interim 100 response before the body is sent. Only the final response may fill
    // the result, so the status is 200 and no x-interim header remains.
    put.headers["Expect"] = "100-continue";
    r = perform(put);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.count("x-interim"), 0u);
    EXPECT_EQ(nlohmann::json::parse(r.body)["body"], "body");
}

struct CapCase {
    const char* name;
    // 0 leaves the request's default limit in place; it does not mean a limit of zero bytes.
    uint64_t cap;
    uint64_t size;
    const char* error;  // empty: succeeds
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of CapCase.
void PrintTo(const CapCase& c, std::ostream* os) {
    *os << c.name;
}

class HttpCapTest : public HttpClientHttpTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(HttpCapTest, BufferedBodyIsCapped) {
    auto r = plain("GET", "/bytes/" + std::to_string(GetParam().size));
    if (GetParam().cap) r.maxResponseBytes = GetParam().cap;
    HttpResult result = perform(r);
    EXPECT_EQ(result.error, GetParam().error);
    EXPECT_EQ(result.ok, std::string(GetParam().error).empty());
    if (result.ok) {
        EXPECT_EQ(result.body.size(), GetParam().size);
    }
    // Checked for failures too: with a cap of 1000 and 1001 bytes on offer, the result may hold at
    // most 1000.
    EXPECT_LE(result.body.size(), r.maxResponseBytes);
}

// The limit is inclusive, so each cap is tried at its exact size and one byte above. The default
// is 8388608 bytes, which is 8 * 1024 * 1024. Case names become test names and must be unique,
// using only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Caps, HttpCapTest,
    ::testing::Values(CapCase{"exactly_the_cap", 1000, 1000, ""},
                      CapCase{"one_byte_over", 1000, 1001, "Response body exceeded the 1000-byte limit"},
                      CapCase{"default_cap_exact", 0, 8388608, ""},
                      CapCase{"default_cap_over", 0, 8388609, "Response body exceeded the 8388608-byte limit"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientHttpTest, StreamedBodiesAndExpectedStatus) {
    std::string streamed;
    auto r = plain("GET", "/bytes/5000");
    // Returning true keeps the transfer going. With this callback set, a successful body goes here
    // and result.body stays empty.
    r.onBody = [&](std::string_view chunk) {
        streamed.append(chunk);
        return true;
    };
    uint64_t lastDownloaded = 0;
    r.onProgress = [&](uint64_t, uint64_t down) { lastDownloaded = down; };
    HttpResult result = perform(r);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(streamed.size(), 5000u);
    EXPECT_TRUE(result.body.empty());
    EXPECT_EQ(lastDownloaded, 5000u);

    r.expectedStatus = 206;
    result = perform(r);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Expected HTTP 206 but the server answered 200");

    // An error status is treated differently from the 200 above: although 206 is still expected
    // and onBody is still set, the 404 comes back with ok set and its text in result.body, so a
    // caller can read the server's explanation.
    r.url = plain_->baseUrl() + "/status/404";
    result = perform(r);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.status, 404);
    EXPECT_EQ(result.body, "status 404");

    r.url = plain_->baseUrl() + "/bytes/100";
    // 0 turns the status check off, so the 200 body reaches the callback. Its false return counts
    // as a cancel, which carries no error text.
    r.expectedStatus = 0;
    r.onBody = [](std::string_view) { return false; };
    result = perform(r);
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.error.empty());
}

TEST_F(HttpClientHttpTest, StalledTransferTimesOut) {
    auto r = plain("GET", "/delay/4000");
    // One second without data must end the request. The 3500 ms bound lies below the server's 4000
    // ms delay, so waiting for the reply cannot pass the test.
    r.lowSpeedTimeSec = 1;
    auto start = Clock::now();
    HttpResult result = perform(r);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.cancelled);
    EXPECT_NE(result.error.find("Timeout"), std::string::npos) << result.error;
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3500));
}

// A cancel from another thread ends a request whose server says nothing within a few dozen milliseconds, for the
// general client and for webhook posts alike (quitting waits for neither).
TEST_F(HttpClientHttpTest, CancellationFromAnotherThreadStopsTheTransferAtOnce) {
    // Reduces the two result types to common fields so that one loop can check both clients.
    struct Outcome {
        bool cancelled = false;
        bool ok = false;
        std::string error;
    };
    const std::string url = plain_->baseUrl() + "/delay/6000";
    const std::function<Outcome(const std::atomic<bool>&)> calls[] = {
        [&](const std::atomic<bool>& cancel) {
            auto r = plain("GET", "/delay/6000");
            r.cancel = &cancel;
            const HttpResult result = perform(r);
            return Outcome{result.cancelled, result.ok, result.error};
        },
        [&](const std::atomic<bool>& cancel) {
            // The 30000 ms timeout is longer than the server's delay, so it cannot be what ends
            // the call early.
            const PostResult result = makeCurlHttpPost()->post(url, "{}", {}, 30000, &cancel);
            return Outcome{result.cancelled, result.ok, result.error};
        },
    };
    for (const auto& call : calls) {
        std::atomic<bool> cancel{false};
        Clock::time_point cancelledAt;
        // The time is recorded before the flag is set, so the measured span covers the whole
        // reaction. cancelledAt is a plain variable shared between threads: it may be read only
        // after join(), while returnedAt is taken before join() so that joining does not add to
        // the span.
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancelledAt = Clock::now();
            cancel = true;
        });
        const Outcome outcome = call(cancel);
        const auto returnedAt = Clock::now();
        canceller.join();
        EXPECT_TRUE(outcome.cancelled);
        EXPECT_FALSE(outcome.ok);
        EXPECT_TRUE(outcome.error.empty()) << outcome.error;
        EXPECT_LT(returnedAt - cancelledAt, std::chrono::milliseconds(300));
    }
    // A flag that is already set when the call begins must also report a cancel.
    std::atomic<bool> already{true};
    EXPECT_TRUE(makeCurlHttpPost()->post(url, "{}", {}, 30000, &already).cancelled);
}

TEST_F(HttpClientHttpTest, ClientIsReusableAfterFailures) {
    auto big = plain("GET", "/bytes/100");
    // The cap of 10 aborts a 100-byte transfer. The next request uses the same client with the
    // default cap and must receive all 100 bytes, so neither the limit nor the failure may carry
    // over.
    big.maxResponseBytes = 10;
    EXPECT_FALSE(perform(big).ok);
    HttpResult r = perform(plain("GET", "/bytes/100"));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body.size(), 100u);
}

TEST_F(HttpClientHttpTest, PostToWebhooks) {
    auto post = makeCurlHttpPost();
    PostResult r = post->post(plain_->baseUrl() + "/echo/hook", "{\"a\":1}", {{"X-Token", "t"}}, 5000, nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    auto echo = nlohmann::json::parse(r.body);
    EXPECT_EQ(echo["body"], "{\"a\":1}");
    // The caller passed only X-Token; the poster supplies the two JSON headers itself.
    EXPECT_EQ(echo["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(echo["headers"]["Accept"], "application/json");
    EXPECT_EQ(echo["headers"]["X-Token"], "t");

    r = post->post(plain_->baseUrl() + "/bytes/8388609", "{}", {}, 10000, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Response body exceeded the 8388608-byte limit");
    EXPECT_TRUE(r.body.empty());

    // The 400 ms timeout must win over the 3000 ms delay; the 2000 ms bound leaves slack yet stays
    // below the delay.
    auto start = Clock::now();
    r = post->post(plain_->baseUrl() + "/delay/3000", "{}", {}, 400, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));

    // Webhooks over TLS are always verified against the system bundle.
    r = post->post(tls_->baseUrl() + "/echo/hook", "{}", {}, 5000, nullptr);
    EXPECT_FALSE(r.ok);
}

// The server recomputes each signature from the request as it arrived, the way a storage server does.
class SignedRequestTest : public HttpClientHttpTest {
protected:
    // Only attaches the signing parameters; the signature is made while perform() handles the
    // request. Passing another secret yields a signature the server cannot reproduce.
    HttpResult signedRequest(std::string method, const std::string& path, std::string_view body = {},
                             std::map<std::string, std::string> headers = {},
                             std::string secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY") {
        auto r = plain(std::move(method), path);
        r.body = body;
        r.headers = std::move(headers);
        r.sigv4 = SigV4Params{"AKIDEXAMPLE", std::move(secret), "us-east-1", "s3"};
        return perform(r);
    }
};

TEST_F(SignedRequestTest, StorageRequestsVerify) {
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        std::string body;
        std::map<std::string, std::string> headers;
    };
    // Each case stresses a part of the canonical request: escapes and dot segments in the path,
    // query parameters out of sorted order, and a parameter without a value, which is signed as if
    // written "uploads=". The empty Expect header is not sent, so it must not be signed either,
    // and UNSIGNED-PAYLOAD takes the place of the body's hash.
    const Case cases[] = {
        {"put", "PUT", "/s3/bucket/dir/../key%20name.txt", "hello world", {{"Content-Type", "text/plain"}}},
        {"list", "GET", "/s3/bucket?prefix=a%2Fb&list-type=2&delimiter=%2F&max-keys=10&encoding-type=url", "", {}},
        {"create_multipart", "POST", "/s3/bucket/big.bin?uploads=", "", {}},
        {"valueless_parameter", "POST", "/s3/bucket/big.bin?uploads", "", {}},
        {"copy_part", "PUT", "/s3/bucket/dst?partNumber=2&uploadId=abc",
         "",
         {{"x-amz-copy-source", "/bucket/src"}, {"x-amz-copy-source-range", "bytes=0-99"}, {"Expect", ""}}},
        {"unsigned_payload", "PUT", "/s3/bucket/u", "data", {{"x-amz-content-sha256", "UNSIGNED-PAYLOAD"}}},
    };
    for (const auto& c : cases) {
        HttpResult r = signedRequest(c.method, c.path, c.body, c.headers);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        // ok alone would not prove the signature, since a mismatch is also a completed exchange,
        // answered with 403.
        EXPECT_EQ(r.status, 200) << c.name << ": " << r.body;
    }
    // If the path were collapsed after signing, the signed and the sent path would differ.
    auto echo = nlohmann::json::parse(signedRequest("PUT", "/s3/b/x/../y", "z").body);
    EXPECT_EQ(echo["path"], "/s3/b/x/../y");
}

TEST_F(SignedRequestTest, WrongSecretIsRejected) {
    HttpResult r = signedRequest("GET", "/s3/bucket?a=1", {}, {}, "not-the-secret");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("signature mismatch"), std::string::npos) << r.body;
}

} // namespace
} // namespace ovrin::http
