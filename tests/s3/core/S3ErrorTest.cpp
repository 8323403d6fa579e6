/*
 * Pins down how a store's answer, or the lack of one, becomes an S3Error. One table feeds code and
 * status pairs to classifyS3Error; a second feeds whole HTTP results to errorFromHttpResult and
 * compares the resulting fields, including which source wins when the error document and the
 * headers disagree. Single tests then cover errors carried inside 2xx replies, replies that cannot
 * be parsed, and errors with fixed text. The last test runs the real curl client, because refused
 * requests are told apart by the exact text that client produces.
 */
#include "s3/core/S3Error.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ovrin::s3 {
namespace {

// Stands for an exchange that completed: ok is true even for a 404 or 503, so the error has to
// come from the status, body and headers. Results that never got that far are built by hand in
// buildCases() with ok left alone.
http::HttpResult response(int32_t status, std::string body = {}, std::map<std::string, std::string> headers = {}) {
    http::HttpResult r;
    r.ok = true;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

// The extra text goes in unescaped as further children of Error, which is how rows add Region or
// RequestId. Without a message the Message element is still present but empty, so such rows
// exercise the fallback to the code as the message.
std::string errorDoc(const std::string& code, const std::string& message = {}, const std::string& extra = {}) {
    return "<Error><Code>" + code + "</Code><Message>" + message + "</Message>" + extra + "</Error>";
}

struct ClassifyCase {
    const char* code;
    int32_t status;
    uint32_t kind;
};

class S3ClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

// Both inputs go into the failure text, with the code in quotes so that a trailing blank, as in
// one of the rows, stays visible.
TEST_P(S3ClassifyTest, CodeFirstThenStatus) {
    const auto& c = GetParam();
    EXPECT_EQ(classifyS3Error(c.code, c.status), c.kind) << "'" << c.code << "' " << c.status;
}

// Several rows pair a code with a status that would give another kind by itself, so they fail if
// the status is looked at first: NoSuchKey with 503 must stay NoSuchKey, not Throttled. An
// unlisted code such as Whatever falls through to its status. A bare 404 is Other here because
// this function is not told what was being looked up; errorFromHttpResult takes that as a separate
// argument.
INSTANTIATE_TEST_SUITE_P(
    S3Error, S3ClassifyTest,
    ::testing::Values(
        ClassifyCase{"AccessDenied", 403, AccessDenied}, ClassifyCase{"AllAccessDisabled", 400, AccessDenied},
        ClassifyCase{"AccountProblem", 500, AccessDenied}, ClassifyCase{"NoSuchBucket", 404, NoSuchBucket},
        ClassifyCase{"NoSuchKey", 404, NoSuchKey}, ClassifyCase{"NoSuchVersion", 400, NoSuchKey},
        ClassifyCase{"NoSuchUpload", 404, NoSuchUpload}, ClassifyCase{"InvalidAccessKeyId", 403, BadCredentials},
        ClassifyCase{"SignatureDoesNotMatch", 403, BadCredentials}, ClassifyCase{"InvalidToken", 400, BadCredentials},
        ClassifyCase{"ExpiredToken", 400, BadCredentials}, ClassifyCase{"RequestTimeTooSkewed", 403, ClockSkew},
        ClassifyCase{"AuthorizationHeaderMalformed", 400, WrongRegion},
        ClassifyCase{"PermanentRedirect", 301, WrongRegion},
        ClassifyCase{"IllegalLocationConstraintException", 400, WrongRegion},
        ClassifyCase{"SlowDown", 503, Throttled}, ClassifyCase{"RequestLimitExceeded", 400, Throttled},
        ClassifyCase{"TooManyRequests", 429, Throttled}, ClassifyCase{"ServiceUnavailable", 503, Throttled},
        ClassifyCase{"NotImplemented", 501, NotImplemented},
        // The code wins over the status; codes compare exactly.
        ClassifyCase{"NoSuchKey", 503, NoSuchKey}, ClassifyCase{"accessdenied", 400, Other},
        ClassifyCase{"AccessDenied ", 400, Other},
        // No known code: the status decides.
        ClassifyCase{"", 301, WrongRegion}, ClassifyCase{"", 307, WrongRegion}, ClassifyCase{"", 401, AccessDenied},
        ClassifyCase{"", 403, AccessDenied}, ClassifyCase{"", 429, Throttled}, ClassifyCase{"", 503, Throttled},
        ClassifyCase{"", 501, NotImplemented}, ClassifyCase{"", 404, Other}, ClassifyCase{"InternalError", 500, Other},
        ClassifyCase{"InvalidArgument", 400, Other}, ClassifyCase{"Gone", 404, Other},
        ClassifyCase{"Whatever", 503, Throttled}, ClassifyCase{"", 302, Other}, ClassifyCase{"", 0, Other},
        ClassifyCase{"", -1, Other}));

struct BuildCase {
    const char* name;
    http::HttpResult result;
    // An input, not an expectation: the kind the caller wants for a 404 that carries no code. The
    // fields after it are what the resulting error must hold.
    uint32_t notFoundKind;
    uint32_t kind;
    const char* code;
    const char* message;
    int32_t httpStatus;
    const char* requestId;
    const char* region;
};

// GoogleTest finds this through the argument's namespace and uses it to print the parameter.
// Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const BuildCase& c, std::ostream* os) {
    *os << c.name;
}

class S3ErrorBuildTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(S3ErrorBuildTest, FromHttpResult) {
    const auto& c = GetParam();
    S3Error e = errorFromHttpResult(c.result, c.notFoundKind);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.httpStatus, c.httpStatus);
    EXPECT_EQ(e.requestId, c.requestId);
    EXPECT_EQ(e.region, c.region);
}

// Results without a usable reply need flags set one at a time, so they are prepared as locals
// before the table. They leave ok untouched, and the table expects an httpStatus of 0 for them.
std::vector<BuildCase> buildCases() {
    http::HttpResult cancelled;
    cancelled.cancelled = true;
    // This result and refusedOther differ only in their error text, yet the first must become
    // BadCredentials and the second Other. The wording is therefore part of the contract with the
    // HTTP client, and changing it on one side breaks the mapping.
    http::HttpResult refusedNoKeys;
    refusedNoKeys.refused = true;
    refusedNoKeys.error = "Signing was requested without an access key and secret";
    http::HttpResult refusedOther;
    refusedOther.refused = true;
    refusedOther.error = "Only http:// and https:// URLs are supported";
    http::HttpResult transport;
    transport.error = "Couldn't connect to server";
    // A status is present here, but the exchange counts as failed. The row expects Network and an
    // httpStatus of 0, so the 200 survives only inside the message.
    http::HttpResult mismatch;
    mismatch.status = 200;
    mismatch.error = "Expected HTTP 206 but the server answered 200";
    // Fallback values for the request ID and region. The rows using them show the order: a filled
    // element in the document wins (DOC over HDR), while an empty element or an HTML body leaves
    // the header value in place.
    const std::map<std::string, std::string> ids = {{"x-amz-request-id", "HDR"}, {"x-amz-bucket-region", "us-west-2"}};
    return {
        {"head_404_object", response(404), NoSuchKey, NoSuchKey, "", "HTTP 404", 404, "", ""},
        {"head_404_bucket", response(404), NoSuchBucket, NoSuchBucket, "", "HTTP 404", 404, "", ""},
        {"404_bucket_code_during_read", response(404, errorDoc("NoSuchBucket", "The bucket is gone")), NoSuchKey,
         NoSuchBucket, "NoSuchBucket", "The bucket is gone", 404, "", ""},
        {"404_unlisted_code", response(404, errorDoc("Gone")), NoSuchKey, Other, "Gone", "Gone", 404, "", ""},
        {"403_signature", response(403, errorDoc("SignatureDoesNotMatch", "Bad sig")), NoSuchKey, BadCredentials,
         "SignatureDoesNotMatch", "Bad sig", 403, "", ""},
        {"403_access_denied_no_message", response(403, errorDoc("AccessDenied")), NoSuchKey, AccessDenied,
         "AccessDenied", "AccessDenied", 403, "", ""},
        {"400_region_from_document",
         response(400, errorDoc("AuthorizationHeaderMalformed", "wrong region", "<Region>eu-central-1</Region>")),
         NoSuchBucket, WrongRegion, "AuthorizationHeaderMalformed", "wrong region", 400, "", "eu-central-1"},
        {"503_no_body", response(503), NoSuchKey, Throttled, "", "HTTP 503", 503, "", ""},
        {"500_internal", response(500, errorDoc("InternalError", "We encountered an internal error")), NoSuchKey,
         Other, "InternalError", "We encountered an internal error", 500, "", ""},
        {"html_body_keeps_headers", response(502, "<html>bad gateway</html>", ids), NoSuchKey, Other, "", "HTTP 502",
         502, "HDR", "us-west-2"},
        {"document_ids_win", response(403, errorDoc("AccessDenied", "no", "<RequestId>DOC</RequestId><Region>ap-south-1</Region>"), ids),
         NoSuchKey, AccessDenied, "AccessDenied", "no", 403, "DOC", "ap-south-1"},
        {"empty_document_ids_keep_headers", response(403, errorDoc("AccessDenied", "no", "<RequestId/><Region></Region>"), ids),
         NoSuchKey, AccessDenied, "AccessDenied", "no", 403, "HDR", "us-west-2"},
        {"negative_status", response(-1), Other, Other, "", "HTTP -1", -1, "", ""},
        {"cancelled", cancelled, NoSuchKey, Cancelled, "", "Cancelled", 0, "", ""},
        {"refused_connection", transport, NoSuchKey, Network, "", "Couldn't connect to server", 0, "", ""},
        {"no_response_no_text", http::HttpResult{}, NoSuchKey, Network, "", "The request could not be completed", 0,
         "", ""},
        {"status_mismatch_is_network", mismatch, NoSuchKey, Network, "", "Expected HTTP 206 but the server answered 200",
         0, "", ""},
        {"refused_without_keys", refusedNoKeys, NoSuchKey, BadCredentials, "",
         "Signing was requested without an access key and secret", 0, "", ""},
        {"refused_other", refusedOther, NoSuchKey, Other, "", "Only http:// and https:// URLs are supported", 0, "", ""},
    };
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores; GoogleTest rejects the suite otherwise.
INSTANTIATE_TEST_SUITE_P(S3Error, S3ErrorBuildTest, ::testing::ValuesIn(buildCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// S3 can answer a copy or a completion with status 200 and still put an error document in the
// body. The error must be classified by what the document says, while httpStatus keeps reporting
// the 200 that was really received.
TEST(S3ErrorTest, ErrorDocumentInsideA2xxReplyKeepsTheRealStatus) {
    S3Error e = errorFromOkReply("CompleteMultipartUpload",
                                 response(200, errorDoc("InternalError", "Please retry"), {{"x-amz-request-id", "R"}}));
    EXPECT_EQ(e.kind, Other);
    EXPECT_EQ(e.code, "InternalError");
    EXPECT_EQ(e.message, "Please retry");
    EXPECT_EQ(e.httpStatus, 200);
    EXPECT_EQ(e.requestId, "R");

    // Classified as the failure it reports, with a code-less document read as a missing object.
    EXPECT_EQ(errorFromOkReply("CopyObject", response(200, errorDoc("SlowDown"))).kind, Throttled);
    S3Error codeless = errorFromOkReply("CopyObject", response(200, "<Error><Message>m</Message></Error>"));
    EXPECT_EQ(codeless.kind, Other);  // the 200 is read as a 500, not a 404
    EXPECT_EQ(codeless.message, "m");
    EXPECT_EQ(codeless.httpStatus, 200);
}

// An empty body, a well-formed document that is not an error, and text that is no XML all end in
// the same message. It names the operation passed in, and the request ID is still taken from the
// headers so the reply can be traced.
TEST(S3ErrorTest, ReplyWithoutTheExpectedDocumentIsNotUnderstood) {
    for (const char* body : {"", "<CompleteMultipartUploadResult/>", "not xml"}) {
        S3Error e = errorFromOkReply("CompleteMultipartUpload", response(200, body, {{"x-amz-request-id", "R"}}));
        EXPECT_EQ(e.kind, Other) << body;
        EXPECT_EQ(e.message, "The store's reply to CompleteMultipartUpload could not be understood") << body;
        EXPECT_EQ(e.httpStatus, 200) << body;
        EXPECT_EQ(e.requestId, "R") << body;
        EXPECT_EQ(e.code, "") << body;
        EXPECT_EQ(e.region, "") << body;
    }
    S3Error list = replyNotUnderstood("ListObjects", response(204, "", {{"x-amz-bucket-region", "eu-west-1"}}));
    EXPECT_EQ(list.message, "The store's reply to ListObjects could not be understood");
    EXPECT_EQ(list.httpStatus, 204);
    EXPECT_EQ(list.region, "");
}

// These two errors arise without any reply, which is why their httpStatus is 0.
TEST(S3ErrorTest, FixedErrors) {
    S3Error endpoint = invalidEndpointError();
    EXPECT_EQ(endpoint.kind, Other);
    EXPECT_EQ(endpoint.message, "The endpoint URL is not a valid http:// or https:// address");
    EXPECT_EQ(endpoint.httpStatus, 0);
    S3Error cancelled = cancelledError();
    EXPECT_EQ(cancelled.kind, Cancelled);
    EXPECT_EQ(cancelled.message, "Cancelled");
    EXPECT_EQ(cancelled.code, "");
    EXPECT_EQ(cancelled.httpStatus, 0);
}

// The real client refuses a signed request without keys before connecting; nothing about the network is wrong.
TEST(S3ErrorTest, MissingKeysAreBadCredentialsStraightFromTheHttpClient) {
    http::HttpRequest request;
    request.url = "https://192.0.2.1/bucket/key";  // unroutable: a connection attempt would hang, not refuse
    request.sigv4 = http::SigV4Params{"AKID", "", "us-east-1", "s3"};
    // The time limit is what proves the refusal was made locally; a steady clock keeps the
    // measurement unaffected by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    http::HttpResult result = http::makeCurlHttpClient()->perform(request);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // The flag has to be set by the client itself, since errorFromHttpResult would otherwise have
    // only an error text to go by, which the table above maps to Network.
    EXPECT_TRUE(result.refused);
    S3Error e = errorFromHttpResult(result, NoSuchKey);
    EXPECT_EQ(e.kind, BadCredentials);
    EXPECT_EQ(e.message, "Signing was requested without an access key and secret");
    EXPECT_EQ(e.httpStatus, 0);

    // With the secret filled in, the same request gets past the key check and is refused for its
    // URL scheme instead. That refusal must not be blamed on the credentials.
    request.sigv4->secretKey = "secret";
    request.url = "ftp://192.0.2.1/bucket/key";
    e = errorFromHttpResult(http::makeCurlHttpClient()->perform(request), NoSuchKey);
    EXPECT_EQ(e.kind, Other);
    EXPECT_EQ(e.message, "Only http:// and https:// URLs are supported");
}

} // namespace
} // namespace ovrin::s3
