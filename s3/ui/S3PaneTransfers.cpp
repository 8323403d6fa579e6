// The object browser's uploads and downloads: picking, checking what is already there, asking before replacing,
// and handing the jobs to the transfer queue; also the choice and progress dialogs its long operations share.
#include "s3/ui/S3PaneContent.h"
#include "s3/ui/S3PaneDialog.h"

#include "app/platform/FileDialog.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Menu.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "s3/fs/S3RemoteFs.h"
#include "s3/transfer/S3LocalNames.h"
#include "s3/transfer/S3TransferTransport.h"
#include "s3/ui/S3TransferTexts.h"
#include "sftp/transfer/TransferQueue.h"
#include "sftp/widgets/LiveLabel.h"

#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

namespace ovrin {

namespace {

using s3pane::makeDialog;
using s3pane::startClosing;

namespace fs = std::filesystem;

using KeySet = std::set<std::string>;
// Octal, so the leading zero matters. uploadFiles passes it for each file; uploadFolder hands the
// queue no mode.
constexpr unsigned kUploadMode = 0644;

// Counts every job that has ended, whatever the outcome, so failed and cancelled transfers also
// move the number that finishedAtEnqueue is taken from.
int finishedCount(const TransferQueue::Stats& stats) { return stats.done + stats.failed + stats.cancelled; }

// Whether a download would land on something already there. A folder only stands in the way when it holds
// anything; a file of the folder's name does not (the walk reports its own failure for that).
bool localConflict(const S3PaneContent::DownloadPlan& plan) {
    std::error_code ec;
    const fs::path path = fs::path(plan.localPath);
    // fs::status follows symbolic links, so a link is judged by its target. The error_code
    // overload keeps a failed lookup from throwing.
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return false;
    if (!plan.isDir) return true;
    if (!fs::is_directory(status)) return false;
    fs::directory_iterator it(path, ec);
    // A folder that exists but cannot be opened counts as a conflict, since its contents are
    // unknown and the user should be asked.
    if (ec) return true;
    // For an empty folder the fresh iterator already equals the end iterator, which gives false.
    return it != fs::directory_iterator();
}

// Every regular file below root as "<remoteRoot>/<relative path>". Unreadable folders are skipped; a failure to
// advance ends the walk with what was found.
std::vector<std::string> folderUploadKeys(const fs::path& root, const std::string& remoteRoot) {
    std::vector<std::string> keys;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    // increment(ec) is used because ++ would throw on a failure. With ec set the loop condition
    // fails and the keys gathered so far are returned.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Kept apart from ec so that one entry whose type cannot be read is skipped without ending
        // the whole walk.
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || typeError) continue;
        // generic_string gives forward slashes on every platform, as object keys need. With root
        // "/data/pics" and remoteRoot "bkt/x/pics", the file "/data/pics/a/b.png" becomes
        // "bkt/x/pics/a/b.png".
        keys.push_back(remoteRoot + "/" + it->path().lexically_relative(root).generic_string());
    }
    return keys;
}

// Asks whether to replace what is in the way, skip it or give up; run gets true for Replace.
void askReplaceOrSkip(S3PaneContent& pane, const std::function<void(bool)>& run, const std::string& title,
                      const std::string& message) {
    // Both answers call the same run and differ only in the flag, so the rules for what is skipped
    // stay with the caller that built run.
    std::vector<S3PaneContent::Choice> choices;
    choices.emplace_back("Replace", [run] { run(true); });
    choices.emplace_back("Skip Existing", [run] { run(false); });
    choices.emplace_back("Cancel", nullptr);
    pane.openChoiceOverlay(title, message, std::move(choices));
}

} // namespace

// The menu layer is handed over to the host context, not kept by the pane. Its callbacks use this,
// so they are wrapped with the pane's lifeToken.
void S3PaneContent::openUploadMenu(float x, float y) {
    if (!hostContext) return;
    auto menu = lumo::makeMenu();
    menu->anchorX = x;
    menu->anchorY = y;
    menu->addItem("Files\u2026", s3pane::guarded(lifeToken, [this] { uploadFiles(); }));
    menu->addItem("Folder\u2026", s3pane::guarded(lifeToken, [this] { uploadFolder(); }));
    hostContext->addLayer(std::move(menu));
}

// Works in stages: pick files, derive a key for each, let findExisting look them up, then enqueue
// at once or after the user's answer. Nothing is queued before the lookup has reported back.
void S3PaneContent::uploadFiles() {
    if (!transferQueue || model.location.empty()) return;
    // Copied because the lookup and the question take time and the user may browse elsewhere
    // meanwhile. Keys, message and later relisting must all refer to the folder that was open at
    // the start.
    const std::string location = model.location;
    const std::vector<std::string> picked = pickFiles({});
    if (picked.empty()) return;
    // Shared because run is copied into the dialog's buttons and outlives this call; the copies
    // then refer to one list.
    auto items = std::make_shared<std::vector<UploadItem>>();
    std::vector<std::string> keys;
    for (const std::string& path : picked) {
        items->push_back({path, uploadKeyFor(location, path)});
        keys.push_back(items->back().key);
    }
    // Not recursive: the picked files all land directly in location, so one level of the listing
    // is enough.
    findExisting(std::move(keys), location, false, [this, items, location](std::vector<std::string> found) {
        auto existing = std::make_shared<const KeySet>(found.begin(), found.end());
        auto run = [this, items, existing, location](bool replace) {
            // Taken before the first enqueue, so a job that ends while the loop is still adding
            // others counts as finished after the snapshot.
            const int finished = finishedCount(transferQueue->stats(transferOwnerId));
            // Replace sends every item. Otherwise keys in existing are left out: with 5 picked and
            // 2 found, Skip Existing queues 3.
            for (const UploadItem& item : *items)
                if (replace || !existing->count(item.key))
                    transferQueue->enqueueUpload(transportSpec, transferOwnerId, item.localPath, item.key,
                                                 kUploadMode);
            relistAfterTransfers = true;
            relistLocation = location;
            finishedAtEnqueue = finished;
        };
        if (existing->empty()) {
            run(true);
            return;
        }
        askReplaceOrSkip(*this, run, kReplaceObjectsTitle,
                         uploadConflictMessage(existing->size(), items->size(), location));
    });
}

// Same stages as uploadFiles, but the local walk here only serves the conflict check and the file
// count. The queue is given the folder, not this list of keys.
void S3PaneContent::uploadFolder() {
    if (!transferQueue || model.location.empty()) return;
    const std::string location = model.location;
    const std::optional<std::string> picked = pickFolder({});
    if (!picked || picked->empty()) return;
    fs::path root = fs::path(*picked);
    // A path such as "/data/pics/" has an empty filename, and parent_path turns it into
    // "/data/pics". A bare root "/" is its own parent and stays as it is.
    if (!root.has_filename() && root.has_parent_path()) root = root.parent_path();
    FolderUpload upload;
    upload.localPath = root.string();
    upload.location = location;
    const std::string name = folderDisplayName(upload.localPath);
    upload.remoteRoot = location + name;
    std::vector<std::string> keys = folderUploadKeys(root, upload.remoteRoot);
    // Must be read before keys is moved into findExisting below; the conflict message needs the
    // total later.
    upload.fileCount = keys.size();
    if (keys.empty()) {
        openMessageOverlay("Upload", emptyFolderUploadMessage(name));
        return;
    }
    // The added slash keeps a sibling such as "pics2/" out of a lookup for "pics". Recursive,
    // because the walk also returns files from nested folders.
    findExisting(std::move(keys), upload.remoteRoot + "/", true, [this, upload](std::vector<std::string> found) {
        auto existing = std::make_shared<const KeySet>(found.begin(), found.end());
        auto run = [this, upload, existing](bool replace) {
            const int finished = finishedCount(transferQueue->stats(transferOwnerId));
            // Left empty for Replace, so nothing is held back. For Skip Existing it rejects just
            // the keys found by the check, so a file added to the folder since then still passes.
            TransferQueue::UploadFilter filter;
            // Runs on the queue's walk thread: it reads only its own immutable set.
            if (!replace) filter = [existing](const std::string& key) { return existing->count(key) == 0; };
            transferQueue->enqueueDirectoryUploadVia(transportSpec, transferOwnerId, upload.localPath,
                                                     upload.remoteRoot, std::move(filter));
            relistAfterTransfers = true;
            relistLocation = upload.location;
            finishedAtEnqueue = finished;
        };
        if (existing->empty()) {
            run(true);
            return;
        }
        askReplaceOrSkip(*this, run, kReplaceObjectsTitle,
                         folderUploadConflictMessage(existing->size(), upload.fileCount, upload.remoteRoot));
    });
}

// Looks up which of keys are already in the store and passes those to then. The keys must all lie
// in the bucket named by prefix, since a single bucket name is cut from each. On failure then is
// not called, so no upload starts.
void S3PaneContent::findExisting(std::vector<std::string> keys, const std::string& prefix, bool recursive,
                                 std::function<void(std::vector<std::string>)> then) {
    using Keys = std::vector<std::string>;
    // Runs on the worker's bulk thread with copies only; answers keys in the "bucket/key" form it was given.
    std::function<remotefs::Result<Keys>(remotefs::IRemoteFs&, const std::atomic<bool>*,
                                         const remotefs::RemoteFsWorker::ProgressFn&)>
        check = [keys = std::move(keys), prefix, recursive](remotefs::IRemoteFs& remote,
                                                             const std::atomic<bool>* cancel,
                                                             const remotefs::RemoteFsWorker::ProgressFn&)
        -> remotefs::Result<Keys> {
        // The lookup needs the S3 client behind the generic interface; any other file system ends
        // here with an error result.
        auto* store = dynamic_cast<s3::S3RemoteFs*>(&remote);
        if (!store) return remotefs::RemoteError{remotefs::Failed, kCannotCheck, {}};
        std::string bucket;
        std::string keyPrefix;
        s3::splitS3Path(prefix, bucket, keyPrefix);
        // Length of the bucket name plus its slash. For "bkt" it is 4, so "bkt/docs/a.txt" becomes
        // "docs/a.txt"; a key no longer than that becomes an empty string.
        const size_t cut = bucket.size() + 1;
        Keys objectKeys;
        objectKeys.reserve(keys.size());
        for (const std::string& key : keys) objectKeys.push_back(key.size() > cut ? key.substr(cut) : std::string());
        // With "/" as delimiter an S3 listing stays on one level under the prefix; with an empty
        // one it returns the keys of all levels below it.
        s3::S3Result<Keys> found =
            s3::findExistingKeys(store->client(), bucket, keyPrefix, recursive ? "" : "/", objectKeys, cancel);
        if (!found.ok()) return s3::toRemoteError(found.error);
        Keys out;
        out.reserve(found.value->size());
        // The bucket goes back on so that the results compare equal to the callers' own keys,
        // which they search for in their sets.
        for (const std::string& key : *found.value) out.push_back(bucket + "/" + key);
        return out;
    };
    std::function<void(remotefs::Result<Keys>)> done = [this, then = std::move(then)](remotefs::Result<Keys> r) {
        if (r.ok()) {
            // Runs the caller's continuation even when nothing was found; the empty list is what
            // lets it upload without asking.
            then(std::move(*r.value));
        } else if (r.error.kind != remotefs::Cancelled) {
            openMessageOverlay("Upload", kUploadCheckFailed + r.error.message);
        }
    };
    worker->submitBulk(remotefs::RemoteFsWorker::eraseBulk<Keys>(std::move(check), std::move(done)));
}

// A single object gets a save dialog where its name can be changed. Several entries, or one
// folder, go into a chosen folder under mapped names, with one question covering all conflicts.
void S3PaneContent::downloadEntries(const std::vector<remotefs::RemoteEntry>& entries) {
    if (!transferQueue || entries.empty()) return;
    if (entries.size() == 1 && !entries.front().isDirectory) {
        const remotefs::RemoteEntry& entry = entries.front();
        const std::string remotePath = model.pathFor(entry);
        // Object keys may hold characters a local file name cannot, so the suggested name is
        // sanitized first.
        const std::optional<std::string> chosen = pickSaveFile(s3::sanitizeLocalName(entry.name), {});
        if (!chosen || chosen->empty()) return;
        transferQueue->enqueueDownload(transportSpec, transferOwnerId, remotePath, *chosen, entry.size, false,
                                       entry.modified);
        return;
    }
    const std::optional<std::string> destination = pickFolder({});
    if (!destination || destination->empty()) return;
    // Shared so that the copies of run held by the dialog's buttons use the same plans after this
    // function has returned.
    auto plans = std::make_shared<std::vector<DownloadPlan>>();
    // Declared outside the loop so that one map handles all names of the batch.
    s3::LocalNameMap names;
    size_t conflicts = 0;
    for (const remotefs::RemoteEntry& entry : entries) {
        DownloadPlan plan;
        plan.remotePath = model.pathFor(entry);
        plan.isDir = entry.isDirectory;
        plan.localPath =
            *destination + "/" + (plan.isDir ? names.mapDirectory(entry.name + "/") : names.mapFile(entry.name));
        plan.size = entry.size;
        plan.modified = entry.modified;
        // Has to follow the lines that set localPath and isDir, since localConflict reads both.
        plan.conflict = localConflict(plan);
        conflicts += plan.conflict ? 1 : 0;
        plans->push_back(std::move(plan));
    }
    auto run = [this, plans](bool replace) {
        for (const DownloadPlan& plan : *plans) {
            // Skip Existing drops a conflicting file altogether. A conflicting folder is still
            // queued, with overwrite false, because it may hold only some of the objects. Entries
            // without a conflict count as overwrite under either answer.
            const bool overwrite = replace || !plan.conflict;
            if (plan.isDir)
                transferQueue->enqueueDirectoryDownloadVia(transportSpec, transferOwnerId, plan.remotePath,
                                                           plan.localPath, false, overwrite);
            else if (overwrite)
                transferQueue->enqueueDownload(transportSpec, transferOwnerId, plan.remotePath, plan.localPath,
                                               plan.size, false, plan.modified);
        }
    };
    if (conflicts == 0) {
        run(true);
        return;
    }
    askReplaceOrSkip(*this, run, kReplaceFilesTitle, downloadConflictMessage(conflicts, plans->size(), *destination));
}

void S3PaneContent::openChoiceOverlay(const std::string& title, const std::string& message,
                                      std::vector<Choice> choices) {
    if (!hostContext) return;
    // Earlier dialogs are closed first, so a new question does not stack on top of an old one.
    closeOverlays();
    auto [modal, box] = makeDialog(480, 20, 10);
    lumo::addLabel(*box, title, 1.4f);
    lumo::addParagraph(*box, message, 1.15f);
    lumo::Box* row = lumo::addRow(*box, 8);
    // An empty widget with flex takes up the spare width and pushes the buttons to the end of the
    // row.
    lumo::addWidget(*row)->flex = 1;
    // Raw pointer for the button callbacks, taken before modal is moved away below. Moving the
    // unique_ptr leaves the dialog at the same address.
    lumo::Modal* layer = modal.get();
    for (Choice& choice : choices)
        lumo::addButton(*row, std::move(choice.first),
                        [layer, action = s3pane::guarded(lifeToken, std::move(choice.second))] {
                            // Closing starts before the action runs, so an action that opens
                            // another dialog does so with this one already on its way out.
                            startClosing(layer);
                            action();
                        });
    s3pane::pushDialog(*hostContext, {std::move(modal), box}, activeOverlay, lifeToken);
}

void S3PaneContent::openProgressOverlay(const std::string& title) {
    if (!hostContext) return;
    closeOverlays();
    auto [modal, box] = makeDialog(480, 20, 10);
    lumo::addLabel(*box, title, 1.4f);
    auto live = std::make_unique<LiveLabel>();
    live->scale = 1.15f;
    live->colorKey = "text";
    // The label asks for the text through this callback, so code that changes progressText need
    // not touch the dialog.
    live->textProvider = s3pane::guardedText(lifeToken, [this] { return progressText; });
    box->addChild(std::move(live));
    lumo::Box* row = lumo::addRow(*box, 8);
    lumo::addWidget(*row)->flex = 1;
    // Stop only requests the cancellation and changes the text; it does not close the dialog
    // itself.
    lumo::addButton(*row, "Stop", s3pane::guarded(lifeToken, [this] {
                        // Zero means no job is running, so there is nothing to cancel.
                        if (bulkJobId == 0) return;
                        worker->cancelBulk(bulkJobId);
                        progressText = "Stopping\u2026";
                    }));
    s3pane::pushDialog(*hostContext, {std::move(modal), box}, progressOverlay, lifeToken);
}

} // namespace ovrin
