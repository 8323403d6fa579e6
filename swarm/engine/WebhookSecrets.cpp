#include "swarm/engine/WebhookSecrets.h"

#include "connections/ICredentialStore.h"

namespace ovrin::swarm {

bool storeWebhookSecrets(ICredentialStore&, const WebhookConfig&, const std::string&) { return false; }
void removeWebhookSecrets(ICredentialStore&, const WebhookConfig&) {}
std::string loadWebhookUrl(ICredentialStore&, const WebhookConfig&) { return {}; }
std::map<std::string, std::string> loadWebhookHeaders(ICredentialStore&, const WebhookConfig& w) { return w.headers; }

} // namespace ovrin::swarm
