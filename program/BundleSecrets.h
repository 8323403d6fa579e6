#pragma once

#include "maintenance/SecretScrubber.h"
#include "swarm/engine/SwarmAlertTypes.h"

#include <functional>
#include <string>
#include <vector>

namespace ovrin {

class ConnectionDb;
class ICredentialStore;

// Where the secrets the program holds are reached when a diagnostics bundle is built, so that the bundle can be
// scrubbed of them by value. Every member may be empty: what is not there yet (the swarm engine is made after the
// crash reporter looks at a crash file) is skipped.
struct BundleSecretStores {
    ConnectionDb* connections = nullptr;
    // Saved passwords and key passphrases (under each profile's credentialRef), object-storage secret keys, and
    // webhook addresses and header values.
    ICredentialStore* credentials = nullptr;
    // The webhook records as the dispatcher holds them; until the swarm engine is made, read from swarm.db at
    // `swarmDbPath` (when that file exists).
    std::function<std::vector<swarm::WebhookConfig>()> webhooks;
    std::string swarmDbPath;
    // plugins.db, read on a connection of its own, read-only: the plug-ins' kv values.
    std::string pluginsDbPath;
};

// Every secret value reachable through `stores`: the saved passwords, passphrases, secret keys and webhooks as
// credentials, the plug-ins' stored values as values. A store that fails is logged and skipped. Runs on the thread
// that builds the bundle, the UI thread (the credential store is a UI-thread object): every store here is a local
// file.
HeldSecrets gatherBundleSecrets(const BundleSecretStores& stores);

// The texts of one kv value as a script hands them back: the JSON text itself and every string inside it (a plug-in
// that prints a stored string prints it without its quotes and escapes).
void addKvValueTexts(const std::string& valueJson, std::vector<std::string>& out);

} // namespace ovrin
