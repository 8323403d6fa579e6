/*
 * Shows the connections read from pellix's file in the review dialog and saves the chosen ones as
 * S3 connections. `open` reads the file and builds one row per connection without touching the
 * keyring; `commit` then reads the keys of the flagged connections and creates the records one at
 * a time. Both steps build the record through toS3ConnectionDef, so the endpoint and region shown
 * in a row are the ones saved. The region is worked out from the endpoint's host when the file
 * gives none or just "us-east-1".
 */
#include "import/ui/PellixImportDialog.h"

#include "app/platform/LogEscape.h"
#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "connections/CredentialManagerForeignReader.h"
#include "connections_ui/sidebar/S3ConnectionText.h"
#include "s3/ui/S3ConnectionChecks.h"
#include "s3/ui/S3EditorTexts.h"

#include <spdlog/spdlog.h>

#include <cstring>
#include <utility>

namespace ovrin {
namespace {

constexpr const char* kNotFound =
    "No pellix connections were found on this computer (~/.config/pellix/connections.json).";
constexpr const char* kCredentialsLeftOut =
    "The endpoint held a user name or password. It was left out and is not saved: enter the keys in the "
    "connection's own fields. Select the row to import the connection without them.";

// The host shared by a provider's presets: the host of its first preset from the n-th dot on, so that the
// labels in front (the region, "s3." and the region, or the account) are gone.
std::string providerSuffix(const char* labelPrefix, int labelsInFront) {
    for (const S3ProviderPreset& preset : s3ProviderPresets()) {
        if (std::strncmp(preset.label, labelPrefix, std::strlen(labelPrefix)) != 0) continue;
        const std::string host = endpointHost(preset.endpointTemplate);
        std::size_t cut = std::string::npos, from = 0;
        // Each pass moves `cut` to the next dot. For "s3.eu-west-1.example.com" and two labels the
        // dots are at 2 and 12, so ".example.com" is returned, with its leading dot. A host with
        // too few dots gives an empty suffix.
        for (int i = 0; i < labelsInFront; ++i) {
            cut = host.find('.', from);
            if (cut == std::string::npos) return {};
            from = cut + 1;
        }
        return host.substr(cut);
    }
    return {};
}

// The number is how many labels stand before the shared part of the provider's host. The prefixes
// must match the start of the preset labels: when none does, the suffix is empty.
struct ProviderSuffixes {
    std::string r2 = providerSuffix("Cloudflare R2", 1);
    std::string linode = providerSuffix("Linode", 1);
    std::string spaces = providerSuffix("DigitalOcean Spaces", 1);
    std::string aws = providerSuffix("AWS S3", 2);
    std::string b2 = providerSuffix("Backblaze B2", 2);
};

// Computed on the first call and kept for the life of the program, so the presets are not searched
// again for each connection.
const ProviderSuffixes& suffixes() {
    static const ProviderSuffixes values;
    return values;
}

// An empty suffix matches nothing. Otherwise a provider without a preset would match every host.
bool endsWith(const std::string& text, const std::string& suffix) {
    return !suffix.empty() && text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        if (!out.empty()) out += "\n";
        out += line;
    }
    return out;
}

ImportRow rowFor(const PellixConnection& connection, const std::vector<S3ConnectionDef>& existing) {
    // Built with empty secrets: the review needs no keys, and the keyring is read only for the
    // rows that are committed.
    const S3ConnectionDef def = toS3ConnectionDef(connection, {});
    ImportRow row;
    row.cells = {def.name, urlHostPart(def.endpointUrl), def.region};
    if (const S3ConnectionDef* match = findExistingS3Connection(connection, existing)) {
        // A duplicate starts deselected and returns here, so its tooltip names the match and its
        // form problems are not listed.
        row.duplicate = true;
        row.selected = false;
        row.status = "Duplicate";
        row.detail = "Matches existing: " + match->name;
        return row;
    }
    std::vector<std::string> problems;
    if (connection.endpointHadCredentials) problems.push_back(kCredentialsLeftOut);
    // The access key is blank here because no secrets were passed, so its issue says nothing about
    // the connection and is skipped. Other blocking issues become the row's warning but leave it
    // selected.
    for (const FormIssue& issue : validateS3Connection(def))
        if (issue.blocking && issue.field != "accessKeyId") problems.push_back(issue.message);
    row.detail = joinLines(problems);
    row.status = row.detail.empty() ? "Ready" : "Warning";
    // Credentials in the endpoint need the user's attention before anything is saved.
    row.selected = !connection.endpointHadCredentials;
    return row;
}

} // namespace

// Goes from the most specific source to the least: a region given in the file, a preset with
// exactly this host, a provider's host suffix, and last "us-east-1". A given "us-east-1" counts as
// not chosen, so the host may still replace it.
std::string regionForEndpoint(const std::string& endpointUrl, const std::string& region) {
    if (!region.empty() && region != "us-east-1") return region;
    const std::string host = endpointHost(endpointUrl);
    if (host.empty()) return "us-east-1";
    for (const S3ProviderPreset& preset : s3ProviderPresets()) {
        // Tests the first character, so a preset with a non-empty placeholder is skipped and only
        // the others are compared by their whole host.
        if (*preset.placeholder) continue;
        if (host == endpointHost(preset.endpointTemplate)) return preset.region;
    }
    const ProviderSuffixes& s = suffixes();
    // For this provider the labels before the suffix do not matter: the region is "auto" for every
    // such host.
    if (endsWith(host, s.r2)) return "auto";
    for (const std::string* suffix : {&s.linode, &s.spaces})
        if (std::string found = regionBeforeSuffix(host, *suffix); !found.empty()) return found;
    for (const std::string* suffix : {&s.aws, &s.b2})
        if (std::string found = s3StyleRegion(host, *suffix); !found.empty()) return found;
    return "us-east-1";
}

S3ConnectionDef toS3ConnectionDef(const PellixConnection& connection, const PellixSecrets& secrets) {
    S3ConnectionDef def;
    def.name = connection.name;
    std::string endpoint = connection.endpointUrl;
    while (endpoint.size() >= 2 && endpoint.back() == '/' && !endsWith(endpoint, "://")) endpoint.pop_back();
    def.endpointUrl = std::move(endpoint);
    def.region = regionForEndpoint(connection.endpointUrl, connection.region);
    def.accessKeyId = secrets.accessKey.value_or("");
    return def;
}

PellixImportDialog::PellixImportDialog(ConnectionDb& database, ICredentialStore* credentialStore)
    : db(database), store(credentialStore) {}

PellixImportDialog::~PellixImportDialog() = default;

void PellixImportDialog::open(const std::string& path) {
    const std::string file = path.empty() ? pellixConnectionsPath() : path;
    PellixReadResult result = readPellixConnections(file);
    spdlog::debug("pellix import: {} entries, {} warnings", result.connections.size(), result.warnings.size());
    // Kept until the commit, which matches its flags to these connections by index; the rows below
    // are built in the same order.
    connections = std::move(result.connections);
    std::vector<std::string> warnings = std::move(result.warnings);
    if (!result.found) warnings.emplace_back(kNotFound);

    const std::vector<S3ConnectionDef> existing = db.allS3Connections();
    std::vector<ImportRow> rows;
    rows.reserve(connections.size());
    for (const PellixConnection& connection : connections) rows.push_back(rowFor(connection, existing));
    if (!connections.empty()) {
        warnings.emplace_back("The access key and secret key of each connection you import are read from this "
                              "computer's credential store.");
        warnings.emplace_back("A connection whose keys cannot be read is still imported. Edit it to enter them.");
    }
    dialog.setTable("Import pellix Connections", {"Name", "Endpoint", "Region"}, {150, 285, 100});
    dialog.setRows(std::move(rows));
    dialog.setWarnings(std::move(warnings));
    dialog.setGroups(db.allGroups());
    dialog.onCommit = [this](const std::vector<bool>& flags, std::optional<int32_t> group) { commit(flags, group); };
    dialog.show();
}

// Saves each flagged connection by its own call, so one that is refused does not undo or stop the
// others. A connection without keys is still created and is then listed by name in the outcome.
void PellixImportDialog::commit(const std::vector<bool>& flags, std::optional<int32_t> group) {
    if (!keyringReader) keyringReader = makeCredentialManagerForeignReader();
    Outcome outcome;
    for (std::size_t i = 0; i < connections.size() && i < flags.size(); ++i) {
        if (!flags[i]) continue;
        const PellixConnection& connection = connections[i];
        const PellixSecrets secrets = readPellixSecrets(connection, *keyringReader);
        S3ConnectionDef def = toS3ConnectionDef(connection, secrets);
        // The record uses 0 where the dialog passes no group.
        def.groupId = group.value_or(0);
        const int id = db.createS3Connection(def);
        // An id of 0 means no record was created, so there is nothing to attach a secret to.
        if (id == 0) {
            spdlog::warn("pellix import: '{}' could not be saved", escapeForLog(connection.name));
            continue;
        }
        ++outcome.imported;
        // The secret is stored under the new record's id, so this has to follow the insert. The
        // test in front keeps a missing secret from being dereferenced.
        const bool saved = secrets.secretKey && saveS3Secret(db, store, id, *secrets.secretKey);
        // One missing half is enough: a connection with an access key but no stored secret key is
        // listed too.
        if (!secrets.accessKey || !saved) outcome.withoutKeys.push_back(connection.name);
    }
    spdlog::info("Imported {} pellix connection(s), {} without keys", outcome.imported, outcome.withoutKeys.size());
    if (onFinished) onFinished(outcome);
}

} // namespace ovrin
