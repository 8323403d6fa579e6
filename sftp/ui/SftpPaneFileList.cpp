// The connected scene of the SFTP pane: toolbar, breadcrumb, the file list with its rename field, the status line,
// the two context menus and the transfers they start.
#include "sftp/ui/SftpPaneContent.h"

#include "app/platform/ByteSize.h"
#include "app/platform/FileDialog.h"
#include "app/platform/LogEscape.h"
#include "app/settings/SettingsManager.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Menu.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/WrapBox.h"
#include "sftp/browser/SftpBrowserModel.h"
#include "sftp/browser/SftpFs.h"
#include "sftp/transfer/SafeLocalPath.h"
#include "sftp/ui/SftpPaneRules.h"
#include "sftp/ui/SftpPaneWidgets.h"
#include "sftp/widgets/PaneWidgets.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <exception>

namespace ovrin {

namespace {

// Builds the widgets of the connected pane and turns clicks and menu choices into navigation,
// remote changes and transfers. The builders read the session's browser model once per scene, and
// their callbacks change pane state and call markStale where the scene has to be built again to
// show it. Rows, menus and renames name a file by its index in browser->entries(), so that index
// is checked against the current size before it is used. Menus and the replace question go through
// trackLayer, which keeps currentOverlay_ pointing at the layer the pane has to close.
const lumo::Color kErrorRed = lumo::rgba(0xF4, 0x6E, 0x6E);

// Returns the paragraph so that a caller can lay it out further, as the toolbar does by giving the
// status message flex 1 beside its "Dismiss" button.
lumo::Paragraph* addErrorLine(lumo::Widget& parent, const std::string& text) {
    lumo::Paragraph* p = lumo::addParagraph(parent, text, 1.1f);
    p->colorOverride = kErrorRed;
    p->hasColorOverride = true;
    return p;
}

// Focus follows the enabled state, so the keyboard cannot land on a button that does nothing.
void setEnabled(lumo::Button* b, bool enabled) {
    b->enabled = enabled;
    b->focusable = enabled;
}

} // namespace

void SftpPaneContent::buildConnectedScene(lumo::Box& root) {
    buildToolbar(root);
    buildBreadcrumb(root);
    auto scroll = std::make_unique<FileListScroll>();
    // Ownership moves to root further down, but the object stays where it is, so this pointer
    // remains usable for the setup in between.
    FileListScroll* list = scroll.get();
    list->flex = 1;
    list->onEmptyAreaMenu = [this](float x, float y) { openEmptyAreaMenu(x, y); };
    auto column = lumo::makeBox();
    column->direction = lumo::Box::Column;
    column->gap = 1;
    buildFileList(*column);
    list->setContent(std::move(column));
    root.addChild(std::move(scroll));
    // Gets a function rather than a finished text, so the line can ask for the current status
    // again without a new scene.
    root.addChild(std::make_unique<SftpStatus>([this] { return buildStatus(); }));
}

void SftpPaneContent::buildToolbar(lumo::Box& parent) {
    SftpBrowserModel* browser = session_->browser();
    // Without a browser model there is nothing to show, and the builders below make the same
    // check, so the scene then holds just an empty list and the status line.
    if (!browser) return;
    if (onClosePane) {
        lumo::Box* row = lumo::addRow(parent, 0);
        // The empty stretching widget takes up the free width and pushes the close button to the
        // right edge.
        lumo::addWidget(*row)->flex = 1;
        row->addChild(std::make_unique<IconButton>(Icon::Close, "Close pane", [this] {
            if (onClosePane) onClosePane();
        }, 26, 22));
    }
    lumo::WrapBox* bar = makeWrapBox(parent);
    lumo::Button* back = lumo::addButton(*bar, "\u25C2", [this] { browse(SftpStep::Back); });
    // Back and Forward are enabled from the history as it stands during this build, so a step
    // through the history shows on them only after a rebuild.
    setEnabled(back, browser->canGoBack());
    lumo::Button* forward = lumo::addButton(*bar, "\u25B8", [this] { browse(SftpStep::Forward); });
    setEnabled(forward, browser->canGoForward());
    lumo::addButton(*bar, "Refresh", [this] { browse(SftpStep::Refresh); });
    lumo::addButton(*bar, "Disconnect", [this] {
        // Returns at once: whatever still waits on the server is abandoned.
        session_->disconnect();
        offline_ = true;
        // The abandoned operation must not stay recorded as running, because a recorded change
        // makes beginAction refuse the next one.
        actionVerb_.clear();
        actionChanges_ = false;
        // These indices all refer to the listing that has just been given up. With -1 none of them
        // can select, rename or target a row of the next listing by accident.
        selectedIndex_ = renameIndex_ = pendingRenameIndex_ = menuTargetIndex_ = -1;
        markStale();
    });
    if (const std::string work = workText(); !work.empty()) {
        lumo::Box* row = lumo::addRow(parent, 8);
        lumo::Label* label = lumo::addLabel(*row, work, 1.1f);
        label->colorKey = "textDim";
        lumo::addWidget(*row)->flex = 1;
        lumo::addButton(*row, "Cancel", [this] { cancelWork(); });
    }
    // The browser's own error and the pane's statusMessage_ are separate and can show together.
    // Only the second has a "Dismiss" button, since the pane owns that text and can clear it.
    if (!browser->lastError().empty()) addErrorLine(parent, browser->lastError());
    if (!statusMessage_.empty()) {
        lumo::Box* row = lumo::addRow(parent, 8);
        addErrorLine(*row, statusMessage_)->flex = 1;
        lumo::addButton(*row, "Dismiss", [this] {
            statusMessage_.clear();
            markStale();
        });
    }
}

void SftpPaneContent::buildBreadcrumb(lumo::Box& parent) {
    SftpBrowserModel* browser = session_->browser();
    if (!browser) return;
    lumo::Box* row = lumo::addRow(parent, 4);
    row->addChild(std::make_unique<IconButton>(Icon::Home, "Go to home directory", [this] { goHome(); }, 28, 26));
    // addChild hands back a plain widget pointer. The cast is valid because the child was created
    // as an IconButton in this very expression.
    auto* upButton = static_cast<IconButton*>(row->addChild(std::make_unique<IconButton>(
        Icon::Up, "Up to parent directory", [this] { goUp(); }, 28, 26)));
    // The root has no parent folder, so the button is switched off there; goUp also stops by
    // itself when sftpParentPath returns an empty string.
    if (browser->currentPath() == "/") {
        upButton->enabled = false;
        upButton->focusable = false;
    }
    lumo::WrapBox* crumbs = makeWrapBox(*row);
    crumbs->flex = 1;
    crumbs->gapX = crumbs->gapY = 2;
    // The crumbs live only as long as this loop, which is why each button captures its own copy of
    // the path.
    for (const SftpCrumb& crumb : sftpCrumbs(browser->currentPath())) {
        lumo::Button* b = lumo::addButton(*crumbs, crumb.label,
                                          [this, path = crumb.path] { browse(SftpStep::Navigate, path); });
        b->textScale = 1.1f;
    }
}

// Adds the sort header and then one widget per entry, in the order of entries(). The loop index
// becomes the row's identity in its callbacks, so it means something only for the listing the
// scene was built from.
void SftpPaneContent::buildFileList(lumo::Box& parent) {
    SftpBrowserModel* browser = session_->browser();
    if (!browser) return;
    // The second argument is true for ascending order. Choosing a column changes the model and
    // marks the scene stale, because the header and the rows were both made from the earlier
    // order.
    parent.addChild(std::make_unique<SftpHeader>(static_cast<int>(browser->sortColumn()),
                                                 browser->sortDescending() == 0, [this](int column) {
                                                     if (SftpBrowserModel* b = session_->browser())
                                                         b->setSortColumn(static_cast<SftpSortColumn>(column));
                                                     markStale();
                                                 }));
    const std::vector<SftpFileEntry>& entries = browser->entries();
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        const SftpFileEntry& e = entries[static_cast<size_t>(i)];
        // The entry being renamed gets a text field in place of its row. With renameIndex_ at 2
        // the third entry becomes the field, and the entries after it keep their indices because
        // the loop still counts it.
        if (i == renameIndex_) {
            auto field = std::make_unique<RenameField>(e.name);
            RenameField* raw = field.get();
            raw->scale = 1.2f;
            raw->onSubmit = [this, i, raw] { commitRename(i, raw->value()); };
            raw->onCancel = [this] {
                // commitRename sets renameIndex_ to -1, so a cancel that arrives after a submit
                // finds nothing to do and causes no second rebuild.
                if (renameIndex_ < 0) return;
                renameIndex_ = -1;
                markStale();
            };
            // Remembered so that sceneBuilt can give this field the keyboard once it is in the
            // window.
            renameField_ = raw;
            parent.addChild(std::move(field));
            continue;
        }
        auto row = std::make_unique<FileRow>(e.name, formatByteSize(e.size), sftpDateText(static_cast<int64_t>(e.mtime)),
                                             sftpPermissionsText(e.permissions), e.linkTarget, e.isDir, e.isSymlink,
                                             i, &selectedIndex_);
        // Needs no markStale: the row holds a pointer to selectedIndex_ and sees the new value
        // when it paints. Clearing pendingRenameIndex_ drops a rename armed on another row.
        row->onRowClick = [this, i] {
            selectedIndex_ = i;
            pendingRenameIndex_ = -1;
        };
        row->onDoubleClick = [this, i] { activateEntry(i); };
        // Only notes the row and the time; the rename itself starts later, from update. The time
        // comes from clockSeconds, so whatever compares against it has to use the same clock.
        row->onClickSelected = [this, i] {
            pendingRenameIndex_ = i;
            pendingRenameClickTime_ = static_cast<float>(clockSeconds());
        };
        row->onContextMenu = [this, i](float x, float y) {
            selectedIndex_ = i;
            openFileMenu(i, x, y);
        };
        parent.addChild(std::move(row));
    }
}

namespace {

// Makes `layer` the pane's open layer, which the pane closes and detaches when it goes, so no callback of the
// layer reaches a destroyed pane. `open` is the pane's layer while the Context still holds it (the shell may have
// dropped it, and the pointer with it). A layer still fading out (a menu whose item opened this one) is finished
// at once; a layer still open stays the pane's and the new one is left untracked.
void trackLayer(lumo::Overlay* layer, lumo::Overlay* open, lumo::Overlay*& current) {
    if (open && open != layer) {
        // States before Closing count as open. The function leaves without touching `current`, so
        // the older layer remains the one the pane closes.
        if (open->state < lumo::Overlay::Closing) return;
        // The callback is taken out before it runs and the layer's own copy is cleared, so it
        // cannot run a second time when the fade ends. Running it now resets `current` before the
        // new layer is stored.
        std::function<void()> finish = std::move(open->onClose);
        open->onClose = nullptr;
        if (finish) finish();
    }
    current = layer;
    layer->onClose = [layer, &current] {
        // By the time this layer closes, `current` may already name a newer one, which must not be
        // cleared. `current` refers to the pane's own member, so the callback must not run after
        // the pane is gone.
        if (current == layer) current = nullptr;
    };
}

} // namespace

void SftpPaneContent::openEmptyAreaMenu(float x, float y) {
    SftpBrowserModel* browser = session_->browser();
    if (!browser || !context_) return;
    auto menu = lumo::makeMenu();
    menu->anchorX = x;
    menu->anchorY = y;
    menu->addItem("Upload\u2026", [this] { uploadLocalFile(); }, menuicon::upload());
    menu->addItem("New Folder", [this] { openNewFolderPending_ = true; }, menuicon::newFolder());
    // The tick shows the setting as it was when the menu was made, while the action flips the
    // value the model holds at the moment of the click.
    menu->addItem("Show Hidden Files", [this] {
        if (SftpBrowserModel* b = session_->browser()) b->setShowHidden(!b->showHidden());
        markStale();
    }, menuicon::check(browser->showHidden()));
    if (browser->currentPath() != "/") menu->addItem("Up", [this] { goUp(); }, menuicon::up());
    if (onClosePane) menu->addItem("Close Pane", [this] {
        if (onClosePane) onClosePane();
    });
    // currentOverlay_ changes only inside trackLayer, so openOverlay still reports the previous
    // layer here, whichever argument is evaluated first.
    trackLayer(context_->addLayer(std::move(menu)), openOverlay(), currentOverlay_);
}

void SftpPaneContent::openFileMenu(int index, float x, float y) {
    SftpBrowserModel* browser = session_->browser();
    if (!browser || !context_ || index < 0 || index >= static_cast<int>(browser->entries().size())) return;
    // The delete confirmation and the permissions editor open after this menu is done, and this is
    // how they learn which row was meant.
    menuTargetIndex_ = index;
    // A copy, because the menu's callbacks run later, when a new listing may have replaced the
    // vector. The path is fixed here for the same reason.
    const SftpFileEntry e = browser->entries()[static_cast<size_t>(index)];
    const std::string path = joinSftpPath(browser->currentPath(), e.name);
    auto menu = lumo::makeMenu();
    menu->anchorX = x;
    menu->anchorY = y;
    if (e.isDir) {
        menu->addItem("Open", [this, path] { browse(SftpStep::Navigate, path); }, menuicon::folder());
        menu->addItem("Download Folder\u2026", [this, index] { downloadFolder(index); }, menuicon::download());
    } else {
        menu->addItem("Download\u2026", [this, index] { downloadEntry(index); }, menuicon::download());
        menu->addItem("View", [this, path, e] { openEntry(path, e.name, e.size, static_cast<int64_t>(e.mtime)); },
                      menuicon::view());
        menu->addItem("Open in Editor", [this, path, name = e.name] { openInEditor(path, name); },
                      menuicon::editor());
    }
    // Setting renameIndex_ makes the next buildFileList put the field in this row, and
    // focusRenamePending_ asks for the keyboard once the field exists.
    menu->addItem("Rename", [this, index] {
        renameIndex_ = index;
        focusRenamePending_ = true;
        markStale();
    }, menuicon::rename());
    menu->addItem("New Folder", [this] { openNewFolderPending_ = true; }, menuicon::newFolder());
    // Setuid, setgid and sticky come along: the permissions editor keeps them unless the user changes them.
    menu->addItem("Permissions\u2026", [this, mode = e.permissions] {
        // Keeps the twelve permission bits and drops anything above them: 0100644 becomes 0644,
        // and 0104755 becomes 04755 with its setuid bit intact.
        permissionMode_ = static_cast<int>(mode & 07777);
        openPermissionsPending_ = true;
    }, menuicon::permissions());
    menu->addItem("Delete", [this] { openDeleteConfirmPending_ = true; }, menuicon::trash());
    trackLayer(context_->addLayer(std::move(menu)), openOverlay(), currentOverlay_);
}

void SftpPaneContent::activateEntry(int index) {
    // The first click of a double click may have armed a rename on a selected row. A click at 10.0
    // s would start it at 10.35 s, and a double click at 10.2 s cancels it here.
    pendingRenameIndex_ = -1;
    SftpBrowserModel* browser = session_->browser();
    if (!browser || index < 0 || index >= static_cast<int>(browser->entries().size())) return;
    const SftpFileEntry e = browser->entries()[static_cast<size_t>(index)];
    const std::string path = joinSftpPath(browser->currentPath(), e.name);
    if (e.isDir) {
        browse(SftpStep::Navigate, path);
    } else if (settings_.getString("sftp.double_click_action") == "editor") {
        // Only the exact value "editor" leads here; with any other value of the setting the file
        // opens in the viewer path through openEntry.
        openInEditor(path, e.name);
    } else {
        openEntry(path, e.name, e.size, static_cast<int64_t>(e.mtime));
    }
    markStale();
}

// An empty or unchanged name just closes the field, and an unsafe one sets the status message
// without asking the server. Otherwise the rename runs on the worker through runChange, which
// lists the folder again whether it succeeds or fails.
void SftpPaneContent::commitRename(int index, const std::string& newName) {
    SftpBrowserModel* browser = session_->browser();
    if (browser && index >= 0 && index < static_cast<int>(browser->entries().size())) {
        const std::string oldName = browser->entries()[static_cast<size_t>(index)].name;
        if (!newName.empty() && newName != oldName && !isSafeRemoteName(newName)) {
            statusMessage_ = kBadNameMessage;
        } else if (!newName.empty() && newName != oldName) {
            // Both paths are joined to the same folder, so a rename never moves the file
            // elsewhere. They are captured by value because the operation runs on the worker after
            // this method has returned.
            const std::string from = joinSftpPath(browser->currentPath(), oldName);
            const std::string to = joinSftpPath(browser->currentPath(), newName);
            runChange("Renaming \u201C" + oldName + "\u201D\u2026",
                      [from, to](SftpFs& fs, const std::atomic<bool>&) { fs.rename(from, to); }, "Rename failed: ");
        }
    }
    // The field closes before the server has answered, so the old name stays visible until the
    // fresh listing arrives.
    renameIndex_ = -1;
    markStale();
}

void SftpPaneContent::goUp() {
    if (const SftpBrowserModel* browser = session_->browser()) {
        const std::string parent = sftpParentPath(browser->currentPath());
        if (!parent.empty()) browse(SftpStep::Navigate, parent);
    }
}

// The home folder is the one the server named when the connection was made.
void SftpPaneContent::goHome() {
    if (isConnected() && !session_->homePath().empty()) browse(SftpStep::Navigate, session_->homePath());
    markStale();
}

// Settles the remote path first, then finds out whether the name is taken: from the listing if it
// is there, otherwise by asking the server. startUpload takes over with that answer.
void SftpPaneContent::uploadLocalFile() {
    SftpBrowserModel* browser = session_->browser();
    if (!browser) return;
    const std::optional<std::string> local = pickOpenFile({}, "");
    // A dismissed file dialog gives no value or an empty path, and both end the upload without a
    // message.
    if (!local || local->empty()) return;
    const std::string name = localFileName(*local);
    if (name.empty()) return;
    const std::string remote = joinSftpPath(browser->currentPath(), name);
    bool listed = false;
    for (const SftpFileEntry& e : browser->listed()) listed = listed || e.name == name;
    if (listed) return startUpload(*local, remote, name, true);
    // The listing may be stale: ask the server whether the name is taken.
    if (!beginAction("Checking \u201C" + name + "\u201D\u2026", false)) return;
    // `remote` was computed before the check, so browsing to another folder while the server
    // answers does not change where the file goes.
    session_->run<bool>(
        SftpSession::Slot::Details, [remote](SftpFs& fs, const std::atomic<bool>&) { return fs.exists(remote); },
        [this, local = *local, remote, name](remotefs::Result<bool> exists) {
            endAction();
            // An unreadable name is left to the upload itself, which reports what is wrong.
            startUpload(local, remote, name, exists.ok() && *exists.value);
        });
}

void SftpPaneContent::startUpload(const std::string& local, const std::string& remote, const std::string& name,
                                  bool exists) {
    // Holds its own copies of both paths, because "Replace" may call it long after startUpload has
    // returned.
    const auto start = [this, local, remote] {
        try {
            session_->uploadFile(local, remote, 0644);
            // Reached only when uploadFile did not throw, so a failed start does not leave the
            // pane waiting to refresh after an upload that was never queued.
            refreshWhenUploadsEnd_ = true;
        } catch (const std::exception& ex) {
            statusMessage_ = std::string("Upload failed: ") + ex.what();
            markStale();
        }
    };
    SftpBrowserModel* browser = session_->browser();
    // A free name uploads straight away. If the file exists but there is no Context or browser to
    // ask with, nothing is sent, so the remote file stays as it is.
    if (!exists || !context_ || !browser) {
        if (!exists) start();
        return;
    }
    // Never replace a remote file silently.
    auto modal = lumo::makeModal();
    // The buttons need the modal after its ownership has moved to the Context, so they hold this
    // plain pointer.
    lumo::Modal* layer = modal.get();
    auto box = lumo::makeBox();
    box->setPadding(20);
    box->gap = 10;
    box->width = 380;
    lumo::addParagraph(*box, "\u201C" + name + "\u201D already exists in " + browser->currentPath() + ".", 1.4f);
    lumo::Paragraph* hint = lumo::addParagraph(*box, "Replace it with the file from this computer?", 1.1f);
    hint->colorKey = "textDim";
    lumo::Box* buttons = lumo::addRow(*box, 8);
    lumo::addWidget(*buttons)->flex = 1;
    lumo::addButton(*buttons, "Cancel", [layer] { layer->close(); });
    lumo::Button* replace = lumo::addButton(*buttons, "Replace", [layer, start] {
        layer->close();
        start();
    });
    replace->danger = true;
    modal->setContent(std::move(box));
    trackLayer(context_->addLayer(std::move(modal)), openOverlay(), currentOverlay_);
    spdlog::info("SFTP: asking before replacing '{}'", escapeForLog(remote));
}

void SftpPaneContent::downloadEntry(int index) {
    SftpBrowserModel* browser = session_->browser();
    if (!browser || index < 0 || index >= static_cast<int>(browser->entries().size())) return;
    const SftpFileEntry e = browser->entries()[static_cast<size_t>(index)];
    // The cleaned name is only a suggestion for the dialog, and the user's choice decides the
    // local path. An entry named ".." would be offered as "download".
    const std::optional<std::string> local = pickSaveFile(safeLocalName(e.name), "");
    if (!local || local->empty()) return;
    try {
        // Size and modification time come from the listing, so no extra request to the server is
        // made here. The catch covers only failures thrown while the download is being started.
        session_->downloadFile(joinSftpPath(browser->currentPath(), e.name), *local, e.size,
                               settings_.getBool("sftp.preserve_timestamps"), static_cast<int64_t>(e.mtime));
    } catch (const std::exception& ex) {
        statusMessage_ = std::string("Download failed: ") + ex.what();
        markStale();
    }
}

// Unlike a single file, a folder takes its local name directly from the server. A name that is not
// plain is therefore refused with a message instead of being altered, and nothing is queued.
void SftpPaneContent::downloadFolder(int index) {
    SftpBrowserModel* browser = session_->browser();
    if (!browser || index < 0 || index >= static_cast<int>(browser->entries().size())) return;
    const SftpFileEntry e = browser->entries()[static_cast<size_t>(index)];
    const std::optional<std::string> folder = pickFolder("");
    if (!folder || folder->empty()) return;
    // A server's name becomes a local folder only when it is one plain name inside the chosen folder.
    const std::optional<std::string> localDir = joinInside(*folder, e.name);
    if (!localDir) {
        statusMessage_ = "Download failed: the server's name \u201C" + e.name + "\u201D is not a plain file name";
        markStale();
        return;
    }
    try {
        session_->downloadDirectory(joinSftpPath(browser->currentPath(), e.name), *localDir,
                                    settings_.getBool("sftp.preserve_timestamps"));
    } catch (const std::exception& ex) {
        statusMessage_ = std::string("Download failed: ") + ex.what();
        markStale();
    }
}


} // namespace ovrin
