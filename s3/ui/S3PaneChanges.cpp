// The object browser's changes to what is stored: rename, new folder, delete and empty bucket. Each starts as a
// dialog, runs as the pane's one bulk job and ends with a message and a fresh listing.
#include "s3/ui/S3PaneContent.h"

#include "app/platform/LogEscape.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/text/TextField.h"
#include "s3/fs/S3RemoteFs.h"
#include "s3/ui/S3ChangeTexts.h"
#include "s3/ui/S3PaneDialog.h"
#include "sftp/widgets/LiveLabel.h"

#include <spdlog/spdlog.h>

namespace ovrin {

namespace {

using remotefs::RemoteFsWorker;

// Focus follows the enabled state, so the keyboard does not stop at a button that cannot be used.
void setEnabled(lumo::Button* button, bool enabled) {
    button->enabled = enabled;
    button->focusable = enabled;
}

// The store's client behind a lane, or null for a file system that is not object storage (a test fake, another
// protocol): such a connection offers no changes.
s3::S3Client* storeClient(remotefs::IRemoteFs& fs) {
    auto* store = dynamic_cast<s3::S3RemoteFs*>(&fs);
    return store ? &store->client() : nullptr;
}

// Without a line break find returns npos, and substr then takes the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// For the log: how many objects were left because the store refused them.
std::string refusedCount(const remotefs::Result<s3::BulkDeleteResult>& result) {
    // The value is read only after ok() has been checked. Three failures give " 3 refused.", with
    // a leading space because the log line appends it directly to the outcome.
    if (!result.ok() || result.value->failures.empty()) return {};
    return " " + std::to_string(result.value->failures.size()) + " refused.";
}

// Returned from inside a job, so it arrives at the result handler like any other failure, and the
// job id and progress overlay are cleared in the usual way.
remotefs::RemoteError cannotChange() { return remotefs::RemoteError{remotefs::Failed, kCannotChange, {}}; }

// The returned function refers to the caller's progress, so it may be used only while that job
// function is still running. The total is passed as 0, so only the running count and the current
// key are reported.
s3::DeleteProgress forwardDeletes(const RemoteFsWorker::ProgressFn& progress) {
    return [&progress](uint64_t count, const std::string& key) {
        if (progress) progress(RemoteFsWorker::Progress{count, 0, key});
    };
}

} // namespace

// --- Name dialogs ---

namespace {

// What differs between the two dialogs. The text pointers are not copied here; the callers pass
// string literals.
struct NameDialogSpec {
    const char* title;
    const char* action;
    float width;
    std::string value;
    const char* placeholder;
};

// The shared layout of the rename and new-folder dialogs. `dialog` comes with what the action needs (location, old
// path and name); the modal, the field and the warning are filled in here. submit runs for Enter and for the action
// button, only while the pane lives.
void openNameDialog(lumo::Context& context, lumo::Overlay*& slot, const std::weak_ptr<void>& alive,
                    S3PaneContent::NameDialog dialog, const NameDialogSpec& spec,
                    std::function<void(const S3PaneContent::NameDialog&)> submit) {
    s3pane::Dialog d = s3pane::makeDialog(spec.width, 20, 10);
    lumo::addLabel(*d.box, spec.title, 1.4f);
    lumo::addParagraph(*d.box, "In " + dialog.location, 1.1f)->colorKey = "textDim";
    lumo::TextField* field = lumo::addTextField(*d.box, spec.value);
    field->placeholder = spec.placeholder;
    // Shared by each copy of dialog and by the label. A submit handler that writes a problem into
    // its copy therefore changes the text the label asks for, and the dialog can stay open.
    dialog.warning = std::make_shared<std::string>();
    LiveLabel* warningLabel = makeLiveLabel(*d.box);
    warningLabel->colorKey = "textDanger";
    warningLabel->textProvider = [warning = dialog.warning] { return *warning; };
    // Set before run is created, because run copies dialog; a pointer filled in later would be
    // missing from that copy.
    dialog.modal = d.modal.get();
    dialog.field = field;

    lumo::Box* row = lumo::addRow(*d.box, 8);
    lumo::addWidget(*row)->flex = 1;
    const auto run = [dialog, submit = std::move(submit), alive] {
        if (!alive.expired()) submit(dialog);
    };
    lumo::addButton(*row, spec.action, run);
    // Taken while d still owns the modal, since pushDialog receives d by move further down.
    lumo::Modal* modal = d.modal.get();
    lumo::addButton(*row, "Cancel", [modal] { s3pane::startClosing(modal); });
    field->onSubmit = run;
    s3pane::pushDialog(context, std::move(d), slot, alive);
    context.setFocus(field);
}

} // namespace

// --- Rename ---

void S3PaneContent::openRenameOverlay(const remotefs::RemoteEntry& entry) {
    // The job behind a rename works on a single object key, so directories are turned away. An
    // empty location has no bucket to rename in, and a set bulkJobId means another change is still
    // running.
    if (!hostContext || model.location.empty() || entry.isDirectory || bulkJobId != 0) return;
    closeOverlays();
    NameDialog dialog;
    // Recorded when the dialog opens, so the rename still applies to this entry if the pane shows
    // another folder by the time it is submitted.
    dialog.location = model.location;
    dialog.oldPath = model.pathFor(entry);
    dialog.oldName = entry.name;
    openNameDialog(*hostContext, activeOverlay, lifeToken, std::move(dialog),
                   {"Rename", "Rename", 480, entry.name, ""},
                   [this](const NameDialog& d) { submitRename(d); });
}

// First step of a rename: checks the name, closes the dialog and asks the store whether the new
// path is taken. onRenameTargetChecked receives the answer and decides whether to copy. A name
// that is not accepted leaves the dialog open with the problem shown.
void S3PaneContent::submitRename(const NameDialog& dialog) {
    const std::string name = dialog.field ? dialog.field->value() : std::string();
    if (std::string problem = validateObjectName(name); !problem.empty()) {
        if (dialog.warning) *dialog.warning = problem;
        return;
    }
    s3pane::startClosing(dialog.modal);
    // An unchanged name ends here without a job. The job id is looked at again because another
    // change may have started while the dialog was open.
    if (name == dialog.oldName || bulkJobId != 0) return;
    const std::string oldPath = dialog.oldPath;
    // No separator is added, so location must already end in a slash: "media/docs/" and "b.txt"
    // give "media/docs/b.txt".
    const std::string newPath = dialog.location + name;
    // The check takes the pane's bulk slot too, so no other change can start until its answer is
    // in. The first function captures only the path; the pane is touched in the second.
    bulkJobId = worker->submitBulk(RemoteFsWorker::eraseBulk<remotefs::RemoteEntry>(
        [newPath](remotefs::IRemoteFs& fs, const std::atomic<bool>* cancel, const RemoteFsWorker::ProgressFn&) {
            return fs.stat(newPath, cancel);
        },
        [this, oldPath, newPath, name](remotefs::Result<remotefs::RemoteEntry> result) {
            onRenameTargetChecked(std::move(result), oldPath, newPath, name);
        }));
}

void S3PaneContent::onRenameTargetChecked(remotefs::Result<remotefs::RemoteEntry> result, const std::string& oldPath,
                                          const std::string& newPath, const std::string& newName) {
    // Cleared before anything else, because runRename does nothing while a job id is set.
    bulkJobId = 0;
    // A successful stat means the name is taken, so the user must agree before the object is
    // replaced. NotFound is the go-ahead. After another error the target may or may not exist, so
    // the rename stops with a message; a cancelled check ends silently.
    if (result.ok()) {
        openChoiceOverlay("Replace existing object?", renameReplaceQuestion(newName),
                          {{"Replace", [this, oldPath, newPath] { runRename(oldPath, newPath); }}, {"Cancel", {}}});
        return;
    }
    switch (result.error.kind) {
    case remotefs::NotFound: runRename(oldPath, newPath); break;
    case remotefs::Cancelled: break;
    default: openMessageOverlay("Rename", renameCheckFailedText(newName, result.error.message)); break;
    }
}

void S3PaneContent::runRename(const std::string& oldPath, const std::string& newPath) {
    // Replace may be pressed long after the question was opened, when another job has the slot.
    if (bulkJobId != 0) return;
    // The bulk jobs share this text, so it is set before the overlay opens; otherwise the last
    // words of an earlier job could stay until the first progress report.
    progressText = "Copying\u2026";
    openProgressOverlay("Renaming");
    bulkJobId = worker->submitBulk(
        RemoteFsWorker::eraseBulk<s3::RenameResult>(
            [oldPath, newPath](remotefs::IRemoteFs& fs, const std::atomic<bool>* cancel,
                               const RemoteFsWorker::ProgressFn& progress) -> remotefs::Result<s3::RenameResult> {
                s3::S3Client* client = storeClient(fs);
                if (!client) return cannotChange();
                std::string bucket, oldKey, newBucket, newKey;
                s3::splitS3Path(oldPath, bucket, oldKey);
                s3::splitS3Path(newPath, newBucket, newKey);
                // Takes one bucket, the one from oldPath, so a rename changes the key and stays
                // within that bucket.
                return s3::renameObject(*client, bucket, oldKey, newKey, cancel,
                                        [&progress](uint64_t done, uint64_t total) {
                                            if (progress) progress(RemoteFsWorker::Progress{done, total, {}});
                                        });
            },
            [this, oldPath, newPath](remotefs::Result<s3::RenameResult> result) {
                // A rename is a copy followed by the removal of the source, so ok() alone does not
                // show that both happened. It is logged as done only when they did.
                if (result.ok() && result.value->copied && result.value->sourceRemoved)
                    spdlog::info("S3: renamed {} to {}", escapeForLog(oldPath), escapeForLog(newPath));
                onRenameResult(std::move(result));
            }),
        [this](const RemoteFsWorker::Progress& p) {
            // An empty text leaves the previous one standing, so the overlay does not go blank
            // between reports.
            if (std::string text = copyProgressText(p); !text.empty()) progressText = std::move(text);
        });
}

void S3PaneContent::onRenameResult(remotefs::Result<s3::RenameResult> result) {
    bulkJobId = 0;
    s3pane::startClosing(progressOverlay);
    if (!result.ok()) {
        openMessageOverlay("Rename", result.error.message);
    } else if (std::string text = renameOutcomeText(*result.value); !text.empty()) {
        // The call itself succeeded but stopped partway, for example with the copy made and the
        // source still there. renameOutcomeText returns an empty string when there is nothing to
        // tell the user.
        spdlog::warn("S3: rename in {} ended short: {}", escapeForLog(model.location),
                     escapeForLog(result.value->error.message));
        openMessageOverlay("Rename", text);
    }
    // Listed again after a failure as well, since a rename that stopped partway may already have
    // changed what is stored.
    navigateTo(model.location);
}

// --- New folder ---

void S3PaneContent::openNewFolderOverlay() {
    if (!hostContext || model.location.empty() || bulkJobId != 0) return;
    closeOverlays();
    NameDialog dialog;
    // oldPath and oldName stay empty; submitNewFolder does not read them.
    dialog.location = model.location;
    openNameDialog(*hostContext, activeOverlay, lifeToken, std::move(dialog),
                   {"New Folder", "Create", 440, "", "Folder name"},
                   [this](const NameDialog& d) { submitNewFolder(d); });
}

void S3PaneContent::submitNewFolder(const NameDialog& dialog) {
    const std::string name = dialog.field ? dialog.field->value() : std::string();
    if (std::string problem = validateObjectName(name); !problem.empty()) {
        if (dialog.warning) *dialog.warning = problem;
        return;
    }
    s3pane::startClosing(dialog.modal);
    if (bulkJobId != 0) return;
    const std::string location = dialog.location;
    // The slash at the end makes it a folder path: "media/docs/" and "drafts" give
    // "media/docs/drafts/".
    const std::string path = location + name + "/";
    bulkJobId = worker->submitBulk(RemoteFsWorker::eraseBulk<bool>(
        [path](remotefs::IRemoteFs& fs, const std::atomic<bool>* cancel, const RemoteFsWorker::ProgressFn&) {
            return fs.makeDirectory(path, cancel);
        },
        [this, location](remotefs::Result<bool> result) { onNewFolderResult(std::move(result), location); }));
}

void S3PaneContent::onNewFolderResult(remotefs::Result<bool> result, const std::string& location) {
    bulkJobId = 0;
    if (!result.ok() && result.error.kind != remotefs::Cancelled)
        openMessageOverlay("New Folder", "The folder could not be created: " + result.error.message);
    // Only while the pane still shows the parent folder; otherwise a late answer would pull the
    // user back from where they went.
    if (model.location == location) navigateTo(location);
}

// --- Delete ---

void S3PaneContent::confirmDelete(const std::vector<remotefs::RemoteEntry>& entries) {
    if (entries.empty() || model.location.empty() || bulkJobId != 0) return;
    // The keys and the bucket are fixed when the question is asked, so Delete acts on the entries
    // it named even if the listing or the location has changed since.
    std::vector<s3::RemoveTarget> targets;
    targets.reserve(entries.size());
    for (const remotefs::RemoteEntry& e : entries) targets.push_back({model.keyFor(e), e.isDirectory});
    openChoiceOverlay("Delete?", deleteQuestion(entries, model.location),
                      {{"Delete", [this, bucket = model.bucket(), targets] { runDelete(bucket, targets); }},
                       {"Cancel", {}}});
}

void S3PaneContent::runDelete(const std::string& bucket, std::vector<s3::RemoveTarget> targets) {
    // The dialog does not hold the bulk slot, so another job may have taken it before Delete was
    // pressed.
    if (bulkJobId != 0) return;
    progressText = "Starting\u2026";
    openProgressOverlay("Deleting");
    bulkJobId = worker->submitBulk(
        RemoteFsWorker::eraseBulk<s3::BulkDeleteResult>(
            [bucket, targets = std::move(targets)](remotefs::IRemoteFs& fs, const std::atomic<bool>* cancel,
                                                   const RemoteFsWorker::ProgressFn& progress)
                -> remotefs::Result<s3::BulkDeleteResult> {
                s3::S3Client* client = storeClient(fs);
                if (!client) return cannotChange();
                return s3::removeEntries(*client, bucket, targets, cancel, forwardDeletes(progress));
            },
            [this](remotefs::Result<s3::BulkDeleteResult> result) { onDeleteResult(std::move(result)); }),
        [this](const RemoteFsWorker::Progress& p) { progressText = deleteProgressText(p); });
}

void S3PaneContent::onDeleteResult(remotefs::Result<s3::BulkDeleteResult> result) {
    bulkJobId = 0;
    s3pane::startClosing(progressOverlay);
    // A job can succeed as a whole while the store refuses single objects, so the outcome is
    // always shown to the user, unlike a completed rename, which needs no message.
    const std::string text = result.ok() ? describeBulkDelete(*result.value, false) : result.error.message;
    // Only the first line goes to the log, with the number of refusals after it. Location and text
    // are escaped because object names can contain control characters.
    spdlog::info("S3: delete in {} ended: {}{}", escapeForLog(model.location), escapeForLog(firstLine(text)),
                 refusedCount(result));
    openMessageOverlay("Delete", text);
    navigateTo(model.location);
}

// --- Empty bucket ---

void S3PaneContent::openEmptyBucketOverlay(const std::string& bucket) {
    // An empty name must not get further: it would equal the empty field and so count as
    // confirmed.
    if (!hostContext || bucket.empty() || bulkJobId != 0) return;
    closeOverlays();
    s3pane::Dialog d = s3pane::makeDialog(520, 20, 10);
    lumo::addLabel(*d.box, "Empty Bucket", 1.4f);
    lumo::addParagraph(*d.box, emptyBucketWarning(bucket), 1.15f)->colorKey = "textDanger";
    lumo::addParagraph(*d.box, "Type the bucket's name to confirm.", 1.1f)->colorKey = "textDim";
    lumo::TextField* field = lumo::addTextField(*d.box, "");
    field->placeholder = bucket;
    lumo::Box* row = lumo::addRow(*d.box, 8);
    lumo::addWidget(*row)->flex = 1;
    const std::weak_ptr<int> alive = lifeToken;
    // Compares the name again when pressed, so the button's state is not the only guard. The order
    // matters: field is read only once alive shows that the pane still exists.
    lumo::Button* confirm = lumo::addButton(*row, "Empty Bucket", [this, alive, field, bucket] {
        if (!alive.expired() && field->value() == bucket) runEmptyBucket(bucket);
    });
    // The field starts empty, which cannot match the bucket's name. Only this button starts the
    // job; Enter in the field has no handler here.
    setEnabled(confirm, false);
    lumo::Modal* modal = d.modal.get();
    lumo::addButton(*row, "Cancel", [modal] { s3pane::startClosing(modal); });
    // Exactly the name: another case or a stray space is a different bucket.
    field->onChange = [confirm, bucket](const std::string& text) { setEnabled(confirm, text == bucket); };
    s3pane::pushDialog(*hostContext, std::move(d), activeOverlay, lifeToken);
    hostContext->setFocus(field);
}

void S3PaneContent::runEmptyBucket(const std::string& bucket) {
    // The confirm button does not close its dialog, so that happens here, before the check, and
    // the dialog goes away even when another job has the slot.
    s3pane::startClosing(activeOverlay);
    if (bulkJobId != 0) return;
    progressText = "Starting\u2026";
    openProgressOverlay("Emptying " + bucket);
    bulkJobId = worker->submitBulk(
        RemoteFsWorker::eraseBulk<s3::BulkDeleteResult>(
            [bucket](remotefs::IRemoteFs& fs, const std::atomic<bool>* cancel,
                     const RemoteFsWorker::ProgressFn& progress) -> remotefs::Result<s3::BulkDeleteResult> {
                s3::S3Client* client = storeClient(fs);
                if (!client) return cannotChange();
                // Gets the bucket alone, with no list of keys as in runDelete, so the objects to
                // remove are not limited to those the pane has listed.
                return s3::emptyBucket(*client, bucket, cancel, forwardDeletes(progress));
            },
            [this](remotefs::Result<s3::BulkDeleteResult> result) { onEmptyBucketResult(std::move(result)); }),
        [this](const RemoteFsWorker::Progress& p) { progressText = deleteProgressText(p); });
}

void S3PaneContent::onEmptyBucketResult(remotefs::Result<s3::BulkDeleteResult> result) {
    bulkJobId = 0;
    s3pane::startClosing(progressOverlay);
    // The flag is the one difference from onDeleteResult in how the outcome is worded: true for
    // emptying a bucket, false for deleting chosen entries.
    const std::string text = result.ok() ? describeBulkDelete(*result.value, true) : result.error.message;
    spdlog::info("S3: emptying a bucket ended: {}{}", escapeForLog(firstLine(text)), refusedCount(result));
    openMessageOverlay("Empty Bucket", text);
    // Reloads wherever the pane is now, which need not be the bucket that was emptied.
    navigateTo(model.location);
}

} // namespace ovrin
