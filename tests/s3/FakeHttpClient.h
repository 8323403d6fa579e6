#pragma once

#include "app/platform/HttpClient.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ovrin::test {

// An HTTP client that sends nothing: it records every request it is handed (with copies of the parts a request
// only borrows) and answers from a handler or, without one, from a queue of scripted results. A scripted result
// whose status is 2xx and whose request has a body sink is fed to that sink the way the real client does: in
// chunks, honouring expectedStatus, a false answer and the cancel flag.
class FakeHttpClient : public http::IHttpClient {
public:
    struct Recorded {
        std::string method;
        std::string url;
        std::map<std::string, std::string> headers;
        std::string body;
        std::optional<http::SigV4Params> sigv4;
        bool allowPlainHttp = false;
        bool verifyTls = true;
        std::string caFile;
        bool hadSink = false;
        int32_t expectedStatus = 0;
    };

    using Handler = std::function<http::HttpResult(const http::HttpRequest&)>;

    static http::HttpResult reply(int32_t status, std::string body = {},
                                  std::map<std::string, std::string> headers = {}) {
        http::HttpResult r;
        r.ok = true;
        r.status = status;
        r.body = std::move(body);
        r.headers = std::move(headers);
        return r;
    }
    static http::HttpResult transportFailure(std::string error) {
        http::HttpResult r;
        r.error = std::move(error);
        return r;
    }

    void push(http::HttpResult result) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(result));
    }
    void setHandler(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    std::vector<Recorded> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    size_t requestCount() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

    size_t chunkSize = 4096;

    http::HttpResult perform(const http::HttpRequest& request) override {
        Handler handler;
        http::HttpResult result;
        {
            std::lock_guard lock(mutex_);
            Recorded rec{request.method, request.url, request.headers, std::string(request.body), request.sigv4,
                         request.allowPlainHttp, request.verifyTls, request.caFile, bool(request.onBody),
                         request.expectedStatus};
            requests_.push_back(std::move(rec));
            handler = handler_;
            if (!handler) {
                if (queue_.empty()) return transportFailure("No scripted reply left");
                result = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (request.cancel && request.cancel->load()) {
            http::HttpResult cancelled;
            cancelled.cancelled = true;
            return cancelled;
        }
        if (handler) result = handler(request);
        return deliver(request, std::move(result));
    }

private:
    // What the real client does with a body sink: 2xx bodies (of the expected status) go to the sink in chunks and
    // the result keeps the headers but no body.
    http::HttpResult deliver(const http::HttpRequest& request, http::HttpResult result) const {
        if (!result.ok || !request.onBody || result.status < 200 || result.status > 299) return result;
        if (request.expectedStatus != 0 && result.status != request.expectedStatus) {
            http::HttpResult wrong;
            wrong.status = result.status;
            wrong.error = "Expected HTTP " + std::to_string(request.expectedStatus) + " but the server answered " +
                          std::to_string(result.status);
            return wrong;
        }
        std::string body = std::move(result.body);
        result.body.clear();
        for (size_t at = 0; at < body.size(); at += chunkSize) {
            if (request.cancel && request.cancel->load()) {
                http::HttpResult cancelled;
                cancelled.cancelled = true;
                return cancelled;
            }
            if (!request.onBody(std::string_view(body).substr(at, chunkSize))) {
                http::HttpResult stopped;
                stopped.cancelled = true;
                return stopped;
            }
        }
        if (request.onProgress) request.onProgress(request.body.size(), body.size());
        return result;
    }

    mutable std::mutex mutex_;
    std::deque<http::HttpResult> queue_;
    Handler handler_;
    std::vector<Recorded> requests_;
};

} // namespace ovrin::test
