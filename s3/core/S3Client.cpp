/*
 * Builds bucket and object addresses from an endpoint URL and sends signed requests with region
 * correction and retries. execute drives a call: it takes the region learned for the bucket, or
 * else the configured one, gets an endpoint from endpointForRegion and lets attempt build and send
 * one request. The result then teaches a new region, is repeated if isRetryable agrees, or goes
 * back to the caller, who can turn it into an S3Error with errorFromResult. Calls change
 * bucketRegions_, regionEndpoints_ and rng_ without a lock, so one client must not run two calls
 * at once.
 */
#include "s3/core/S3Client.h"

#include "app/platform/LogEscape.h"
#include "app/platform/SigV4Signer.h"
#include "app/platform/TextUtil.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace ovrin::s3 {

namespace {

// The dot-prefixed domain under which AWS serves S3; only its hosts get virtual-hosted names under Auto and
// regional endpoints after a redirect.
constexpr std::string_view kAwsSuffix = ".amazonaws.com";
// invalidEndpointError spells out the same sentence, so a change of wording has to be made in both
// places.
constexpr const char* kInvalidEndpoint = "The endpoint URL is not a valid http:// or https:// address";
// The longest single sleep, and so roughly how long a raised cancel flag can go unnoticed during a
// retry wait.
constexpr int kWaitSliceMs = 25;

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Upper-case letters fail as well: host names ignore case, while bucket names do not.
bool isDnsLabel(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(), [](char c) { return isLowerAlnum(c) || c == '-'; });
}

// Checks the name label by label. A doubled, leading or trailing dot leaves an empty label, which
// isDnsLabel refuses.
bool isDnsName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    size_t start = 0;
    while (true) {
        size_t dot = name.find('.', start);
        std::string_view label =
            name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!isDnsLabel(label)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// The strict form Auto accepts: no dots, so the name stays inside the wildcard certificate of the AWS domain.
bool isPlainBucketLabel(std::string_view name) { return name.size() >= 3 && name.size() <= 63 && isDnsLabel(name); }

std::string_view hostWithoutPort(std::string_view host) { return host.substr(0, host.find(':')); }

// These codes count where the status alone would not cause a repeat, such as RequestTimeout sent
// with a 400.
bool isRetriedErrorCode(const std::string& code) {
    return code == "RequestTimeout" || code == "SlowDown" || code == "InternalError" || code == "ServiceUnavailable";
}

std::string headerValue(const http::HttpResult& result, const char* name) {
    auto it = result.headers.find(name);
    return it == result.headers.end() ? std::string() : it->second;
}

http::HttpResult cancelledResult() {
    http::HttpResult result;
    result.cancelled = true;
    return result;
}

// The region a wrong-region answer names, or empty when the answer is no such redirect.
std::string redirectRegion(const http::HttpResult& result) {
    const std::string header = headerValue(result, "x-amz-bucket-region");
    // With these two statuses the redirect is certain, so the header is enough and the body is
    // parsed only when the header is missing.
    if (result.status == 301 || result.status == 307) {
        if (!header.empty()) return header;
        auto doc = parseErrorXml(result.body);
        return doc ? doc->region : std::string();
    }
    // With other statuses the error code decides. A 403 with AccessDenied may carry the region
    // header too, but it yields an empty string here, so a plain refusal is not mistaken for a
    // redirect.
    auto doc = parseErrorXml(result.body);
    if (doc) {
        if (classifyS3Error(doc->code, result.status) != WrongRegion) return {};
        return header.empty() ? doc->region : header;
    }
    // Without an error document, as in the reply to a HEAD request, a 400 that names a region is
    // the only remaining sign of a wrong one.
    return result.status == 400 ? header : std::string();
}

// Sleeps `waitMs` in short slices so that a raised cancel flag ends the wait quickly.
bool sleepUnlessCancelled(int waitMs, CancelFlag cancel) {
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    // A wait of 60 ms sleeps 25, 25 and 10. The flag is read before each slice and once after the
    // last, so a wait of 0 still notices a cancel.
    for (int left = waitMs; left > 0; left -= kWaitSliceMs) {
        if (cancelled()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kWaitSliceMs)));
    }
    return !cancelled();
}

} // namespace

S3AddressingStyle addressingStyleFromText(const std::string& text) {
    if (text == "path") return Path;
    if (text == "virtual") return VirtualHosted;
    return Auto;
}

std::string buildQueryString(const QueryPairs& query) {
    std::string out;
    for (const auto& [name, value] : query) {
        // The first pair opens with '?' and later ones with '&'. An empty list gives an empty
        // string, so callers can append the result unconditionally.
        out += out.empty() ? '?' : '&';
        out += percentEncode(name);
        if (!value.empty()) out += '=' + percentEncode(value);
    }
    return out;
}

// Leaves host empty when the URL cannot be used; execute checks for that before it sends anything.
S3Endpoint S3Endpoint::parse(const std::string& endpointUrl, S3AddressingStyle style) {
    S3Endpoint endpoint;
    endpoint.style = style;
    std::string url = endpointUrl;
    // Lowering the whole URL loses nothing, because only the scheme and the authority are kept.
    // The ASCII arithmetic does not depend on the locale.
    std::transform(url.begin(), url.end(), url.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    size_t start = 0;
    if (url.starts_with("https://")) {
        endpoint.secure = true;
        start = 8;
    } else if (url.starts_with("http://")) {
        start = 7;
    } else {
        return endpoint;
    }
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A URL with user information before an '@' is treated as unusable, not stripped.
    if (authority.find('@') == std::string::npos) endpoint.host = std::move(authority);
    return endpoint;
}

// Decides whether the bucket goes into the host name or the path. A bucket "my.logs" goes into the
// host under VirtualHosted but into the path under Auto; "my_logs" is no DNS name and goes into
// the path under both.
bool S3Endpoint::useVirtualHost(const std::string& bucket) const {
    switch (style) {
    case Path:
        return false;
    case VirtualHosted:
        return isDnsName(bucket);
    case Auto:
        return endsWith(hostWithoutPort(host), kAwsSuffix) && isPlainBucketLabel(bucket);
    }
    return false;
}

std::string S3Endpoint::serviceUrl() const { return std::string(secure ? "https://" : "http://") + host + "/"; }

std::string S3Endpoint::bucketUrl(const std::string& bucket, const QueryPairs& query) const {
    const std::string scheme = secure ? "https://" : "http://";
    if (useVirtualHost(bucket)) return scheme + bucket + "." + host + "/" + buildQueryString(query);
    return scheme + host + "/" + percentEncode(bucket) + buildQueryString(query);
}

std::string S3Endpoint::objectUrl(const std::string& bucket, const std::string& key, const QueryPairs& query) const {
    const std::string scheme = secure ? "https://" : "http://";
    if (useVirtualHost(bucket))
        return scheme + bucket + "." + host + "/" + percentEncodePath(key) + buildQueryString(query);
    return scheme + host + "/" + percentEncode(bucket) + "/" + percentEncodePath(key) + buildQueryString(query);
}

bool isRetryable(const http::HttpResult& result) {
    // A refusal is a fault of the request itself (no credentials, a bad URL): sending it again changes nothing.
    if (result.cancelled || result.refused) return false;
    // Status 0 means that the exchange broke before a status line. Once a status has arrived, a
    // broken transfer is not repeated.
    if (!result.ok) return result.status == 0;
    const int32_t status = result.status;
    if (status == 429 || status == 500 || status == 502 || status == 503 || status == 504) return true;
    // An error document can arrive with a 200. Searching only the first 256 bytes for its root
    // element spares large successful bodies a full parse.
    if (status < 400 && std::string_view(result.body).substr(0, 256).find("<Error") == std::string_view::npos)
        return false;
    auto doc = parseErrorXml(result.body);
    return doc && isRetriedErrorCode(doc->code);
}

// endpoint_ is built from config_, not from the moved parameter; this relies on config_ being
// declared before endpoint_ in the class.
S3Client::S3Client(S3ClientConfig config, http::IHttpClient* httpClient)
    : config_(std::move(config)), endpoint_(S3Endpoint::parse(config_.endpointUrl, config_.addressingStyle)),
      http_(httpClient), rng_(std::random_device{}()) {}

S3Endpoint S3Client::endpointForRegion(const std::string& region) {
    const std::string& host = endpoint_.host;
    // Only AWS hosts that start with "s3." and have no port are swapped for a regional one. Other
    // stores keep the configured host, and a learned region then changes only the signature.
    const bool globalAws = host.size() > kAwsSuffix.size() && endsWith(host, kAwsSuffix) && host.starts_with("s3.") &&
                           host.find(':') == std::string::npos;
    if (!globalAws || region.empty() || region == config_.region) return endpoint_;
    auto it = regionEndpoints_.find(region);
    if (it == regionEndpoints_.end()) {
        // The regional address uses https even when the configured endpoint is plain http, and
        // attempt takes allowPlainHttp from the endpoint it is given.
        const std::string url = "https://s3." + region + std::string(kAwsSuffix);
        it = regionEndpoints_.emplace(region, S3Endpoint::parse(url, config_.addressingStyle)).first;
    }
    return it->second;
}

http::HttpResult S3Client::attempt(const Call& call, const S3Endpoint& endpoint, const std::string& region,
                                   bool& streamed) {
    http::HttpRequest request;
    request.method = call.method;
    // The address is built anew for each attempt, because a learned region can change the host.
    request.url = call.url(endpoint);
    request.body = call.body;
    request.headers = call.headers;
    // Set after the call's own headers are copied, so the hash of the actual body replaces any
    // value given there.
    request.headers["x-amz-content-sha256"] = http::sha256Hex(call.body);
    request.sigv4 = http::SigV4Params{config_.accessKeyId, config_.secretKey, region, "s3"};
    request.allowPlainHttp = !endpoint.secure;
    request.verifyTls = config_.tlsVerify;
    request.caFile = config_.caBundlePath;
    request.cancel = call.cancel;
    request.onProgress = call.progress;
    request.expectedStatus = static_cast<int32_t>(call.expectedStatus);
    if (call.sink) {
        // The flag is set before the sink sees the chunk, so even a chunk the sink rejects rules
        // out a repeat in execute.
        request.onBody = [&streamed, &sink = call.sink](std::string_view chunk) {
            streamed = true;
            return sink(chunk);
        };
    }
    request.maxResponseBytes = 8388608;
    request.connectTimeoutMs = 10000;
    request.lowSpeedTimeSec = 30;

    http::HttpResult result = http_->perform(request);
    if (result.ok)
        spdlog::debug("S3: {} {}/{} -> {}", call.operation, escapeForLog(call.bucket), escapeForLog(call.key),
                      result.status);
    else if (!result.cancelled)
        spdlog::debug("S3: {} {}/{} failed: {}", call.operation, escapeForLog(call.bucket), escapeForLog(call.key),
                      escapeForLog(result.error));
    return result;
}

http::HttpResult S3Client::execute(const Call& call) {
    if (endpoint_.host.empty()) {
        http::HttpResult invalid;
        // Not 0, which isRetryable reads as a transport failure worth repeating.
        invalid.status = -1;
        invalid.error = kInvalidEndpoint;
        return invalid;
    }
    int32_t retries = 0;
    bool redirected = false;
    while (true) {
        // Looked up on every pass, so the pass after a redirect picks up the region just learned.
        // Calls without a bucket stay with the configured region.
        auto known = call.bucket.empty() ? bucketRegions_.end() : bucketRegions_.find(call.bucket);
        const std::string region = known != bucketRegions_.end() ? known->second : config_.region;
        bool streamed = false;
        http::HttpResult result = attempt(call, endpointForRegion(region), region, streamed);

        // Follows one redirect per call, so two regions that point at each other cannot keep it
        // looping. With us-east-1 configured, a 301 naming eu-west-1 stores that region and sends
        // again at once, without a wait or a used-up retry; later calls for the bucket start
        // there.
        if (!call.bucket.empty() && !redirected && !streamed && result.ok && result.status >= 300) {
            const std::string learned = redirectRegion(result);
            if (!learned.empty() && learned != region) {
                spdlog::debug("S3: bucket {} is in region {}, not {}", escapeForLog(call.bucket), escapeForLog(learned),
                              region);
                bucketRegions_[call.bucket] = learned;
                redirected = true;
                continue;
            }
        }
        // Bytes already handed to the sink cannot be taken back, so a repeat would deliver them
        // twice. With maxRetries at 3 a call is sent at most four times, or five with a redirect.
        if (!isRetryable(result) || streamed || retries >= config_.maxRetries) return result;

        ++retries;
        spdlog::debug("S3: {} {}/{} retry {} of {}", call.operation, escapeForLog(call.bucket), escapeForLog(call.key),
                      retries, config_.maxRetries);
        // The ceiling doubles with each retry: a base of 200 gives 200, 400, 800 and so on up to
        // maxDelayMs. The 64-bit type and the shift limit of 16 keep it from overflowing.
        const int64_t scaled = int64_t(std::max(config_.baseDelayMs, 0)) << std::min(retries - 1, 16);
        const int delay = int(std::min<int64_t>(scaled, config_.maxDelayMs));
        // A random wait below the ceiling keeps clients from retrying in step. The distribution
        // needs an upper bound of at least 0, so a zero or negative delay skips it.
        const int wait = delay > 0 ? std::uniform_int_distribution<int>(0, delay)(rng_) : 0;
        if (!sleepUnlessCancelled(wait, call.cancel)) return cancelledResult();
    }
}

S3Error S3Client::errorFromResult(const http::HttpResult& result, uint32_t notFoundKind) const {
    // Checked first so that a bad URL is reported as such, whatever the unsent result looks like.
    if (endpoint_.host.empty()) return invalidEndpointError();
    return errorFromHttpResult(result, notFoundKind);
}

} // namespace ovrin::s3
