#pragma once

#include "app/platform/HttpClient.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrin::test {

// The real curl client with a note of every request it sends (method, URL, status): for counting requests to a peer
// that keeps no record of its own, such as s3rver.
class CountingHttpClient final : public http::IHttpClient {
public:
    struct Sent {
        std::string method;
        std::string url;
        int32_t status = 0;
    };

    http::HttpResult perform(const http::HttpRequest& request) override {
        auto result = inner_->perform(request);
        std::lock_guard lock(mutex_);
        sent_.push_back({request.method, request.url, result.status});
        return result;
    }

    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // Requests with this method whose URL contains the fragment.
    int count(const std::string& method, const std::string& urlFragment = {}) const {
        int n = 0;
        for (const auto& s : sent())
            if (s.method == method && s.url.find(urlFragment) != std::string::npos) ++n;
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }

private:
    std::unique_ptr<http::IHttpClient> inner_ = http::makeCurlHttpClient();
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
};

} // namespace ovrin::test
