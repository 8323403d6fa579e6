#pragma once

#include "app/Mailbox.h"
#include "app/WorkerThread.h"
#include "lumo/Geometry.h"
#include "lumo/LumoHost.h"
#include "plugins/catalogue/MarketplaceEntry.h"
#include "plugins/catalogue/MarketplaceIndex.h"
#include "plugins/catalogue/PackageInstaller.h"
#include "plugins/catalogue/PluginCallScan.h"
#include "plugins/catalogue/PluginUrlInstaller.h"
#include "plugins/runtime/PluginLoader.h"
#include "plugins/runtime/PluginMetadata.h"
#include "plugins/runtime/screensaver/ScreensaverMetadata.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumo {
class Box;
class Label;
class Modal;
class ProgressBar;
class ScrollView;
class TextField;
class Widget;
} // namespace lumo

namespace ovrin {

class PluginEngine;
class PluginUpdateChecker;
class ScreensaverEngine;
class SettingsManager;

// The plug-in manager: a modal with the installed plug-ins and screensavers (details, settings, per-pane status,
// actions, updates) and the catalogue browser, where packages are created, duplicated, imported and installed.
// Callbacks only set flags; `update` rebuilds parts of the scene on the first frame no menu, dialog or drag of the
// view is under way. UI thread only, except the download worker, which posts into `downloadMailbox`.
class PluginManagerView final : public lumo::LumoHost {
public:
    // The five services outlive the view; none is read here.
    PluginManagerView(PluginEngine* engine, SettingsManager* settings, PluginUpdateChecker* updateChecker,
                      MarketplaceIndex* marketplace, ScreensaverEngine* screensavers);
    ~PluginManagerView() override;
    PluginManagerView(const PluginManagerView&) = delete;
    PluginManagerView& operator=(const PluginManagerView&) = delete;

    // ---- The frame: opening, the scene, the per-frame hook, the shared dialog and notices. ----
    void openInstalled();
    // kind 0 plug-ins, 1 screensavers.
    void openBrowse(uint8_t kind);
    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;
    // What the status rows call a pane (its tab or profile, as the program names it); unset or an empty answer
    // falls back to the pane's number.
    std::function<std::string(uint32_t paneId)> paneName;
    // Once per main-loop turn, shown or not: takes the download worker's progress and result out of its mailbox.
    // True when anything arrived (the caller asks for a frame).
    bool tick();
    void buildToolbar(lumo::Box& parent);
    // The confirm function gets an empty error text to fill and returns true on success; false keeps the dialog
    // open with the text in red.
    void showConfirmDialog(const std::string& title, const std::string& message, const std::string& folder,
                           const std::string& confirmLabel, std::function<bool(std::string& error)> confirm);
    // A toast of 3 seconds on the view's Context.
    void postNotice(const std::string& text);
    // No capture held, and no open input-capturing layer above the view's own.
    bool isSafeFrame();

    // ---- Installed list and the actions on one plug-in. ----
    void buildPluginList(lumo::Box& parent);
    void populatePluginList();
    void refreshPlugins();
    void refreshScreensavers();
    int findPluginIndex(const std::string& id) const;
    int findScreensaverIndex(const std::string& id) const;
    void openPluginActionsMenu(const lumo::Rect& anchor, const std::string& pluginId, const std::string& scriptPath);
    void reloadPlugin(const std::string& pluginId, const std::string& name);
    void confirmClearData(const std::string& pluginId);
    void confirmUninstall(const std::string& pluginId);
    bool uninstallPlugin(const PluginMetadata& meta, std::string& error);
    void openInExternalEditor(const std::string& path);
    void openContainingFolder(const std::string& path);

    // ---- Detail pages. ----
    void rebuildDetails();
    void buildPluginDetails(lumo::Box& page);
    void buildPluginSettings(lumo::Box& page, const PluginMetadata& meta);
    void buildPluginStatus(lumo::Box& page, const PluginMetadata& meta);
    void buildPluginActions(lumo::Box& page, const PluginMetadata& meta);
    void buildLoadFailures(lumo::Box& page);
    void buildScreensaverDetails(lumo::Box& page);
    void confirmUninstallScreensaver(const std::string& id);
    bool uninstallScreensaver(const ScreensaverMetadata& meta, std::string& error);

    // ---- Catalogue browse tab. ----
    void buildBrowseTab(lumo::Box& tab);
    void buildBrowseList(lumo::Box& parent);
    void populateBrowseList();
    void rebuildBrowseDetail();

    // ---- Create and duplicate. ----
    void showCreateDialog();
    bool createPluginFromTemplate(std::string& error);
    void showDuplicateDialog(const std::string& pluginId);
    bool duplicatePlugin(std::string& error);

    // ---- Import and the install confirmation. ----
    // False when the user chose no file.
    bool importPluginArchive();
    void showImportConfirmDialog();
    void installPendingArchive();
    void showImportErrorDialog(const std::string& message);

    // ---- Install from an address. ----
    void showUrlInputDialog();
    void startUrlInstall(const std::string& url);
    void showDownloadProgressDialog();
    void finishUrlInstall();
    void joinDownloadThread();

    // ---- Updates section. ----
    void buildUpdatesSection(lumo::Box& parent);
    void addUpdateRow(lumo::Box& parent, const std::string& kind, const std::string& name,
                      const std::string& installedVersion, const std::string& availableVersion,
                      std::function<void()> onUpdate);
    int countAvailableUpdates();
    // Updates the last probe refused (their sources answered with something that is not an update).
    int countRefusedUpdates();
    void startPluginUpdate(const std::string& pluginId);
    void installScreensaverUpdate(const std::string& id);

    // ---- State, read and written by every part of the view (and by tests). ----
    PluginEngine* engine = nullptr;
    SettingsManager* settings = nullptr;
    PluginUpdateChecker* updateChecker = nullptr;
    MarketplaceIndex* marketplace = nullptr;
    ScreensaverEngine* screensavers = nullptr;

    int activeTab = 0;
    std::vector<PluginMetadata> plugins;
    std::vector<PluginLoadFailure> loadFailures;
    std::vector<ScreensaverMetadata> installedScreensavers;
    // The engine's installed-list generation the copy above was taken at.
    uint64_t screensaverGeneration = 0;
    int selectedPlugin = 0;
    std::string selectedScreensaverId;
    std::string searchText;  // at most 127 bytes
    lumo::TextField* searchField = nullptr;
    lumo::Box* pluginListBox = nullptr;
    lumo::Box* detailBox = nullptr;
    // The scroll view around `detailBox`, and what the page showed last ("p:" and a plug-in id, "s:" and a
    // screensaver id): another item's page starts at its top, the same one keeps where the user scrolled.
    lumo::ScrollView* detailScroll = nullptr;
    std::string detailShowing;
    bool listDirty = false;
    bool detailDirty = false;
    std::string statusSignature;
    bool importRequested = false;
    bool updateCheckWasRunning = false;

    std::string duplicateSourceId;
    std::string duplicateIdBuf;  // at most 79 bytes
    int createTemplateIndex = 0; // 0 Snapshot, 1 Timeseries, 2 Log, 3 Table
    std::string createIdBuf;     // at most 79 bytes
    std::string createNameBuf;   // at most 79 bytes
    bool createOpenInEditor = false;

    bool showImportConfirmPending = false;
    bool showImportErrorPending = false;
    std::string pendingArchivePath;
    std::string importError;
    PluginZipValidation pendingValidation;
    PluginCallScan pendingScan;
    bool replaceExisting = false;
    bool alreadyInstalled = false;
    std::string updateFromVersion;
    std::string pendingSourceUrl;
    std::string pendingSourceSha256;

    std::string expectedSha256;
    uint8_t urlInstallKind = 0;  // 0 plug-in, 1 screensaver

    std::string browseSearchText;  // at most 127 bytes
    std::string selectedEntryId;
    bool browseNeedsInitialLoad = true;
    lumo::Box* browseListBox = nullptr;
    lumo::Box* browseDetailBox = nullptr;
    bool browseListDirty = false;
    bool browseDetailDirty = false;
    std::string browseSignature;
    std::optional<uint8_t> browseKindFilter;

    bool urlInstallBusy = false;
    lumo::Modal* downloadModal = nullptr;
    lumo::ProgressBar* downloadProgressBar = nullptr;
    lumo::Label* downloadStatusLabel = nullptr;
    WorkerThread downloadThread;
    std::atomic<int> downloadPercent{0};
    std::atomic<bool> downloadCancel{false};
    std::atomic<bool> downloadDone{false};
    PluginUrlInstaller::DownloadResult downloadResult;
    std::string downloadTempPath;
    std::string downloadUrl;

    // ---- Additions of the frame and installed list (keep to this block). ----
    // Whole-scene builds so far; a tab change or a probe's start and end each make one.
    int sceneBuildCount = 0;
    // The notice at the end of an update probe that found `available` updates.
    static std::string probeEndNotice(int available, int refused = 0);
    // Why `folder` may not be removed by an uninstall (empty when it may): only a direct child of the plug-ins
    // folder is ever deleted.
    static std::string uninstallRefusal(const std::string& folder, const std::string& pluginsFolder);

    // The engine's registry load the view's copy of the plug-ins was taken at: a later one landing refreshes the
    // copy, the selection kept by id. While a load is on its way the list says so above its rows.
    uint64_t registryLoad = 0;
    bool listShowedLoading = false;
    void takeLandedRegistry();

    // ---- Additions of the detail pages (keep to this block). ----

    // ---- Additions of the browse tab and the address install (keep to this block). ----
    // The browse tab's refresh row and notices, and the list and detail row under them; set by buildBrowseTab and
    // used only while `browseListBox` is set, so a fetch that ends or fails updates them without a scene rebuild.
    lumo::Box* browseStatusBox = nullptr;
    lumo::Box* browseBodyBox = nullptr;
    // Address install: what the download worker posts (progress while it runs, then once its result), and the box
    // it posts into, which rings the plug-in scheduler's wake; `tick` drains it.
    struct DownloadEvent {
        bool finished = false;
        int percent = 0;
        PluginUrlInstaller::DownloadResult result;
        std::chrono::steady_clock::time_point postedAt;
    };
    std::shared_ptr<Mailbox<DownloadEvent>> downloadMailbox;
    // When the last result was posted by the worker (for the time to the confirmation).
    std::chrono::steady_clock::time_point downloadPostedAt;

    // ---- Additions of create, duplicate, import and updates (keep to this block). ----
    // Import: the file at `pendingArchivePath` is the view's own (a download, or its private copy of a staged update
    // archive) and goes when the confirmation closes, whichever way; a picked local file is never deleted.
    bool pendingArchiveOwned = false;
    // Fills the pending install from a staged plug-in and raises `showImportConfirmPending`; an id that is not a
    // plain folder name is refused through the import error dialog instead (the staged files and an owned archive
    // are deleted).
    bool stagePendingPlugin(const std::string& archivePath, StagedPackage staged, const std::string& sourceUrl,
                            const std::string& sha256, bool owned);
    // Staging: every archive (a picked file, a download, an update) is unpacked, loaded and scanned once, on
    // `stageThread`, never on the UI thread. `tick` takes the result and opens the confirmation, which shows
    // `pendingStaged`; Install moves exactly its files.
    struct StageRequest {
        PackageKind kind = PackageKind::Plugin;
        std::string archive;         // the file staged
        bool owned = false;          // the view's own temporary file, deleted when the confirmation closes
        std::string copyFrom;        // an update: the checker's archive, copied to `archive` first
        std::string expectedSha256;  // an update: the digest the probe recorded, checked on the copy
        std::string sourceUrl;
        std::string sha256;
        std::string updateFrom;      // an update: the installed version it replaces
        std::string updateId;        // an update: the id it must carry
        std::string name;            // an update: the package's name, for its sentences
        std::string errorPrefix;     // put before a refusal's sentence
    };
    struct StageEvent {
        StageRequest request;
        StagedPackage staged;
        std::string error;  // set when the archive never reached the stager
    };
    // False (with a notice) while another package is being checked.
    bool requestStaging(StageRequest request);
    void takeStaged(StageEvent event);
    // A screensaver update, once staged: installed at once (its button was the confirmation).
    void finishScreensaverUpdate(const StageRequest& request, const StagedPackage& staged);
    // An update's request, once described: staged from a private copy in the temporary folder.
    void stageUpdate(StageRequest request);
    bool stagingBusy = false;
    StagedPackage pendingStaged;
    std::atomic<bool> stageCancel{false};
    std::shared_ptr<Mailbox<StageEvent>> stageMailbox;
    WorkerThread stageThread;
    // A plug-in just written (created, duplicated or installed) waits for the engine's registry load that includes
    // it; its page opens when that lands. `verify`: one that did not come up under its id is removed again and the
    // loader's reason shown, so the user never keeps a plug-in that silently does nothing.
    struct AwaitedPlugin {
        uint64_t load = 0;
        std::string id;
        std::string folder;
        std::string editScript;  // opened in the external editor once it loaded; empty: none
        bool verify = false;
    };
    std::vector<AwaitedPlugin> awaitedPlugins;
    // Asks the engine for the load (at once without an engine).
    void awaitPlugin(AwaitedPlugin awaited);
    void finishAwaitedPlugin(const AwaitedPlugin& awaited);
    void showErrorDialog(const std::string& title, const std::string& message);
};

// ---- Free helpers of the view's parts. ----

// Installed list: the search over name, category and id (not description or author); an absent or empty query
// matches everything.
bool matchesSearch(const PluginMetadata& plugin, const char* query);
// `needle` must already be lower case; only ASCII letters of `text` are folded.
bool containsIgnoreCase(const std::string& needle, const std::string& text);

// Detail pages: a label and value row, and a label over a wrapped value; an empty value shows "—".
void addDetailRow(lumo::Box& parent, const std::string& label, const std::string& value);
void addDetailBlock(lumo::Box& parent, const std::string& label, const std::string& value);
void revealInFolder(const std::string& path);

// Browse tab. The catalogue's signature: its "updated_at", status and number of entries.
std::string catalogueSignature(const MarketplaceIndex::Snapshot& snapshot);
bool entryMatchesSearch(const MarketplaceEntry& entry, const std::string& search);

// Create and duplicate.
bool writeTextFile(const std::string& path, const std::string& text);
bool readWholeFile(const std::string& path, std::string& out);
bool copyPluginFolder(const std::string& source, const std::string& destination);

// Import: one section of scan results.
void addScanSection(lumo::Box& parent, const std::string& heading, const std::vector<std::string>& items,
                    bool dynamic);
// One item of a section as the dialog shows it: whole (the paragraph wraps it), with every byte that would not show
// as itself made visible: control characters as their pictures (a line feed as U+240A), bytes that are not UTF-8
// as <0xNN>, invisible and direction-changing characters as <U+XXXX>. Only past kScanItemBytes is the rest left
// out, and the item then says how much.
std::string scanItemText(const std::string& item);
inline constexpr size_t kScanItemBytes = 4096;
// The "Commands" and "Reads" sections of a scan, with the lines that say why a list may be incomplete.
void addScanSections(lumo::Box& parent, const PluginCallScan& scan);
// The same with the lines that say why the list may be incomplete (none: the list is all the scan saw).
void addScanSection(lumo::Box& parent, const std::string& heading, const std::vector<std::string>& items,
                    const std::vector<std::string>& dynamicLines);

// Address install: "<tmp>/ovrin-plugin-url-<n>.zip".
std::string urlInstallTempZipPath();
// Address install of a screensaver, once staged: refused when one of its id is installed, else confirmed and
// installed from the staged files. `archive` is the view's own download, deleted when the dialog closes.
void showStagedScreensaver(PluginManagerView& view, const std::string& archive, StagedPackage staged,
                           const std::string& sourceUrl, const std::string& sha256);

} // namespace ovrin
