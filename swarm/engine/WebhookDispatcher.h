#pragma once

#include "app/platform/HttpClient.h"
#include "app/platform/RetryBackoff.h"
#include "swarm/engine/SwarmAlertTypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrin {
class ICredentialStore;
class NotificationCenter;
} // namespace ovrin

namespace ovrin::swarm {

struct SwarmSnapshot;

// One delivery to make. The URL and the header values are secrets: they are never logged.
struct WebhookJob {
    std::string webhookId;
    std::string webhookName;
    std::string url;
    std::string body;
    std::map<std::string, std::string> headers;
};

// The outcome of one job; the URL in its display form.
struct WebhookDelivery {
    std::string webhookId;
    std::string webhookName;
    std::string displayUrl;
    bool ok = false;
    // Ended by the cancel flag (shut-down): neither a success nor a failure to report.
    bool cancelled = false;
    int32_t attempts = 0;
    std::string error;
};

// Where a webhook's URL and header values come from when its jobs are built.
struct WebhookSecretLookup {
    std::function<std::string(const WebhookConfig&)> url;
    std::function<std::map<std::string, std::string>(const WebhookConfig&)> headers;
};

using RetrySleep = std::function<void(std::chrono::milliseconds)>;

// One job per enabled webhook whose severity floor the notification reaches and whose URL is known; a webhook
// without a URL is logged and skipped.
std::vector<WebhookJob> buildWebhookJobs(const std::vector<WebhookConfig>& webhooks,
                                         const AlertNotification& notification,
                                         const std::map<std::string, AlertInstance>& instancesByFingerprint,
                                         const std::string& cluster, const SwarmSnapshot* snapshot,
                                         const WebhookSecretLookup& secrets);

// Posts with up to maxAttempts tries; only transport failures and HTTP 5xx are retried, with the policy's waits.
// `cancel` (may be null) ends a post in progress and any further attempt.
WebhookDelivery deliverWebhook(http::IHttpPost& poster, const WebhookJob& job, const RetrySleep& sleep,
                               int maxAttempts, int timeoutMs, const BackoffPolicy& policy,
                               const std::atomic<bool>* cancel = nullptr);

// Delivers alert notifications to the configured webhooks on one worker thread ("ovrin:webhook"), oldest first,
// with retries, a log line per outcome and at most one failure toast per webhook per hour.
class WebhookDispatcher final {
public:
    static constexpr size_t kMaxQueuedJobs = 256;
    static constexpr int kMaxAttempts = 3;
    static constexpr int kPostTimeoutMs = 10000;
    static constexpr std::chrono::seconds kFailureToastInterval{3600};

    // The worker starts only when there is a poster; without one nothing is ever sent.
    WebhookDispatcher(std::unique_ptr<http::IHttpPost> http, ICredentialStore* secrets,
                      NotificationCenter* notifications);
    ~WebhookDispatcher();
    WebhookDispatcher(const WebhookDispatcher&) = delete;
    // Shut-down: drops the queued jobs, cancels the delivery under way (its post and its retry waits) and joins
    // the worker; nothing is sent afterwards. The destructor does it when it was not called.
    void stop();
    WebhookDispatcher& operator=(const WebhookDispatcher&) = delete;

    void setWebhooks(std::vector<WebhookConfig> webhooks);
    std::vector<WebhookConfig> webhooksSnapshot() const;

    // Returns how many jobs were queued. Never waits on the network.
    int enqueue(const AlertNotification& notification,
                const std::map<std::string, AlertInstance>& instancesByFingerprint, const std::string& cluster,
                const SwarmSnapshot* snapshot);
    // The test message to the stored webhook with that id; 0 or 1.
    int testSend(const std::string& webhookId);
    // The test message to an unsaved webhook at the given URL, with the form's own header values; 0 or 1.
    int testSend(WebhookConfig form, const std::string& url);

    // The stored URL; empty without a store or when nothing is stored.
    std::string resolveWebhookUrl(const WebhookConfig& webhook) const;
    // The record's headers with their stored values put in.
    std::map<std::string, std::string> resolveWebhookHeaders(const WebhookConfig& webhook) const;

    // For tests: the backoff between attempts (the default is 500 ms doubling to 4 s, ±25 %).
    void setBackoffPolicyForTest(const BackoffPolicy& policy);

private:
    using SteadyTime = std::chrono::steady_clock::time_point;

    void run();
    int pushJobs(std::vector<WebhookJob> jobs);
    void recordDelivery(const WebhookDelivery& delivery);
    int queueTest(std::vector<WebhookConfig> webhooks, const WebhookSecretLookup& secrets);

    std::unique_ptr<http::IHttpPost> http_;
    ICredentialStore* secrets_ = nullptr;
    NotificationCenter* notifications_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<WebhookConfig> webhooks_;
    std::deque<WebhookJob> queue_;
    std::map<std::string, SteadyTime> lastFailureToast_;
    BackoffPolicy policy_{500, 4000, 2.0, 0.25};
    bool stop_ = false;
    // Set by stop; the post under way watches it.
    std::atomic<bool> cancel_{false};
    std::thread worker_;
};

} // namespace ovrin::swarm
