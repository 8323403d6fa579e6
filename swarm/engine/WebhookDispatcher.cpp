/*
 * Turns an alert notification or a test message into one HTTP request per matching webhook and
 * sends the requests from a single background thread. On the caller's thread the webhook list is
 * copied, severity and URL are checked, secrets are looked up and finished jobs go into a bounded
 * queue. The worker takes them one at a time, posts with retries and records the outcome; it never
 * reads the credential store, since a job already carries its URL, body and headers. mutex_ guards
 * the list, the queue, the backoff policy, the toast times and stop_, while wake_ serves both the
 * idle wait and the retry wait.
 */
#include "swarm/engine/WebhookDispatcher.h"

#include "app/platform/CrashHandler.h"
#include "app/platform/LogEscape.h"
#include "app/platform/NotificationCenter.h"
#include "connections/ICredentialStore.h"
#include "swarm/engine/SwarmWebhooks.h"
#include "swarm/engine/WebhookSecrets.h"

#include <spdlog/spdlog.h>

#include <pthread.h>

namespace ovrin::swarm {

namespace {

constexpr int32_t kToastTimeoutMs = 8000;
constexpr const char* kTestTitle = "Ovrin test";
constexpr const char* kTestBody = "Test message from Ovrin. If you can read this, the webhook works.";

// 0 and 1 are their own level; every other value counts as critical.
int severityLevel(int32_t severity) {
    // A notification of severity 7 or -1 becomes 2 and so reaches any floor, while a floor of 5
    // also becomes 2 and turns away 0 and 1.
    return severity == 0 || severity == 1 ? severity : 2;
}

} // namespace

std::vector<WebhookJob> buildWebhookJobs(const std::vector<WebhookConfig>& webhooks,
                                         const AlertNotification& notification,
                                         const std::map<std::string, AlertInstance>& instancesByFingerprint,
                                         const std::string& cluster, const SwarmSnapshot* snapshot,
                                         const WebhookSecretLookup& secrets) {
    std::vector<WebhookJob> jobs;
    // Built once, outside the loop, because it depends on the notification and not on the webhook.
    const AlertContext context = buildAlertContext(notification, instancesByFingerprint, cluster, snapshot);
    for (const WebhookConfig& webhook : webhooks) {
        if (!webhook.enabled) continue;
        if (severityLevel(notification.severity) < severityLevel(webhook.minSeverity)) continue;
        // An unset url function counts as "no URL", so it yields no jobs instead of throwing
        // std::bad_function_call.
        std::string url = secrets.url ? secrets.url(webhook) : std::string();
        if (url.empty()) {
            spdlog::warn("swarm webhook '{}': no URL stored; skipping delivery", escapeForLog(webhook.name));
            continue;
        }
        WebhookJob job;
        job.webhookId = webhook.id;
        job.webhookName = webhook.name;
        job.url = std::move(url);
        job.body = buildWebhookPayload(webhook, notification, context);
        job.headers = secrets.headers ? secrets.headers(webhook) : webhook.headers;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

WebhookDelivery deliverWebhook(http::IHttpPost& poster, const WebhookJob& job, const RetrySleep& sleep,
                               int maxAttempts, int timeoutMs, const BackoffPolicy& policy,
                               const std::atomic<bool>* cancel) {
    WebhookDelivery delivery;
    delivery.webhookId = job.webhookId;
    delivery.webhookName = job.webhookName;
    delivery.displayUrl = redactWebhookUrl(job.url);
    // A limit of zero or less still gives one post.
    const int attempts = std::max(1, maxAttempts);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const http::PostResult result = poster.post(job.url, job.body, job.headers, timeoutMs, cancel);
        // The flag is read again after the post, so a request that finished just as shut-down
        // began also counts as cancelled. An attempt ended here is not added to attempts.
        if (result.cancelled || (cancel != nullptr && cancel->load())) {
            delivery.cancelled = true;
            break;
        }
        delivery.attempts = attempt;
        if (result.ok && result.status >= 200 && result.status <= 299) {
            delivery.ok = true;
            delivery.error.clear();
            break;
        }
        delivery.error = result.ok ? "HTTP " + std::to_string(result.status) : result.error;
        // With three attempts, a 404 ends the loop after the first post, a 503 or a transport
        // failure waits and tries again, and a 503 on the third ends it without another wait.
        if ((result.ok && result.status < 500) || attempt == attempts) break;
        // A sleep cut short by stop leads back to post with the cancel flag set, and the check
        // after that call ends the loop.
        if (sleep) sleep(std::chrono::milliseconds(computeRetryBackoff(attempt, policy)));
    }
    return delivery;
}

WebhookDispatcher::WebhookDispatcher(std::unique_ptr<http::IHttpPost> http, ICredentialStore* secrets,
                                     NotificationCenter* notifications)
    : http_(std::move(http)), secrets_(secrets), notifications_(notifications) {
    // Started in the body, once all members are built, because run uses the mutex, the queue and
    // the condition variable at once. The raw pointers are not owned; the notification centre must
    // live until stop has joined the worker.
    if (http_) worker_ = startGuardedThread([this] { run(); });
}

WebhookDispatcher::~WebhookDispatcher() { stop(); }

void WebhookDispatcher::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the worker cannot test its wait condition, miss the change
        // and then sleep through the notify.
        stop_ = true;
        queue_.clear();
    }
    // Reaches a post under way, which does not wait on wake_; without it the join could last for
    // the whole timeout.
    cancel_.store(true);
    wake_.notify_all();
    // Not joinable without a poster or after an earlier stop, so the destructor may call this
    // again. The worker itself must not call stop, as a thread cannot join itself.
    if (worker_.joinable()) worker_.join();
}

void WebhookDispatcher::setWebhooks(std::vector<WebhookConfig> webhooks) {
    std::lock_guard lock(mutex_);
    // Jobs already queued keep the URL, body and headers they were built with; the new list counts
    // from the next enqueue or testSend.
    webhooks_ = std::move(webhooks);
}

std::vector<WebhookConfig> WebhookDispatcher::webhooksSnapshot() const {
    std::lock_guard lock(mutex_);
    return webhooks_;
}

std::string WebhookDispatcher::resolveWebhookUrl(const WebhookConfig& webhook) const {
    if (!secrets_) return {};
    return loadWebhookUrl(*secrets_, webhook);
}

std::map<std::string, std::string> WebhookDispatcher::resolveWebhookHeaders(const WebhookConfig& webhook) const {
    if (!secrets_) return webhook.headers;
    return loadWebhookHeaders(*secrets_, webhook);
}

void WebhookDispatcher::setBackoffPolicyForTest(const BackoffPolicy& policy) {
    std::lock_guard lock(mutex_);
    // run copies the policy when it takes a job, so a delivery under way keeps its old waits.
    policy_ = policy;
}

int WebhookDispatcher::enqueue(const AlertNotification& notification,
                               const std::map<std::string, AlertInstance>& instancesByFingerprint,
                               const std::string& cluster, const SwarmSnapshot* snapshot) {
    if (!http_) return 0;
    // Working on a copy keeps the mutex free during the credential store reads and the building of
    // the bodies.
    const std::vector<WebhookConfig> webhooks = webhooksSnapshot();
    if (webhooks.empty()) return 0;
    const WebhookSecretLookup lookup{[this](const WebhookConfig& w) { return resolveWebhookUrl(w); },
                                     [this](const WebhookConfig& w) { return resolveWebhookHeaders(w); }};
    std::vector<WebhookJob> jobs =
        buildWebhookJobs(webhooks, notification, instancesByFingerprint, cluster, snapshot, lookup);
    if (jobs.empty()) return 0;
    return pushJobs(std::move(jobs));
}

int WebhookDispatcher::testSend(const std::string& webhookId) {
    std::vector<WebhookConfig> matching;
    {
        std::lock_guard lock(mutex_);
        for (const WebhookConfig& webhook : webhooks_)
            if (webhook.id == webhookId) matching.push_back(webhook);
    }
    return queueTest(std::move(matching),
                     {[this](const WebhookConfig& w) { return resolveWebhookUrl(w); },
                      [this](const WebhookConfig& w) { return resolveWebhookHeaders(w); }});
}

// The form carries the header values the user typed; nothing of it is stored yet.
int WebhookDispatcher::testSend(WebhookConfig form, const std::string& url) {
    std::vector<WebhookConfig> one;
    one.push_back(std::move(form));
    return queueTest(std::move(one), {[url](const WebhookConfig&) { return url; },
                                      [](const WebhookConfig& w) { return w.headers; }});
}

int WebhookDispatcher::queueTest(std::vector<WebhookConfig> webhooks, const WebhookSecretLookup& secrets) {
    if (!http_ || webhooks.empty()) return 0;
    // These are copies, so the stored records keep their settings. A disabled webhook can thus be
    // tested, and floor 0 lets the info message pass the severity check in buildWebhookJobs.
    for (WebhookConfig& webhook : webhooks) {
        webhook.enabled = true;
        webhook.minSeverity = 0;
    }
    AlertNotification notification;
    notification.kind = static_cast<int32_t>(AlertNotificationKind::Fired);
    notification.severity = static_cast<int32_t>(Severity::Info);
    notification.title = kTestTitle;
    notification.body = kTestBody;
    // A test has no cluster behind it, so the webhook's name fills that place in the context.
    const std::string cluster = webhooks.front().name.empty() ? std::string("Ovrin") : webhooks.front().name;
    std::vector<WebhookJob> jobs = buildWebhookJobs(webhooks, notification, {}, cluster, nullptr, secrets);
    if (jobs.empty()) return 0;
    return pushJobs(std::move(jobs));
}

int WebhookDispatcher::pushJobs(std::vector<WebhookJob> jobs) {
    int appended = 0;
    bool full = false;
    std::string dropped;
    {
        std::lock_guard lock(mutex_);
        // After stop nothing would ever take them.
        if (stop_) return 0;
        for (WebhookJob& job : jobs) {
            // Checked for each job, so a batch can be accepted in part: with 255 waiting and three
            // new jobs, the first is queued, the others are dropped and 1 is returned. The job
            // being delivered has already left the queue and does not count.
            if (queue_.size() >= kMaxQueuedJobs) {
                full = true;
                dropped = job.webhookName;
                break;
            }
            queue_.push_back(std::move(job));
            ++appended;
        }
    }
    if (full)
        spdlog::warn("swarm webhook queue full ({}); dropping delivery for '{}'", kMaxQueuedJobs,
                     escapeForLog(dropped));
    // This may also wake the worker in its retry wait; the condition there looks at stop_ alone,
    // so it goes on waiting for the time left.
    if (appended > 0) wake_.notify_all();
    return appended;
}

void WebhookDispatcher::run() {
    // Linux allows 15 characters for a thread name; this one has 13.
    pthread_setname_np(pthread_self(), "ovrin:webhook");
    for (;;) {
        WebhookJob job;
        BackoffPolicy policy;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            // Moved out so that the mutex is released before delivery and enqueue is not blocked
            // for the length of a post.
            job = std::move(queue_.front());
            queue_.pop_front();
            policy = policy_;
        }
        // The wait between attempts ends early when the dispatcher stops.
        const RetrySleep sleep = [this](std::chrono::milliseconds wait) {
            // Takes the mutex itself, so deliverWebhook must be called without holding it.
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, wait, [this] { return stop_; });
        };
        const WebhookDelivery delivery =
            deliverWebhook(*http_, job, sleep, kMaxAttempts, kPostTimeoutMs, policy, &cancel_);
        // stop sets stop_ before cancel_, so after a shut-down the next wait returns at once and
        // the thread ends.
        if (delivery.cancelled) {
            spdlog::info("swarm webhook '{}': delivery to {} cancelled at shut-down", delivery.webhookName,
                         delivery.displayUrl);
            continue;
        }
        recordDelivery(delivery);
    }
}

void WebhookDispatcher::recordDelivery(const WebhookDelivery& delivery) {
    bool toastDue = false;
    if (!delivery.ok) {
        std::lock_guard lock(mutex_);
        const SteadyTime now = std::chrono::steady_clock::now();
        const auto it = lastFailureToast_.find(delivery.webhookId);
        // Failures inside the interval do not extend it and a success does not reset it. After a
        // toast at 0 s, failures at 600 s and 3599 s are only logged, and one at 3600 s shows a
        // toast again.
        if (it == lastFailureToast_.end() || now - it->second >= kFailureToastInterval) {
            lastFailureToast_[delivery.webhookId] = now;
            toastDue = true;
        }
    }
    if (delivery.ok) {
        spdlog::debug("swarm webhook '{}' delivered to {} in {} attempt(s)", escapeForLog(delivery.webhookName),
                      escapeForLog(delivery.displayUrl), delivery.attempts);
        return;
    }
    spdlog::warn("swarm webhook '{}' failed after {} attempt(s) to {}: {}", escapeForLog(delivery.webhookName),
                 delivery.attempts, escapeForLog(delivery.displayUrl), escapeForLog(delivery.error));
    if (!toastDue || !notifications_) return;
    Notification toast;
    toast.key = "swarm:webhook";
    toast.title = "Webhook delivery failed";
    toast.body = delivery.webhookName + ": " + delivery.error + " (" + delivery.displayUrl + ")";
    toast.level = 1;
    toast.timeoutMs = kToastTimeoutMs;
    notifications_->post(std::move(toast));
}

} // namespace ovrin::swarm
