#pragma once

#include "import/PuttySessions.h"
#include "connections/ConnectionGroup.h"
#include "connections/ConnectionProfile.h"
#include "import/ui/ImportDialog.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

class ConnectionDb;

// Shows PuTTY's saved SSH sessions in the review dialog, offers to convert PuTTY key files per row and creates
// one connection profile per selected row, all in one transaction. UI thread only.
class PuttyImportDialog final {
public:
    struct Entry : PuttyImportEntry {
        bool duplicate = false;
        std::string duplicateText;
        bool converted = false;
        bool needsPassphrase = false;
        std::string convertedKeyPath;
    };

    explicit PuttyImportDialog(ConnectionDb& db);
    ~PuttyImportDialog();
    PuttyImportDialog(const PuttyImportDialog&) = delete;
    PuttyImportDialog& operator=(const PuttyImportDialog&) = delete;

    // Reads the sessions folder again, rebuilds every row and shows the review dialog.
    void open();
    // The same for a given sessions folder (tests, and a folder the user picks).
    void openFrom(const std::string& directory);

    std::function<void(int count)> onImported;

    // The hosted view the program registers with the shell.
    ImportDialog& dialog() { return dialog_; }
    const std::vector<Entry>& entries() const { return entries_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    bool pendingPassphrase() const { return pendingPassphrase_; }
    int pendingRow() const { return pendingRow_; }
    // The profile a row's entry becomes (group unset); shared with the tests.
    static ConnectionProfile profileFor(const Entry& entry);

private:
    void load(PuttyImportResult result);
    ImportRow makeRow(std::size_t index);
    void markDuplicates();
    void convertKey(Entry& entry);
    void convertRow(std::size_t index);
    void commit(const std::vector<bool>& selected, std::optional<int> groupId);

    ConnectionDb& db_;
    std::vector<Entry> entries_;
    std::vector<std::string> warnings_;
    std::vector<ConnectionGroup> groups_;
    ImportDialog dialog_{"import-putty"};
    bool pendingPassphrase_ = false;
    int pendingRow_ = -1;
};

} // namespace ovrin
