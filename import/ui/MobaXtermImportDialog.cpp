/*
 * Turns the sessions importMobaXterm finds at a path into rows of the review dialog and writes the
 * chosen ones as connection profiles. `open` fills entries_, marks those a saved profile already
 * covers, builds one row per entry and installs the commit hook. A row's action converts its PuTTY
 * key and replaces just that row. Entries, rows and commit flags are matched by index alone, so
 * entries_ and the dialog's rows must keep the same order until the commit.
 */
#include "import/ui/MobaXtermImportDialog.h"

#include "app/platform/LogEscape.h"
#include "connections/ConnectionDb.h"
#include "import/ui/SessionImportRows.h"

#include <spdlog/spdlog.h>

#include <utility>

namespace ovrin {

MobaXtermImportDialog::MobaXtermImportDialog(ConnectionDb& db) : db_(db) {}

MobaXtermImportDialog::~MobaXtermImportDialog() = default;

void MobaXtermImportDialog::open(const std::string& path) {
    MobaXtermImportResult result = importMobaXterm(path);
    spdlog::debug("MobaXterm import: '{}' -> {} entries, {} warnings", escapeForLog(path), result.entries.size(),
                  result.warnings.size());
    entries_.clear();
    for (MobaXtermImportEntry& found : result.entries) {
        Entry entry;
        // Only the base part is assigned: the members Entry adds on top keep their initial values.
        static_cast<MobaXtermImportEntry&>(entry) = std::move(found);
        entries_.push_back(std::move(entry));
    }
    warnings_ = std::move(result.warnings);
    groups_ = db_.allGroups();
    // Has to run before the rows are built, because makeRow copies the duplicate flag and its text
    // into the row.
    markDuplicates();
    std::vector<ImportRow> rows;
    rows.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) rows.push_back(makeRow(i));

    dialog_.setTable("Import MobaXterm Sessions", {"Name", "Folder", "Hostname", "User", "Port", "Key"},
                     {110.f, 90.f, 140.f, 70.f, 45.f, 120.f});
    dialog_.setRows(std::move(rows));
    dialog_.setWarnings(warnings_);
    dialog_.setGroups(groups_);
    dialog_.onCommit = [this](const std::vector<bool>& selected, std::optional<int> groupId) {
        commit(selected, groupId);
    };
    dialog_.show();
}

// Both fields are cleared first, so a repeated run cannot keep a match that no longer holds. An
// entry without a user name matches on host and port alone.
void MobaXtermImportDialog::markDuplicates() {
    std::vector<ConnectionProfile> profiles = db_.allProfiles();
    for (Entry& entry : entries_) {
        entry.duplicate = false;
        entry.duplicateText.clear();
        if (auto name = session_import::matchingProfileName(profiles, entry.hostname, entry.port, entry.username)) {
            entry.duplicate = true;
            entry.duplicateText = "Matches existing: " + *name;
        }
    }
}

ImportRow MobaXtermImportDialog::makeRow(std::size_t index) {
    const Entry& entry = entries_[index];
    ImportRow row = session_import::statusRow(entry.duplicate, entry.duplicateText, entry.converted, entry.keyFile,
                                              entry.warnings);
    row.cells = {entry.name,     entry.folder,   entry.hostname, entry.username, std::to_string(entry.port),
                 entry.keyFile};
    // statusRow sets a label only for a key still to be converted. The action holds the index
    // rather than a reference into entries_, so it relies on the order staying as it was.
    if (!row.actionLabel.empty()) row.onAction = [this, index] { convertRow(index); };
    return row;
}

void MobaXtermImportDialog::convertKey(Entry& entry) {
    session_import::convertKey(
        {entry.keyFile, entry.convertedKeyPath, entry.converted, entry.needsPassphrase, entry.warnings});
}

void MobaXtermImportDialog::convertRow(std::size_t index) {
    if (index >= entries_.size()) return;
    convertKey(entries_[index]);
    if (entries_[index].needsPassphrase) {
        pendingRow_ = static_cast<int>(index);
        pendingPassphrase_ = true;
    }
    if (index >= dialog_.rows.size()) return;
    ImportRow row = makeRow(index);
    // makeRow selects every row it builds; without this line, converting a key would select a row
    // the user had cleared.
    row.selected = dialog_.rows[index].selected;
    dialog_.rows[index] = std::move(row);
    dialog_.dirty = true;
}

ConnectionProfile MobaXtermImportDialog::profileFor(const Entry& entry) {
    ConnectionProfile profile;
    profile.name = entry.name;
    profile.hostname = entry.hostname;
    profile.port = entry.port;
    profile.username = entry.username;
    // An entry that was not converted keeps its original key path; an empty path makes the profile
    // use the agent.
    session_import::setAuthentication(profile, entry.converted ? entry.convertedKeyPath : entry.keyFile);
    if (!entry.gatewayHost.empty())
        profile.jumpHostRaw = session_import::jumpHostText(entry.gatewayUser, entry.gatewayHost, entry.gatewayPort);
    std::vector<std::string> notes;
    if (!entry.folder.empty()) notes.push_back("Folder: " + entry.folder);
    if (entry.agentForward) notes.push_back("AgentForward: yes");
    if (!entry.gatewayKey.empty()) notes.push_back("GatewayKey: " + entry.gatewayKey);
    for (const std::string& warning : entry.warnings) notes.push_back("Warning: " + warning);
    profile.notes = session_import::joinLines(notes);
    return profile;
}

void MobaXtermImportDialog::commit(const std::vector<bool>& selected, std::optional<int> groupId) {
    std::vector<ConnectionProfile> profiles;
    // Stops at the shorter of the two lists, so an entry without a flag is left out.
    for (std::size_t i = 0; i < entries_.size() && i < selected.size(); ++i) {
        if (!selected[i]) continue;
        ConnectionProfile profile = profileFor(entries_[i]);
        profile.groupId = groupId;
        profiles.push_back(std::move(profile));
    }
    // One transaction: a refused insert writes nothing and throws; the review dialog shows its sentence.
    db_.createProfiles(profiles);
    // Reached only when createProfiles did not throw, so onImported never reports profiles that
    // were refused.
    int count = static_cast<int>(profiles.size());
    spdlog::info("Imported {} MobaXterm sessions", count);
    if (onImported) onImported(count);
}

} // namespace ovrin
