#include "swarm/engine/WebhookSecrets.h"

#include "connections/ICredentialStore.h"
#include "swarm/engine/SwarmWebhooks.h"

namespace ovrin::swarm {

namespace {

bool hasHeaderValues(const std::map<std::string, std::string>& headers) {
    for (const auto& entry : headers)
        if (!entry.second.empty()) return true;
    return false;
}

} // namespace

bool storeWebhookSecrets(ICredentialStore& secrets, const WebhookConfig& webhook, const std::string& url) {
    bool ok = secrets.store(webhookUrlKey(webhook), url);
    if (hasHeaderValues(webhook.headers))
        ok = secrets.store(webhookHeadersKey(webhook), webhookHeadersToJson(webhook.headers)) && ok;
    else
        secrets.remove(webhookHeadersKey(webhook));
    return ok;
}

void removeWebhookSecrets(ICredentialStore& secrets, const WebhookConfig& webhook) {
    secrets.remove(webhookUrlKey(webhook));
    secrets.remove(webhookHeadersKey(webhook));
}

std::string loadWebhookUrl(ICredentialStore& secrets, const WebhookConfig& webhook) {
    return secrets.load(webhookUrlKey(webhook)).value_or(std::string());
}

std::map<std::string, std::string> loadWebhookHeaders(ICredentialStore& secrets, const WebhookConfig& webhook) {
    std::map<std::string, std::string> headers = webhook.headers;
    if (headers.empty()) return headers;
    const auto stored = secrets.load(webhookHeadersKey(webhook));
    if (!stored) return headers;
    for (auto& [name, value] : webhookHeadersFromJson(*stored)) {
        const auto it = headers.find(name);
        if (it != headers.end()) it->second = std::move(value);
    }
    return headers;
}

} // namespace ovrin::swarm
