#pragma once

#include "connections/ConnectionGroup.h"
#include "connections/ConnectionProfile.h"
#include "import/SshConfigReader.h"
#include "import/ui/ImportDialog.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovrin {

class ConnectionDb;

// One host of the last open, with whether a saved profile already matches it.
struct SshConfigImportEntry {
    SshConfigHost host;
    bool duplicate = false;
    std::string duplicateText;  // "Matches existing: " and the profile's name
};

// Imports hosts of the OpenSSH client configuration as saved SSH connections through the shared review dialog.
// UI thread only; reads the files and writes the database synchronously.
class SshConfigImportDialog final {
public:
    explicit SshConfigImportDialog(ConnectionDb& db);
    SshConfigImportDialog(const SshConfigImportDialog&) = delete;
    SshConfigImportDialog& operator=(const SshConfigImportDialog&) = delete;

    // An empty path reads the default file. Replaces everything of an earlier open and shows the dialog.
    void open(const std::string& path);
    // Writes one profile per flagged entry in one transaction; on a database error nothing is written, the dialog
    // stays open and shows the sentence.
    void commit(const std::vector<bool>& flags, std::optional<int32_t> group);
    void markDuplicates();
    // The jump host text of a profile for a ProxyJump value: its first hop, resolved through the hosts of this
    // import when it names one of them.
    std::string jumpHostFor(const std::string& proxyJump) const;
    // The host-to-profile conversion of a commit.
    ConnectionProfile profileFor(const SshConfigImportEntry& entry, std::optional<int32_t> group) const;

    const std::vector<SshConfigImportEntry>& entries() const { return entries_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    ImportDialog& dialog() { return dialog_; }

    std::function<void(int32_t)> onImported;

private:
    ConnectionDb& db_;
    std::vector<SshConfigImportEntry> entries_;
    // The first entry of each alias, for resolving jump hosts.
    std::unordered_map<std::string, size_t> firstByAlias_;
    std::vector<std::string> warnings_;
    std::vector<ConnectionGroup> groups_;
    ImportDialog dialog_;
};

} // namespace ovrin
