// The object browser's life and its main scene: construction, the toolbar, breadcrumb, list or error view and
// footer, paging, navigation and the per-frame update.
#include "s3/ui/S3PaneContent.h"

#include "app/platform/HttpClient.h"
#include "app/platform/LogEscape.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/WrapBox.h"
#include "lumo/text/TextField.h"
#include "s3/browser/S3ClientSettings.h"
#include "s3/fs/S3RemoteFs.h"
#include "s3/transfer/S3TransferTransport.h"
#include "s3/ui/S3PaneTexts.h"
#include "s3/widgets/RemoteFileList.h"
#include "sftp/transfer/TransferQueue.h"
#include "sftp/widgets/LiveLabel.h"
#include "sftp/widgets/PaneWidgets.h"
#include "terminal/tabs/TabHostContext.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <system_error>

namespace ovrin {

namespace {

// Both flags move together, so a disabled button can't be reached by keyboard focus either.
void setEnabled(lumo::Button* button, bool enabled) {
    button->enabled = enabled;
    button->focusable = enabled;
}

// Accepts null, which is what liveOverlay returns for a layer that has gone. An overlay already
// closing or closed keeps its state, so a second call doesn't restart the close.
void startClosing(lumo::Overlay* overlay) {
    if (overlay && overlay->state != lumo::Overlay::Closing && overlay->state != lumo::Overlay::Closed)
        overlay->state = lumo::Overlay::Closing;
}

lumo::Paragraph* addDangerLine(lumo::Widget& parent, const std::string& text) {
    lumo::Paragraph* p = lumo::addParagraph(parent, text, 1.3f);
    p->colorKey = "textDanger";
    return p;
}

remotefs::RemoteFsWorker::Factory s3Factory(const S3ConnectionDef& connection, const std::string& secretKey,
                                            int pageSize) {
    // The configuration, secret key included, is built once and held by value in the closure. Each
    // call then makes a separate file system with its own HTTP client.
    return [config = makeS3ClientConfig(connection, secretKey), pageSize]() -> std::unique_ptr<remotefs::IRemoteFs> {
        return std::make_unique<s3::S3RemoteFs>(config, http::makeCurlHttpClient(), pageSize);
    };
}

int listPageSize(SettingsManager* settings) {
    // S3 returns at most 1000 keys per list request, so a larger setting would gain nothing; the
    // lower bound of 1 rules out zero and negative sizes.
    return clampedIntSetting(settings, "s3.list_page_size", 1000, 1, 1000);
}

} // namespace

// Passes copies of the connection and key instead of moving them: s3Factory reads both in the same
// argument list, and the evaluation order of arguments is unspecified.
S3PaneContent::S3PaneContent(S3ConnectionDef connection, std::string secretKey, TransferQueue* transferQueue,
                             SettingsManager* settings, RetiredTextures* retiredTextures)
    : S3PaneContent(connection, secretKey, transferQueue, settings, retiredTextures,
                    s3Factory(connection, secretKey, listPageSize(settings))) {}

S3PaneContent::S3PaneContent(S3ConnectionDef connectionDef, std::string secretKey, TransferQueue* queue,
                             SettingsManager* settingsManager, RetiredTextures* retired,
                             remotefs::RemoteFsWorker::Factory fsFactory, std::function<void()> wake)
    : connection(std::move(connectionDef)), transferQueue(queue), settings(settingsManager),
      retiredTextures(retired) {
    if (transferQueue) {
        const int partMiB = clampedIntSetting(settings, "s3.upload_part_size_mb", 16, 5, 128);
        // S3 refuses parts below 5 MiB except the last one, hence the lower bound. The setting is
        // in MiB and the spec takes bytes: 16 becomes 16 * 1048576 = 16777216.
        transportSpec = s3::makeS3TransportSpec(connection.id, makeS3ClientConfig(connection, secretKey),
                                                static_cast<uint64_t>(partMiB) * 1048576u);
        // The id marks this pane's jobs in the shared queue, so counting and cancelling by owner
        // leaves other owners' jobs alone.
        transferOwnerId = TransferQueue::nextOwnerId();
    }
    // Without a wake of its own the worker rings the main loop, whose next frame runs the update that pumps it.
    worker = std::make_unique<remotefs::RemoteFsWorker>(std::move(fsFactory), std::move(wake));
    // Only the presence of the key is remembered; the error view and requestPage use it to tell a
    // missing key from a refused one.
    hasSecretKey = !secretKey.empty();
}

// Overlays are closed while hostContext can still be consulted; after detachHost that step finds
// no live layer and does nothing.
S3PaneContent::~S3PaneContent() {
    closeOverlays();
    releasePreviewImage();
    // The worker goes first so no completion can run on a half-destroyed pane; its threads end on their own.
    worker.reset();
    if (!externalTempDir.empty()) {
        // The error_code overload reports a failed removal instead of throwing from the
        // destructor. The result is ignored, so a file that can't be deleted stays on disk.
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::u8path(externalTempDir), ec);
    }
}

std::string S3PaneContent::title() const {
    return connection.name.empty() ? connection.endpointUrl : connection.name;
}

// An ordinary page append or a re-sort changes none of the three parts, so the widget tree
// survives it. Refreshing the same location is noticed only through sceneRevision.
std::string S3PaneContent::sceneSignature() const {
    return "s3:" + model.location + "|e" + std::to_string(model.error.kind) + "#" + std::to_string(sceneRevision);
}

// Walks are added because a folder still being walked may not have queued its files yet. One walk,
// three queued and two active jobs give 6.
int S3PaneContent::activeTransferCount() const {
    if (!transferQueue) return 0;
    TransferQueue::Stats stats = transferQueue->stats(transferOwnerId);
    return static_cast<int>(transferQueue->walkCount(transferOwnerId)) + stats.queued + stats.active;
}

void S3PaneContent::cancelPendingTransfers() {
    if (!transferQueue) return;
    int cancelled = transferQueue->cancelOwner(transferOwnerId);
    if (cancelled > 0)
        spdlog::info("S3: cancelled {} pending transfer(s) for '{}'", cancelled, escapeForLog(connection.name));
}

// The remembered pointers may be stale, so each goes through liveOverlay before its state is
// touched. They are not reset here.
void S3PaneContent::closeOverlays() {
    startClosing(liveOverlay(activeOverlay));
    startClosing(liveOverlay(progressOverlay));
}

// Compares addresses only and never dereferences the argument, so a pointer to a destroyed layer
// may be passed. Without a host context the answer is null.
lumo::Overlay* S3PaneContent::liveOverlay(lumo::Overlay* overlay) const {
    if (!hostContext || !overlay) return nullptr;
    for (const auto& layer : hostContext->layers())
        if (layer.get() == overlay) return overlay;
    return nullptr;
}

// With hostContext null, liveOverlay returns null for everything, and the null widget pointers
// make updateButtons and clearSelection skip their work.
void S3PaneContent::detachHost() {
    hostContext = nullptr;
    activeOverlay = progressOverlay = nullptr;
    fileList = nullptr;
    loadAllButton = stopButton = downloadButton = deleteButton = newFolderButton = nullptr;
}

// --- Scene ---

std::unique_ptr<lumo::Widget> S3PaneContent::build(TabHostContext& host) {
    hostContext = host.context;
    // Ties the widget pointers set below to this tree; update compares the number and drops them
    // once the host has moved on.
    hostGeneration = host.generation;
    // Not every scene creates all of these: the error view has no list or footer, and without a
    // queue there are no change buttons. A pointer left from the previous tree would dangle.
    fileList = nullptr;
    loadAllButton = stopButton = downloadButton = deleteButton = newFolderButton = nullptr;

    auto root = lumo::makeBox();
    root->direction = lumo::Box::Column;
    root->setPadding(8);
    root->gap = 6;
    root->flex = 1;
    buildToolbar(*root);
    buildBreadcrumb(*root);
    if (model.error.kind != remotefs::None) {
        buildError(*root);
        // An empty flexible widget takes the remaining height, so the error view stays at the top
        // under the breadcrumb.
        lumo::addWidget(*root)->flex = 1;
    } else {
        buildFileList(*root);
        buildFooter(*root);
    }
    return root;
}

// Up and Upload get their enabled state only here, because a change of location or error kind
// alters the scene signature and leads to a rebuild. Download, New Folder and Delete also depend
// on the selection or the running job, so their pointers are kept for updateButtons.
void S3PaneContent::buildToolbar(lumo::Box& parent) {
    lumo::Box* bar = lumo::addRow(parent, 6);
    const bool inBucket = !model.location.empty();
    const bool failed = model.error.kind != remotefs::None;
    auto up = std::make_unique<IconButton>(Icon::Up, "Up to the parent folder",
                                           [this] { navigateTo(parentLocation(model.location)); }, 28, 26);
    up->enabled = inBucket;
    up->focusable = inBucket;
    bar->addChild(std::move(up));
    lumo::addButton(*bar, "Refresh", [this] { navigateTo(model.location); });
    if (transferQueue) {
        lumo::Button* upload = lumo::addButton(*bar, "Upload", {});
        // Set after creation because the action needs the button's own pointer: the menu opens at
        // its lower left corner, read from the bounds at click time.
        upload->action = [this, upload] { openUploadMenu(upload->bounds.x, upload->bounds.y + upload->bounds.h); };
        setEnabled(upload, inBucket && !failed);
        downloadButton = lumo::addButton(*bar, "Download", [this] {
            if (!fileList) return;
            std::vector<int> rows = fileList->selectedRows();
            // The first selected row stands for the whole selection, since entriesForRow returns
            // every selected entry when the given row is one of them.
            if (!rows.empty()) downloadEntries(entriesForRow(rows.front()));
        });
        setEnabled(downloadButton, false);
        newFolderButton = lumo::addButton(*bar, "New Folder", [this] { openNewFolderOverlay(); });
        setEnabled(newFolderButton, inBucket && !failed && bulkJobId == 0);
        deleteButton = lumo::addButton(*bar, "Delete", [this] {
            if (!fileList) return;
            std::vector<int> rows = fileList->selectedRows();
            if (!rows.empty()) confirmDelete(entriesForRow(rows.front()));
        });
        setEnabled(deleteButton, false);
    }
    lumo::TextField* path = lumo::addTextField(*bar, model.location);
    path->flex = 1;
    path->placeholder = "bucket/folder/";
    path->onSubmit = [this, path] { navigateTo(S3BrowserModel::parseLocation(path->value())); };
}

void S3PaneContent::buildBreadcrumb(lumo::Box& parent) {
    lumo::WrapBox* crumbs = makeWrapBox(parent);
    crumbs->gapX = crumbs->gapY = 2;
    for (const auto& [label, location] : model.breadcrumbs()) {
        // The location is copied into the action, which outlives this loop.
        lumo::Button* b = lumo::addButton(*crumbs, label, [this, target = location] { navigateTo(target); });
        b->textScale = 1.1f;
    }
}

// A missing key takes precedence over the reported error, since supplying it is the first thing
// the user has to do. The detail line is added in both cases when there is one.
void S3PaneContent::buildError(lumo::Box& parent) {
    lumo::Box* view = lumo::addBox(parent);
    view->direction = lumo::Box::Column;
    view->setPadding(16);
    view->gap = 8;
    const std::string missing = missingKeyMessage(!connection.accessKeyId.empty(), hasSecretKey);
    if (missing.empty()) {
        addDangerLine(*view, model.error.message);
        std::string hint = errorHint(model.error.kind, hasSecretKey);
        if (!hint.empty()) lumo::addParagraph(*view, hint, 1.15f);
    } else {
        addDangerLine(*view, missing);
        lumo::addParagraph(*view, kEditKeysAdvice, 1.15f);
    }
    if (!model.error.detail.empty()) lumo::addParagraph(*view, model.error.detail, 1.0f)->colorKey = "textDim";
    lumo::Box* row = lumo::addRow(*view, 8);
    row->crossAlign = lumo::Box::Start;
    lumo::addButton(*row, "Try Again", [this] { navigateTo(model.location); });
    if (!model.location.empty()) lumo::addButton(*row, "Back to Buckets", [this] { navigateTo(std::string()); });
}

void S3PaneContent::buildFileList(lumo::Box& parent) {
    auto list = std::make_unique<RemoteFileList>();
    list->model = &model;
    list->flex = 1;
    // The selection is kept as row numbers. Sorting moves entries to other rows, so a kept
    // selection would silently refer to different objects.
    list->onSort = [this](int column) {
        model.sortBy(column);
        clearSelection();
    };
    list->onActivate = [this](int row) {
        if (row < 0 || static_cast<size_t>(row) >= model.entries.size()) return;
        // A copy, because navigateTo changes the model and a reference into its entries could
        // dangle.
        const remotefs::RemoteEntry entry = model.entries[static_cast<size_t>(row)];
        if (entry.isDirectory)
            navigateTo(model.pathFor(entry));
        else
            openPreview(entry);
    };
    list->onContextMenu = [this](int row, float x, float y) { openRowMenu(row, x, y); };
    // Scrolling can reach the end again while a page is still loading; canRequestMore stops a
    // second request for it.
    list->onNearEnd = [this] {
        if (canRequestMore()) requestPage();
    };
    // The plain pointer is taken before ownership moves to the parent.
    fileList = list.get();
    parent.addChild(std::move(list));
}

void S3PaneContent::buildFooter(lumo::Box& parent) {
    lumo::Box* row = lumo::addRow(parent, 8);
    LiveLabel* status = makeLiveLabel(*row);
    status->flex = 1;
    status->textProvider = [this] { return footerText(); };
    loadAllButton = lumo::addButton(*row, "Load All", [this] {
        // Set even while a page is loading: no request goes out then, but onPage sees the flag
        // when that page arrives and carries on.
        loadAll = true;
        if (canRequestMore()) requestPage();
    });
    // Doesn't cancel the request under way. That page is still appended, and onPage then asks for
    // no further one.
    stopButton = lumo::addButton(*row, "Stop", [this] { loadAll = false; });
    updateButtons();
}

std::string S3PaneContent::footerText() const {
    size_t selected = fileList ? fileList->selectedRows().size() : 0;
    return composeFooter(model.statusText(), selected, model.loading, model.entries.size());
}

// --- Listing and navigation ---

bool S3PaneContent::canRequestMore() const { return model.hasMore && !model.capped && !model.loading; }

void S3PaneContent::clearSelection() {
    if (!fileList) return;
    fileList->selection.clear();
    fileList->selected = -1;
    fileList->rangeAnchor = -1;
}

// Detail and preview jobs belong to the place being left, so they are cancelled first. The model
// must have the new location before requestPage reads its location and continuation token. The
// revision bump forces a rebuild even when the location is unchanged, as with Refresh.
void S3PaneContent::navigateTo(const std::string& location) {
    loadAll = false;
    worker->cancel(remotefs::RemoteFsWorker::Details);
    worker->cancel(remotefs::RemoteFsWorker::Preview);
    previewPending = false;
    model.setLocation(location);
    requestPage();
    ++sceneRevision;
}

// Allows one listing request at a time; a call while model.loading is set does nothing.
void S3PaneContent::requestPage() {
    if (model.loading) return;
    const std::string missing = missingKeyMessage(!connection.accessKeyId.empty(), hasSecretKey);
    if (!missing.empty()) {
        // Unsigned requests would only come back refused; the error view explains what to do instead.
        loadAll = false;
        model.setError(remotefs::RemoteError{remotefs::BadCredentials, missing, {}});
        ++sceneRevision;
        return;
    }
    // Set before the request is handed over, so further triggers are turned away until its result
    // has been applied.
    model.loading = true;
    model.error = remotefs::RemoteError{};
    // The callback runs inside worker->pump on the UI thread. Capturing this is sound because the
    // destructor resets the worker before the members go.
    worker->list(remotefs::RemoteFsWorker::Listing, model.location, model.continuationToken,
                 [this](remotefs::Result<remotefs::ListPage> result) { onPage(std::move(result)); });
}

void S3PaneContent::onPage(remotefs::Result<remotefs::ListPage> result) {
    if (!result.ok()) {
        // A failure ends Load All, so the pane doesn't keep sending requests that fail.
        loadAll = false;
        spdlog::warn("S3: listing {} failed: {} ({})",
                     escapeForLog(model.location.empty() ? "buckets" : model.location),
                     escapeForLog(result.error.message), escapeForLog(result.error.detail));
        model.setError(std::move(result.error));
        ++sceneRevision;
        return;
    }
    const bool hadError = model.error.kind != remotefs::None;
    if (model.appendPage(std::move(*result.value))) clearSelection();
    if (hadError) ++sceneRevision;
    // Load All runs as a chain, each applied page asking for the next. With 2500 keys and pages of
    // 1000 that makes three requests, unless the cap comes first. requestPage returns early while
    // model.loading is set, so the chain relies on appendPage having cleared it.
    if (loadAll && model.hasMore && !model.capped)
        requestPage();
    else
        loadAll = false;
}

// Runs on the first update, not in the constructor, because initialLocation is written after
// construction. A separate flag marks it, since an empty location is valid and means the bucket
// list. Otherwise a default bucket "photos" opens as "photos/".
void S3PaneContent::start() {
    started = true;
    if (hasInitialLocation)
        navigateTo(initialLocation);
    else if (!connection.defaultBucket.empty())
        navigateTo(connection.defaultBucket + "/");
    else
        navigateTo(std::string());
}

// --- Per-frame update ---

void S3PaneContent::update(TabHostContext& host) {
    // The tree these pointers belong to is gone. They must be cleared before the pump, whose
    // callbacks may touch fileList.
    if (host.generation != hostGeneration) {
        fileList = nullptr;
        loadAllButton = stopButton = downloadButton = deleteButton = newFolderButton = nullptr;
    }
    if (!started) start();
    // Results are applied here, ahead of updateButtons, so the buttons reflect them in the same
    // frame.
    worker->pump();
    updateButtons();
    relistAfterUploads();
}

// Each pointer is tested because the current scene may lack that widget. Download needs only a
// selection, while Delete also needs an open bucket and no running bulk job.
void S3PaneContent::updateButtons() {
    const bool inBucket = !model.location.empty();
    const bool failed = model.error.kind != remotefs::None;
    const bool hasSelection = fileList && !fileList->selectedRows().empty();
    if (loadAllButton) loadAllButton->visible = model.hasMore && !model.capped && !loadAll;
    if (stopButton) stopButton->visible = loadAll;
    if (downloadButton) setEnabled(downloadButton, hasSelection);
    if (newFolderButton) setEnabled(newFolderButton, inBucket && !failed && bulkJobId == 0);
    if (deleteButton) setEnabled(deleteButton, hasSelection && inBucket && bulkJobId == 0);
}

void S3PaneContent::relistAfterUploads() {
    if (!relistAfterTransfers || !transferQueue) return;
    TransferQueue::Stats stats = transferQueue->stats(transferOwnerId);
    // An unfinished walk can still add jobs, so an empty queue alone doesn't mean the uploads are
    // over.
    if (stats.queued + stats.active > 0 || transferQueue->walkCount(transferOwnerId) > 0) return;
    // Disarmed whether or not a listing follows, so one batch of uploads causes at most one
    // refresh.
    relistAfterTransfers = false;
    // Lists again only if a job has ended since the uploads were enqueued and the user is still in
    // that folder. With finishedAtEnqueue at 4, a total of 4 changes nothing and 5 triggers the
    // refresh.
    if (stats.done + stats.failed + stats.cancelled > finishedAtEnqueue && model.location == relistLocation)
        navigateTo(model.location);
}

} // namespace ovrin
