#include "swarm/engine/WebhookDispatcher.h"

#include "app/platform/NotificationCenter.h"
#include "connections/ICredentialStore.h"

namespace ovrin::swarm {

std::vector<WebhookJob> buildWebhookJobs(const std::vector<WebhookConfig>&, const AlertNotification&,
                                         const std::map<std::string, AlertInstance>&, const std::string&,
                                         const SwarmSnapshot*, const WebhookSecretLookup&) {
    return {};
}
WebhookDelivery deliverWebhook(http::IHttpPost&, const WebhookJob& job, const RetrySleep&, int, int,
                               const BackoffPolicy&) {
    WebhookDelivery d;
    d.webhookId = job.webhookId;
    return d;
}

WebhookDispatcher::WebhookDispatcher(std::unique_ptr<http::IHttpPost> http, ICredentialStore* secrets,
                                     NotificationCenter* notifications)
    : http_(std::move(http)), secrets_(secrets), notifications_(notifications) {}
WebhookDispatcher::~WebhookDispatcher() = default;
void WebhookDispatcher::setWebhooks(std::vector<WebhookConfig> webhooks) {
    std::lock_guard lock(mutex_);
    webhooks_ = std::move(webhooks);
}
std::vector<WebhookConfig> WebhookDispatcher::webhooksSnapshot() const {
    std::lock_guard lock(mutex_);
    return webhooks_;
}
int WebhookDispatcher::enqueue(const AlertNotification&, const std::map<std::string, AlertInstance>&,
                               const std::string&, const SwarmSnapshot*) {
    return 0;
}
int WebhookDispatcher::testSend(const std::string&) { return 0; }
int WebhookDispatcher::testSend(WebhookConfig, const std::string&) { return 0; }
std::string WebhookDispatcher::resolveWebhookUrl(const WebhookConfig&) const { return {}; }
std::map<std::string, std::string> WebhookDispatcher::resolveWebhookHeaders(const WebhookConfig& w) const {
    return w.headers;
}
void WebhookDispatcher::setBackoffPolicyForTest(const BackoffPolicy& policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
}

} // namespace ovrin::swarm
