#pragma once

#include "lumo/controls/SecretPrompt.h"
#include "sftp/browser/SftpBrowserModel.h"
#include "sftp/session/SftpSession.h"
#include "terminal/tabs/IPaneContent.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumo {
class Box;
class Checkbox;
class Overlay;
class TextField;
class Widget;
} // namespace lumo

namespace ovrin {

class CommandRegistry;
class ConnectionDb;
class ICredentialStore;
class SettingsManager;
class TransferQueue;
struct DecodedImage;
struct TabHostContext;

// The remote file last opened for viewing; the viewers' "Download…" and "Open Externally" act on it.
struct SftpPreviewTarget {
    std::string remotePath;
    std::string name;
    uint64_t size = 0;
    int64_t mtime = 0;
};

// The SFTP file browser as a pane: the whole content of an SFTP tab, or one leaf of a terminal tab's split tree.
// It owns one session and builds the browser's scene around it. No remote call blocks the UI thread: connecting,
// listings and file operations run on the session's worker, the pane says what it waits for ("Connecting…",
// "Loading…", "Renaming “a”…") with a Cancel that returns at once, and the results arrive in `update`. One change
// (rename, delete, new folder, permissions) runs at a time; a newer listing or read replaces an older one. Menu
// items and buttons never open an overlay themselves: they raise a pending flag and the next update opens it, so
// an overlay is never pushed while the Context walks its layers.
//
// The member functions are spread over three files by concern: SftpPaneContent.cpp (lifecycle, connect, scene
// signature, status text, update), SftpPaneFileList.cpp (toolbar, breadcrumb, list, menus, transfer actions) and
// SftpPaneOverlays.cpp (dialogs, password prompt, viewers, editor and external opens).
class SftpPaneContent final : public IPaneContent {
public:
    // The tab manager's list of texture handles to destroy while painting: a pane never destroys one itself.
    using RetiredTextures = std::vector<uint64_t>;

    // The queue and the retired list outlive the pane.
    SftpPaneContent(int paneId, ConnectionDb& connections, CommandRegistry& commands, SettingsManager& settings,
                    ICredentialStore* credentials, TransferQueue* transfers, RetiredTextures* retiredTextures);
    ~SftpPaneContent() override;
    SftpPaneContent(const SftpPaneContent&) = delete;
    SftpPaneContent& operator=(const SftpPaneContent&) = delete;

    // IPaneContent
    int kind() const override { return Sftp; }
    uint32_t paneId() const override { return static_cast<uint32_t>(paneId_); }
    int profileId() const override;
    // Connected, or some of the pane's transfers still queued or running.
    bool isActive() const override;
    std::string sceneSignature() const override;

    // What the tab manager calls, UI thread only.
    // Stores the host's Context and builds the whole scene.
    std::unique_ptr<lumo::Widget> buildWidget(TabHostContext& host) override;
    // The per-frame step: takes the session's finished work, opens the overlays that were asked for, connects with a
    // typed password, arms a rename.
    void update() override;
    // Gives the rename field the keyboard as soon as it is in the window.
    void sceneBuilt() override;
    // Every loop turn, shown or not: runs what the session's worker finished (a connect, a listing, a change).
    bool takeResults() override;
    // The profile name, or "SFTP", with " (connecting...)" or " (disconnected)" while not connected.
    std::string title() const override;
    // Starts connecting without a typed password and returns; arms the password prompt when one is needed.
    void connectProfile(int profileId) override;
    // The folder shown; while not connected, the restored folder still waiting for the connection, else "".
    std::string currentPath() const override;
    void restorePath(const std::string& path) override;
    void cancelPendingTransfers() override;
    void closeOverlay() override;
    void detachHost() override;
    void setOnClosePane(std::function<void()> close) override { onClosePane = std::move(close); }

    // Used by the file list, the menus and the overlays. Starts connecting; `then` runs once the outcome is in.
    void connect(int profileId, const std::string& password,
                 std::function<void(SftpSession::ConnectStatus)> then = {});
    // Stops a connect in flight at once and leaves the pane disconnected.
    void cancelConnect();
    // Drops the listing and the operation the pane waits for; a cancelled change is followed by a fresh listing.
    void cancelWork();
    // What the pane waits for on the connected scene ("Loading…", "Renaming “a”…"); empty when nothing.
    std::string workText() const;
    // The scene must be rebuilt: revision + 1, sceneCurrent false.
    void markStale();
    // Hands the viewer's texture to the retired list and drops the pixels.
    void releaseImage();
    void showNoPreview(const std::string& message);

    // A terminal tab sets this on an SFTP leaf so that the pane can close itself; empty in an SFTP tab.
    std::function<void()> onClosePane;
    // Told the id of a profile the pane changed: a password kept from the prompt makes it log in with that password.
    void setOnProfileChanged(std::function<void(int profileId)> changed) { onProfileChanged_ = std::move(changed); }

    bool isConnected() const;
    SftpSession& session() { return *session_; }
    const SftpSession& session() const { return *session_; }
    // The text the status line paints: empty while not connected.
    std::string buildStatus() const;
    // Seconds since program start: the clock of the rename armed by a click (pendingRenameClickTime).
    static double clockSeconds();
    // currentOverlay while it is still one of the Context's layers: the shell drops every layer at once when it
    // rebuilds its scene, without their onClose, so the pointer alone may be stale.
    lumo::Overlay* openOverlay() const;

private:
    friend struct SftpPaneProbe;  // tests look at the pane's state through it

    // SftpPaneContent.cpp
    std::unique_ptr<lumo::Widget> buildScene();
    void openDeferredOverlays();
    void refreshAfterUploads();
    // Connects with the password the prompt handed back; false when it was dropped (no prompt was open).
    bool submitTypedPassword();
    // The prompt's error line for the question the last connect asked: why the hop's agent or key file could not
    // log in, or empty when the hop simply needs a password.
    std::string passwordQuestion() const;
    // Whether the profile keeps a password it logs in with; false when the store cannot tell.
    bool keepsLoginPassword(int profileId) const;
    // Keeps a password that logged in for the profile the session gave it to, and tells onProfileChanged.
    void keepPassword(int profileId, const std::string& password);
    void applyPendingRename();
    // Navigates to a restored folder, logging when it is gone.
    void navigateRestored(const std::string& path);
    // Lists the folder of `step` on the worker and records the step when the listing arrives; `after` then learns
    // whether it was recorded.
    void browse(SftpStep step, const std::string& path = {}, std::function<void(bool)> after = {});
    // The operation the pane waits for on the worker's Details slot. A change refuses to start while another one
    // runs (the status line says so); a read replaces a read.
    bool beginAction(const std::string& verb, bool change);
    void endAction();
    // Runs a change on the worker: on success clears the status message and runs `onSuccess`, on failure sets the
    // status message to `failurePrefix` and the sentence; the folder is listed again either way.
    void runChange(const std::string& verb, std::function<void(SftpFs&, const std::atomic<bool>&)> op,
                   const std::string& failurePrefix, std::function<void()> onSuccess = {});

    // SftpPaneFileList.cpp
    // The connected scene into buildScene's column: toolbar, breadcrumb, the list's scroll area (flex 1) whose
    // column buildFileList fills, and the status line painting buildStatus.
    void buildConnectedScene(lumo::Box& root);
    void buildToolbar(lumo::Box& parent);
    void buildBreadcrumb(lumo::Box& parent);
    void buildFileList(lumo::Box& parent);
    void openEmptyAreaMenu(float x, float y);
    void openFileMenu(int index, float x, float y);
    void activateEntry(int index);
    void commitRename(int index, const std::string& newName);
    void goHome();
    void goUp();
    void uploadLocalFile();
    void downloadEntry(int index);
    void downloadFolder(int index);
    // Queues the upload, or first asks before replacing `name` when `exists`.
    void startUpload(const std::string& local, const std::string& remote, const std::string& name, bool exists);

    // SftpPaneOverlays.cpp
    void openConnectionErrorOverlay();
    void openPasswordPromptOverlay();
    void openDeleteConfirmOverlay();
    void openNewFolderOverlay();
    void openPermissionsOverlay();
    void openTextViewerOverlay();
    void openImageViewerOverlay();
    void openNoPreviewOverlay();
    void openEntry(const std::string& remotePath, const std::string& name, uint64_t size, int64_t mtime);
    void loadTextPreview(const std::string& remotePath, const std::string& name, uint64_t size);
    void loadImagePreview(const std::string& remotePath, const std::string& name, uint64_t size);
    static std::string imageErrorMessage(const DecodedImage& result);
    void openInEditor(const std::string& remotePath, const std::string& name);
    void openExternally();
    void downloadPreviewed();

    int paneId_;
    ConnectionDb& connections_;
    CommandRegistry& commands_;  // kept with the other services; not used
    SettingsManager& settings_;
    ICredentialStore* credentials_;
    std::unique_ptr<SftpSession> session_;
    // The hosting tab's Context, from the first buildWidget on; every overlay is pushed on its layer stack.
    lumo::Context* context_ = nullptr;
    // The connection-error dialog for the session's current lastError has been opened.
    bool errorDialogShown_ = false;
    // Among the browser's visible entries; -1 = none. Rows read it through a pointer at paint time.
    int selectedIndex_ = -1;

    // Password prompt
    bool openPasswordPromptPending_ = false;
    // An upload was queued from this pane: once none of its transfers is left, the listing is read again so the
    // new file shows with its size and time.
    bool refreshWhenUploadsEnd_ = false;
    // Not connected and not connecting: the user disconnected or cancelled, an attempt failed or the connection was
    // lost.
    bool offline_ = false;
    // The operation on the worker's Details slot the pane waits for, and whether it changes the server.
    std::string actionVerb_;
    bool actionChanges_ = false;
    bool passwordSubmitted_ = false;
    bool savePasswordChoice_ = false;
    // The pane's profile while the prompt is open (the session sends the password to the hop that asked); -1 = no
    // prompt.
    int passwordProfileId_ = -1;
    std::string promptMessage_;
    std::string typedPassword_;
    SecretPromptHandle passwordPrompt_;
    std::function<void(int)> onProfileChanged_;

    uint64_t revision_ = 0;
    bool sceneCurrent_ = false;
    bool focusRenamePending_ = false;
    // The RenameField of the current scene (a TextField), or null.
    lumo::TextField* renameField_ = nullptr;
    std::string lastSeenPath_;
    std::string pendingRestorePath_;
    // The restored folder while its listing is on the way: the tab is saved with it, not with the home folder the
    // connection opened in.
    std::string restoringPath_;
    // The row the file menu was opened on; the delete confirmation and the permissions editor act on it.
    int menuTargetIndex_ = -1;
    bool openDeleteConfirmPending_ = false;
    bool openPermissionsPending_ = false;
    bool openNewFolderPending_ = false;
    int renameIndex_ = -1;
    // A click on the selected row arms a rename that starts 0.35 s later unless a double click comes first.
    int pendingRenameIndex_ = -1;
    float pendingRenameClickTime_ = 0;
    // The permission bits the editor shows and applies, setuid, setgid and sticky (07000) included: they are kept
    // unless the user changes them.
    int permissionMode_ = 0;
    // The last operation's error, under the toolbar with "Dismiss".
    std::string statusMessage_;

    // Viewers
    bool openTextViewerPending_ = false;
    std::string viewerTitle_;
    std::string viewerText_;
    bool openImageViewerPending_ = false;
    bool openNoPreviewPending_ = false;
    SftpPreviewTarget previewTarget_;
    std::string noPreviewMessage_;
    std::vector<uint8_t> imagePixels_;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    // Created by the image widget on its first paint; handed to retiredTextures_, never destroyed here.
    uint64_t imageTexture_ = 0;
    bool actualSize_ = false;
    RetiredTextures* retiredTextures_;

    // Non-owning; each is cleared by the onClose of the overlay that holds it.
    lumo::Overlay* currentOverlay_ = nullptr;
    lumo::TextField* newFolderField_ = nullptr;
    lumo::TextField* octalField_ = nullptr;
    // [0] Owner, [1] Group, [2] Other; within a row r, w, x.
    std::array<std::array<lumo::Checkbox*, 3>, 3> permissionBoxes_{};
};

// The name under which a remote file is stored locally: its last component ("\" and "/" both separate); an empty
// result, "." or ".." becomes "download".
std::string safeLocalName(const std::string& name);

} // namespace ovrin
