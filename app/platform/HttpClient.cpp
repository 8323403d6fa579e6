/*
 * Carries out HTTP requests with libcurl, whose functions are reached through the table that
 * curlApi() returns. One client takes a general request: it checks it, turns it into handle
 * options and a header list, signed on request, and lets callbacks move bytes and headers between
 * request and result through a shared TransferContext. The other posts a body as JSON with a fixed
 * response cap. Both leave the waiting to runTransfer, which watches the caller's cancel flag, and
 * then sort the outcome into cancelled, error or ok. Here ok means that the transfer completed, so
 * callers still have to look at the HTTP status.
 */
#include "app/platform/HttpClient.h"

#include "app/platform/CurlLibrary.h"

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

namespace ovrin::http {
namespace {

constexpr const char* kUserAgent = "Ovrin/0.30";

// The loaded HTTP library: the clients check curlApi() before their first call, so everything below may use it.
const CurlApi& lib() { return *curlApi(); }
// Applies to CurlHttpPost only; the general client takes its limit from the request. A body of
// exactly 8388608 bytes (8 MiB) still fits, one byte more fails the post.
constexpr uint64_t kPostResponseCap = 8388608;
constexpr const char* kLineBreakInHeader = "A header name or value contains a line break, which is not allowed";

// Changes only A to Z, so the result does not depend on the locale and bytes above 127 pass
// through unchanged.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lowerAscii(s[i]) != lowerAscii(prefix[i])) return false;
    return true;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && startsWithNoCase(a, b);
}

bool hasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool headersHaveLineBreaks(const std::map<std::string, std::string>& headers) {
    for (const auto& [name, value] : headers)
        if (hasLineBreak(name) || hasLineBreak(value)) return true;
    return false;
}

// The parts of a URL that signing needs. The authority keeps its port, because it becomes the Host
// header.
struct UrlParts {
    std::string authority;  // without user information
    std::string path;
    std::string query;
};

UrlParts splitUrl(const std::string& url) {
    UrlParts parts;
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) return parts;
    size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    std::string authority = url.substr(start, end - start);
    // The last '@' ends the user information, so an '@' inside a password does not end up in the
    // authority. urlHost splits the same way.
    size_t at = authority.rfind('@');
    parts.authority = at == std::string::npos ? authority : authority.substr(at + 1);
    // The fragment is cut off before the search for '?', so "/a#b?c" has the path "/a" and no
    // query.
    size_t fragment = url.find('#', end);
    std::string rest = url.substr(end, fragment == std::string::npos ? std::string::npos : fragment - end);
    size_t q = rest.find('?');
    parts.path = rest.substr(0, q);
    if (q != std::string::npos) parts.query = rest.substr(q + 1);
    return parts;
}

// Returns the reason for refusing a request, or an empty string when it may be sent. perform runs
// it before anything else, so a refused request never reaches the network. Method names are
// compared exactly: "get" is refused.
std::string validateRequest(const HttpRequest& r) {
    static const char* methods[] = {"GET", "HEAD", "PUT", "POST", "DELETE"};
    bool known = false;
    for (const char* m : methods) known = known || r.method == m;
    if (!known) return "Unsupported HTTP method";
    if (!r.body.empty() && r.method != "PUT" && r.method != "POST")
        return "A request body is only sent with PUT or POST";
    if (startsWithNoCase(r.url, "http://")) {
        if (!r.allowPlainHttp)
            return "Refusing an unencrypted http:// URL: plain HTTP is not enabled for this request";
    } else if (!startsWithNoCase(r.url, "https://")) {
        return "Only http:// and https:// URLs are supported";
    }
    if (urlHost(r.url).empty()) return "The URL has no host";
    if (r.sigv4) {
        if (r.sigv4->accessKey.empty() || r.sigv4->secretKey.empty())
            return "Signing was requested without an access key and secret";
        if (r.sigv4->region.empty() || r.sigv4->service.empty())
            return "Signing was requested without a region and service";
    }
    // libcurl would send these as extra header lines or a broken request.
    if (headersHaveLineBreaks(r.headers)) return kLineBreakInHeader;
    return {};
}

// State of one transfer, shared by the libcurl callbacks through their user pointer. It lives on
// the stack of perform and only refers to the request and result. The three flags record why a
// callback stopped the transfer, because libcurl's own error code does not tell these cases apart.
struct TransferContext {
    const HttpRequest& request;
    CURL* handle;
    HttpResult& result;
    // Next byte of the request body to send; it never exceeds the body size, so the subtraction in
    // readBodyCallback cannot wrap.
    uint64_t readPos = 0;
    bool cancelled = false;
    bool tooLarge = false;
    bool unexpectedStatus = false;
};

bool cancelRequested(const TransferContext& ctx) {
    return ctx.request.cancel && ctx.request.cancel->load();
}

// Sends 2xx bytes to onBody when one is set and collects everything else in result.body, so the
// text of an error response stays out of the caller's stream. Returning anything but n makes
// libcurl fail the transfer; each such path sets a flag first, which classify turns into the real
// reason.
size_t writeBodyCallback(char* data, size_t size, size_t count, void* user) {
    auto& ctx = *static_cast<TransferContext*>(user);
    const size_t n = size * count;
    if (cancelRequested(ctx)) {
        ctx.cancelled = true;
        return 0;
    }
    long status = 0;
    lib().easyGetinfo(ctx.handle, CURLINFO_RESPONSE_CODE, &status);
    if (ctx.request.onBody && status >= 200 && status <= 299) {
        // Checked before the first byte is handed over: if 206 is expected and the server answers
        // 200, onBody receives nothing.
        if (ctx.request.expectedStatus != 0 && ctx.request.expectedStatus != status) {
            ctx.unexpectedStatus = true;
            return 0;
        }
        // A false return from onBody is the caller's way to stop and is reported as a cancel, not
        // as an error.
        if (ctx.request.onBody(std::string_view(data, n))) return n;
        ctx.cancelled = true;
        return 0;
    }
    // The limit is inclusive: with a limit of 100 and 60 bytes held, a block of 40 is kept and a
    // block of 41 ends the transfer without being stored.
    if (ctx.result.body.size() + n <= ctx.request.maxResponseBytes) {
        ctx.result.body.append(data, n);
        return n;
    }
    ctx.tooLarge = true;
    return 0;
}

std::string trimHeaderPart(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

std::optional<std::pair<std::string, std::string>> parseHeaderLine(std::string_view line) {
    if (startsWithNoCase(line, "HTTP/")) return std::nullopt;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string name = trimHeaderPart(line.substr(0, colon));
    if (name.empty()) return std::nullopt;
    return std::make_pair(lowerAscii(name), trimHeaderPart(line.substr(colon + 1)));
}

size_t headerCallback(char* data, size_t size, size_t count, void* user) {
    auto& ctx = *static_cast<TransferContext*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.size() > 4 && startsWithNoCase(line, "HTTP/")) {
        ctx.result.headers.clear();  // a new response (after 100 Continue or a redirect) starts over
        return n;
    }
    if (auto parsed = parseHeaderLine(line)) {
        auto [it, inserted] = ctx.result.headers.emplace(parsed->first, parsed->second);
        // Repeated headers are joined in order of arrival: "Vary: a" followed by "Vary: b" is
        // stored as "a, b".
        if (!inserted) it->second += ", " + parsed->second;
    }
    return n;
}

// Reports byte counts and gives a cancel another chance to act while data is flowing; a nonzero
// return makes libcurl abort. libcurl passes a download total of 0 while the size is unknown, so
// onDownload must accept 0 there.
int progressCallback(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& ctx = *static_cast<TransferContext*>(user);
    if (cancelRequested(ctx)) {
        ctx.cancelled = true;
        return 1;
    }
    if (ctx.request.onProgress)
        ctx.request.onProgress(static_cast<uint64_t>(uploaded), static_cast<uint64_t>(downloaded));
    if (ctx.request.onDownload)
        ctx.request.onDownload(static_cast<uint64_t>(downloaded), static_cast<uint64_t>(std::max<curl_off_t>(downloadTotal, 0)));
    return 0;
}

// Feeds a PUT body to libcurl in pieces no larger than its buffer. Once everything has been sent n
// is 0, which libcurl takes as the end of the body.
size_t readBodyCallback(char* buffer, size_t size, size_t count, void* user) {
    auto& ctx = *static_cast<TransferContext*>(user);
    if (cancelRequested(ctx)) {
        ctx.cancelled = true;
        // A return of 0 would look like a normal end of the body, so an abort needs this special
        // value.
        return CURL_READFUNC_ABORT;
    }
    const uint64_t remaining = ctx.request.body.size() - ctx.readPos;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, size * count));
    std::copy_n(ctx.request.body.data() + ctx.readPos, n, buffer);
    ctx.readPos += n;
    return n;
}

// Lets libcurl rewind the body when it has to send it again, for example after a redirect. Only
// absolute positions from 0 up to and including the body size are accepted.
int seekBodyCallback(void* user, curl_off_t offset, int origin) {
    auto& ctx = *static_cast<TransferContext*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > ctx.request.body.size())
        return CURL_SEEKFUNC_CANTSEEK;
    ctx.readPos = static_cast<uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// How often a transfer in progress looks at its cancel flag while the server sends nothing.
constexpr int kCancelPollMs = 50;

// Runs one transfer of `easy` on `multi`, looking at the cancel flag at least every kCancelPollMs: libcurl's own
// progress calls come about once a second while a server says nothing, too late for a cancel that must end the
// wait at once. `cancelled` is set when the flag ended it.
CURLcode runTransfer(CURLM* multi, CURL* easy, const std::atomic<bool>* cancel, bool& cancelled) {
    // A handle that could not be added is not attached to multi, so this early return needs no
    // removal. Every later exit leaves the loop with break and passes the removal at the end.
    if (lib().multiAddHandle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (lib().multiPerform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        bool done = false;
        int queued = 0;
        while (CURLMsg* message = lib().multiInfoRead(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                // The result is copied now because the message belongs to multi and does not
                // outlive the removal of the handle.
                result = message->data.result;
                done = true;
            }
        }
        // Completion is looked at before the cancel flag, so a transfer that has just finished
        // keeps its own result even if the flag was set meanwhile.
        if (done) break;
        if (cancel != nullptr && cancel->load()) {
            cancelled = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Returns early on socket activity, so 50 ms is the longest pause between two looks at the
        // flag and does not slow down a busy transfer.
        if (lib().multiPoll(multi, nullptr, 0, kCancelPollMs, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    // The easy handle must leave multi before it can be added again or cleaned up. The connection
    // stays in multi's pool for later transfers.
    lib().multiRemoveHandle(multi, easy);
    return result;
}

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// Adds the date, payload hash, host and Authorization headers; every header that is sent with a value is signed.
void signRequest(const HttpRequest& r, HeaderLines& lines) {
    // The pointer returned here refers into lines and becomes invalid when a line is added. That
    // is why the date is looked up again further down, and the hash is copied before Authorization
    // is appended.
    auto find = [&](std::string_view name) -> std::pair<std::string, std::string>* {
        for (auto& line : lines)
            if (equalsNoCase(line.first, name)) return &line;
        return nullptr;
    };
    // A caller's own Authorization header would be sent next to the computed one, so it is removed
    // in whatever case it is written.
    std::erase_if(lines, [](const auto& l) { return equalsNoCase(l.first, "authorization"); });
    const UrlParts url = splitUrl(r.url);
    // Host is part of what is signed, so it is set explicitly, port included, instead of being
    // left to libcurl.
    if (!find("host")) lines.emplace_back("Host", url.authority);
    if (!find("x-amz-date")) lines.emplace_back("x-amz-date", amzDate(std::time(nullptr)));
    // A payload hash supplied by the caller is used as it is, and the body is then not hashed
    // here.
    auto* hash = find("x-amz-content-sha256");
    if (!hash) {
        lines.emplace_back("x-amz-content-sha256", sha256Hex(r.body));
        hash = &lines.back();
    }
    SigV4Input in;
    in.method = r.method;
    in.path = url.path;
    in.query = url.query;
    in.payloadHash = hash->second;
    in.amzDate = find("x-amz-date")->second;
    in.params = *r.sigv4;
    for (const auto& line : lines)
        if (!line.second.empty()) in.headers.push_back(line);
    lines.emplace_back("Authorization", signSigV4(in).authorization);
}

// Builds the list for CURLOPT_HTTPHEADER; the caller frees it after the transfer. Signing comes
// last, when the other headers are settled, since a signed header that changed afterwards would
// invalidate the signature.
curl_slist* buildHeaderList(const HttpRequest& r) {
    HeaderLines lines;
    for (const auto& [name, value] : r.headers)
        if (!name.empty()) lines.emplace_back(name, value);
    if (r.method == "POST") {
        bool hasType = false;
        for (const auto& line : lines) hasType = hasType || equalsNoCase(line.first, "Content-Type");
        if (!hasType) lines.emplace_back("Content-Type", "");  // keeps libcurl from adding a form type
    }
    if (r.sigv4) signRequest(r, lines);
    curl_slist* list = nullptr;
    for (const auto& [name, value] : lines) {
        // In libcurl "Name:" with nothing after it suppresses a header it would add by itself, so
        // an empty value in the request means "do not send this header".
        std::string text = value.empty() ? name + ":" : name + ": " + value;
        list = lib().slistAppend(list, text.c_str());
    }
    return list;
}

// GET has no branch because it is the default of a handle that was just reset. The body is not
// copied for PUT or POST: the request must stay unchanged until the transfer ends.
void setMethodOptions(CURL* h, const HttpRequest& r, TransferContext& ctx) {
    if (r.method == "HEAD") {
        lib().easySetopt(h, CURLOPT_NOBODY, 1L);
    } else if (r.method == "PUT") {
        lib().easySetopt(h, CURLOPT_UPLOAD, 1L);
        lib().easySetopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        lib().easySetopt(h, CURLOPT_READFUNCTION, readBodyCallback);
        lib().easySetopt(h, CURLOPT_READDATA, &ctx);
        lib().easySetopt(h, CURLOPT_SEEKFUNCTION, seekBodyCallback);
        lib().easySetopt(h, CURLOPT_SEEKDATA, &ctx);
    } else if (r.method == "POST") {
        lib().easySetopt(h, CURLOPT_POST, 1L);
        // A null pointer would make libcurl fetch the POST body through the read callback, so an
        // empty body is passed as an empty string. The explicit size below also lets a body
        // contain zero bytes.
        lib().easySetopt(h, CURLOPT_POSTFIELDS, r.body.data() ? r.body.data() : "");
        lib().easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    } else if (r.method == "DELETE") {
        lib().easySetopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
    }
}

void setTransferOptions(CURL* h, const HttpRequest& r, TransferContext& ctx) {
    lib().easySetopt(h, CURLOPT_URL, r.url.c_str());
    lib().easySetopt(h, CURLOPT_USERAGENT, kUserAgent);
    // Without this libcurl would collapse "/./" and "/../" in the path, and the path sent would
    // differ from the one signRequest signed.
    lib().easySetopt(h, CURLOPT_PATH_AS_IS, 1L);
    // Keeps libcurl from using signals for its timeouts, which does not work reliably in a program
    // with several threads.
    lib().easySetopt(h, CURLOPT_NOSIGNAL, 1L);
    const char* protocols = r.allowPlainHttp ? "http,https" : "https";
    lib().easySetopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    if (r.maxRedirects > 0) {
        lib().easySetopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        lib().easySetopt(h, CURLOPT_MAXREDIRS, static_cast<long>(r.maxRedirects));
        // Redirects have their own protocol list, whose default includes plain http; this keeps an
        // https-only request from being redirected to it.
        lib().easySetopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
        // A POST stays a POST with its body after a 301 or 302: dropping the body there would deliver an empty
        // request and still read the final 2xx as success.
        if (r.method == "POST")
            lib().easySetopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302));
    } else {
        lib().easySetopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    }
    // With 0 or less there is no limit on the whole transfer, and only the connect and low-speed
    // limits below can time it out.
    if (r.totalTimeoutMs > 0) lib().easySetopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(r.totalTimeoutMs));
    lib().easySetopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Without a configured bundle libcurl keeps the system bundle it was built with.
    if (!r.caFile.empty()) lib().easySetopt(h, CURLOPT_CAINFO, r.caFile.c_str());
    lib().easySetopt(h, CURLOPT_SSL_VERIFYPEER, r.verifyTls ? 1L : 0L);
    lib().easySetopt(h, CURLOPT_SSL_VERIFYHOST, r.verifyTls ? 2L : 0L);
    // libcurl reads 0 as its own default of 300 seconds, so the smallest value passed is 1 ms.
    lib().easySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(r.connectTimeoutMs, 1)));
    // Ends a transfer that stays below 1 byte per second for lowSpeedTimeSec, so a large transfer
    // may run long as long as it moves. The time is at least 1 because 0 would switch the check
    // off.
    lib().easySetopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib().easySetopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(r.lowSpeedTimeSec, 1)));
    lib().easySetopt(h, CURLOPT_WRITEFUNCTION, writeBodyCallback);
    lib().easySetopt(h, CURLOPT_WRITEDATA, &ctx);
    lib().easySetopt(h, CURLOPT_HEADERFUNCTION, headerCallback);
    lib().easySetopt(h, CURLOPT_HEADERDATA, &ctx);
    lib().easySetopt(h, CURLOPT_XFERINFOFUNCTION, progressCallback);
    lib().easySetopt(h, CURLOPT_XFERINFODATA, &ctx);
    // libcurl calls the progress callback only when NOPROGRESS is 0.
    lib().easySetopt(h, CURLOPT_NOPROGRESS, 0L);
    setMethodOptions(h, r, ctx);
}

// Keeps one easy and one multi handle for its whole life, so consecutive requests can reuse
// connections. The handles carry the state of the running transfer, which means one client can run
// only one perform at a time.
class CurlHttpClient final : public IHttpClient {
public:
    CurlHttpClient() {
        // Leaves both handles null when the library is not loaded; perform then reports the
        // reason, so construction itself does not fail.
        if (!curlApi()) return;
        handle_ = lib().easyInit();
        multi_ = lib().multiInit();
    }
    ~CurlHttpClient() override {
        if (multi_) lib().multiCleanup(multi_);
        if (handle_) lib().easyCleanup(handle_);
    }
    // The handles are owned, and a copy would free them a second time.
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    // Checks go from the request to the environment: an invalid request is marked refused even if
    // it is already cancelled or the library is missing.
    HttpResult perform(const HttpRequest& request) override {
        HttpResult result;
        result.error = validateRequest(request);
        if (!result.error.empty()) {
            result.refused = true;
            return result;
        }
        if (request.cancel && request.cancel->load()) {
            result.cancelled = true;
            return result;
        }
        if (!curlApi()) {
            result.error = curlUnavailableReason();
            return result;
        }
        if (!handle_ || !multi_) {
            result.error = "Failed to initialize HTTP client";
            return result;
        }
        // Clears the options of the previous request, such as its method or upload callbacks, but
        // keeps live connections.
        lib().easyReset(handle_);
        TransferContext ctx{request, handle_, result};
        setTransferOptions(handle_, request, ctx);
        curl_slist* headers = buildHeaderList(request);
        lib().easySetopt(handle_, CURLOPT_HTTPHEADER, headers);

        // The multi handle lives as long as the client, so its connections are kept for the next request.
        CURLcode rc = runTransfer(multi_, handle_, request.cancel, ctx.cancelled);
        long status = 0;
        lib().easyGetinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        result.status = static_cast<int32_t>(status);
        // The handle outlives this call while the header list and ctx do not, so every pointer to
        // them is taken out of it before returning.
        lib().easySetopt(handle_, CURLOPT_HTTPHEADER, nullptr);
        lib().slistFreeAll(headers);
        for (CURLoption o : {CURLOPT_WRITEDATA, CURLOPT_HEADERDATA, CURLOPT_XFERINFODATA, CURLOPT_READDATA,
                             CURLOPT_SEEKDATA})
            lib().easySetopt(handle_, o, nullptr);
        classify(ctx, rc);
        return result;
    }

private:
    // The flags are tested before rc because a transfer stopped by a callback also ends with an
    // error code, and its generic text would hide the reason. A cancel wins over everything else.
    // result.status must already be set, since one message quotes it.
    static void classify(TransferContext& ctx, CURLcode rc) {
        HttpResult& result = ctx.result;
        if (ctx.cancelled) {
            result.cancelled = true;
        } else if (ctx.unexpectedStatus) {
            result.error = "Expected HTTP " + std::to_string(ctx.request.expectedStatus) +
                           " but the server answered " + std::to_string(result.status);
        } else if (ctx.tooLarge) {
            result.error =
                "Response body exceeded the " + std::to_string(ctx.request.maxResponseBytes) + "-byte limit";
        } else if (rc != CURLE_OK) {
            result.error = lib().easyStrerror(rc);
            spdlog::debug("http client: transport failure: {}", result.error);
        } else {
            result.ok = true;
        }
    }

    CURL* handle_ = nullptr;
    CURLM* multi_ = nullptr;
};

struct PostSink {
    std::string body;
    bool tooLarge = false;
};

// Same contract as writeBodyCallback: a short return ends the transfer, and tooLarge tells post
// why.
size_t postWriteCallback(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<PostSink*>(user);
    const size_t n = size * count;
    if (sink.body.size() + n > kPostResponseCap) {
        sink.tooLarge = true;
        return 0;
    }
    sink.body.append(data, n);
    return n;
}

// Holds no state: each post creates and frees its own handles, so nothing, connections included,
// carries over to the next call.
class CurlHttpPost final : public IHttpPost {
public:
    PostResult post(const std::string& url, const std::string& body, const std::map<std::string, std::string>& headers,
                    int timeoutMs, const std::atomic<bool>* cancel) override {
        PostResult result;
        if (headersHaveLineBreaks(headers)) {
            result.error = kLineBreakInHeader;
            return result;
        }
        if (cancel != nullptr && cancel->load()) {
            result.cancelled = true;
            return result;
        }
        if (!curlApi()) {
            result.error = curlUnavailableReason();
            return result;
        }
        CURL* h = lib().easyInit();
        CURLM* multi = lib().multiInit();
        if (!h || !multi) {
            // Either handle may have been created without the other, so each is freed on its own.
            if (multi) lib().multiCleanup(multi);
            if (h) lib().easyCleanup(h);
            result.error = "Failed to initialize HTTP client";
            return result;
        }
        PostSink sink;
        lib().easySetopt(h, CURLOPT_URL, url.c_str());
        lib().easySetopt(h, CURLOPT_POST, 1L);
        lib().easySetopt(h, CURLOPT_POSTFIELDS, body.c_str());
        lib().easySetopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        lib().easySetopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
        lib().easySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(postConnectTimeoutMs(timeoutMs)));
        lib().easySetopt(h, CURLOPT_USERAGENT, kUserAgent);
        lib().easySetopt(h, CURLOPT_WRITEFUNCTION, postWriteCallback);
        lib().easySetopt(h, CURLOPT_WRITEDATA, &sink);
        lib().easySetopt(h, CURLOPT_NOSIGNAL, 1L);
        lib().easySetopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        lib().easySetopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        lib().easySetopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (isLoopbackHttpUrl(url)) {
            spdlog::debug("http post: allowing plain HTTP for loopback URL");
            lib().easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        } else {
            lib().easySetopt(h, CURLOPT_PROTOCOLS_STR, "https");
        }
        // A redirect is not followed: a 302 is returned as an ok result with status 302.
        lib().easySetopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_slist* list = lib().slistAppend(nullptr, "Content-Type: application/json");
        list = lib().slistAppend(list, "Accept: application/json");
        for (const auto& [name, value] : headers)
            if (!name.empty()) list = lib().slistAppend(list, (name + ": " + value).c_str());
        lib().easySetopt(h, CURLOPT_HTTPHEADER, list);

        bool cancelled = false;
        CURLcode rc = runTransfer(multi, h, cancel, cancelled);
        long status = 0;
        lib().easyGetinfo(h, CURLINFO_RESPONSE_CODE, &status);
        // runTransfer has already detached h. The header list is freed only now because libcurl
        // keeps the pointer instead of copying the list.
        lib().multiCleanup(multi);
        lib().slistFreeAll(list);
        lib().easyCleanup(h);
        if (cancelled) {
            result.cancelled = true;
        } else if (sink.tooLarge) {
            result.error = "Response body exceeded the " + std::to_string(kPostResponseCap) + "-byte limit";
        } else if (rc != CURLE_OK) {
            result.error = lib().easyStrerror(rc);
            spdlog::debug("http post: transport failure: {}", result.error);
        } else {
            result.ok = true;
            result.status = static_cast<int32_t>(status);
            // The body is handed over only on success; after a cancel or an error the part
            // received so far is dropped.
            result.body = std::move(sink.body);
        }
        return result;
    }
};

} // namespace

std::unique_ptr<IHttpClient> makeCurlHttpClient() {
    return std::make_unique<CurlHttpClient>();
}

std::unique_ptr<IHttpPost> makeCurlHttpPost() {
    return std::make_unique<CurlHttpPost>();
}

// Gives connecting half of the total time, at most 8 seconds: 5000 gives 2500, and 16000 or more
// gives 8000. Totals of 1 or less would come out as 0 or below, and 0 means libcurl's long
// default, so the result is at least 1.
int postConnectTimeoutMs(int timeoutMs) {
    int connect = timeoutMs >= 16000 ? 8000 : timeoutMs / 2;
    return connect > 0 ? connect : 1;
}

std::string urlHost(const std::string& url) {
    size_t scheme = url.find("://");
    if (url.size() < 3 || scheme == std::string::npos || scheme + 3 >= url.size()) return {};
    size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string rest = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = rest.rfind('@');
    if (at != std::string::npos) rest = rest.substr(at + 1);
    if (rest.empty()) return {};
    // An IPv6 address contains colons itself, so it has to be cut at the bracket and not at the
    // first ':'. "[::1]:8080" gives "::1", and a missing ']' counts as no host.
    if (rest.front() == '[') {
        size_t close = rest.find(']');
        return close == std::string::npos ? std::string{} : rest.substr(1, close - 1);
    }
    return rest.substr(0, rest.find(':'));
}

std::string urlForLog(const std::string& url) {
    size_t scheme = url.find("://");
    size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    std::string authority = url.substr(start, end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    size_t cut = url.find_first_of("?#", end);
    std::string path = url.substr(end, cut == std::string::npos ? std::string::npos : cut - end);
    return url.substr(0, start) + authority + path;
}

// Compares the text of the host and resolves no names. "app.localhost" matches, but ".localhost"
// alone does not because the host must be longer than the suffix; other 127.x addresses do not
// match either.
bool isLoopbackUrl(const std::string& url) {
    const std::string host = lowerAscii(urlHost(url));
    static const std::string suffix = ".localhost";
    if (host == "localhost" || host == "127.0.0.1" || host == "::1") return true;
    return host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isLoopbackHttpUrl(const std::string& url) { return startsWithNoCase(url, "http://") && isLoopbackUrl(url); }

} // namespace ovrin::http
