#pragma once

namespace ovrin {

class CommandRegistry;
class ConnectionDb;
class ConnectionsView;
class EventBus;
class ICredentialStore;
class S3ConnectionEditor;
class SettingsManager;
class StatusBar;
class TabManager;
class TransferQueue;

// SFTP and object storage joined to the program through the transfer queue.

// The queue knows transports only by kind: SFTP's and object storage's are registered before any job can ask for
// them.
void registerTransferTransports();
// The status bar's transfer segment: running and queued jobs and the share of their bytes done.
void provideTransferStatus(StatusBar& statusBar, TransferQueue& transfers);
// SFTP and object-storage panes are made here, above the tab manager's library; restored tabs need this first. A
// profile an SFTP pane changed (a password kept from its prompt) is announced on the bus.
void installBrowserTabFactories(TabManager& tabs, EventBus& bus, ConnectionDb& connections, CommandRegistry& commands,
                                SettingsManager& settings, ICredentialStore* credentials, TransferQueue& transfers);
// The object-storage connection editor: its commands, what opening a connection and any change announce, and the
// connections sidebar's way to add and edit object-storage connections.
void wireS3ConnectionEditor(S3ConnectionEditor& editor, CommandRegistry& commands, EventBus& bus,
                            ConnectionsView& connectionsView);

} // namespace ovrin
