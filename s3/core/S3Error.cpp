/*
 * Turns HTTP results into S3Error values with a kind that callers can branch on.
 * errorFromHttpResult separates cancelled calls, answered requests and requests that did not
 * complete. For an answer, fromResponse merges the headers with the XML error body and lets
 * classifyS3Error choose the kind, by error code first and by status second. errorFromOkReply
 * sends error documents that came with a success status down the same path.
 */
#include "s3/core/S3Error.h"

#include "s3/core/S3Xml.h"

#include <initializer_list>
#include <string_view>

namespace ovrin::s3 {
namespace {

// The HTTP client's sentence for a signed request without keys; nothing was sent, so the keys are what is wrong.
constexpr std::string_view kMissingKeysRefusal = "Signing was requested without an access key and secret";

// The list does not own its strings. Their array lives as long as the static table only because
// the rows are brace-initialised in place.
struct CodeKinds {
    std::initializer_list<std::string_view> codes;
    uint32_t kind;
};

// The fallback for missing or unknown codes. A 404 ends up as Other here, since what is missing
// depends on the operation; fromResponse deals with the 404 that has no code.
uint32_t kindForStatus(int32_t httpStatus) {
    switch (httpStatus) {
    case 301:
    case 307: return WrongRegion;
    case 401:
    case 403: return AccessDenied;
    case 429:
    case 503: return Throttled;
    case 501: return NotImplemented;
    default: return Other;
    }
}

std::string headerOf(const http::HttpResult& result, const char* name) {
    auto it = result.headers.find(name);
    return it == result.headers.end() ? std::string() : it->second;
}

S3Error fromResponse(const http::HttpResult& result, uint32_t notFoundKind) {
    S3Error e;
    e.httpStatus = result.status;
    e.requestId = headerOf(result, "x-amz-request-id");
    e.region = headerOf(result, "x-amz-bucket-region");
    if (std::optional<S3ErrorBody> doc = parseErrorXml(result.body)) {
        e.code = std::move(doc->code);
        e.message = std::move(doc->message);
        // The body's values win over the headers, but an empty one must not wipe out what a header
        // supplied.
        if (!doc->requestId.empty()) e.requestId = std::move(doc->requestId);
        if (!doc->region.empty()) e.region = std::move(doc->region);
    }
    // A HEAD reply has no body and so no code; its 404 takes the kind the caller passed in. A 404
    // with the code NoSuchBucket is classified by that code instead.
    e.kind = e.code.empty() && result.status == 404 ? notFoundKind : classifyS3Error(e.code, result.status);
    // Keeps the message from being empty: the code stands in for it, or text such as "HTTP 502"
    // when there is no code either.
    if (e.message.empty()) e.message = e.code.empty() ? "HTTP " + std::to_string(result.status) : e.code;
    return e;
}

std::string clientSentence(const http::HttpResult& result) {
    return result.error.empty() ? std::string("The request could not be completed") : result.error;
}

} // namespace

// The code outranks the status: AuthorizationHeaderMalformed with a 400 gives WrongRegion, while
// an unlisted code with a 403 falls through to AccessDenied. The comparison is exact, including
// case.
uint32_t classifyS3Error(const std::string& code, int32_t httpStatus) {
    static const CodeKinds table[] = {
        {{"AccessDenied", "AllAccessDisabled", "AccountProblem"}, AccessDenied},
        {{"NoSuchBucket"}, NoSuchBucket},
        {{"NoSuchKey", "NoSuchVersion"}, NoSuchKey},
        {{"NoSuchUpload"}, NoSuchUpload},
        {{"InvalidAccessKeyId", "SignatureDoesNotMatch", "InvalidToken", "ExpiredToken"}, BadCredentials},
        {{"RequestTimeTooSkewed"}, ClockSkew},
        {{"AuthorizationHeaderMalformed", "PermanentRedirect", "IllegalLocationConstraintException"}, WrongRegion},
        {{"SlowDown", "RequestLimitExceeded", "TooManyRequests", "ServiceUnavailable"}, Throttled},
        {{"NotImplemented"}, NotImplemented},
    };
    for (const CodeKinds& row : table)
        for (std::string_view known : row.codes)
            if (code == known) return row.kind;
    return kindForStatus(httpStatus);
}

S3Error errorFromHttpResult(const http::HttpResult& result, uint32_t notFoundKind) {
    if (result.cancelled) return cancelledError();
    if (result.ok) return fromResponse(result, notFoundKind);
    S3Error e;
    e.message = clientSentence(result);
    // The refusal is recognised by its full text, so kMissingKeysRefusal must match the HTTP
    // client's sentence exactly; otherwise missing keys are reported as Other.
    if (result.refused) e.kind = result.error == kMissingKeysRefusal ? BadCredentials : Other;
    else e.kind = Network;
    return e;
}

S3Error errorFromOkReply(const std::string& operation, const http::HttpResult& result) {
    if (!parseErrorXml(result.body)) return replyNotUnderstood(operation, result);
    http::HttpResult asFailure = result;
    // Classifies the copy as a server failure, so an unlisted code becomes Other while SlowDown
    // still becomes Throttled. The real status is put back afterwards.
    if (asFailure.status < 400) asFailure.status = 500;
    S3Error e = errorFromHttpResult(asFailure, NoSuchKey);
    e.httpStatus = result.status;
    return e;
}

S3Error replyNotUnderstood(const std::string& operation, const http::HttpResult& result) {
    S3Error e;
    e.kind = Other;
    e.httpStatus = result.status;
    e.requestId = headerOf(result, "x-amz-request-id");
    e.message = "The store's reply to " + operation + " could not be understood";
    return e;
}

S3Error localError(std::string message) {
    S3Error e;
    e.kind = Other;
    e.message = std::move(message);
    return e;
}

S3Error invalidEndpointError() { return localError("The endpoint URL is not a valid http:// or https:// address"); }

S3Error cancelledError() {
    S3Error e;
    e.kind = Cancelled;
    e.message = "Cancelled";
    return e;
}

} // namespace ovrin::s3
