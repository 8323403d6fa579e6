#pragma once

#include "connections_ui/sidebar/ConnectionsView.h"
#include "import/PellixImport.h"
#include "import/ui/ImportDialog.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

class ConnectionDb;
class ICredentialStore;
class IForeignKeyringReader;

// The region a connection signs with: a region other than "us-east-1" stays; otherwise the endpoint's provider
// decides, through the object-storage editor's presets and their providers' host names.
std::string regionForEndpoint(const std::string& endpointUrl, const std::string& region);
// The record to save: trailing slashes gone from the endpoint, the region chosen, the access key when read.
// The secret key never goes into the record.
S3ConnectionDef toS3ConnectionDef(const PellixConnection& connection, const PellixSecrets& secrets);

// Imports the object-storage connections that pellix saved: reads its file, shows them in the review dialog with
// the duplicates of what is already saved, and creates the connections the user keeps, with their keys when the
// system's credential store has them. UI thread only.
class PellixImportDialog final {
public:
    using Outcome = PellixImportOutcome;

    PellixImportDialog(ConnectionDb& database, ICredentialStore* credentialStore);
    ~PellixImportDialog();
    PellixImportDialog(const PellixImportDialog&) = delete;
    PellixImportDialog& operator=(const PellixImportDialog&) = delete;

    // An empty path reads pellix's own file.
    void open(const std::string& path);
    void commit(const std::vector<bool>& flags, std::optional<int32_t> group);

    ConnectionDb& db;
    ICredentialStore* store;
    // Created by the first commit unless set before; kept for later commits.
    std::unique_ptr<IForeignKeyringReader> keyringReader;
    std::function<void(const Outcome&)> onFinished;
    std::vector<PellixConnection> connections;
    ImportDialog dialog{"import-pellix"};
};

} // namespace ovrin
