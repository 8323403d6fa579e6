// The client core against a recording HTTP client: endpoint parsing, URL and query building, the retry rule, and
// execute's region redirect, retries and cancellable back-off.
#include "s3/core/S3Client.h"

#include "app/platform/SigV4Signer.h"
#include "tests/s3/FakeHttpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ovrin::test {
namespace {

using namespace ovrin::s3;
using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds, so 149.9 ms counts as 149 against a bound of 150. The clock is
// steady, so a change of the system time during a test cannot disturb the result.
long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Region, delays and TLS settings stay at the defaults of S3ClientConfig, and some tests below
// lean on them: the redirect tests expect us-east-1 as the first signing region, and the back-off
// test expects wait limits of 200, 400 and 800 ms. Changing a default means changing those tests
// too.
S3ClientConfig configFor(const std::string& endpoint, S3AddressingStyle style = Auto) {
    S3ClientConfig config;
    config.endpointUrl = endpoint;
    config.addressingStyle = style;
    config.accessKeyId = "AKIDEXAMPLE";
    config.secretKey = "secret";
    return config;
}

// The Region element is left out when region is empty, so a document without a region differs from
// one with an empty element. The arguments go in unescaped and must not hold XML special
// characters.
std::string errorDoc(const std::string& code, const std::string& region = {}) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>m</Message>";
    if (!region.empty()) doc += "<Region>" + region + "</Region>";
    return doc + "<RequestId>r1</RequestId></Error>";
}

// --- Endpoint parsing -------------------------------------------------------------------------------------------

struct ParseCase {
    // Serves as the failure message and, with other characters turned into underscores, as the
    // test name. It has to stay unique after that step: "a b" and "a-b" would both become a_b.
    const char* name;
    const char* url;
    // Compared only when host is not empty, so its value in the rejected rows has no effect.
    bool secure;
    const char* host;  // empty: not usable
};

class S3EndpointParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(S3EndpointParseTest, TakesSchemeAndAuthority) {
    const auto& c = GetParam();
    S3Endpoint e = S3Endpoint::parse(c.url, Path);
    EXPECT_EQ(e.host, c.host) << c.name;
    // Tests the first character: for "" that is the terminating zero, and the scheme check is
    // skipped.
    if (*c.host) {
        EXPECT_EQ(e.secure, c.secure) << c.name;
    }
    // Checked for rejected URLs as well, so the requested style has to survive a failed parse.
    EXPECT_EQ(e.style, Path);
}

// An accepted host is lower-cased and keeps its port, while everything from the path, query or
// fragment on is cut. A URL with user information is rejected as a whole; the user part is not
// just stripped. Rejection shows as an empty host, not as an exception.
INSTANTIATE_TEST_SUITE_P(S3Client, S3EndpointParseTest,
                         ::testing::Values(ParseCase{"capitals, port, path and query dropped",
                                                     "HTTPS://Store.Example.COM:9000/base?x=1", true,
                                                     "store.example.com:9000"},
                                           ParseCase{"plain http", "http://127.0.0.1:4568", false, "127.0.0.1:4568"},
                                           ParseCase{"fragment dropped", "https://h.example#frag", true, "h.example"},
                                           ParseCase{"user information", "https://user:pw@store.example.com", true, ""},
                                           ParseCase{"ftp scheme", "ftp://store.example.com", false, ""},
                                           ParseCase{"scheme alone", "https://", true, ""},
                                           ParseCase{"no scheme", "store.example.com", false, ""}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // GoogleTest takes only ASCII letters, digits and underscores in
                             // parameter names. "ftp scheme" becomes ftp_scheme. The cast to
                             // unsigned char matters because isalnum is undefined for negative
                             // char values.
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// --- URLs and queries -------------------------------------------------------------------------------------------

struct UrlCase {
    const char* name;
    const char* endpoint;
    S3AddressingStyle style;
    // Auto uses the virtual host form on AWS only for simple names; a dot, an upper case letter or
    // a two-letter name falls back to the path form. VirtualHosted is looser and accepts
    // my.bucket, but still falls back for My-Bucket and for the empty label in a..b, which cannot
    // stand in a host name.
    const char* bucket;
    const char* key;  // nullptr: the bucket URL
    // Order counts, since the expected URL is compared as one string.
    QueryPairs query;
    // A bucket URL ends in a slash in the virtual host form, where the path would otherwise be
    // empty, but not in the path form, where the bucket itself is the path.
    const char* expected;
};

class S3UrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(S3UrlTest, BuildsTheRequestUrl) {
    const auto& c = GetParam();
    S3Endpoint e = S3Endpoint::parse(c.endpoint, c.style);
    // Only a null key picks the bucket URL; an empty string would still go to objectUrl. The check
    // also keeps a null pointer from being used as a string.
    const std::string url = c.key ? e.objectUrl(c.bucket, c.key, c.query) : e.bucketUrl(c.bucket, c.query);
    EXPECT_EQ(url, c.expected) << c.name;
}

// In the last row the key a/../b+é keeps its dot segments, because an S3 key is a literal name and
// resolving them would address another object. The plus becomes %2B, and é becomes %C3%A9, its two
// UTF-8 bytes. In a query value the slash is encoded too: a/b is written a%2Fb.
INSTANTIATE_TEST_SUITE_P(S3Client, S3UrlTest,
                         ::testing::Values(UrlCase{"auto on aws: virtual host",
                                                   "https://s3.amazonaws.com",
                                                   Auto,
                                                   "my-bucket",
                                                   "a b/c.txt",
                                                   {},
                                                   "https://my-bucket.s3.amazonaws.com/a%20b/c.txt"},
                                           UrlCase{"auto on aws: dotted bucket",
                                                   "https://s3.amazonaws.com",
                                                   Auto,
                                                   "my.bucket",
                                                   "k",
                                                   {},
                                                   "https://s3.amazonaws.com/my.bucket/k"},
                                           UrlCase{"auto on aws: two-letter bucket",
                                                   "https://s3.amazonaws.com",
                                                   Auto,
                                                   "ab",
                                                   "k",
                                                   {},
                                                   "https://s3.amazonaws.com/ab/k"},
                                           UrlCase{"auto on aws: upper case",
                                                   "https://s3.amazonaws.com",
                                                   Auto,
                                                   "My-bucket",
                                                   "k",
                                                   {},
                                                   "https://s3.amazonaws.com/My-bucket/k"},
                                           UrlCase{"auto on aws with port",
                                                   "https://s3.eu-west-1.amazonaws.com:443",
                                                   Auto,
                                                   "logs",
                                                   nullptr,
                                                   {},
                                                   "https://logs.s3.eu-west-1.amazonaws.com:443/"},
                                           UrlCase{"auto elsewhere: path style",
                                                   "http://localhost:9000",
                                                   Auto,
                                                   "my-bucket",
                                                   "a/b",
                                                   {},
                                                   "http://localhost:9000/my-bucket/a/b"},
                                           UrlCase{"virtual with a dotted dns name",
                                                   "https://store.example",
                                                   VirtualHosted,
                                                   "my.bucket",
                                                   "k",
                                                   {},
                                                   "https://my.bucket.store.example/k"},
                                           UrlCase{"virtual falls back for upper case",
                                                   "https://store.example",
                                                   VirtualHosted,
                                                   "My-Bucket",
                                                   "k",
                                                   {},
                                                   "https://store.example/My-Bucket/k"},
                                           UrlCase{"virtual falls back for an empty label",
                                                   "https://store.example",
                                                   VirtualHosted,
                                                   "a..b",
                                                   nullptr,
                                                   {},
                                                   "https://store.example/a..b"},
                                           UrlCase{"path on aws",
                                                   "https://s3.amazonaws.com",
                                                   Path,
                                                   "my-bucket",
                                                   nullptr,
                                                   {},
                                                   "https://s3.amazonaws.com/my-bucket"},
                                           UrlCase{"part query",
                                                   "http://localhost:9000",
                                                   Path,
                                                   "b",
                                                   "k",
                                                   {{"partNumber", "3"}, {"uploadId", "a/b"}},
                                                   "http://localhost:9000/b/k?partNumber=3&uploadId=a%2Fb"},
                                           UrlCase{"bare name",
                                                   "http://localhost:9000",
                                                   Path,
                                                   "b",
                                                   "k",
                                                   {{"uploads", ""}},
                                                   "http://localhost:9000/b/k?uploads"},
                                           UrlCase{"key keeps slashes, encodes the rest",
                                                   "http://h",
                                                   Path,
                                                   "b",
                                                   "a/../b+é",
                                                   {},
                                                   "http://h/b/a/../b%2B%C3%A9"}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(S3ClientQuery, WritesPairsInOrderAndBareNamesWithoutEquals) {
    // No pairs give no question mark either, so the result can be appended to a URL as it is.
    EXPECT_EQ(buildQueryString({}), "");
    EXPECT_EQ(buildQueryString({{"delete", ""}}), "?delete");
    // Names are encoded like values. The space becomes %20 rather than a plus, and the ampersand
    // inside c&d becomes %26 so that it cannot split the pair.
    EXPECT_EQ(buildQueryString({{"a b", "c&d"}, {"versions", ""}}), "?a%20b=c%26d&versions");
}

// --- The retry rule ---------------------------------------------------------------------------------------------

struct RetryCase {
    const char* name;
    http::HttpResult result;
    bool retryable;
};

// Status 0 stands for a failure before any HTTP status came in. The refused flag is what separates
// two such results: with it the request is not worth repeating, without it the same status 0 is a
// transport failure and is retried.
http::HttpResult failedWith(int32_t status, std::string error, bool refused = false) {
    http::HttpResult r;
    r.status = status;
    r.error = std::move(error);
    r.refused = refused;
    return r;
}

class S3RetryRuleTest : public ::testing::TestWithParam<RetryCase> {};

// The rule sees nothing but the result, so these rows need no client, delays or request.
TEST_P(S3RetryRuleTest, Decides) { EXPECT_EQ(isRetryable(GetParam().result), GetParam().retryable) << GetParam().name; }

// A 200 can still be retryable when its body starts with an error document. Only the beginning is
// looked at: 300 spaces push the SlowDown document past the first 256 bytes, and the reply counts
// as a success. For a 400 the code in the document decides, so RequestTimeout is retried and
// InvalidArgument is not. An error text next to status 200 means the response had already begun,
// and that is final.
INSTANTIATE_TEST_SUITE_P(
    S3Client, S3RetryRuleTest,
    ::testing::Values(
        RetryCase{"cancelled",
                  [] {
                      // Built in a lambda called on the spot, because failedWith has no parameter
                      // for the cancelled flag.
                      http::HttpResult r;
                      r.cancelled = true;
                      return r;
                  }(),
                  false},
        RetryCase{"refused before sending",
                  failedWith(0, "Signing was requested without an access key and secret", true), false},
        RetryCase{"transport failure", failedWith(0, "Couldn't connect to server"), true},
        RetryCase{"failure after the status line", failedWith(200, "Expected HTTP 206 but the server answered 200"),
                  false},
        RetryCase{"unusable endpoint", failedWith(-1, "bad"), false},
        RetryCase{"429", FakeHttpClient::reply(429), true}, RetryCase{"500", FakeHttpClient::reply(500), true},
        RetryCase{"502", FakeHttpClient::reply(502), true}, RetryCase{"503", FakeHttpClient::reply(503), true},
        RetryCase{"504", FakeHttpClient::reply(504), true}, RetryCase{"404", FakeHttpClient::reply(404), false},
        RetryCase{"403 no body", FakeHttpClient::reply(403), false},
        RetryCase{"400 RequestTimeout", FakeHttpClient::reply(400, errorDoc("RequestTimeout")), true},
        RetryCase{"400 other code", FakeHttpClient::reply(400, errorDoc("InvalidArgument")), false},
        RetryCase{"200 InternalError document", FakeHttpClient::reply(200, errorDoc("InternalError")), true},
        RetryCase{"200 SlowDown document", FakeHttpClient::reply(200, errorDoc("SlowDown")), true},
        RetryCase{"200 error past 256 bytes", FakeHttpClient::reply(200, std::string(300, ' ') + errorDoc("SlowDown")),
                  false},
        RetryCase{"200 plain", FakeHttpClient::reply(200, "<ListAllMyBucketsResult/>"), false}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// --- execute ----------------------------------------------------------------------------------------------------

S3Client::Call headCall(const std::string& bucket, const std::atomic<bool>* cancel = nullptr) {
    S3Client::Call call;
    call.operation = "HeadBucket";
    call.method = "HEAD";
    call.bucket = bucket;
    // The URL is a function of the endpoint, not a fixed string, so it can be built again when a
    // redirect moves the call to another endpoint. The bucket is captured by value, since the
    // reference parameter may be gone when the function runs.
    call.url = [bucket](const S3Endpoint& e) { return e.bucketUrl(bucket, {}); };
    // Only the pointer is stored, so the flag must outlive the call to execute.
    call.cancel = cancel;
    return call;
}

TEST(S3ClientExecute, SignsEveryRequestWithTheBodyHashAndTheConfiguredRegion) {
    FakeHttpClient fake;
    fake.push(FakeHttpClient::reply(200));
    S3ClientConfig config = configFor("http://localhost:9000");
    config.region = "eu-central-1";
    config.tlsVerify = false;
    config.caBundlePath = "/etc/ca.pem";
    // The client takes a plain pointer. The fake is declared first here and in the other tests, so
    // it is destroyed after the client that uses it.
    S3Client client(config, &fake);
    S3Client::Call call = headCall("b");
    call.method = "PUT";
    call.body = "hello";
    // A value set by the caller must not win: the request is expected to carry the SHA-256 of
    // "hello" instead of this marker.
    call.headers["x-amz-content-sha256"] = "UNSIGNED-PAYLOAD";
    EXPECT_EQ(client.execute(call).status, 200);

    // If nothing was sent, at() throws and the test fails cleanly instead of reading past the end.
    const auto req = fake.requests().at(0);
    EXPECT_EQ(req.url, "http://localhost:9000/b");
    EXPECT_EQ(req.headers.at("x-amz-content-sha256"), http::sha256Hex("hello"));
    // An assertion that stops the test, because the next lines dereference sigv4.
    ASSERT_TRUE(req.sigv4);
    EXPECT_EQ(req.sigv4->region, "eu-central-1");
    EXPECT_EQ(req.sigv4->service, "s3");
    EXPECT_EQ(req.sigv4->accessKey, "AKIDEXAMPLE");
    EXPECT_TRUE(req.allowPlainHttp);
    EXPECT_FALSE(req.verifyTls);
    EXPECT_EQ(req.caFile, "/etc/ca.pem");
}

TEST(S3ClientExecute, AnUnusableEndpointSendsNothing) {
    for (const char* url : {"https://u:p@store.example", "ftp://store.example", "https://"}) {
        FakeHttpClient fake;
        S3Client client(configFor(url), &fake);
        http::HttpResult r = client.execute(headCall("b"));
        // The -1 is a local marker for an endpoint that could not be used, not an HTTP status. It
        // must not leak into the S3Error, which reports 0 below.
        EXPECT_EQ(r.status, -1) << url;
        EXPECT_EQ(r.error, "The endpoint URL is not a valid http:// or https:// address");
        EXPECT_EQ(fake.requestCount(), 0u);
        // NoSuchBucket is passed in, yet the kind must come out as Other: no server answered, so
        // nothing is known about the bucket.
        S3Error e = client.errorFromResult(r, NoSuchBucket);
        EXPECT_EQ(e.kind, Other);
        EXPECT_EQ(e.message, "The endpoint URL is not a valid http:// or https:// address");
        EXPECT_EQ(e.httpStatus, 0);
    }
}

TEST(S3ClientExecute, FourServiceUnavailableRepliesMakeFourAttemptsWithGrowingJitteredWaits) {
    FakeHttpClient fake;
    std::vector<Clock::time_point> arrivals;
    // A handler answers however many requests arrive, so the number of attempts is decided by the
    // client and not by the length of a reply queue.
    fake.setHandler([&](const http::HttpRequest&) {
        arrivals.push_back(Clock::now());
        return FakeHttpClient::reply(503);
    });
    S3Client client(configFor("http://localhost:9000"), &fake);
    http::HttpResult r = client.execute(headCall("b"));
    EXPECT_EQ(r.status, 503);
    // Must stop the test on a mismatch, since the loop reads up to arrivals[3].
    ASSERT_EQ(arrivals.size(), 4u);
    // The waits are drawn from 0..200, 0..400 and 0..800 ms; the slack is for scheduling on a loaded machine.
    const long long limits[] = {200, 400, 800};
    // Four attempts have three gaps between them. Only upper bounds can be checked, because a
    // jittered wait may be close to zero; the second gap, for example, may be anything up to 400 +
    // 150 = 550 ms.
    for (size_t i = 0; i < 3; ++i) {
        auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i + 1] - arrivals[i]).count();
        EXPECT_LE(gap, limits[i] + 150) << "wait " << i + 1;
    }
}

TEST(S3ClientExecute, ClientErrorsAndRefusalsAreNotRetried) {
    for (http::HttpResult reply : {FakeHttpClient::reply(404), FakeHttpClient::reply(403, errorDoc("AccessDenied")),
                                   FakeHttpClient::reply(400, errorDoc("InvalidArgument")),
                                   failedWith(0, "Signing was requested without an access key and secret", true)}) {
        FakeHttpClient fake;
        fake.push(reply);
        // A spare reply, so that an unwanted second attempt would get an answer and show up in the
        // count.
        fake.push(FakeHttpClient::reply(200));
        S3Client client(configFor("http://localhost:9000"), &fake);
        client.execute(headCall("b"));
        EXPECT_EQ(fake.requestCount(), 1u) << reply.status << " " << reply.error;
    }
}

TEST(S3ClientExecute, AnErrorDocumentInsideA200IsRetried) {
    FakeHttpClient fake;
    fake.push(FakeHttpClient::reply(200, errorDoc("InternalError")));
    fake.push(FakeHttpClient::reply(200, "<ok/>"));
    S3ClientConfig config = configFor("http://localhost:9000");
    // Keeps the wait before the second attempt negligible.
    config.baseDelayMs = 1;
    S3Client client(config, &fake);
    // The body of the second reply shows that the caller gets the last attempt's result, not the
    // error document of the first.
    EXPECT_EQ(client.execute(headCall("b")).body, "<ok/>");
    EXPECT_EQ(fake.requestCount(), 2u);
}

TEST(S3ClientExecute, CancelDuringABackOffEndsTheCallWithinOneSlice) {
    FakeHttpClient fake;
    // Written on the worker thread and polled on this one, hence atomic. It tells the test that
    // the first 503 is being delivered, so the cancel does not come before the request was made.
    std::atomic<bool> answered{false};
    fake.setHandler([&](const http::HttpRequest&) {
        answered = true;
        return FakeHttpClient::reply(503);
    });
    S3ClientConfig config = configFor("http://localhost:9000");
    config.baseDelayMs = 5000;
    // Raised together with the base delay, so that a smaller cap cannot shorten the wait.
    config.maxDelayMs = 5000;
    S3Client client(config, &fake);
    std::atomic<bool> cancel{false};
    http::HttpResult result;
    // The worker writes result without a lock. That is sound because this thread reads it only
    // after join().
    std::thread worker([&] { result = client.execute(headCall("b", &cancel)); });
    while (!answered) std::this_thread::yield();
    // Taken before the flag is set, so the measured time covers the whole reaction, including the
    // end of the thread.
    const auto cancelledAt = Clock::now();
    cancel = true;
    worker.join();
    const long long took = msSince(cancelledAt);
    EXPECT_TRUE(result.cancelled);
    // The cancellation replaces the earlier 503: neither its status nor an error text may remain
    // in the result.
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.error.empty());
    // One 25 ms slice plus scheduling.
    EXPECT_LE(took, 25 + 75);
}

TEST(S3ClientExecute, AWrongRegionAnswerFromGlobalAwsRepeatsOnceAtTheRegionalEndpoint) {
    FakeHttpClient fake;
    // The first call uses two replies, the 301 and the 200 after it; the second call uses only the
    // last one.
    fake.push(FakeHttpClient::reply(301, {}, {{"x-amz-bucket-region", "eu-west-1"}}));
    fake.push(FakeHttpClient::reply(200, {}, {{"x-amz-bucket-region", "eu-west-1"}}));
    fake.push(FakeHttpClient::reply(200));
    S3Client client(configFor("https://s3.amazonaws.com"), &fake);
    EXPECT_EQ(client.execute(headCall("my-bucket")).status, 200);
    EXPECT_EQ(client.execute(headCall("my-bucket")).status, 200);

    const auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // Without a configured region the first request is signed for us-east-1.
    EXPECT_EQ(reqs[0].url, "https://my-bucket.s3.amazonaws.com/");
    EXPECT_EQ(reqs[0].sigv4->region, "us-east-1");
    EXPECT_EQ(reqs[1].url, "https://my-bucket.s3.eu-west-1.amazonaws.com/");
    EXPECT_EQ(reqs[1].sigv4->region, "eu-west-1");
    EXPECT_FALSE(reqs[1].allowPlainHttp);
    // Learned: the next call for the bucket goes there at once.
    EXPECT_EQ(reqs[2].url, "https://my-bucket.s3.eu-west-1.amazonaws.com/");
    EXPECT_EQ(reqs[2].sigv4->region, "eu-west-1");
}

TEST(S3ClientExecute, OnlyTheGlobalAwsHostMovesToARegionalEndpoint) {
    struct Case {
        const char* endpoint;
        S3AddressingStyle style;
        // Where the second request must go after a 301 that names eu-west-1.
        const char* repeatedAt;
    };
    // The plain http row is repeated over https. A regional AWS host such as
    // s3.us-east-2.amazonaws.com moves as well. An explicit port, even :443, keeps the host where
    // it is, and so does a name that only shares the s3. prefix or the amazonaws.com suffix.
    const Case cases[] = {
        {"http://s3.amazonaws.com", Auto, "https://my-bucket.s3.eu-west-1.amazonaws.com/"},
        {"https://s3.amazonaws.com", Path, "https://s3.eu-west-1.amazonaws.com/my-bucket"},
        {"https://s3.us-east-2.amazonaws.com", Auto, "https://my-bucket.s3.eu-west-1.amazonaws.com/"},
        {"https://s3.amazonaws.com:443", Auto, "https://my-bucket.s3.amazonaws.com:443/"},
        {"https://store.amazonaws.com", Auto, "https://my-bucket.store.amazonaws.com/"},
        {"https://s3.store.example", Auto, "https://s3.store.example/my-bucket"},
    };
    for (const auto& c : cases) {
        FakeHttpClient fake;
        fake.push(FakeHttpClient::reply(301, {}, {{"x-amz-bucket-region", "eu-west-1"}}));
        fake.push(FakeHttpClient::reply(200));
        S3Client client(configFor(c.endpoint, c.style), &fake);
        client.execute(headCall("my-bucket"));
        const auto reqs = fake.requests();
        ASSERT_EQ(reqs.size(), 2u) << c.endpoint;
        EXPECT_EQ(reqs[1].url, c.repeatedAt) << c.endpoint;
        // The signing region changes in each row, also where the URL stays on the same host.
        EXPECT_EQ(reqs[1].sigv4->region, "eu-west-1") << c.endpoint;
    }
}

TEST(S3ClientExecute, AWrongRegionAnswerElsewhereChangesOnlyTheSigningRegionAndHappensOnce) {
    FakeHttpClient fake;
    fake.push(FakeHttpClient::reply(301, {}, {{"x-amz-bucket-region", "eu-west-1"}}));
    // A second wrong-region answer, naming yet another region. It must go back to the caller as a
    // 400, and the 200 queued behind it stays unused, so two disagreeing answers cannot send the
    // client round in circles.
    fake.push(FakeHttpClient::reply(400, errorDoc("AuthorizationHeaderMalformed", "ap-south-1")));
    fake.push(FakeHttpClient::reply(200));
    S3Client client(configFor("http://localhost:9000"), &fake);
    http::HttpResult r = client.execute(headCall("b"));
    EXPECT_EQ(r.status, 400);
    const auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].url, "http://localhost:9000/b");
    EXPECT_EQ(reqs[1].sigv4->region, "eu-west-1");
}

TEST(S3ClientExecute, RedirectCandidatesTakeTheRegionFromTheHeaderOrTheDocument) {
    struct Case {
        const char* name;
        http::HttpResult reply;
        const char* region;  // nullptr: no repeat
    };
    // The 403 shows that the header alone is not enough: the status and error code must point to a
    // region problem too. The last row names us-east-1, with which the request was already signed,
    // so a repeat would change nothing.
    const Case cases[] = {
        {"400 malformed header with a region element",
         FakeHttpClient::reply(400, errorDoc("AuthorizationHeaderMalformed", "ap-south-1")), "ap-south-1"},
        {"400 without a document but with the header",
         FakeHttpClient::reply(400, {}, {{"x-amz-bucket-region", "sa-east-1"}}), "sa-east-1"},
        {"307 with only the document", FakeHttpClient::reply(307, errorDoc("TemporaryRedirect", "us-west-2")),
         "us-west-2"},
        {"403 access denied with a header",
         FakeHttpClient::reply(403, errorDoc("AccessDenied"), {{"x-amz-bucket-region", "eu-west-1"}}), nullptr},
        {"301 naming the region already used", FakeHttpClient::reply(301, {}, {{"x-amz-bucket-region", "us-east-1"}}),
         nullptr},
    };
    for (const auto& c : cases) {
        FakeHttpClient fake;
        fake.push(c.reply);
        // Answers the repeat where one is expected; in the rows without a region it stays in the
        // queue.
        fake.push(FakeHttpClient::reply(200));
        S3Client client(configFor("http://localhost:9000"), &fake);
        client.execute(headCall("b"));
        const auto reqs = fake.requests();
        if (!c.region) {
            EXPECT_EQ(reqs.size(), 1u) << c.name;
            continue;
        }
        ASSERT_EQ(reqs.size(), 2u) << c.name;
        EXPECT_EQ(reqs[1].sigv4->region, c.region) << c.name;
    }
}

TEST(S3ClientExecute, NoRedirectForServiceCallsOrOnceTheBodyReachedTheSink) {
    FakeHttpClient fake;
    fake.push(FakeHttpClient::reply(301, {}, {{"x-amz-bucket-region", "eu-west-1"}}));
    S3Client client(configFor("http://localhost:9000"), &fake);
    // With an empty bucket there is no name to which a learned region could belong. The URL
    // function is replaced as well, since the one from headCall would build a bucket URL.
    S3Client::Call call = headCall("");
    call.url = [](const S3Endpoint& e) { return e.serviceUrl(); };
    EXPECT_EQ(client.execute(call).status, 301);
    EXPECT_EQ(fake.requestCount(), 1u);
}

TEST(S3ClientExecute, AResponseThatReachedTheSinkIsNotRetried) {
    FakeHttpClient fake;
    // The body is handed over in pieces of 4 bytes: 0123, 4567 and 89.
    fake.chunkSize = 4;
    fake.push(FakeHttpClient::reply(200, "0123456789"));
    // A second full reply, so that a wrong retry would be counted and would append to got.
    fake.push(FakeHttpClient::reply(200, "0123456789"));
    S3Client client(configFor("http://localhost:9000"), &fake);
    S3Client::Call call = headCall("b");
    call.method = "GET";
    std::string got;
    // Stopping after the first chunk reaches the caller as a cancellation, never as a fresh attempt.
    call.sink = [&](std::string_view chunk) {
        got += chunk;
        // Returning false asks for the transfer to stop, which is why got ends at 0123 instead of
        // holding all ten digits.
        return false;
    };
    http::HttpResult r = client.execute(call);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(got, "0123");
    EXPECT_EQ(fake.requestCount(), 1u);
}

TEST(S3ClientExecute, AnEmptySecretSendsNothingAndIsBadCredentialsAtOnce) {
    // The real client is used because the refusal to sign without a secret has to come from it,
    // not from a scripted reply. The local variable does not hide the namespace of the same name,
    // as lookup before :: skips variables. It keeps ownership and outlives the S3Client below.
    auto http = http::makeCurlHttpClient();
    // If a request were sent after all, the error would be about the connection and the message
    // check would fail.
    S3ClientConfig config = configFor("http://127.0.0.1:9");
    config.secretKey.clear();
    S3Client client(config, http.get());
    const auto start = Clock::now();
    auto r = client.listBuckets(nullptr);
    // Leaves no room for a series of back-off waits: the refusal must end the call on the first
    // attempt.
    EXPECT_LT(msSince(start), 150);
    ASSERT_FALSE(r.ok());
    // No status came in, so the kind has to be derived from the refusal itself.
    EXPECT_EQ(r.error.kind, BadCredentials);
    EXPECT_EQ(r.error.message, "Signing was requested without an access key and secret");
    EXPECT_EQ(r.error.httpStatus, 0);
}

} // namespace
} // namespace ovrin::test
