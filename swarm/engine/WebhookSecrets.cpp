/*
 * Keeps webhook URLs and header values in the credential store under two keys per webhook, one for
 * the URL and one for all header values as a JSON object. Loading merges stored values into the
 * header names of the record, so the record decides which headers exist. Saving needs records with
 * their header values filled in, as withStoredHeaderValues does, because a record whose values are
 * all empty loses its stored ones.
 */
#include "swarm/engine/WebhookSecrets.h"

#include "connections/ICredentialStore.h"
#include "swarm/engine/SwarmWebhooks.h"

#include <algorithm>

namespace ovrin::swarm {

namespace {

bool hasHeaderValues(const std::map<std::string, std::string>& headers) {
    return std::any_of(headers.begin(), headers.end(), [](const auto& entry) { return !entry.second.empty(); });
}

} // namespace

bool storeWebhookUrl(ICredentialStore& secrets, const WebhookConfig& webhook, const std::string& url) {
    return secrets.store(webhookUrlKey(webhook), url);
}

bool storeWebhookHeaderValues(ICredentialStore& secrets, const WebhookConfig& webhook) {
    // Clearing the last value has to delete the entry, or loadWebhookHeaders would put the old
    // values back.
    if (!hasHeaderValues(webhook.headers)) {
        secrets.remove(webhookHeadersKey(webhook));
        return true;
    }
    return secrets.store(webhookHeadersKey(webhook), webhookHeadersToJson(webhook.headers));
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
    // Stored names that the record no longer has are ignored: a record with A and B and stored A=1
    // and C=2 gives A=1 and leaves B unchanged.
    for (auto& [name, value] : webhookHeadersFromJson(*stored)) {
        const auto it = headers.find(name);
        if (it != headers.end()) it->second = std::move(value);
    }
    return headers;
}

std::vector<WebhookConfig> withStoredHeaderValues(ICredentialStore* secrets, std::vector<WebhookConfig> webhooks) {
    if (!secrets) return webhooks;
    for (WebhookConfig& webhook : webhooks) webhook.headers = loadWebhookHeaders(*secrets, webhook);
    return webhooks;
}

bool saveWebhookSecrets(ICredentialStore& secrets, const std::vector<WebhookConfig>& webhooks,
                        const std::map<std::string, std::string>& urlsById,
                        const std::vector<WebhookConfig>& previous) {
    bool ok = true;
    for (const WebhookConfig& webhook : webhooks) {
        const auto url = urlsById.find(webhook.id);
        // The store call stands left of && so that it runs even after an earlier failure. A
        // webhook missing from urlsById keeps its stored URL.
        if (url != urlsById.end()) ok = storeWebhookUrl(secrets, webhook, url->second) && ok;
        ok = storeWebhookHeaderValues(secrets, webhook) && ok;
    }
    for (const WebhookConfig& old : previous) {
        // Matched by id, so a renamed webhook keeps its secrets.
        const bool kept = std::any_of(webhooks.begin(), webhooks.end(),
                                      [&](const WebhookConfig& w) { return w.id == old.id; });
        if (!kept) removeWebhookSecrets(secrets, old);
    }
    return ok;
}

} // namespace ovrin::swarm
