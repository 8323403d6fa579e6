// The object browser's previews: loading an object on the worker's preview lane, the text, image, archive and
// no-preview dialogs, and opening a private copy of the object in the desktop's default program.
#include "s3/ui/S3PaneContent.h"
#include "app/platform/LogEscape.h"
#include "s3/ui/S3PaneDialog.h"

#include "app/platform/Launch.h"
#include "app/platform/Paths.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Image.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "s3/browser/S3ClientSettings.h"
#include "s3/fs/S3RemoteFs.h"
#include "s3/transfer/S3TransferTransport.h"
#include "s3/ui/S3PreviewTexts.h"
#include "sftp/preview/ImageDecoder.h"
#include "sftp/widgets/PanView.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

namespace ovrin {

namespace {

using s3pane::makeDialog;
using s3pane::startClosing;

namespace fs = std::filesystem;

// The image dialog is 756 wide with a padding of 18, and 756 - 2 * 18 = 720, so the view fills it
// exactly. Change this width and that of the dialog together.
constexpr float kViewWidth = 720;
constexpr float kViewHeight = 460;
// Handed on as limits.maxPixels; a picture of 8000 x 8000 has exactly this many.
constexpr uint64_t kMaxPixels = 64000000;
// This and the image limit below apply when the pane has no settings. They equal the fallbacks in
// previewLimits, 1024 * 1024 and 8192 * 1024 bytes, and should change along with them.
constexpr uint64_t kDefaultTextBytes = 1048576;
constexpr uint64_t kDefaultImageBytes = 8388608;

// Folders of opened copies are numbered across the process, since several panes of one connection pick theirs.
std::atomic<uint64_t> nextTempFolder{0};

// The dialogs' last row: a spacer pushes what follows to the right.
lumo::Box* addLastRow(lumo::Box& parent, float marginTop) {
    lumo::Box* row = lumo::addRow(parent, 10);
    row->crossAlign = lumo::Box::Center;
    row->marginTop = marginTop;
    return row;
}

// The pane's picture, drawn only while the pane still holds it: once it is released (a newer preview, the dialog
// closed, the pane gone) the widget forgets the pixels and the texture cell.
class PreviewImage final : public lumo::Image {
public:
    std::weak_ptr<bool> alive;

    // The pixels and the texture cell belong to the pane, and a dialog that is fading out can
    // still be painted after the pane let them go. The token is therefore tested before the base
    // class touches either pointer; clearing both keeps later paints from finding a stale one.
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override {
        if (alive.expired()) {
            pixels = nullptr;
            textureSlot = nullptr;
            return;
        }
        lumo::Image::paint(r, theme);
    }
};

} // namespace

// --- Loading ---

void S3PaneContent::openPreview(const remotefs::RemoteEntry& entry) {
    // Only objects have a preview: folders are refused, and so are the rows of the bucket list,
    // where the location is empty.
    if (!hostContext || entry.isDirectory || model.location.empty()) return;
    closeOverlays();
    // The entry and its path are kept because the dialogs' titles, Download and Open Externally
    // work from them later, when the list may show something else.
    previewEntry = entry;
    previewPath = model.pathFor(entry);
    // Marks this load. If it gets 4 and the user opens another preview, that one gets 5, and a
    // late reply carrying 4 is dropped in onPreviewResult.
    const uint64_t generation = ++previewGeneration;

    auto [modal, box] = makeDialog(440, 20, 10);
    lumo::addLabel(*box, "Loading preview\u2026", 1.4f);
    lumo::addDimParagraph(*box, previewSubtitle(), 1.1f);
    lumo::Box* row = lumo::addRow(*box, 8);
    lumo::addWidget(*row)->flex = 1;
    lumo::Modal* layer = modal.get();
    lumo::addButton(*row, "Cancel", [layer] { startClosing(layer); });
    s3pane::pushDialog(*hostContext, {std::move(modal), box}, activeOverlay, lifeToken);
    // Closing the dialog while its preview still loads gives the load up.
    layer->onClose = [layer, slotClear = std::move(layer->onClose),
                      cancelLoad = s3pane::guarded(lifeToken, [this, generation] {
                          // Both tests are needed. Once the result is in, previewPending is false
                          // and closing the loading dialog cancels nothing. The generation keeps
                          // an older loading dialog, still fading out, from cancelling the load of
                          // a newer preview.
                          if (previewPending && previewGeneration == generation) {
                              previewPending = false;
                              worker->cancel(remotefs::RemoteFsWorker::Preview);
                          }
                      })] {
        // The callback that pushDialog installed was moved in here and must still run, or
        // activeOverlay would go on pointing at a layer that has closed.
        slotClear();
        cancelLoad();
    };

    // Set before the job is submitted, so that the reset in onPreviewResult comes after it.
    previewPending = true;
    // The job captures copies and not the pane, so the load does not depend on members that change
    // when another preview is opened.
    std::function<remotefs::Result<RemotePreview>(remotefs::IRemoteFs&, const std::atomic<bool>*)> build =
        [path = previewPath, name = entry.name, size = entry.size, limits = previewLimits()](
            remotefs::IRemoteFs& remote, const std::atomic<bool>* cancel) {
            return buildRemotePreview(remote, path, name, size, limits, cancel);
        };
    std::function<void(remotefs::Result<RemotePreview>)> done = [this, generation](
                                                                    remotefs::Result<RemotePreview> result) {
        onPreviewResult(std::move(result), generation);
    };
    worker->submit(remotefs::RemoteFsWorker::Preview,
                   remotefs::RemoteFsWorker::erase<RemotePreview>(std::move(build), std::move(done)));
}

void S3PaneContent::onPreviewResult(remotefs::Result<RemotePreview> result, uint64_t generation) {
    // A reply of an older generation must change nothing, not even previewPending, which by now
    // belongs to the newer load.
    if (generation != previewGeneration) return;
    // Cleared before a dialog opens: opening one closes the loading dialog, whose close callback
    // would otherwise take the load as still running and cancel the preview lane.
    previewPending = false;
    if (result.ok())
        showPreview(std::move(*result.value));
    else
        openMessageOverlay("Preview", previewReadFailedText(result.error.message, result.error.detail));
}

// Picks the dialog by the preview's kind. A kind without a case of its own ends in the no-preview
// dialog, with a text made from the preview, the name and the size.
void S3PaneContent::showPreview(RemotePreview&& preview) {
    switch (static_cast<PreviewKind>(preview.kind)) {
    case PreviewKind::Text:
        openTextPreview(std::move(preview.text));
        break;
    case PreviewKind::Image:
        // The previous image goes first: its widget points into previewPixels, so its token must
        // expire and its texture be retired before the vector is replaced.
        releasePreviewImage();
        previewPixels = std::move(preview.pixels);
        previewWidth = preview.width;
        previewHeight = preview.height;
        // Each newly loaded image starts fitted to the view, whatever size mode the last one was
        // left in.
        previewActualSize = false;
        openImagePreview();
        break;
    case PreviewKind::Archive:
        openArchivePreview(preview.archive, preview.truncated);
        break;
    default:
        openNoPreview(noPreviewText(preview, previewEntry.name, previewEntry.size));
        break;
    }
}

// The byte limits handed to buildRemotePreview. They are read anew on each call, so a changed
// setting applies from the next preview on.
PreviewLimits S3PaneContent::previewLimits() const {
    PreviewLimits limits;
    limits.textMaxBytes = kDefaultTextBytes;
    limits.imageMaxBytes = kDefaultImageBytes;
    if (settings) {
        // The settings are in KB and the limits in bytes: the text bounds 64 and 10240 become
        // 65536 and 10485760 bytes, the image bounds 256 and 131072 become 262144 and 134217728.
        limits.textMaxBytes = static_cast<uint64_t>(clampedIntSetting(settings, "s3.viewer_max_size_kb", 1024, 64,
                                                                      10240)) * 1024;
        limits.imageMaxBytes = static_cast<uint64_t>(clampedIntSetting(settings, "s3.image_viewer_max_size_kb", 8192,
                                                                       256, 131072)) * 1024;
    }
    limits.maxPixels = kMaxPixels;
    limits.archive = ArchiveLimits{};  // 500 entries, 256 MiB expanded, 300 bytes of a name
    return limits;
}

std::string S3PaneContent::previewSubtitle() const { return previewSubtitleText(previewEntry.name, previewEntry.size); }

// Lets go of the current image, and does no harm when there is none: texture 0 stands for "no
// texture" and the other steps can be repeated. The texture is queued in retiredTextures instead
// of being deleted here.
void S3PaneContent::releasePreviewImage() {
    if (previewTexture != 0) {
        if (retiredTextures) retiredTextures->push_back(previewTexture);
        ++sceneRevision;
        previewTexture = 0;
    }
    // Tells the PreviewImage widget and the dialog's close callback, which hold weak copies, that
    // the pixels freed next are no longer theirs to use.
    previewImageAlive.reset();
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity of a
    // large picture allocated.
    std::vector<uint8_t>().swap(previewPixels);
    previewWidth = 0;
    previewHeight = 0;
}

// --- Dialogs ---

void S3PaneContent::addPreviewActions(lumo::Box* row, lumo::Modal* dialog) {
    // Adds the buttons the preview dialogs share. Call it after the spacer and before Close to
    // keep them on the right in the same order. Both actions read the pane's previewEntry and
    // previewPath at the click, hence the guard; Download is offered only if the pane has a
    // transfer queue.
    lumo::addButton(*row, "Open Externally", s3pane::guarded(lifeToken, [this, dialog] {
                        startClosing(dialog);
                        openPreviewExternally();
                    }));
    if (transferQueue)
        lumo::addButton(*row, "Download\u2026",
                        s3pane::guarded(lifeToken, [this] { downloadEntries({previewEntry}); }));
}

void S3PaneContent::openTextPreview(std::string text) {
    if (!hostContext) return;
    closeOverlays();
    auto [modal, box] = makeDialog(720, 18, 8);
    lumo::addLabel(*box, previewSubtitle(), 1.2f);
    lumo::ScrollView* scroll = lumo::addScrollView(*box);
    scroll->height = 460;
    auto column = lumo::makeBox();
    column->direction = lumo::Box::Column;
    // The text moves into the widget, so this dialog needs nothing from the pane to go on
    // painting. Lines are not wrapped and keep the object's own line breaks.
    lumo::addParagraph(*column, std::move(text), 1.0f)->noWrap = true;
    scroll->setContent(std::move(column));
    lumo::Modal* layer = modal.get();
    lumo::Box* row = addLastRow(*box, 4);
    lumo::addWidget(*row)->flex = 1;
    addPreviewActions(row, layer);
    lumo::addButton(*row, "Close", [layer] { startClosing(layer); });
    s3pane::pushDialog(*hostContext, {std::move(modal), box}, activeOverlay, lifeToken);
}

void S3PaneContent::openImagePreview() {
    if (!hostContext) return;
    closeOverlays();
    auto [modal, box] = makeDialog(756, 18, 8);
    lumo::addLabel(*box, imageTitleText(previewEntry.name, previewWidth, previewHeight, previewEntry.size), 1.2f);
    auto pan = std::make_unique<PanView>();
    pan->width = kViewWidth;
    pan->height = kViewHeight;
    auto image = std::make_unique<PreviewImage>();
    // A new token for each image. Assigning it also expires the one before, which cuts off any
    // older widget or close callback still holding a weak copy.
    previewImageAlive = std::make_shared<bool>(true);
    image->alive = previewImageAlive;
    // Borrowed, not copied: previewPixels must not be resized or replaced while the token above is
    // alive.
    image->pixels = previewPixels.data();
    image->pixelWidth = previewWidth;
    image->pixelHeight = previewHeight;
    // The cell for the texture is the pane's own member, so releasePreviewImage can retire the
    // texture without reaching into the dialog.
    image->textureSlot = &previewTexture;
    PanView* view = static_cast<PanView*>(box->addChild(std::move(pan)));
    lumo::Image* shown = view->setContent(std::move(image));
    view->offsetX = view->offsetY = 0;
    // Sets the shown size from previewActualSize, once here and again on each press of the size
    // button. A picture of 1440 x 920 gets just that as its actual size and is panned in the 720 x
    // 460 view. Recentering drops the position that was dragged to at the other size.
    const auto fit = [this, view, shown] {
        view->recenter = true;
        if (previewActualSize) {
            shown->prefWidth = static_cast<float>(previewWidth);
            shown->prefHeight = static_cast<float>(previewHeight);
        } else {
            const auto [w, h] = fitImageSize(previewWidth, previewHeight, kViewWidth, kViewHeight, false);
            shown->prefWidth = w;
            shown->prefHeight = h;
        }
    };
    fit();

    lumo::Modal* layer = modal.get();
    lumo::Box* row = addLastRow(*box, 4);
    lumo::Label* hint = lumo::addLabel(*row, "", 1.0f);
    hint->colorKey = "textDim";
    lumo::addWidget(*row)->flex = 1;
    // Created without an action, because the action changes this button's own label and so needs
    // the pointer first.
    lumo::Button* sizeButton = lumo::addButton(*row, "Actual Size", {});
    sizeButton->action = s3pane::guarded(lifeToken, [this, fit, sizeButton, hint] {
        // Flipped before fit(), which reads it. The label then names the mode the next press leads
        // to, not the current one.
        previewActualSize = !previewActualSize;
        fit();
        sizeButton->label = previewActualSize ? "Fit to Window" : "Actual Size";
        // One side beyond the view is enough: 800 x 300 shows the hint at actual size, 700 x 400
        // does not, since there is nothing to pan.
        const bool larger = previewWidth > kViewWidth || previewHeight > kViewHeight;
        hint->label = previewActualSize && larger ? "Drag to pan" : "";
    });
    addPreviewActions(row, layer);
    lumo::addButton(*row, "Close", [layer] { startClosing(layer); });
    // Only the dialog that shows the current pixels lets them go: one still fading out when a newer image has
    // arrived must not free that one.
    s3pane::pushDialog(*hostContext, {std::move(modal), box}, activeOverlay, lifeToken);
    // Has to follow pushDialog, whose slot-clearing callback is moved in here and run first. The
    // weak token is that of this dialog's image, so it has expired if the image was released or
    // replaced in the meantime.
    layer->onClose = [slotClear = std::move(layer->onClose), image = std::weak_ptr<bool>(previewImageAlive),
                      release = s3pane::guarded(lifeToken, [this] { releasePreviewImage(); })] {
        slotClear();
        if (!image.expired()) release();
    };
}

void S3PaneContent::openArchivePreview(const ArchiveListing& listing, bool readTruncated) {
    if (!hostContext) return;
    closeOverlays();
    auto [modal, box] = makeDialog(720, 18, 8);
    lumo::addLabel(*box, previewSubtitle(), 1.2f);
    lumo::addDimParagraph(*box, archiveSummary(listing), 1.05f);
    lumo::ScrollView* scroll = lumo::addScrollView(*box);
    scroll->height = 400;
    auto column = lumo::makeBox();
    column->direction = lumo::Box::Column;
    column->gap = 2;
    for (const ArchiveEntry& entry : listing.entries) {
        lumo::Box* line = lumo::addRow(*column, 12);
        // Stays empty for a folder, but the label is still added with its fixed width, so that
        // names line up. For a file whose exact size is not known, "over " marks the number as a
        // lower bound.
        std::string size;
        if (!entry.isDirectory)
            size = (entry.sizeExact ? "" : "over ") + S3BrowserModel::formatSize(entry.size);
        lumo::Label* sizeLabel = lumo::addLabel(*line, size, 1.0f);
        sizeLabel->colorKey = "textDim";
        sizeLabel->width = 96;
        // The row takes 96 + 12 + 552 = 660 of the 684 that the padding leaves of the dialog's
        // 720.
        lumo::addParagraph(*line, entry.name, 1.0f)->width = 552;
    }
    if (listing.entries.empty()) lumo::addDimParagraph(*column, kEmptyArchiveText, 1.05f);
    if (const std::string more = archiveMoreLine(listing); !more.empty()) lumo::addDimParagraph(*column, more, 1.05f);
    scroll->setContent(std::move(column));
    // Added to the dialog and not to the scrolled column, so the note that the listing is
    // incomplete stays in sight however long the list is.
    if (listing.incomplete) lumo::addDimParagraph(*box, archiveStoppedText(readTruncated, previewLimits().imageMaxBytes), 1.05f);
    lumo::Modal* layer = modal.get();
    lumo::Box* row = addLastRow(*box, 4);
    lumo::addWidget(*row)->flex = 1;
    addPreviewActions(row, layer);
    lumo::addButton(*row, "Close", [layer] { startClosing(layer); });
    s3pane::pushDialog(*hostContext, {std::move(modal), box}, activeOverlay, lifeToken);
}

void S3PaneContent::openNoPreview(const std::string& message) {
    if (!hostContext) return;
    closeOverlays();
    auto [modal, box] = makeDialog(460, 22, 10);
    box->crossAlign = lumo::Box::Stretch;
    lumo::addLabel(*box, "No preview available", 1.4f);
    lumo::addDimParagraph(*box, previewSubtitle(), 1.05f);
    // An empty message falls back to the general text. The width is what the padding leaves of the
    // dialog: 460 - 2 * 22 = 416.
    lumo::addDimParagraph(*box, message.empty() ? kNoViewerText : message, 1.1f)->width = 416;
    lumo::Modal* layer = modal.get();
    lumo::Box* row = addLastRow(*box, 6);
    lumo::addWidget(*row)->flex = 1;
    addPreviewActions(row, layer);
    lumo::addButton(*row, "Close", [layer] { startClosing(layer); });
    s3pane::pushDialog(*hostContext, {std::move(modal), box}, activeOverlay, lifeToken);
}

// --- Open externally ---

void S3PaneContent::openPreviewExternally() {
    if (previewPath.empty()) return;
    // The pane runs one bulk job at a time, and 0 means none. The id is set by submitBulk below
    // and goes back to 0 in onOpenExternallyResult.
    if (bulkJobId != 0) {
        openMessageOverlay("Open Externally", kAnotherOperationRunning);
        return;
    }
    // The folder is chosen at the first open and kept for later ones of this pane, so a number of
    // nextTempFolder is not used up each time. If choosing it throws, the member stays empty and
    // the next try starts over.
    if (externalTempDir.empty()) {
        try {
            externalTempDir = externalTempFolder(configDir(), connection.id, nextTempFolder++);
        } catch (const std::exception& e) {
            openMessageOverlay("Open Externally", kDownloadFailedPrefix + std::string(e.what()));
            return;
        }
    }
    // The count goes up with each open, also one that fails later, so no two opens of this pane
    // pass the same number.
    const std::string localPath = externalOpenPath(externalTempDir, externalOpenCount++, previewEntry.name);
    // Set before the overlay opens, so that it does not start with the last text of an earlier
    // operation.
    progressText = "Downloading\u2026";
    openProgressOverlay("Opening " + previewEntry.name);

    using ProgressFn = remotefs::RemoteFsWorker::ProgressFn;
    std::function<remotefs::Result<bool>(remotefs::IRemoteFs&, const std::atomic<bool>*, const ProgressFn&)> job =
        [path = previewPath, localPath, folder = externalTempDir, total = previewEntry.size](
            remotefs::IRemoteFs& remote, const std::atomic<bool>* cancel,
            const ProgressFn& progress) -> remotefs::Result<bool> {
        // The download needs the S3 client, which the general interface does not offer. With
        // another implementation the cast gives null and the job ends with an error before it
        // touches the disk.
        auto* store = dynamic_cast<s3::S3RemoteFs*>(&remote);
        if (!store) return remotefs::RemoteError{remotefs::Failed, "This connection cannot make changes", {}};
        // The copy is this user's alone: 0700 folders, a 0600 file.
        const fs::path target(localPath);
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return remotefs::RemoteError{remotefs::Failed, "Could not create " + target.parent_path().string(),
                                         ec.message()};
        for (const fs::path& dir : {fs::path(folder), target.parent_path()})
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
        std::string bucket;
        std::string key;
        s3::splitS3Path(path, bucket, key);
        uint64_t done = 0;
        const s3::S3Error error = s3::downloadObjectToFile(
            store->client(), bucket, key, target, "open", cancel, [&](uint64_t chunk) {
                // The callback reports the size of each chunk, while Progress wants the sum so
                // far: chunks of 100 and 50 are passed on as 100 and 150. The total comes from the
                // listed size of the entry.
                done += chunk;
                if (progress) progress(remotefs::RemoteFsWorker::Progress{done, total, {}});
            });
        if (error.kind != s3::S3ErrorKind::None) return s3::toRemoteError(error);
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        return true;
    };
    std::function<void(remotefs::Result<bool>)> done = [this, localPath](remotefs::Result<bool> result) {
        onOpenExternallyResult(std::move(result), localPath);
    };
    bulkJobId = worker->submitBulk(remotefs::RemoteFsWorker::eraseBulk<bool>(std::move(job), std::move(done)),
                                   [this](const remotefs::RemoteFsWorker::Progress& p) {
                                       progressText = downloadProgressText(p);
                                   });
}

void S3PaneContent::onOpenExternallyResult(remotefs::Result<bool> result, const std::string& localPath) {
    // Reset first and on every outcome, or later bulk operations would be refused as if this one
    // still ran.
    bulkJobId = 0;
    startClosing(liveOverlay(progressOverlay));
    if (!result.ok()) {
        // A cancelled download ends without a message; other failures are reported.
        if (result.error.kind != remotefs::Cancelled)
            openMessageOverlay("Open Externally", kDownloadFailedPrefix + result.error.message);
        return;
    }
    // With this variable set, the download runs as usual but the last step only logs the path, so
    // no program is started.
    if (std::getenv("OVRIN_UITEST")) {
        spdlog::info("S3: would open {}", escapeForLog(localPath));
        return;
    }
    if (!openPath(localPath)) openMessageOverlay("Open Externally", kNoApplicationText);
}

} // namespace ovrin
