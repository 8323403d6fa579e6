#include "import/ui/SshConfigImportDialog.h"

#include "connections/ConnectionDb.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <unordered_map>
#include <utility>

namespace ovrin {
namespace {

constexpr const char* kChainWarning = "Only the first ProxyJump hop was imported";

int32_t effectivePort(int32_t port) { return port == 0 ? 22 : port; }

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

ImportRow rowFor(const SshConfigImportEntry& entry) {
    const SshConfigHost& host = entry.host;
    ImportRow row;
    row.cells = {host.alias, host.hostName, host.user, std::to_string(effectivePort(host.port)), host.proxyJump};
    row.selected = true;
    row.duplicate = entry.duplicate;
    if (entry.duplicate) {
        row.status = "Duplicate";
        row.detail = entry.duplicateText;
    } else if (host.warnings.empty()) {
        row.status = "Ready";
    } else {
        row.status = "Warning";
        row.detail = joinLines(host.warnings);
    }
    return row;
}

} // namespace

SshConfigImportDialog::SshConfigImportDialog(ConnectionDb& db) : db_(db), dialog_("import-ssh-config") {}

void SshConfigImportDialog::open(const std::string& path) {
    SshConfigImportResult result;
    try {
        result = importSshConfig(path);
    } catch (const std::exception& e) {
        result.warnings.push_back(std::string("Could not read the SSH configuration: ") + e.what());
    }
    entries_.clear();
    firstByAlias_.clear();
    warnings_ = std::move(result.warnings);
    for (SshConfigHost& host : result.hosts) {
        firstByAlias_.emplace(host.alias, entries_.size());
        // A profile holds one jump host: say so when the configuration names a longer chain.
        if (host.proxyJump.find(',') != std::string::npos) host.warnings.emplace_back(kChainWarning);
        entries_.push_back(SshConfigImportEntry{std::move(host), false, {}});
    }
    groups_ = db_.allGroups();
    markDuplicates();

    std::vector<ImportRow> rows;
    rows.reserve(entries_.size());
    for (const SshConfigImportEntry& entry : entries_) rows.push_back(rowFor(entry));
    dialog_.setTable("Import SSH Config", {"Name", "Hostname", "User", "Port", "Jump Host"},
                     {120.0f, 170.0f, 80.0f, 50.0f, 110.0f});
    dialog_.setRows(std::move(rows));
    dialog_.setWarnings(warnings_);
    dialog_.setGroups(groups_);
    dialog_.setNote({});
    dialog_.onCommit = [this](const std::vector<bool>& flags, std::optional<int32_t> group) { commit(flags, group); };
    dialog_.show();
}

void SshConfigImportDialog::markDuplicates() {
    const std::vector<ConnectionProfile> profiles = db_.allProfiles();
    // Candidates by host name, each list in the database's order, so the first match is the same as a scan.
    std::unordered_map<std::string, std::vector<const ConnectionProfile*>> byHostName;
    for (const ConnectionProfile& profile : profiles) byHostName[profile.hostname].push_back(&profile);
    for (SshConfigImportEntry& entry : entries_) {
        entry.duplicate = false;
        entry.duplicateText.clear();
        const SshConfigHost& host = entry.host;
        const auto candidates = byHostName.find(host.hostName);
        if (candidates == byHostName.end()) continue;
        for (const ConnectionProfile* profile : candidates->second) {
            if (!host.user.empty() && host.user != profile->username) continue;
            if (profile->port != effectivePort(host.port)) continue;
            entry.duplicate = true;
            entry.duplicateText = "Matches existing: " + profile->name;
            break;
        }
    }
}

std::string SshConfigImportDialog::jumpHostFor(const std::string& proxyJump) const {
    if (proxyJump.empty()) return {};
    const std::string firstHop = proxyJump.substr(0, proxyJump.find(','));
    if (firstHop.find_first_of("@:") != std::string::npos) return firstHop;
    const auto found = firstByAlias_.find(firstHop);
    if (found == firstByAlias_.end()) return firstHop;
    const SshConfigHost& host = entries_[found->second].host;
    std::string text;
    if (!host.user.empty()) text = host.user + "@";
    text += host.hostName;
    if (host.port != 0 && host.port != 22) text += ":" + std::to_string(host.port);
    return text;
}

ConnectionProfile SshConfigImportDialog::profileFor(const SshConfigImportEntry& entry,
                                                    std::optional<int32_t> group) const {
    const SshConfigHost& host = entry.host;
    ConnectionProfile profile;
    profile.name = host.alias;
    profile.hostname = host.hostName;
    profile.port = effectivePort(host.port);
    profile.username = host.user;
    profile.groupId = group;
    if (!host.identityFile.empty()) {
        profile.authMethod = "key";
        profile.keyPath = host.identityFile;
    } else {
        profile.authMethod = "agent";
    }
    if (!host.proxyJump.empty()) profile.jumpHostRaw = jumpHostFor(host.proxyJump);

    std::vector<std::string> notes;
    if (host.forwardAgent) notes.emplace_back("ForwardAgent: yes");
    for (const std::string& forward : host.localForwards) notes.push_back("LocalForward: " + forward);
    for (const std::string& forward : host.remoteForwards) notes.push_back("RemoteForward: " + forward);
    if (host.proxyJump.find(',') != std::string::npos) notes.push_back("Full ProxyJump chain: " + host.proxyJump);
    for (const std::string& warning : host.warnings) notes.push_back("Warning: " + warning);
    profile.notes = joinLines(notes);
    return profile;
}

void SshConfigImportDialog::commit(const std::vector<bool>& flags, std::optional<int32_t> group) {
    std::vector<ConnectionProfile> profiles;
    for (size_t i = 0; i < entries_.size() && i < flags.size(); ++i) {
        if (flags[i]) profiles.push_back(profileFor(entries_[i], group));
    }
    // One transaction: a refused row leaves nothing written, and the exception's sentence reaches the dialog,
    // which stays open and shows it.
    db_.createProfiles(profiles);
    const auto count = static_cast<int32_t>(profiles.size());
    spdlog::info("Imported {} SSH config entries", count);
    if (onImported) onImported(count);
}

} // namespace ovrin
