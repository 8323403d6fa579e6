#include "program/BundleSecrets.h"

#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "connections/ICredentialStore.h"
#include "plugins/runtime/PluginKvValues.h"
#include "swarm/engine/SwarmStore.h"
#include "swarm/engine/WebhookSecrets.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <exception>
#include <filesystem>
#include <system_error>

namespace ovrin {
namespace {

// A value of more than this many strings (a plug-in's whole table) gives its first ones: the bundle's cost stays
// bounded whatever a script stored.
constexpr size_t kMaxStringsPerKvValue = 256;
constexpr size_t kMaxKvValues = 10000;

// Strings nested deeper than this are left to the value's whole text: a script's 64 KiB of brackets must not
// recurse as deep.
constexpr int kMaxKvDepth = 32;

void addStrings(const nlohmann::json& value, std::vector<std::string>& out, size_t& budget, int depth) {
    if (budget == 0) return;
    if (value.is_string()) {
        out.push_back(value.get<std::string>());
        --budget;
    } else if (value.is_structured() && depth < kMaxKvDepth) {
        for (const nlohmann::json& child : value) addStrings(child, out, budget, depth + 1);
    }
}

void addConnectionSecrets(const BundleSecretStores& stores, std::vector<std::string>& out) {
    if (!stores.connections || !stores.credentials) return;
    try {
        for (const ConnectionProfile& profile : stores.connections->allProfiles()) {
            if (profile.credentialRef.empty()) continue;
            if (auto secret = stores.credentials->load(profile.credentialRef)) out.push_back(std::move(*secret));
        }
        for (const S3ConnectionDef& s3 : stores.connections->allS3Connections())
            if (auto secret = loadS3Secret(*stores.connections, stores.credentials, s3.id)) out.push_back(*secret);
    } catch (const std::exception& e) {
        spdlog::warn("Support bundle: saved connections' secrets not read: {}", e.what());
    }
}

std::vector<swarm::WebhookConfig> webhookRecords(const BundleSecretStores& stores) {
    if (stores.webhooks) return stores.webhooks();
    std::error_code ec;
    // A crash report made at start-up, before the swarm engine: its store is opened as the engine will open it a
    // moment later, and only where the file is already there (no swarm.db is made for a report).
    if (stores.swarmDbPath.empty() || !std::filesystem::is_regular_file(stores.swarmDbPath, ec)) return {};
    return swarm::SwarmStore(stores.swarmDbPath).loadWebhooks();
}

void addWebhookSecrets(const BundleSecretStores& stores, std::vector<std::string>& out) {
    if (!stores.credentials) return;
    for (const swarm::WebhookConfig& webhook : webhookRecords(stores)) {
        out.push_back(swarm::loadWebhookUrl(*stores.credentials, webhook));
        for (auto& [name, value] : swarm::loadWebhookHeaders(*stores.credentials, webhook)) out.push_back(value);
    }
}

} // namespace

void addKvValueTexts(const std::string& valueJson, std::vector<std::string>& out) {
    out.push_back(valueJson);
    const nlohmann::json value = nlohmann::json::parse(valueJson, nullptr, false);
    if (value.is_discarded()) return;
    size_t budget = kMaxStringsPerKvValue;
    addStrings(value, out, budget, 0);
}

HeldSecrets gatherBundleSecrets(const BundleSecretStores& stores) {
    HeldSecrets out;
    addConnectionSecrets(stores, out.credentials);
    addWebhookSecrets(stores, out.credentials);
    if (!stores.pluginsDbPath.empty())
        for (const std::string& value : readPluginKvValues(stores.pluginsDbPath, kMaxKvValues))
            addKvValueTexts(value, out.values);
    return out;
}

} // namespace ovrin
