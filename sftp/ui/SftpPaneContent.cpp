/*
 * Runs one SFTP tab: it builds the scene for the connection's state, hands remote work to the
 * session and reacts to the results. connect(), browse() and runChange() give the session a
 * callback that captures the pane, and update() collects results through takeResults() before it
 * does anything else. Overlays are asked for with pending flags, which update() turns into open
 * overlays once a host context exists. markStale() ties state to display: it changes
 * sceneSignature() and clears sceneCurrent_ until buildWidget() has built a new scene.
 */
#include "sftp/ui/SftpPaneContent.h"

#include "app/platform/LogEscape.h"
#include "app/platform/WindowEvents.h"
#include "connections/ConnectionSecrets.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/text/TextField.h"
#include "sftp/browser/SftpBrowserModel.h"
#include "sftp/transfer/TransferQueue.h"
#include "terminal/tabs/TabHostContext.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <utility>

namespace ovrin {

namespace {

constexpr double kRenameDelaySeconds = 0.35;

} // namespace

SftpPaneContent::SftpPaneContent(int paneId, ConnectionDb& connections, CommandRegistry& commands,
                                 SettingsManager& settings, ICredentialStore* credentials, TransferQueue* transfers,
                                 RetiredTextures* retiredTextures)
    : paneId_(paneId), connections_(connections), commands_(commands), settings_(settings),
      credentials_(credentials),
      session_(std::make_unique<SftpSession>(connections, settings, credentials, transfers)),
      retiredTextures_(retiredTextures) {}

// Overlays belong to the Context and can outlive the pane, so their callbacks are cut off first.
// The session goes last.
SftpPaneContent::~SftpPaneContent() {
    if (lumo::Overlay* overlay = openOverlay()) {
        overlay->close();
        // Its onClose runs later, when the Context removes the closed layer: it must not reach a pane that is gone.
        // The callback is kept, not run: it may own what the overlay's own widgets point into (the password
        // prompt's does).
        overlay->onClose = [kept = std::move(overlay->onClose)] {};
    }
    // A password prompt still closing behind a later dialog; its modal clears the handle when it goes, so a
    // pointer still there is live.
    if (passwordPrompt_.state && passwordPrompt_.state->modal && passwordPrompt_.state->modal != currentOverlay_) {
        lumo::Overlay* prompt = passwordPrompt_.state->modal;
        prompt->onClose = [kept = std::move(prompt->onClose)] {};
    }
    releaseImage();
    // Ended by hand while the other members still exist, because the callbacks given to the
    // session use them through this.
    session_.reset();
}

int SftpPaneContent::profileId() const { return session_->profileId(); }

bool SftpPaneContent::isConnected() const { return session_->browser() != nullptr; }

// A pane without a connection still counts as active while transfers under its owner id are queued
// or running.
bool SftpPaneContent::isActive() const {
    if (isConnected() || session_->connecting()) return true;
    TransferQueue* queue = session_->transferQueue();
    if (!queue) return false;
    const TransferQueue::Stats stats = queue->stats(session_->ownerId());
    return stats.queued + stats.active >= 1;
}

// Sums up what the scene shows, so that a different string means a different scene. Browser
// revision 12, no rename, no messages and pane revision 7 give "v12r-1||#7".
std::string SftpPaneContent::sceneSignature() const {
    std::string out;
    if (const SftpBrowserModel* browser = session_->browser()) {
        out = "v" + std::to_string(browser->revision()) + "r" + std::to_string(renameIndex_) + "|" +
              browser->lastError() + "|" + statusMessage_;
    } else if (session_->connecting()) {
        out = "connecting";
    } else {
        out = session_->lastError().empty() ? (offline_ ? "offline" : "disconnected") : "error:" + session_->lastError();
    }
    return out + "#" + std::to_string(revision_);
}

// Needed after a change that the scene shows. The counter alters sceneSignature(), and the cleared
// flag keeps update() from calling sceneBuilt() on widgets of the earlier scene.
void SftpPaneContent::markStale() {
    ++revision_;
    sceneCurrent_ = false;
}

void SftpPaneContent::connect(int profileId, const std::string& password,
                              std::function<void(SftpSession::ConnectStatus)> then) {
    // These indexes point into the listing of the earlier connection and would pick unrelated rows
    // in the new one.
    selectedIndex_ = renameIndex_ = pendingRenameIndex_ = menuTargetIndex_ = -1;
    actionVerb_.clear();
    actionChanges_ = false;
    markStale();
    session_->connect(profileId, password, [this, then = std::move(then)](SftpSession::ConnectStatus status) {
        // The exchange empties the stored path before it is used, so it is restored once. After a
        // failed attempt or a password question it stays for the next connect().
        if (status == SftpSession::ConnectStatus::Connected && !pendingRestorePath_.empty())
            navigateRestored(std::exchange(pendingRestorePath_, {}));
        markStale();
        // Runs last, when the restore has been started and the scene marked, so the caller's
        // callback can change the pane's state again.
        if (then) then(status);
    });
}

void SftpPaneContent::connectProfile(int profileId) {
    session_->setLastError("");
    // Lets update() show the error dialog again if this new attempt fails as well.
    errorDialogShown_ = false;
    offline_ = false;
    connect(profileId, "", [this, profileId](SftpSession::ConnectStatus status) {
        // A password question is not a failure: offline_ stays false and a prompt is opened
        // instead.
        offline_ = status == SftpSession::ConnectStatus::Failed;
        if (status == SftpSession::ConnectStatus::NeedsPassword ||
            status == SftpSession::ConnectStatus::PasswordRejected) {
            const bool rejected = status == SftpSession::ConnectStatus::PasswordRejected;
            passwordProfileId_ = profileId;
            promptMessage_ = rejected ? "The saved password was rejected. Try again." : passwordQuestion();
            // A kept password the server refused is replaced by the one typed now, as the box starts out saying.
            savePasswordChoice_ = rejected && keepsLoginPassword(session_->passwordPromptProfileId());
            // Just a request: the prompt needs a host context, and update() checks for one before
            // it opens the prompt.
            openPasswordPromptPending_ = true;
        }
    });
}

std::string SftpPaneContent::passwordQuestion() const {
    const std::string& reason = session_->passwordPromptReason();
    return reason.empty() ? std::string() : reason + " Enter the server's password to log in.";
}

// A profile that cannot be read counts as one without a saved password, so the prompt can still
// open.
bool SftpPaneContent::keepsLoginPassword(int profileId) const {
    try {
        return hasSavedLoginPassword(connections_, profileId);
    } catch (const std::exception& e) {
        spdlog::warn("SFTP: could not read profile {}: {}", profileId, escapeForLog(e.what()));
        return false;
    }
}

void SftpPaneContent::keepPassword(int profileId, const std::string& password) {
    const int kept = session_->savePassword(profileId, password);
    // The listener gets the id that savePassword() returned, not the one passed in, and hears
    // nothing when that is below 1.
    if (kept >= 1 && onProfileChanged_) onProfileChanged_(kept);
}

void SftpPaneContent::cancelConnect() {
    if (!session_->connecting()) return;
    // Logged before disconnect(), while the session still has the attempt's data.
    spdlog::info("SFTP: connecting to '{}' cancelled", escapeForLog(session_->profileName()));
    session_->disconnect();
    // Without this the scene would go on saying "Connecting…"; offline_ makes buildScene() show
    // "Disconnected" and offer the way back.
    offline_ = true;
    markStale();
}

// Lists the folder that a step leads to and moves the browser there once the listing has arrived,
// so a failed step leaves the user where they were. `after` learns whether the step was recorded;
// it is not called when there is no browser or no folder to go to.
void SftpPaneContent::browse(SftpStep step, const std::string& path, std::function<void(bool)> after) {
    SftpBrowserModel* browser = session_->browser();
    if (!browser) return;
    restoringPath_.clear();  // any later step takes the place of a restore still on the way
    const std::string folder = browser->folderFor(step, path);
    if (folder.empty()) return;
    session_->run<std::vector<SftpFileEntry>>(
        SftpSession::Slot::Listing,
        [folder](SftpFs& fs, const std::atomic<bool>& cancel) { return fs.listDir(folder, &cancel); },
        [this, step, folder, after = std::move(after)](remotefs::Result<std::vector<SftpFileEntry>> result) {
            // Looked up again, because the connection may have gone between the request and its
            // result.
            SftpBrowserModel* b = session_->browser();
            if (!b) return;
            // The value is moved out when the result is ok and not otherwise; apply() can still
            // turn the step down, and recorded is then false.
            const bool recorded = result.ok() && b->apply(step, folder, std::move(*result.value));
            if (!result.ok()) b->setError(result.error.message);
            markStale();
            if (after) after(recorded);
        });
    markStale();
}

// Claims the action line for verb. A running change refuses the newcomer, whatever its kind, while
// an action that changes nothing simply gives way. After true, the caller must see to it that
// endAction() runs.
bool SftpPaneContent::beginAction(const std::string& verb, bool change) {
    if (!actionVerb_.empty() && actionChanges_) {
        statusMessage_ = "Another change is still running (" + actionVerb_ + "); wait for it or cancel it.";
        markStale();
        return false;
    }
    actionVerb_ = verb;
    actionChanges_ = change;
    markStale();
    return true;
}

void SftpPaneContent::endAction() {
    actionVerb_.clear();
    actionChanges_ = false;
    markStale();
}

// Runs one remote change and lists the folder again whatever the outcome. The caller's onSuccess
// runs before that listing is requested.
void SftpPaneContent::runChange(const std::string& verb, std::function<void(SftpFs&, const std::atomic<bool>&)> op,
                                const std::string& failurePrefix, std::function<void()> onSuccess) {
    // The connection is checked first: beginAction() would otherwise set a verb that no callback
    // clears, and later changes would be refused.
    if (!isConnected() || !beginAction(verb, true)) return;
    session_->run<bool>(
        SftpSession::Slot::Details,
        [op = std::move(op)](SftpFs& fs, const std::atomic<bool>& cancel) {
            // op returns nothing, so true merely marks that it came back.
            op(fs, cancel);
            return true;
        },
        [this, failurePrefix, onSuccess = std::move(onSuccess)](remotefs::Result<bool> result) {
            // Comes before onSuccess, so that onSuccess can start a further change without being
            // refused.
            endAction();
            if (result.ok()) {
                statusMessage_.clear();
                if (onSuccess) onSuccess();
            } else {
                statusMessage_ = failurePrefix + result.error.message;
            }
            // Whatever part of a change went through before a failure shows in the listing.
            browse(SftpStep::Refresh);
        });
}

void SftpPaneContent::cancelWork() {
    // Remembered now, because the fields it is read from are cleared below.
    const bool changed = !actionVerb_.empty() && actionChanges_;
    if (session_->busy(SftpSession::Slot::Listing)) session_->cancel(SftpSession::Slot::Listing);
    restoringPath_.clear();
    if (!actionVerb_.empty()) {
        session_->cancel(SftpSession::Slot::Details);
        actionVerb_.clear();
        actionChanges_ = false;
    }
    // A cancelled change may have gone through in part, so the folder is read again. This must
    // follow the cancelling of the Listing slot above, which would otherwise hit the new listing.
    if (changed) browse(SftpStep::Refresh);
    markStale();
}

std::string SftpPaneContent::workText() const {
    // A named action takes precedence over a listing that loads at the same time.
    if (!actionVerb_.empty()) return actionVerb_;
    return session_->busy(SftpSession::Slot::Listing) ? "Loading\u2026" : "";
}

void SftpPaneContent::navigateRestored(const std::string& path) {
    browse(SftpStep::Navigate, path, [this, path](bool recorded) {
        restoringPath_.clear();
        if (recorded) return;
        const SftpBrowserModel* browser = session_->browser();
        spdlog::info("SFTP: restored path '{}' unavailable, staying at {}", escapeForLog(path),
                     escapeForLog(browser ? browser->currentPath() : std::string()));
    });
    // Set after browse(), which clears restoringPath_ itself. The busy check covers a browse()
    // that returned without starting a listing: no callback would then clear the path, and
    // currentPath() would go on reporting it.
    if (session_->busy(SftpSession::Slot::Listing)) restoringPath_ = path;
}

void SftpPaneContent::restorePath(const std::string& path) {
    if (path.empty()) return;
    if (!isConnected()) {
        // Kept until the callback in connect() sees a connection; until then currentPath() reports
        // it.
        pendingRestorePath_ = path;
        return;
    }
    navigateRestored(path);
}

std::string SftpPaneContent::currentPath() const {
    // A restored tab saved again before it connected, or before its folder was listed, keeps its folder.
    if (!restoringPath_.empty()) return restoringPath_;
    const SftpBrowserModel* browser = session_->browser();
    return browser ? browser->currentPath() : pendingRestorePath_;
}

std::string SftpPaneContent::title() const {
    std::string out = session_->profileName().empty() ? "SFTP" : session_->profileName();
    // A pane that has neither an error nor offline_ set reads as connecting, even before its first
    // attempt has begun.
    if (!isConnected()) out += session_->lastError().empty() && !offline_ ? " (connecting...)" : " (disconnected)";
    return out;
}

void SftpPaneContent::cancelPendingTransfers() {
    TransferQueue* queue = session_->transferQueue();
    if (!queue) return;
    // Cancels by owner id, so the transfers of other panes in the same queue go on.
    const int n = queue->cancelOwner(session_->ownerId());
    if (n > 0) spdlog::info("SFTP: cancelled {} pending transfer(s) for '{}'", n,
                            escapeForLog(session_->profileName()));
}

lumo::Overlay* SftpPaneContent::openOverlay() const {
    if (!context_ || !currentOverlay_) return nullptr;
    // currentOverlay_ may point to a layer that the Context has already removed. It is therefore
    // compared by address with the live layers before anyone uses it.
    for (const auto& layer : context_->layers())
        if (layer.get() == currentOverlay_) return currentOverlay_;
    return nullptr;
}

void SftpPaneContent::closeOverlay() {
    if (lumo::Overlay* overlay = openOverlay()) overlay->close();
}

void SftpPaneContent::detachHost() {
    if (lumo::Overlay* overlay = openOverlay()) overlay->onClose = nullptr;
    // From here openOverlay() returns null and update() stops after taking results, until
    // buildWidget() brings a new context.
    context_ = nullptr;
    currentOverlay_ = nullptr;
    // Plain pointers into the host's widgets, which do not keep those widgets alive.
    newFolderField_ = octalField_ = renameField_ = nullptr;
    permissionBoxes_ = {};
    passwordPrompt_ = {};
}

void SftpPaneContent::releaseImage() {
    if (imageTexture_ != 0) {
        // The texture is handed over to this list and not deleted here. An id of 0 means there is
        // none, so a second call adds nothing.
        if (retiredTextures_) retiredTextures_->push_back(imageTexture_);
        imageTexture_ = 0;
    }
    imagePixels_.clear();
    // clear() keeps the capacity; this asks for the memory of a large picture to be given back.
    imagePixels_.shrink_to_fit();
    imageWidth_ = imageHeight_ = 0;
    markStale();
}

void SftpPaneContent::showNoPreview(const std::string& message) {
    noPreviewMessage_ = message;
    openNoPreviewPending_ = true;
    statusMessage_.clear();
}

// Converted before the division, so fractions survive: 1500 ms give 1.5, where whole numbers would
// give 1.
double SftpPaneContent::clockSeconds() { return static_cast<double>(ticksMs()) / 1000.0; }

std::unique_ptr<lumo::Widget> SftpPaneContent::buildWidget(TabHostContext& host) {
    context_ = host.context;
    // Set before the scene is built, so that a markStale() during the build still counts.
    sceneCurrent_ = true;
    auto root = buildScene();
    root->flex = 1.0f;
    return root;
}

std::unique_ptr<lumo::Widget> SftpPaneContent::buildScene() {
    // The pointer belongs to the earlier scene. Left in place, it could make sceneBuilt() focus a
    // field that no longer exists.
    renameField_ = nullptr;
    auto root = lumo::makeBox();
    root->direction = lumo::Box::Column;
    root->setPadding(8);
    root->gap = 6;
    if (isConnected()) {
        buildConnectedScene(*root);
        return root;
    }
    // This empty widget and the one at the end share the free height equally, which centres the
    // text between them.
    root->addChild(std::make_unique<lumo::Widget>())->flex = 1;
    // Nothing connects by itself once the user disconnected or an attempt failed: say so, and offer the way back.
    const bool connecting = session_->connecting();
    lumo::Label* label = lumo::addLabel(*root, offline_ && !connecting ? "Disconnected" : "Connecting\u2026", 1.3f);
    label->colorKey = "textDim";
    if (connecting) {
        lumo::Box* row = lumo::addRow(*root, 8);
        lumo::addButton(*row, "Cancel", [this] { cancelConnect(); });
    } else if (offline_) {
        if (!session_->lostReason().empty())
            lumo::addParagraph(*root, "The connection was lost: " + session_->lostReason(), 1.1f)->colorKey = "textDim";
        // A negative id means no profile to connect to, so the button is left out.
        if (session_->profileId() >= 0) {
            lumo::Box* row = lumo::addRow(*root, 8);
            lumo::addButton(*row, "Connect", [this] { connectProfile(session_->profileId()); });
        }
    }
    root->addChild(std::make_unique<lumo::Widget>())->flex = 1;
    return root;
}

std::string SftpPaneContent::buildStatus() const {
    const SftpBrowserModel* browser = session_->browser();
    if (!browser) return {};
    int dirs = 0, files = 0;
    for (const SftpFileEntry& e : browser->entries()) (e.isDir ? dirs : files)++;
    char line[256];
    std::snprintf(line, sizeof line, "%s  |  %s  |  %d dirs, %d files", session_->profileName().c_str(),
                  browser->currentPath().c_str(), dirs, files);
    std::string out = line;
    TransferQueue* queue = session_->transferQueue();
    if (!queue) return out;
    const TransferQueue::Stats s = queue->stats(session_->ownerId());
    if (s.total <= 0) return out;
    char part[160];
    if (s.active + s.queued > 0) {
        // Multiplied before dividing, since whole numbers would otherwise give 0: 50 of 200 bytes
        // are 5000 / 200 = 25. A total of zero bytes shows 0 and avoids the division.
        const uint64_t percent = s.totalBytes == 0 ? 0 : s.transferredBytes * 100 / s.totalBytes;
        std::snprintf(part, sizeof part, "   \u2022   Transfers: %d active, %d queued / %d (%d%%)", s.active,
                      s.queued, s.total, static_cast<int>(percent));
    } else {
        std::snprintf(part, sizeof part, "   \u2022   Transfers: %d done, %d failed", s.done, s.failed);
    }
    return out + part;
}

// Returns true when results came in or a lost connection was noticed.
bool SftpPaneContent::takeResults() {
    bool changed = session_->pump() > 0;
    // The session drops a connection that broke under an operation: the pane then says so and offers "Connect".
    if (!isConnected() && !offline_ && !session_->connecting() && !session_->lostReason().empty()) {
        offline_ = true;
        actionVerb_.clear();
        actionChanges_ = false;
        markStale();
        changed = true;
    }
    return changed;
}

// The pane's regular step. Results come first because their callbacks set the pending flags and
// indexes handled below. Without a context the results are still taken, but nothing is opened.
void SftpPaneContent::update() {
    takeResults();
    if (!context_) return;
    openDeferredOverlays();
    // One dialog for one attempt: lastError() stays set, and connectProfile() resets the flag.
    if (!session_->lastError().empty() && !errorDialogShown_) {
        errorDialogShown_ = true;
        openConnectionErrorOverlay();
    }
    if (openPasswordPromptPending_) {
        openPasswordPromptPending_ = false;
        openPasswordPromptOverlay();
    }
    if (passwordSubmitted_) {
        passwordSubmitted_ = false;
        // With no profile waiting for a password there is nothing to submit, and the rest of this
        // step is left to the next call.
        if (!submitTypedPassword()) return;
    }
    if (SftpBrowserModel* browser = session_->browser(); browser && browser->currentPath() != lastSeenPath_) {
        lastSeenPath_ = browser->currentPath();
        // Row numbers mean nothing in another folder, so the selection and a rename in progress or
        // pending are dropped.
        selectedIndex_ = renameIndex_ = pendingRenameIndex_ = -1;
    }
    applyPendingRename();
    refreshAfterUploads();
    // Skipped while a rebuild is due, since the rename field may not be in the scene yet.
    if (sceneCurrent_) sceneBuilt();
    session_->keepAlive();
}

void SftpPaneContent::sceneBuilt() {
    // The request stays pending until a scene with a rename field has been built; focus given
    // earlier would have no widget to go to.
    if (!focusRenamePending_ || !renameField_ || !context_) return;
    context_->setFocus(renameField_);
    focusRenamePending_ = false;
}

void SftpPaneContent::refreshAfterUploads() {
    if (!refreshWhenUploadsEnd_) return;
    TransferQueue* queue = session_->transferQueue();
    if (!queue) return;
    const TransferQueue::Stats s = queue->stats(session_->ownerId());
    // A walk still under way may add files even when the queue is empty for a moment, so the
    // folder counts as uploaded once both have ended.
    if (s.active + s.queued > 0 || queue->walkCount(session_->ownerId()) > 0) return;
    // Cleared before the rename check, so a refresh held back by a rename is dropped and not made
    // up later.
    refreshWhenUploadsEnd_ = false;
    // A rename in progress keeps its row: reading the folder again would move the field away from it.
    if (renameIndex_ >= 0) return;
    if (SftpBrowserModel* browser = session_->browser(); browser && isConnected()) {
        spdlog::debug("SFTP: uploads ended, listing '{}' again", escapeForLog(browser->currentPath()));
        browse(SftpStep::Refresh);
    }
}

void SftpPaneContent::openDeferredOverlays() {
    // Reads a flag and clears it before its overlay opens, so a request made during the opening
    // survives for the next update().
    const auto take = [](bool& flag) {
        const bool was = flag;
        flag = false;
        return was;
    };
    if (take(openDeleteConfirmPending_)) openDeleteConfirmOverlay();
    if (take(openNewFolderPending_)) openNewFolderOverlay();
    if (take(openPermissionsPending_)) openPermissionsOverlay();
    if (take(openTextViewerPending_)) openTextViewerOverlay();
    if (take(openImageViewerPending_)) openImageViewerOverlay();
    if (take(openNoPreviewPending_)) openNoPreviewOverlay();
}

bool SftpPaneContent::submitTypedPassword() {
    std::string password = std::move(typedPassword_);
    // A moved-from string may still hold anything; clearing it keeps the typed password from
    // staying behind or being submitted again.
    typedPassword_.clear();
    if (passwordProfileId_ < 0) return false;
    const int profileId = passwordProfileId_;
    // Noted before connect(), which can change the target. The callback compares the two to tell a
    // refused password from a question by the next hop.
    const std::string askedFor = session_->passwordPromptTarget();
    // The prompt stays open while the password is tried.
    connect(profileId, password, [this, profileId, password, askedFor](SftpSession::ConnectStatus status) {
        switch (status) {
        case SftpSession::ConnectStatus::Connected:
            if (savePasswordChoice_) keepPassword(profileId, password);
            passwordProfileId_ = -1;
            passwordPrompt_.close();
            break;
        case SftpSession::ConnectStatus::NeedsPassword:
        case SftpSession::ConnectStatus::PasswordRejected:
            if (session_->passwordPromptTarget() != askedFor) {
                // The hop it was typed for took it; a later hop asks now (a jump host's password, then the
                // target's). That one is kept if asked, and the next question is a prompt of its own.
                if (savePasswordChoice_) keepPassword(profileId, password);
                const bool rejected = status == SftpSession::ConnectStatus::PasswordRejected;
                promptMessage_ = rejected ? "The saved password was rejected. Try again." : passwordQuestion();
                savePasswordChoice_ = rejected && keepsLoginPassword(session_->passwordPromptProfileId());
                // passwordProfileId_ stays set here, so the answer to the next prompt is tried for
                // the same profile.
                passwordPrompt_.close();
                openPasswordPromptPending_ = true;
                break;
            }
            // The same target asks again, so the open prompt stays, shows the error and loses its
            // input.
            promptMessage_ = "Incorrect password. Try again.";
            passwordPrompt_.setError(promptMessage_);
            passwordPrompt_.clearInput();
            break;
        case SftpSession::ConnectStatus::Failed:
            passwordProfileId_ = -1;
            offline_ = true;
            passwordPrompt_.close();
            break;
        }
    });
    return true;
}

void SftpPaneContent::applyPendingRename() {
    if (pendingRenameIndex_ < 0) return;
    const SftpBrowserModel* browser = session_->browser();
    if (!browser) return;
    // The listing may have become shorter since the click; an index past its end cancels the
    // rename.
    if (pendingRenameIndex_ >= static_cast<int>(browser->entries().size())) {
        pendingRenameIndex_ = -1;
        return;
    }
    // With a click at 10.00 s, a step at 10.30 s still waits and one at 10.36 s starts the rename.
    if (clockSeconds() - pendingRenameClickTime_ < kRenameDelaySeconds) return;
    renameIndex_ = pendingRenameIndex_;
    sceneCurrent_ = false;
    // The field does not exist yet. The next buildWidget() makes the scene current, and
    // sceneBuilt() then moves the focus.
    focusRenamePending_ = true;
    ++revision_;
    pendingRenameIndex_ = -1;
}

} // namespace ovrin
