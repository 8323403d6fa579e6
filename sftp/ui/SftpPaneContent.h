#pragma once

#include "lumo/controls/SecretPrompt.h"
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
// It owns one session and builds the browser's scene around it; every remote call it makes blocks the UI thread
// (bounded by the session's time-out), only queued transfers run elsewhere. Menu items and buttons never open an
// overlay themselves: they raise a pending flag and the next update opens it, so an overlay is never pushed while
// the Context walks its layers.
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
    // The per-frame step: opens the overlays that were asked for, connects with a typed password, arms a rename.
    void update() override;
    // The profile name, or "SFTP", with " (connecting...)" or " (disconnected)" while not connected.
    std::string title() const override;
    // Connects at once without a typed password; arms the password prompt when one is needed.
    void connectProfile(int profileId) override;
    // "" while not connected.
    std::string currentPath() const override;
    void restorePath(const std::string& path) override;
    void cancelPendingTransfers() override;
    void closeOverlay() override;
    void detachHost() override;
    void setOnClosePane(std::function<void()> close) override { onClosePane = std::move(close); }

    // Used by the file list, the menus and the overlays.
    SftpSession::ConnectStatus connect(int profileId, const std::string& password);
    // The scene must be rebuilt: revision + 1, sceneCurrent false.
    void markStale();
    // Hands the viewer's texture to the retired list and drops the pixels.
    void releaseImage();
    void showNoPreview(const std::string& message);

    // A terminal tab sets this on an SFTP leaf so that the pane can close itself; empty in an SFTP tab.
    std::function<void()> onClosePane;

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
    void applyPendingRename();
    // Navigates to a restored folder, logging when it is gone.
    void navigateRestored(const std::string& path);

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
    void uploadLocalFile();
    void downloadEntry(int index);
    void downloadFolder(int index);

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
    // Not connected and not connecting: the user disconnected or cancelled the password, or an attempt failed.
    bool offline_ = false;
    bool passwordSubmitted_ = false;
    bool savePasswordChoice_ = false;
    // The pane's profile while the prompt is open (the session sends the password to the hop that asked); -1 = no
    // prompt.
    int passwordProfileId_ = -1;
    std::string promptMessage_;
    std::string typedPassword_;
    SecretPromptHandle passwordPrompt_;

    uint64_t revision_ = 0;
    bool sceneCurrent_ = false;
    bool focusRenamePending_ = false;
    // The RenameField of the current scene (a TextField), or null.
    lumo::TextField* renameField_ = nullptr;
    std::string lastSeenPath_;
    std::string pendingRestorePath_;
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

// The list's size column and the viewers' sizes: "%.1f %s" in B, KB, MB, GB or TB, never beyond TB (1536 gives
// "1.5 KB").
std::string sftpSizeText(uint64_t bytes);

} // namespace ovrin
