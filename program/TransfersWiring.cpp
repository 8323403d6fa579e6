/*
 * Joins file transfers and their browsers to the rest of the program: transports are registered,
 * the status bar gets a provider that reads the queue, the tab manager gets factories for SFTP and
 * object-storage tabs, and the connection editor is linked to commands, the sidebar and the bus.
 * Both kinds of pane are given the same transfer queue, which is also the one the status bar
 * reads. The factories and hooks keep references and run later, so what they capture must outlive
 * them.
 */
#include "program/TransfersWiring.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/StatusBar.h"
#include "app/commands/CommandRegistry.h"
#include "connections/ConnectionDb.h"
#include "connections_ui/sidebar/ConnectionsView.h"
#include "s3/transfer/S3TransferTransport.h"
#include "s3/ui/S3ConnectionEditor.h"
#include "s3/ui/S3PaneContent.h"
#include "s3/ui/S3TabContent.h"
#include "sftp/transfer/SftpTransferTransport.h"
#include "sftp/transfer/TransferQueue.h"
#include "sftp/ui/SftpPaneContent.h"
#include "sftp/ui/SftpTabContent.h"
#include "terminal/tabs/TabManager.h"

#include <memory>

namespace ovrin {

void registerTransferTransports() {
    registerSftpTransferTransport();
    s3::registerS3TransferTransport();
}

void provideTransferStatus(StatusBar& statusBar, TransferQueue& transfers) {
    statusBar.setTransferStatusProvider([&transfers] {
        const TransferQueue::Stats stats = transfers.stats(0);
        StatusBar::TransferStatus status;
        status.active = stats.active;
        status.queued = stats.queued;
        // With no bytes known yet the percentage keeps its default, which also avoids a division
        // by zero. The cast drops the fraction: 199 of 200 bytes is 99.5 and is given as 99. The
        // doubles keep the multiplication by 100 from overflowing an integer.
        if (stats.totalBytes > 0)
            status.percent = static_cast<int32_t>(static_cast<double>(stats.transferredBytes) * 100.0 /
                                                  static_cast<double>(stats.totalBytes));
        return status;
    });
}

void installBrowserTabFactories(TabManager& tabs, EventBus& bus, ConnectionDb& connections, CommandRegistry& commands,
                                SettingsManager& settings, ICredentialStore* credentials, TransferQueue& transfers) {
    // The SFTP factory is a pair: the first function makes a pane, the second wraps an existing
    // pane in a tab with a colour. `credentials` is captured as a pointer by value because it may
    // be null, while the others are references.
    tabs.setSftpFactory(
        {[&bus, &connections, &commands, &settings, credentials, &transfers](uint32_t paneId,
                                                                              std::vector<uint64_t>* released) {
             auto pane = std::make_unique<SftpPaneContent>(static_cast<int>(paneId), connections, commands, settings,
                                                           credentials, &transfers, released);
             // The sidebar, the editor and the terminals read the profile again.
             pane->setOnProfileChanged([&bus, &connections](int profileId) {
                 // The profile is read back from the database, so the event carries the
                 // configuration as stored. If the profile no longer exists, nothing is published.
                 if (const auto profile = connections.getProfile(profileId))
                     bus.publish(Events::ConnectionProfileChanged{profile->id, profile->pluginConfig});
             });
             return std::unique_ptr<IPaneContent>(std::move(pane));
         },
         [](std::unique_ptr<IPaneContent> pane, std::string color) {
             // The cast is unchecked, so the pane passed in must be an SftpPaneContent, as the
             // function above makes; any other kind would be undefined behaviour. Ownership goes
             // from release() straight into the new pointer.
             std::unique_ptr<SftpPaneContent> sftp(static_cast<SftpPaneContent*>(pane.release()));
             return std::unique_ptr<ITabContent>(std::make_unique<SftpTabContent>(std::move(sftp), std::move(color)));
         }});
    // Here pane and tab are built in one step, so there is no base pointer to cast back. The
    // secret key is moved into the pane rather than copied.
    tabs.setS3Factory({[&settings, &transfers](const S3ConnectionDef& connection, std::string secretKey,
                                               std::vector<uint64_t>* released) {
        auto pane = std::make_unique<S3PaneContent>(connection, std::move(secretKey), &transfers, &settings, released);
        return std::unique_ptr<ObjectStorageTab>(std::make_unique<S3TabContent>(std::move(pane), connection.color));
    }});
}

void wireS3ConnectionEditor(S3ConnectionEditor& editor, CommandRegistry& commands, EventBus& bus,
                            ConnectionsView& connectionsView) {
    // Opening and changing are only announced on the bus, so the editor needs no knowledge of who
    // opens the tab or refreshes a list.
    editor.setOnOpen([&bus](int id) { bus.publish(Events::ConnectS3Request{id}); });
    editor.setOnChanged([&bus] { bus.publish(Events::S3ConnectionsChanged{}); });
    // The sidebar's add action and the "s3.connection.new" command below both end in openNew(), so
    // they behave alike.
    connectionsView.setS3EditorHooks([&editor] { editor.openNew(); }, [&editor](int id) { editor.openEdit(id); });
    commands.add("s3.connections", "Object Storage", "Object Storage Connections",
                 "Open, add or edit connections to S3-compatible object storage.", [&editor] { editor.openList(); });
    commands.add("s3.connection.new", "Object Storage", "New Object Storage Connection",
                 "Add a connection to an S3-compatible store.", [&editor] { editor.openNew(); });
}

} // namespace ovrin
