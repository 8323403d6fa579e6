#pragma once

#include "app/platform/SigV4Signer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::http {

struct HttpRequest {
    std::string method = "GET";  // "GET", "HEAD", "PUT", "POST" or "DELETE"
    std::string url;
    std::map<std::string, std::string> headers;  // an empty value suppresses a header libcurl would add
    std::string_view body;                       // not owned: kept alive by the caller until perform returns
    std::optional<SigV4Params> sigv4;
    bool allowPlainHttp = false;
    bool verifyTls = true;
    std::string caFile;  // empty: the system's CA bundle
    // Looked at every few dozen milliseconds while the transfer runs, also while the server sends nothing.
    const std::atomic<bool>* cancel = nullptr;
    // Receives 2xx bodies instead of the buffer; returning false stops the transfer (counted as cancelled).
    std::function<bool(std::string_view)> onBody;
    int32_t expectedStatus = 0;  // for a streamed response; 0 accepts any 2xx
    std::function<void(uint64_t uploaded, uint64_t downloaded)> onProgress;
    // The body received so far and its announced length (0 while it is not known).
    std::function<void(uint64_t downloaded, uint64_t total)> onDownload;
    uint64_t maxResponseBytes = 8388608;
    int32_t connectTimeoutMs = 10000;
    int32_t lowSpeedTimeSec = 30;  // abort after this long below 1 byte/s
    // Redirects followed, each to the same protocols the request itself may use; 0 leaves a 3xx as the answer.
    int32_t maxRedirects = 0;
    int32_t totalTimeoutMs = 0;  // the whole transfer, connect included; 0: no limit beyond the others
};

// Exactly one holds: ok (any HTTP status), cancelled, or error set.
struct HttpResult {
    bool ok = false;
    bool cancelled = false;
    bool refused = false;  // with error: the request was invalid and nothing was sent, so repeating it cannot help
    int32_t status = 0;
    std::map<std::string, std::string> headers;  // lower-case names; repeats joined with ", "
    std::string body;
    std::string error;
};

struct PostResult {
    bool ok = false;
    bool cancelled = false;  // stopped by the caller's cancel flag; error stays empty
    int32_t status = 0;
    std::string body;
    std::string error;
};

class IHttpClient {
public:
    virtual ~IHttpClient() = default;
    // Blocks the calling thread. One client serves one thread at a time.
    virtual HttpResult perform(const HttpRequest& request) = 0;
};

class IHttpPost {
public:
    virtual ~IHttpPost() = default;
    // A JSON POST; plain http:// only to loopback hosts. Blocks the calling thread until the answer, the time-out
    // or, within a few dozen milliseconds, `cancel` (owned by the caller, may be null) reading true.
    virtual PostResult post(const std::string& url, const std::string& body,
                            const std::map<std::string, std::string>& headers, int timeoutMs,
                            const std::atomic<bool>* cancel) = 0;
};

std::unique_ptr<IHttpClient> makeCurlHttpClient();
std::unique_ptr<IHttpPost> makeCurlHttpPost();

// A post spends at most half its time budget, and never more than 8 s, on connecting.
int postConnectTimeoutMs(int timeoutMs);

// The host of a URL without user information, port or IPv6 brackets; empty when there is none.
std::string urlHost(const std::string& url);
// The URL as it may be logged: without user information, query or fragment ("https://u:pw@h/x?t=1" gives
// "https://h/x"), since those carry passwords and tokens.
std::string urlForLog(const std::string& url);
// A URL of any scheme whose host is localhost, 127.0.0.1, ::1 or a name ending in ".localhost".
bool isLoopbackUrl(const std::string& url);
// Plain http:// to such a host.
bool isLoopbackHttpUrl(const std::string& url);

} // namespace ovrin::http
