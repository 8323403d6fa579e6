#pragma once

#include "connections/S3ConnectionDef.h"
#include "s3/browser/S3BrowserModel.h"
#include "s3/fs/S3Bulk.h"
#include "sftp/preview/RemotePreview.h"
#include "sftp/remotefs/RemoteFs.h"
#include "sftp/remotefs/RemoteFsWorker.h"
#include "sftp/transfer/TransferTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumo {
class Box;
class Button;
class Context;
class Modal;
class Overlay;
class TextField;
class Widget;
} // namespace lumo

namespace ovrin {

class RemoteFileList;
class SettingsManager;
class TransferQueue;
struct TabHostContext;

// The object browser of an object-storage tab: the buckets of one S3-compatible connection, then one "folder" (key
// prefix) of a bucket at a time, page by page, with uploads, downloads, changes and previews. Every remote call runs
// on the pane's worker; its results are applied on the UI thread when `update` pumps the worker. Every method is for
// the UI thread.
//
// The members are spread over five files by concern: S3PaneContent.cpp (construction, scene, listing, navigation,
// update), S3PaneMenus.cpp (row menu, properties, message overlay), S3PaneChanges.cpp (rename, new folder, delete,
// empty bucket), S3PaneTransfers.cpp (uploads, downloads, choice and progress overlays) and S3PanePreview.cpp
// (previews and opening an object in another program).
class S3PaneContent final {
public:
    using RetiredTextures = std::vector<uint64_t>;
    // A button label and what it does; an empty action only closes the dialog.
    using Choice = std::pair<std::string, std::function<void()>>;

    // One local file to upload and the object key it goes to (location + file name).
    struct UploadItem {
        std::string localPath;
        std::string key;
    };
    // A local folder to upload under remoteRoot ("bkt/d/photos", no trailing "/").
    struct FolderUpload {
        std::string localPath;
        std::string remoteRoot;
        std::string location;
        size_t fileCount = 0;
    };
    struct DownloadPlan {
        std::string remotePath;  // pathFor of the entry; a folder's ends in "/"
        std::string localPath;
        bool isDir = false;
        uint64_t size = 0;
        int64_t modified = 0;
        bool conflict = false;
    };
    // What a name dialog (rename, new folder) shares between its widgets and its action.
    struct NameDialog {
        lumo::Overlay* modal = nullptr;
        lumo::TextField* field = nullptr;
        std::shared_ptr<std::string> warning;  // read by the dialog's live label every paint
        std::string location;                  // where the dialog was opened
        std::string oldPath;                   // rename only
        std::string oldName;                   // rename only
    };

    // --- Construction and destruction ---
    // The secret key lives on only inside the client configuration of the worker's factory and the transport spec.
    // The queue, the settings and the retired-texture list outlive the pane; each may be null.
    S3PaneContent(S3ConnectionDef connection, std::string secretKey, TransferQueue* transferQueue,
                  SettingsManager* settings, RetiredTextures* retiredTextures);
    // The same with the worker's file systems made by fsFactory (tests hand in fakes); the secret key only sets
    // hasSecretKey and the transport spec.
    S3PaneContent(S3ConnectionDef connection, std::string secretKey, TransferQueue* transferQueue,
                  SettingsManager* settings, RetiredTextures* retiredTextures, remotefs::RemoteFsWorker::Factory fsFactory,
                  std::function<void()> wake = {});
    ~S3PaneContent();
    S3PaneContent(const S3PaneContent&) = delete;
    S3PaneContent& operator=(const S3PaneContent&) = delete;

    // --- Scene, listing and navigation (S3PaneContent.cpp) ---
    std::unique_ptr<lumo::Widget> build(TabHostContext& host);
    void update(TabHostContext& host);
    // "s3:" + location + "|e" + error kind + "#" + sceneRevision; the host rebuilds when it changes.
    std::string sceneSignature() const;
    // The connection's name, or its endpoint URL when the name is empty.
    std::string title() const;
    bool hasBulkOperation() const { return bulkJobId != 0; }
    // Queued and active jobs of this pane plus its running folder walks; 0 without a queue.
    int activeTransferCount() const;
    void cancelPendingTransfers();
    // Starts closing the open dialog and progress overlay.
    void closeOverlays();
    // The overlay while it is still one of the host context's layers, else null: the shell may drop every layer at
    // once (a new scene) without running their close callbacks, so a remembered pointer alone can be stale.
    lumo::Overlay* liveOverlay(lumo::Overlay* overlay) const;
    // Before the window's context goes: the pane forgets it and everything that lives in it.
    void detachHost();
    void navigateTo(const std::string& location);
    void requestPage();
    // The line under the list: the model's status, the selection count, and "loading…" while a later page loads.
    std::string footerText() const;

    // --- Row menu, properties and the message overlay (S3PaneMenus.cpp) ---
    void openRowMenu(int row, float x, float y);
    // The clicked row's entry, or every selected row's when the clicked row is selected; copies, in row order.
    std::vector<remotefs::RemoteEntry> entriesForRow(int row) const;
    // Empty when the endpoint has no host.
    std::string entryUrl(const remotefs::RemoteEntry& entry) const;
    void requestProperties(const remotefs::RemoteEntry& entry);
    void onPropertiesResult(remotefs::Result<remotefs::RemoteEntry> result, const std::string& path,
                            const remotefs::RemoteEntry& listed);
    void openPropertiesOverlay(const std::string& path, const remotefs::RemoteEntry& details);
    void openMessageOverlay(const std::string& title, const std::string& message);

    // --- Uploads, downloads, the choice and progress overlays (S3PaneTransfers.cpp) ---
    void openUploadMenu(float x, float y);
    void uploadFiles();
    void uploadFolder();
    // Answers which of keys (each "bucket/key") exist below prefix ("bucket/folder/"); recursive drops the delimiter.
    void findExisting(std::vector<std::string> keys, const std::string& prefix, bool recursive,
                      std::function<void(std::vector<std::string>)> then);
    void downloadEntries(const std::vector<remotefs::RemoteEntry>& entries);
    void openChoiceOverlay(const std::string& title, const std::string& message, std::vector<Choice> choices);
    void openProgressOverlay(const std::string& title);

    // --- Rename, new folder, delete and empty bucket (S3PaneChanges.cpp) ---
    void openRenameOverlay(const remotefs::RemoteEntry& entry);
    void submitRename(const NameDialog& dialog);
    void onRenameTargetChecked(remotefs::Result<remotefs::RemoteEntry> result, const std::string& oldPath,
                               const std::string& newPath, const std::string& newName);
    void runRename(const std::string& oldPath, const std::string& newPath);
    void onRenameResult(remotefs::Result<s3::RenameResult> result);
    void openNewFolderOverlay();
    void submitNewFolder(const NameDialog& dialog);
    void onNewFolderResult(remotefs::Result<bool> result, const std::string& location);
    void confirmDelete(const std::vector<remotefs::RemoteEntry>& entries);
    void runDelete(const std::string& bucket, std::vector<s3::RemoveTarget> targets);
    void onDeleteResult(remotefs::Result<s3::BulkDeleteResult> result);
    void openEmptyBucketOverlay(const std::string& bucket);
    void runEmptyBucket(const std::string& bucket);
    void onEmptyBucketResult(remotefs::Result<s3::BulkDeleteResult> result);

    // --- Previews and opening externally (S3PanePreview.cpp) ---
    void openPreview(const remotefs::RemoteEntry& entry);
    void onPreviewResult(remotefs::Result<RemotePreview> result, uint64_t generation);
    void showPreview(RemotePreview&& preview);
    void openTextPreview(std::string text);
    void openImagePreview();
    void openArchivePreview(const ArchiveListing& listing, bool readTruncated);
    void openNoPreview(const std::string& message);
    void addPreviewActions(lumo::Box* row, lumo::Modal* dialog);
    void openPreviewExternally();
    void onOpenExternallyResult(remotefs::Result<bool> result, const std::string& localPath);
    PreviewLimits previewLimits() const;
    // "notes.txt  (1.50 KB)".
    std::string previewSubtitle() const;
    // Retires the texture (and bumps sceneRevision when there was one) and frees the pixels.
    void releasePreviewImage();

    // --- State (UI thread) ---
    S3ConnectionDef connection;
    S3BrowserModel model;
    TransferQueue* transferQueue = nullptr;  // null: no uploads, downloads or changes
    TransportSpec transportSpec;             // this pane's S3 jobs; empty without a queue
    uint32_t transferOwnerId = 0;
    // Uploads armed a fresh listing of relistLocation once this owner has no job or walk left.
    bool relistAfterTransfers = false;
    std::string relistLocation;
    int finishedAtEnqueue = 0;  // done + failed + cancelled when the uploads were enqueued
    std::unique_ptr<remotefs::RemoteFsWorker> worker;
    lumo::Context* hostContext = nullptr;  // from the last build; menus and overlays are its layers
    int hostGeneration = 0;
    uint64_t sceneRevision = 0;
    bool started = false;
    std::string initialLocation;  // written by the tab manager right after construction
    bool hasInitialLocation = false;
    bool hasSecretKey = false;
    bool loadAll = false;  // "Load All": request pages until the listing ends, is capped or is stopped

    // Widgets of the current tree, not owned; null until built and after the host rebuilds.
    RemoteFileList* fileList = nullptr;
    lumo::Button* loadAllButton = nullptr;
    lumo::Button* stopButton = nullptr;
    lumo::Button* downloadButton = nullptr;
    lumo::Button* deleteButton = nullptr;
    lumo::Button* newFolderButton = nullptr;

    uint64_t bulkJobId = 0;  // the running change or open-externally job; 0 when none
    std::string progressText;
    // Not owned (the host context owns its layers); each overlay's onClose clears its pointer while it is current.
    lumo::Overlay* progressOverlay = nullptr;
    lumo::Overlay* activeOverlay = nullptr;
    SettingsManager* settings = nullptr;

    // Preview
    remotefs::RemoteEntry previewEntry;
    std::string previewPath;
    uint64_t previewGeneration = 0;
    bool previewPending = false;
    std::vector<uint8_t> previewPixels;  // RGBA, rows top to bottom
    int previewWidth = 0;
    int previewHeight = 0;
    bool previewActualSize = false;
    uint64_t previewTexture = 0;  // created by the image widget; handed to retiredTextures, never destroyed here
    RetiredTextures* retiredTextures = nullptr;
    std::string externalTempDir;  // this pane's folder for opened copies; removed with the pane
    unsigned externalOpenCount = 0;
    // Expires with the pane: callbacks of layers that may outlive it (menus, closing dialogs) check it first.
    std::shared_ptr<int> lifeToken = std::make_shared<int>(0);
    // Held by the image widget of the dialog showing the current pixels; reset when they go, so a dialog still
    // fading out, or outliving the pane, never reads freed pixels or a retired texture.
    std::shared_ptr<bool> previewImageAlive;

private:
    void buildToolbar(lumo::Box& parent);
    void buildBreadcrumb(lumo::Box& parent);
    void buildError(lumo::Box& parent);
    void buildFileList(lumo::Box& parent);
    void buildFooter(lumo::Box& parent);
    void start();
    void onPage(remotefs::Result<remotefs::ListPage> result);
    void clearSelection();
    void updateButtons();
    void relistAfterUploads();
    bool canRequestMore() const;
};

// One "label  value" row of the properties overlay; nothing when the value is empty.
void addPropertyRow(lumo::Box* parent, const std::string& label, const std::string& value);

} // namespace ovrin
