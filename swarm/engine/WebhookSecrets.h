#pragma once

#include "swarm/engine/SwarmAlertTypes.h"

#include <map>
#include <string>

namespace ovrin {
class ICredentialStore;
}

// A webhook's secrets live in the credential store, never in swarm.db: its URL under the URL key and the values of
// its request headers (an Authorization header, say) as one JSON object under the URL key + ":headers".

namespace ovrin::swarm {

// Writes the URL and the header values (the key is removed when there are none); true when everything was stored.
bool storeWebhookSecrets(ICredentialStore& secrets, const WebhookConfig& webhook, const std::string& url);
// Removes the URL and the header values of a webhook that is deleted.
void removeWebhookSecrets(ICredentialStore& secrets, const WebhookConfig& webhook);
// Empty when nothing is stored.
std::string loadWebhookUrl(ICredentialStore& secrets, const WebhookConfig& webhook);
// The webhook's headers with their values from the credential store: the names are the record's; a value stored
// under a name replaces the record's (empty, as loaded from swarm.db) value.
std::map<std::string, std::string> loadWebhookHeaders(ICredentialStore& secrets, const WebhookConfig& webhook);

} // namespace ovrin::swarm
