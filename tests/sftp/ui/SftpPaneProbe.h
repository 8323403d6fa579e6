/*
 * Opens an SFTP pane to tests: it finds buttons in a built widget tree, waits for the pane's
 * session to run out of work, and reaches the pane's private fields and steps. The accessors hand
 * out references into the pane, so a value a test assigns through them is the one the pane's own
 * code reads next. The forwarders call the pane's real steps with the arguments unchanged and keep
 * no state themselves. A usual course is to set fields, run a step, call finishWork if the step
 * started session work, and then read fields or search the tree from buildScene.
 */
#pragma once

#include "lumo/controls/Button.h"
#include "sftp/ui/SftpPaneContent.h"
#include "tests/support/WaitUntil.h"

#include <string>

namespace ovrin {

// The button with this label in a built tree, or null.
inline lumo::Button* findButton(lumo::Widget& root, const std::string& label) {
    // The root itself is tested before its children, so the search runs depth first in child
    // order, and of two buttons with the same label the earlier one wins. A button whose label
    // differs does not end the search: its own children are still visited.
    if (auto* b = dynamic_cast<lumo::Button*>(&root); b && b->label == label) return b;
    for (auto& child : root.children)
        if (lumo::Button* found = findButton(*child, label)) return found;
    // Null means the whole subtree was searched. A pointer that is found belongs to the tree, so
    // it must not be used after the tree is destroyed.
    return nullptr;
}

// Hands the pane its session's results, as the pane's update does on every frame, until nothing is left to wait for.
// Unlike update it opens no overlay, so a test still sees the pending flags the results raised.
inline bool finishWork(SftpPaneContent& pane) {
    // The result is the one waitUntil gives, so a test should check it before relying on what the
    // pane then holds.
    return test::waitUntil([&] {
        // Pumping comes before the idle check because handling a result may start more work;
        // asking afterwards keeps the wait going for that work too.
        pane.session().pump();
        return pane.session().idle();
    });
}

// Tests reach the pane's state and private steps through this, by the data model's names.
struct SftpPaneProbe {
    // Each accessor returns a non-const reference to the pane's own field, so one function serves
    // for reading and for assigning. The reference is good only while the pane lives. Assigning
    // bypasses whatever the pane does around its own changes to the field, so related fields have
    // to be set by the test as well.
    static int& paneId(SftpPaneContent& p) { return p.paneId_; }
    static ConnectionDb& connections(SftpPaneContent& p) { return p.connections_; }
    static CommandRegistry& commands(SftpPaneContent& p) { return p.commands_; }
    static SettingsManager& settings(SftpPaneContent& p) { return p.settings_; }
    // A reference to the pointer, not to the store: a test can point the pane at another store.
    // Assigning frees nothing, and the new store has to outlive the pane's use of it.
    static ICredentialStore*& credentials(SftpPaneContent& p) { return p.credentials_; }
    // This is the owning pointer itself. Assigning or resetting it destroys the session the pane
    // held, and references to that session taken earlier dangle.
    static std::unique_ptr<SftpSession>& session(SftpPaneContent& p) { return p.session_; }
    static lumo::Context*& context(SftpPaneContent& p) { return p.context_; }
    static bool& errorDialogShown(SftpPaneContent& p) { return p.errorDialogShown_; }
    static int& selectedIndex(SftpPaneContent& p) { return p.selectedIndex_; }
    static bool& openPasswordPromptPending(SftpPaneContent& p) { return p.openPasswordPromptPending_; }
    static bool& passwordSubmitted(SftpPaneContent& p) { return p.passwordSubmitted_; }
    static bool& savePasswordChoice(SftpPaneContent& p) { return p.savePasswordChoice_; }
    static int& passwordProfileId(SftpPaneContent& p) { return p.passwordProfileId_; }
    static std::string& promptMessage(SftpPaneContent& p) { return p.promptMessage_; }
    static std::string& typedPassword(SftpPaneContent& p) { return p.typedPassword_; }
    static SecretPromptHandle& passwordPrompt(SftpPaneContent& p) { return p.passwordPrompt_; }
    static uint64_t& revision(SftpPaneContent& p) { return p.revision_; }
    static bool& sceneCurrent(SftpPaneContent& p) { return p.sceneCurrent_; }
    static bool& focusRenamePending(SftpPaneContent& p) { return p.focusRenamePending_; }
    static lumo::TextField*& renameField(SftpPaneContent& p) { return p.renameField_; }
    static std::string& lastSeenPath(SftpPaneContent& p) { return p.lastSeenPath_; }
    static std::string& pendingRestorePath(SftpPaneContent& p) { return p.pendingRestorePath_; }
    static int& menuTargetIndex(SftpPaneContent& p) { return p.menuTargetIndex_; }
    static bool& openDeleteConfirmPending(SftpPaneContent& p) { return p.openDeleteConfirmPending_; }
    static bool& openPermissionsPending(SftpPaneContent& p) { return p.openPermissionsPending_; }
    static bool& openNewFolderPending(SftpPaneContent& p) { return p.openNewFolderPending_; }
    static int& renameIndex(SftpPaneContent& p) { return p.renameIndex_; }
    static int& pendingRenameIndex(SftpPaneContent& p) { return p.pendingRenameIndex_; }
    static float& pendingRenameClickTime(SftpPaneContent& p) { return p.pendingRenameClickTime_; }
    static int& permissionMode(SftpPaneContent& p) { return p.permissionMode_; }
    static std::string& statusMessage(SftpPaneContent& p) { return p.statusMessage_; }
    static bool& openTextViewerPending(SftpPaneContent& p) { return p.openTextViewerPending_; }
    static std::string& viewerTitle(SftpPaneContent& p) { return p.viewerTitle_; }
    static std::string& viewerText(SftpPaneContent& p) { return p.viewerText_; }
    static bool& openImageViewerPending(SftpPaneContent& p) { return p.openImageViewerPending_; }
    static bool& openNoPreviewPending(SftpPaneContent& p) { return p.openNoPreviewPending_; }
    static SftpPreviewTarget& previewTarget(SftpPaneContent& p) { return p.previewTarget_; }
    static std::string& noPreviewMessage(SftpPaneContent& p) { return p.noPreviewMessage_; }
    // The pixels and the two sizes below are separate fields, and writing one through the probe
    // does not adjust the others. A test that sets an image by hand has to keep them in step.
    static std::vector<uint8_t>& imagePixels(SftpPaneContent& p) { return p.imagePixels_; }
    static int& imageWidth(SftpPaneContent& p) { return p.imageWidth_; }
    static int& imageHeight(SftpPaneContent& p) { return p.imageHeight_; }
    static uint64_t& imageTexture(SftpPaneContent& p) { return p.imageTexture_; }
    static bool& actualSize(SftpPaneContent& p) { return p.actualSize_; }
    static SftpPaneContent::RetiredTextures*& retiredTextures(SftpPaneContent& p) { return p.retiredTextures_; }
    static lumo::Overlay*& currentOverlay(SftpPaneContent& p) { return p.currentOverlay_; }
    static lumo::TextField*& newFolderField(SftpPaneContent& p) { return p.newFolderField_; }
    static lumo::TextField*& octalField(SftpPaneContent& p) { return p.octalField_; }
    // The pane's own three by three array of raw pointers, with both indices running from 0 to 2.
    // Nothing here checks whether an entry is null.
    static std::array<std::array<lumo::Checkbox*, 3>, 3>& permissionBoxes(SftpPaneContent& p) {
        return p.permissionBoxes_;
    }

    // The private steps.
    static std::unique_ptr<lumo::Widget> buildScene(SftpPaneContent& p) { return p.buildScene(); }
    // finishWork does not run this step, so a test that wants it calls it after the wait.
    static void openDeferredOverlays(SftpPaneContent& p) { return p.openDeferredOverlays(); }
    // No password is passed in: what gets submitted comes from the pane's state, which a test
    // fills beforehand.
    static bool submitTypedPassword(SftpPaneContent& p) { return p.submitTypedPassword(); }
    static void applyPendingRename(SftpPaneContent& p) { return p.applyPendingRename(); }
    static void navigateRestored(SftpPaneContent& p, const std::string& path) { return p.navigateRestored(path); }
    // Without a path the step receives an empty string.
    static void browse(SftpPaneContent& p, SftpStep step, const std::string& path = {}) { p.browse(step, path); }
    // This and offline are fields among the steps, returned by reference like the accessors above.
    static std::string& actionVerb(SftpPaneContent& p) { return p.actionVerb_; }
    static bool& offline(SftpPaneContent& p) { return p.offline_; }
    // The builders from here to buildFileList work on a box the test supplies and keeps, so one
    // part can be built and searched without going through buildScene.
    static void buildConnectedScene(SftpPaneContent& p, lumo::Box& root) { return p.buildConnectedScene(root); }
    static void buildToolbar(SftpPaneContent& p, lumo::Box& parent) { return p.buildToolbar(parent); }
    static void buildBreadcrumb(SftpPaneContent& p, lumo::Box& parent) { return p.buildBreadcrumb(parent); }
    static void buildFileList(SftpPaneContent& p, lumo::Box& parent) { return p.buildFileList(parent); }
    static void openEmptyAreaMenu(SftpPaneContent& p, float x, float y) { return p.openEmptyAreaMenu(x, y); }
    // The index goes to the pane as it is, here and in the other steps that take one; the probe
    // does not compare it with the listing.
    static void openFileMenu(SftpPaneContent& p, int index, float x, float y) { return p.openFileMenu(index, x, y); }
    static void activateEntry(SftpPaneContent& p, int index) { return p.activateEntry(index); }
    // The new name is an argument, so a rename can be tested without a rename field on screen.
    static void commitRename(SftpPaneContent& p, int index, const std::string& newName) {
        return p.commitRename(index, newName);
    }
    static void goHome(SftpPaneContent& p) { return p.goHome(); }
    static void uploadLocalFile(SftpPaneContent& p) { return p.uploadLocalFile(); }
    static void downloadEntry(SftpPaneContent& p, int index) { return p.downloadEntry(index); }
    static void downloadFolder(SftpPaneContent& p, int index) { return p.downloadFolder(index); }
    // The overlay openers take no arguments, so anything they are to show must be in the pane's
    // fields before the call.
    static void openConnectionErrorOverlay(SftpPaneContent& p) { return p.openConnectionErrorOverlay(); }
    static void openPasswordPromptOverlay(SftpPaneContent& p) { return p.openPasswordPromptOverlay(); }
    static void openDeleteConfirmOverlay(SftpPaneContent& p) { return p.openDeleteConfirmOverlay(); }
    static void openNewFolderOverlay(SftpPaneContent& p) { return p.openNewFolderOverlay(); }
    static void openPermissionsOverlay(SftpPaneContent& p) { return p.openPermissionsOverlay(); }
    static void openTextViewerOverlay(SftpPaneContent& p) { return p.openTextViewerOverlay(); }
    static void openImageViewerOverlay(SftpPaneContent& p) { return p.openImageViewerOverlay(); }
    static void openNoPreviewOverlay(SftpPaneContent& p) { return p.openNoPreviewOverlay(); }
    // Size and time are given by the test rather than looked up in a listing, so limits can be
    // tried without a file of that size.
    static void openEntry(SftpPaneContent& p, const std::string& remotePath, const std::string& name, uint64_t size,
                          int64_t mtime) {
        return p.openEntry(remotePath, name, size, mtime);
    }
    static void loadTextPreview(SftpPaneContent& p, const std::string& remotePath, const std::string& name,
                                uint64_t size) {
        return p.loadTextPreview(remotePath, name, size);
    }
    static void loadImagePreview(SftpPaneContent& p, const std::string& remotePath, const std::string& name,
                                 uint64_t size) {
        return p.loadImagePreview(remotePath, name, size);
    }
    // Takes a pane but gives the same text as the overload below: both calls resolve to one static
    // function, and the pane's state plays no part.
    static std::string imageErrorMessage(SftpPaneContent& p, const DecodedImage& result) {
        return p.imageErrorMessage(result);
    }
    // Needs no pane, which is how the rules test checks the messages without building one.
    static std::string imageErrorMessage(const DecodedImage& result) {
        return SftpPaneContent::imageErrorMessage(result);
    }
    static void openInEditor(SftpPaneContent& p, const std::string& remotePath, const std::string& name) {
        return p.openInEditor(remotePath, name);
    }
    // Unlike openInEditor, this and downloadPreviewed take no path or name, so their target has to
    // be in the pane already.
    static void openExternally(SftpPaneContent& p) { return p.openExternally(); }
    static void downloadPreviewed(SftpPaneContent& p) { return p.downloadPreviewed(); }
};

}  // namespace ovrin
