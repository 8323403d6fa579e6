#pragma once

#include "app/WorkerThread.h"
#include "connections/ConnectionGroup.h"
#include "connections/ConnectionProfile.h"
#include "import/SshConfigReader.h"
#include "import/ui/ImportDialog.h"

#include <cstdint>
#include <functional>
#include <memory>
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
// The files are read on a worker thread while the dialog shows how many hosts it has read and offers Cancel; the
// table follows once they are read. UI thread only, apart from that worker; the database is written on the UI
// thread.
class SshConfigImportDialog final {
public:
    explicit SshConfigImportDialog(ConnectionDb& db);
    ~SshConfigImportDialog();
    SshConfigImportDialog(const SshConfigImportDialog&) = delete;
    SshConfigImportDialog& operator=(const SshConfigImportDialog&) = delete;

    // An empty path reads the default file. Shows the dialog at once and starts reading; a read still running
    // from an earlier open is abandoned.
    void open(const std::string& path);
    // A read is running (or done and not yet taken).
    bool reading() const { return read_ != nullptr; }
    // Takes a finished read into the table and shows it; true when it did. The dialog's poll calls it every frame.
    bool takeRead();
    // Fills the entries from hosts already read, as a finished read would, without a worker and without showing
    // the dialog (a dialog already shown is rebuilt on them). A read still running is left alone.
    void load(SshConfigImportResult result);
    // Writes one profile per flagged entry in one transaction and returns how many it wrote. A database error
    // writes nothing and propagates as the store's exception (the review dialog shows its sentence).
    int32_t commit(const std::vector<bool>& flags, std::optional<int32_t> group);
    void markDuplicates();
    // The jump host text of a profile for a ProxyJump value: its first hop as "user@host:port", its host resolved
    // through the hosts of this import when it names one of them (the hop's own user and port win over the
    // resolved host's, as ssh does).
    std::string jumpHostFor(const std::string& proxyJump) const;
    // The host-to-profile conversion of a commit.
    ConnectionProfile profileFor(const SshConfigImportEntry& entry, std::optional<int32_t> group) const;

    const std::vector<SshConfigImportEntry>& entries() const { return entries_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    ImportDialog& dialog() { return dialog_; }

    std::function<void(int32_t)> onImported;

private:
    struct Read;
    // Replaces everything of an earlier read with this one.
    void fill(SshConfigImportResult result);
    void stopReading();

    ConnectionDb& db_;
    std::vector<SshConfigImportEntry> entries_;
    // The first entry of each alias, for resolving jump hosts.
    std::unordered_map<std::string, size_t> firstByAlias_;
    std::vector<std::string> warnings_;
    std::vector<ConnectionGroup> groups_;
    ImportDialog dialog_;
    // The running read, shared with its worker; null when none runs.
    std::shared_ptr<Read> read_;
    // Readers let go of (abandoned or done), joined once finished so the UI thread never waits on a file system.
    RetiredWorkers retired_;
    WorkerThread reader_;
};

} // namespace ovrin
