#pragma once

#include "swarm/engine/SwarmAlertTypes.h"

#include <map>
#include <string>
#include <vector>

namespace ovrin {
class ICredentialStore;
}

// A webhook's secrets live in the credential store, never in swarm.db: its URL under the URL key and the values of
// its request headers (an Authorization header, say) as one JSON object under the URL key + ":headers".

namespace ovrin::swarm {

bool storeWebhookUrl(ICredentialStore& secrets, const WebhookConfig& webhook, const std::string& url);
// Writes the values of the webhook's headers; the key is removed when no header has a value.
bool storeWebhookHeaderValues(ICredentialStore& secrets, const WebhookConfig& webhook);
// Removes the URL and the header values of a webhook that is deleted.
void removeWebhookSecrets(ICredentialStore& secrets, const WebhookConfig& webhook);

// Empty when nothing is stored.
std::string loadWebhookUrl(ICredentialStore& secrets, const WebhookConfig& webhook);
// The webhook's headers with their values from the credential store: the names are the record's; a value stored
// under a name replaces the record's (empty, as loaded from swarm.db) value.
std::map<std::string, std::string> loadWebhookHeaders(ICredentialStore& secrets, const WebhookConfig& webhook);
// The records as loaded from swarm.db with their header values put back, so that an editor opened on them shows
// (and a later save keeps) the values. Without a store the records are returned as they are.
std::vector<WebhookConfig> withStoredHeaderValues(ICredentialStore* secrets, std::vector<WebhookConfig> webhooks);

// The secret side of saving the webhook list: the URL typed for a webhook of the list (by id) is stored, every
// webhook's header values are stored, and the secrets of each previous webhook no longer in the list are removed.
// False when a secret could not be written.
bool saveWebhookSecrets(ICredentialStore& secrets, const std::vector<WebhookConfig>& webhooks,
                        const std::map<std::string, std::string>& urlsById,
                        const std::vector<WebhookConfig>& previous);

} // namespace ovrin::swarm
