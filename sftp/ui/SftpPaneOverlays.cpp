// The SFTP pane's modal dialogs, its password prompt, the text and image viewers and the opens of a remote file in
// another program. Every remote call here runs on the session's worker: a dialog closes at once and the pane shows
// what it waits for; "Download…" goes through the transfer queue.
#include "sftp/ui/SftpPaneContent.h"

#include "app/platform/ByteSize.h"
#include "app/platform/FileDialog.h"
#include "app/platform/Launch.h"
#include "app/platform/LogEscape.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionSecrets.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/Image.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/text/TextField.h"
#include "sftp/browser/SftpBrowserModel.h"
#include "sftp/browser/SftpFs.h"
#include "sftp/preview/FileTypes.h"
#include "sftp/preview/ImageDecoder.h"
#include "sftp/transfer/SafeLocalPath.h"
#include "sftp/ui/SftpPaneRules.h"
#include "sftp/widgets/PanView.h"
#include "ssh/ConnectFailure.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <exception>

namespace ovrin {

namespace {

constexpr lumo::Color kErrorRed = lumo::rgba(0xF4, 0x6E, 0x6E);
constexpr lumo::Color kDeleteRed = lumo::rgba(0xEC, 0x62, 0x62);
constexpr lumo::Color kWarningAmber = lumo::rgba(0xFF, 0xC8, 0x50);
// Passed to decodeImage as a limit on pixels, next to the limit on file bytes, because a small
// compressed file can unpack to a very large bitmap. An image of 8000 by 8000 has exactly this
// many.
constexpr int64_t kMaxPreviewPixels = 64'000'000;
// The size of the pan view and also the area a fitted image is scaled into. The image dialog is
// 756 wide, which is this 720 plus two paddings of 18, so the two numbers change together.
constexpr float kViewerWidth = 720;
constexpr float kViewerHeight = 460;
// How much openEntry reads when the extension doesn't settle the kind, so that choosing a viewer
// never fetches a whole large file.
constexpr uint64_t kSniffBytes = 512;
constexpr const char* kNoApplication = "Couldn't open the file \u2014 no application is associated with this type.";

// The modal owns the box and every widget added to it, so box and the pointers taken from it are
// valid only while the modal lives. Moving a Dialog moves the handle and not the widgets, which is
// why the callers may keep such pointers in callbacks after pushOverlay.
struct Dialog {
    std::unique_ptr<lumo::Modal> modal;
    lumo::Box* box = nullptr;
};

Dialog makeDialog(float padding, float gap, float width) {
    Dialog d;
    d.modal = lumo::makeModal();
    d.modal->scrim = true;
    auto content = lumo::makeBox();
    content->direction = lumo::Box::Column;
    content->setPadding(padding);
    content->gap = gap;
    content->width = width;
    // The raw pointer is taken before content is moved into the modal, as the move leaves content
    // null.
    d.box = content.get();
    d.modal->setContent(std::move(content));
    return d;
}

lumo::Box* addButtonRow(lumo::Box& parent, float gap, float marginTop) {
    lumo::Box* row = lumo::addBox(parent);
    row->direction = lumo::Box::Row;
    row->gap = gap;
    row->crossAlign = lumo::Box::Center;
    row->marginTop = marginTop;
    return row;
}

// An empty widget that takes the row's spare width, pushing whatever is added after it to the far
// end. Added before the first button, it moves the whole group there.
void addSpacer(lumo::Box& row) { lumo::addWidget(row)->flex = 1; }

// A button can be pressed again while its layer is already on the way out, so a layer that is
// closing or closed is left alone. The callers are widgets inside the layer, so the pointer is
// valid when they run.
void closeLayer(lumo::Overlay* layer) {
    if (layer->state != lumo::Overlay::Closing && layer->state != lumo::Overlay::Closed) layer->close();
}

// The colour is whatever the caller passes, despite the name. The override value and its flag are
// set together, as in addColoredParagraph.
lumo::Label* addRedLabel(lumo::Box& parent, const std::string& text, float scale, lumo::Color color) {
    lumo::Label* label = lumo::addLabel(parent, text, scale);
    label->colorOverride = color;
    label->hasColorOverride = true;
    return label;
}

lumo::Paragraph* addColoredParagraph(lumo::Box& parent, const std::string& text, float scale, lumo::Color color) {
    lumo::Paragraph* p = lumo::addParagraph(parent, text, scale);
    p->colorOverride = color;
    p->hasColorOverride = true;
    return p;
}

// The bit of each permission box: rows Owner, Group, Other; columns r, w, x.
constexpr int permissionBit(int row, int column) { return (04 >> column) << (3 * (2 - row)); }

// setuid, setgid, sticky: shown beside the nine so that a folder's 2775 is seen, and kept, for what it is.
constexpr int kSpecialBits[3] = {04000, 02000, 01000};
// In the order of kSpecialBits, since addPermissionRows reads both arrays with the same index.
constexpr const char* kSpecialNames[3] = {"setuid", "setgid", "sticky"};

using PermissionBoxes = std::array<std::array<lumo::Checkbox*, 3>, 3>;
using SpecialBoxes = std::array<lumo::Checkbox*, 3>;

// Writes the checked flags directly and calls no onChange, so text being typed in the octal field
// is not rewritten by the toggle callback. For 0640 it ticks Owner r and w and Group r and clears
// the rest. Null entries are skipped, because the pane's boxes are reset to null when the dialog
// closes.
void tickPermissionBoxes(int mode, const PermissionBoxes& boxes, const SpecialBoxes& special) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (boxes[r][c]) boxes[r][c]->checked = (mode & permissionBit(r, c)) != 0;
    for (int i = 0; i < 3; ++i)
        if (special[i]) special[i]->checked = (mode & kSpecialBits[i]) != 0;
}

// Each box captures its own bit and reports it with the new state, so one toggled callback serves
// all twelve boxes. The row owns the box; the returned pointer is borrowed.
lumo::Checkbox* addPermissionBox(lumo::Box& row, const char* label, float scale, int mode, int bit,
                                 const std::function<void(int, bool)>& toggled) {
    auto box = std::make_unique<lumo::Checkbox>(label, (mode & bit) != 0);
    box->scale = scale;
    box->onChange = [toggled, bit](bool on) { toggled(bit, on); };
    return static_cast<lumo::Checkbox*>(row.addChild(std::move(box)));
}

// Owner, Group and Other with their r, w, x boxes, then the special bits' row.
void addPermissionRows(lumo::Box& parent, int mode, const std::function<void(int, bool)>& toggled,
                       PermissionBoxes& boxes, SpecialBoxes& special) {
    static constexpr const char* kRows[3] = {"Owner", "Group", "Other"};
    static constexpr const char* kColumns[3] = {"r", "w", "x"};
    const auto addRow = [&parent](const char* name) {
        lumo::Box* row = lumo::addRow(parent, 14);
        row->crossAlign = lumo::Box::Center;
        lumo::addLabel(*row, name, 1.15f)->width = 64;
        return row;
    };
    // Row and column are the arguments of permissionBit, so the labels must stay in this order:
    // row 0, column 0 is 0400 (Owner r), and row 2, column 2 is 01 (Other x).
    for (int r = 0; r < 3; ++r) {
        lumo::Box* row = addRow(kRows[r]);
        for (int c = 0; c < 3; ++c)
            boxes[r][c] = addPermissionBox(*row, kColumns[c], 1.4f, mode, permissionBit(r, c), toggled);
    }
    lumo::Box* row = addRow("Special");
    for (int i = 0; i < 3; ++i)
        special[i] = addPermissionBox(*row, kSpecialNames[i], 1.1f, mode, kSpecialBits[i], toggled);
}

} // namespace

// The mask drops the file type bits, so 0100644 gives "0644". Mode 0 gives "00", because the
// literal zero stands before the printed one. The longest result, "07777", fits the buffer easily.
std::string sftpOctalText(int mode) {
    char text[16];
    std::snprintf(text, sizeof text, "0%o", static_cast<unsigned>(mode & kSftpPermissionMask));
    return text;
}

std::optional<int> parseSftpOctal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '7') break;
        // Each digit adds three bits at the low end: "644" goes through 06 and 064 to 0644.
        value = (value << 3) | static_cast<unsigned>(c - '0');
        value &= 0777777;  // a long run of digits cannot overflow; only the low bits matter
    }
    // Digits above the permission bits are dropped, so "100644" also ends as 0644.
    return static_cast<int>(value & kSftpPermissionMask);
}

std::string sftpConnectionErrorText(const std::string& lastError) {
    const ConnectFailure failure = ConnectFailure::parse(lastError);
    if (failure.cause == ConnectFailure::Cause::PpkFormat)
        return "The key is in PuTTY .ppk format. Convert it to OpenSSH format from the Keys tab and try again.";
    // The session hands over sentences; a marker that reached this far is still never shown.
    return failure.sentence();
}

std::string sftpTooLargeForViewerText(uint64_t size, uint64_t limit) {
    return "File too large for viewer (" + formatByteSize(size) + ", max " + formatByteSize(limit) +
           "). Increase in Settings > SFTP.";
}

// Everything the pane's overlays share: the modal goes on the Context's stack and becomes currentOverlay_; its
// onClose runs the overlay's own undo and then forgets it.
namespace {

// Takes ownership of the dialog and returns a borrowed pointer to its modal. The onClose callback
// keeps current by reference, so the variable passed must outlive the layer; the callers pass the
// pane's currentOverlay_. A null undo is allowed.
lumo::Overlay* pushOverlay(lumo::Context& context, Dialog dialog, lumo::Overlay*& current,
                           std::function<void()> undo) {
    lumo::Modal* layer = dialog.modal.get();
    // If another overlay has already become current by the time this one closes, its pointer must
    // survive, hence the comparison. The undo runs first, while current still names the closing
    // layer.
    layer->onClose = [&current, layer, undo = std::move(undo)] {
        if (undo) undo();
        if (current == layer) current = nullptr;
    };
    // The move empties dialog.modal, which is why layer was taken beforehand. From here on the
    // Context owns the modal.
    context.addLayer(std::move(dialog.modal));
    current = layer;
    return layer;
}

} // namespace

void SftpPaneContent::openConnectionErrorOverlay() {
    if (!context_) return;
    Dialog d = makeDialog(22, 10, 440);
    d.box->crossAlign = lumo::Box::Center;
    addRedLabel(*d.box, "Couldn't connect", 1.5f, kErrorRed);
    lumo::Paragraph* text = lumo::addDimParagraph(*d.box, sftpConnectionErrorText(session_->lastError()), 1.15f);
    // The dialog's 440 less its two paddings of 22.
    text->width = 396;
    lumo::Modal* layer = d.modal.get();
    lumo::Box* row = addButtonRow(*d.box, 8, 8);
    lumo::addButton(*row, "Dismiss", [layer] { closeLayer(layer); });
    // The cleanup hangs on the layer's onClose and not on the button, so it doesn't depend on how
    // the dialog was closed. Resetting errorDialogShown_ together with the error lets a later
    // failure show its own dialog.
    pushOverlay(*context_, std::move(d), currentOverlay_, [this] {
        session_->setLastError("");
        errorDialogShown_ = false;
        markStale();
    });
}

// Asks for the password but doesn't connect with it: submitting only stores the password and
// raises passwordSubmitted_ for the pane to act on. promptMessage_ is shown as the error, so the
// pane sets it before this call.
void SftpPaneContent::openPasswordPromptOverlay() {
    if (!context_) return;
    SecretPromptSpec spec;
    spec.title = "Password required";
    spec.message = session_->passwordPromptTarget();
    spec.error = promptMessage_;
    spec.placeholder = "Password";
    spec.submitLabel = "Connect";
    // The password is saved to the hop that asked for it, which may be a jump host's profile.
    const int saveProfile = session_->passwordPromptProfileId() >= 0 ? session_->passwordPromptProfileId()
                                                                      : (passwordProfileId_ >= 0 &&
                                                                         session_->passwordPromptTarget().empty()
                                                                             ? passwordProfileId_
                                                                             : -1);
    // The id falls back to the pane's passwordProfileId_ only if the session names no target. When
    // a target is named but has no profile, saving under the pane's profile would store one host's
    // password for another, so the id becomes -1 and no saving is offered.
    spec.offerSave = saveProfile >= 0 && canSaveConnectionPassword(connections_, credentials_, saveProfile);
    spec.saveByDefault = savePasswordChoice_;
    // The save choice is kept even after the prompt is gone, so that the next prompt starts with
    // the same tick.
    spec.onSubmit = [this](const std::string& password, bool save) {
        savePasswordChoice_ = save;
        typedPassword_ = password;
        passwordSubmitted_ = true;
    };
    // Cancelling gives up on the connection and not just on this attempt: the pane goes offline,
    // and the typed password and its flag are cleared so that an earlier submission isn't used
    // afterwards.
    spec.onCancel = [this] {
        passwordProfileId_ = -1;
        offline_ = true;
        passwordSubmitted_ = false;
        typedPassword_.clear();
        // A password still being tried is dropped with the prompt.
        if (session_->connecting()) session_->disconnect();
        markStale();
    };
    // The modal is known only once the prompt is open; onClosed runs later, on the Context's frame.
    auto modal = std::make_shared<lumo::Overlay*>(nullptr);
    // The pointer is compared through the shared holder, so an overlay opened in the meantime
    // isn't forgotten by mistake.
    spec.onClosed = [this, modal] {
        if (currentOverlay_ == *modal) currentOverlay_ = nullptr;
    };
    passwordPrompt_ = openSecretPrompt(*context_, spec);
    *modal = passwordPrompt_.state ? passwordPrompt_.state->modal : nullptr;
    // If the prompt came back without a state, this is null and the pane has no current overlay.
    currentOverlay_ = *modal;
}

void SftpPaneContent::openDeleteConfirmOverlay() {
    SftpBrowserModel* browser = session_->browser();
    if (!context_ || !browser || menuTargetIndex_ < 0 ||
        menuTargetIndex_ >= static_cast<int>(browser->entries().size()))
        return;
    // The entry is copied and its path built now, so a listing that changes or a move to another
    // folder while the dialog is open cannot redirect the deletion to a different file.
    const SftpFileEntry entry = browser->entries()[static_cast<size_t>(menuTargetIndex_)];
    const std::string path = joinSftpPath(browser->currentPath(), entry.name);

    Dialog d = makeDialog(20, 10, 380);
    addColoredParagraph(*d.box,
                        std::string("Delete ") + (entry.isDir ? "directory" : "file") + " \"" + entry.name + "\"?",
                        1.4f, kDeleteRed);
    if (entry.isDir)
        addColoredParagraph(*d.box, "This will permanently delete the directory and all its contents.", 1.1f,
                            kWarningAmber);
    lumo::Modal* layer = d.modal.get();
    lumo::Box* row = addButtonRow(*d.box, 8, 6);
    // A directory goes through removeRecursive, which gets the cancel flag because it can take
    // many remote calls; a file needs a single unlink. The last callback clears the selection, as
    // the old index would point at another row once an entry is gone. The work captures only
    // copies, since it runs on the worker after the dialog has closed.
    lumo::Button* del = lumo::addButton(*row, "Delete", [this, layer, path, name = entry.name, isDir = entry.isDir] {
        runChange(
            "Deleting \u201C" + name + "\u201D\u2026",
            [path, isDir](SftpFs& fs, const std::atomic<bool>& cancel) {
                if (isDir)
                    fs.removeRecursive(path, &cancel);
                else
                    fs.unlink(path);
            },
            "Delete failed: ", [this] { selectedIndex_ = -1; });
        menuTargetIndex_ = -1;
        closeLayer(layer);
    });
    del->danger = true;
    addSpacer(*row);
    lumo::addButton(*row, "Cancel", [this, layer] {
        menuTargetIndex_ = -1;
        closeLayer(layer);
    });
    pushOverlay(*context_, std::move(d), currentOverlay_, nullptr);
}

void SftpPaneContent::openNewFolderOverlay() {
    SftpBrowserModel* browser = session_->browser();
    if (!context_ || !browser) return;
    // Kept by value, so the folder is created where the dialog says even if the pane has moved on.
    const std::string target = browser->currentPath();

    Dialog d = makeDialog(20, 8, 360);
    lumo::addLabel(*d.box, "Create a new folder in:", 1.2f);
    lumo::addDimParagraph(*d.box, target, 1.0f);
    lumo::TextField* field = lumo::addTextField(*d.box, "");
    field->placeholder = "Folder name";
    lumo::Modal* layer = d.modal.get();
    // Shared by the Create button and the field's Enter key. An empty name does nothing and leaves
    // the dialog open, while a refused name closes it and puts the reason in the status line.
    const auto create = [this, layer, field, target] {
        const std::string name = field->value();
        if (name.empty()) return;
        // The dialog names the folder it creates in: "../x" or "a/b" would land elsewhere.
        if (!isSafeRemoteName(name)) {
            statusMessage_ = kBadNameMessage;
            markStale();
            closeLayer(layer);
            return;
        }
        // Adds a slash only where one is needed: "/" and "docs" give "/docs", "/home/a" and "docs"
        // give "/home/a/docs". An empty target is treated as the root.
        const std::string path = target + (!target.empty() && target.back() == '/' ? "" : "/") + name;
        runChange("Creating folder \u201C" + name + "\u201D\u2026",
                  [path](SftpFs& fs, const std::atomic<bool>&) { fs.mkdir(path, 0755); }, "Create folder failed: ");
        closeLayer(layer);
    };
    field->onSubmit = create;
    lumo::Box* row = addButtonRow(*d.box, 8, 6);
    lumo::addButton(*row, "Create", create);
    addSpacer(*row);
    lumo::addButton(*row, "Cancel", [layer] { closeLayer(layer); });
    newFolderField_ = field;
    // The field dies with the dialog, so the pane's pointer to it is cleared on close.
    pushOverlay(*context_, std::move(d), currentOverlay_, [this] { newFolderField_ = nullptr; });
    // Focus comes last, because the field is part of the Context's layers only after pushOverlay.
    context_->setFocus(field);
}

// permissionMode_ is the one value behind the dialog: ticking a box changes its bit and rewrites
// the octal text, typing re-ticks the boxes, and Apply sends it. It is only masked here, so the
// caller must have set it to the entry's mode first.
void SftpPaneContent::openPermissionsOverlay() {
    SftpBrowserModel* browser = session_->browser();
    if (!context_ || !browser || menuTargetIndex_ < 0 ||
        menuTargetIndex_ >= static_cast<int>(browser->entries().size()))
        return;
    const SftpFileEntry& entry = browser->entries()[static_cast<size_t>(menuTargetIndex_)];
    const std::string path = joinSftpPath(browser->currentPath(), entry.name);
    permissionMode_ &= kSftpPermissionMask;

    Dialog d = makeDialog(20, 8, 320);
    lumo::addLabel(*d.box, "Permissions for: " + entry.name, 1.3f);
    // The special boxes live as long as the dialog; the callbacks of its own widgets share them.
    auto special = std::make_shared<std::array<lumo::Checkbox*, 3>>();
    // With 0644, ticking Group w (020) gives 0664, and clearing Owner w (0200) gives 0444. The
    // field is checked for null because it is created after the boxes that use this callback.
    const auto toggled = [this](int bit, bool on) {
        permissionMode_ = on ? (permissionMode_ | bit) : (permissionMode_ & ~bit);
        if (octalField_) octalField_->setText(sftpOctalText(permissionMode_));
    };
    addPermissionRows(*d.box, permissionMode_, toggled, permissionBoxes_, *special);

    lumo::Box* octalRow = lumo::addRow(*d.box, 8);
    octalRow->crossAlign = lumo::Box::Center;
    octalRow->marginTop = 4;
    lumo::addLabel(*octalRow, "Octal:", 1.1f);
    lumo::TextField* octal = lumo::addTextField(*octalRow, sftpOctalText(permissionMode_));
    octal->width = 80;
    // Runs on each edit, so typing 7, 5, 5 passes through 07 and 075 before 0755, and the boxes
    // follow along. While the field is empty they keep their ticks.
    octal->onChange = [this, special](const std::string& text) {
        const std::optional<int> mode = parseSftpOctal(text);
        if (!mode) return;
        permissionMode_ = *mode;
        tickPermissionBoxes(permissionMode_, permissionBoxes_, *special);
    };
    octalField_ = octal;

    lumo::Modal* layer = d.modal.get();
    lumo::Box* row = addButtonRow(*d.box, 8, 6);
    // The mode is copied when the button is pressed, so the worker never reads permissionMode_,
    // which belongs to the UI thread and may be changed for another entry meanwhile.
    lumo::addButton(*row, "Apply", [this, layer, path, name = entry.name] {
        const int mode = permissionMode_ & kSftpPermissionMask;
        runChange("Changing the permissions of \u201C" + name + "\u201D\u2026",
                  [path, mode](SftpFs& fs, const std::atomic<bool>&) { fs.setPermissions(path, mode); },
                  "Chmod failed: ");
        closeLayer(layer);
    });
    addSpacer(*row);
    lumo::addButton(*row, "Cancel", [layer] { closeLayer(layer); });
    // These pointers lead into the dialog's widgets and must not outlast them.
    pushOverlay(*context_, std::move(d), currentOverlay_, [this] {
        octalField_ = nullptr;
        permissionBoxes_ = {};
    });
}

// Shows viewerText_ and viewerTitle_ as loadTextPreview left them, so both must be filled before
// the call.
void SftpPaneContent::openTextViewerOverlay() {
    if (!context_) return;
    Dialog d = makeDialog(18, 8, 720);
    if (!viewerTitle_.empty()) lumo::addLabel(*d.box, viewerTitle_, 1.2f);
    lumo::ScrollView* scroll = lumo::addScrollView(*d.box);
    scroll->height = 460;
    auto column = lumo::makeBox();
    column->direction = lumo::Box::Column;
    lumo::Paragraph* text = lumo::addParagraph(*column, viewerText_, 1.0f);
    text->noWrap = true;
    scroll->setContent(std::move(column));
    lumo::Modal* layer = d.modal.get();
    lumo::Box* row = addButtonRow(*d.box, 8, 4);
    addSpacer(*row);
    lumo::addButton(*row, "Close", [layer] { closeLayer(layer); });
    pushOverlay(*context_, std::move(d), currentOverlay_, [this] {
        // Swapping with a temporary gives the buffer back, where clear() would usually keep its
        // capacity. The text can be as large as the viewer's size limit.
        std::string().swap(viewerText_);
        viewerTitle_.clear();
    });
}

void SftpPaneContent::openImageViewerOverlay() {
    if (!context_ || imagePixels_.empty()) return;
    Dialog d = makeDialog(18, 8, 756);
    if (!viewerTitle_.empty()) lumo::addLabel(*d.box, viewerTitle_, 1.2f);
    auto pan = std::make_unique<PanView>();
    pan->width = kViewerWidth;
    pan->height = kViewerHeight;
    auto image = std::make_unique<lumo::Image>();
    // The widget borrows the pane's pixel buffer and texture slot. imagePixels_ must therefore not
    // be freed or resized while the image is on show, and the pane releases it only when the layer
    // closes.
    image->pixels = imagePixels_.data();
    image->pixelWidth = imageWidth_;
    image->pixelHeight = imageHeight_;
    image->textureSlot = &imageTexture_;
    PanView* view = static_cast<PanView*>(d.box->addChild(std::move(pan)));
    lumo::Image* shown = view->setContent(std::move(image));
    // Sets the image's size for the current mode: one unit per pixel at actual size, or scaled to
    // the viewer's area. Recentring matters after each switch, as the old pan offset belongs to
    // the other size.
    const auto resize = [this, view, shown] {
        if (actualSize_) {
            shown->prefWidth = static_cast<float>(imageWidth_);
            shown->prefHeight = static_cast<float>(imageHeight_);
        } else {
            const auto [w, h] = fitImageSize(imageWidth_, imageHeight_, kViewerWidth, kViewerHeight, false);
            shown->prefWidth = w;
            shown->prefHeight = h;
        }
        view->recenter = true;
    };
    resize();

    lumo::Modal* layer = d.modal.get();
    lumo::Box* row = addButtonRow(*d.box, 10, 4);
    lumo::Label* hint = lumo::addLabel(*row, "", 1.0f);
    hint->colorKey = "textDim";
    addSpacer(*row);
    lumo::Button* sizeButton = lumo::addButton(*row, actualSize_ ? "Fit to Window" : "Actual Size", nullptr);
    // Assigned after the button exists, because the callback changes the label of the button
    // itself.
    sizeButton->action = [this, resize, sizeButton, hint] {
        actualSize_ = !actualSize_;
        resize();
        sizeButton->label = actualSize_ ? "Fit to Window" : "Actual Size";
        // The hint appears only when there is something to pan: an image of 1000 by 300 overflows
        // the 720 width and gets it, one of 600 by 400 doesn't, and a fitted image never does.
        hint->label = actualSize_ && (imageWidth_ > kViewerWidth || imageHeight_ > kViewerHeight) ? "Drag to pan" : "";
    };
    // This and Download leave the viewer open, unlike Open Externally in the no-preview dialog.
    lumo::addButton(*row, "Open Externally", [this] { openExternally(); });
    lumo::addButton(*row, "Download\u2026", [this] { downloadPreviewed(); });
    lumo::addButton(*row, "Close", [layer] { closeLayer(layer); });
    pushOverlay(*context_, std::move(d), currentOverlay_, [this] {
        releaseImage();
        viewerTitle_.clear();
    });
}

void SftpPaneContent::openNoPreviewOverlay() {
    if (!context_) return;
    Dialog d = makeDialog(22, 10, 460);
    d.box->crossAlign = lumo::Box::Stretch;
    lumo::addLabel(*d.box, "No preview available", 1.4f);
    if (!previewTarget_.name.empty()) {
        std::string line = previewTarget_.name;
        // A size of 0 is left out, so the line then shows the name alone.
        if (previewTarget_.size != 0) line += "  (" + formatByteSize(previewTarget_.size) + ")";
        lumo::addDimParagraph(*d.box, line, 1.05f);
    }
    lumo::Paragraph* message = lumo::addDimParagraph(
        *d.box,
        noPreviewMessage_.empty() ? "Ovrin can't display this file type in the built-in viewer." : noPreviewMessage_,
        1.1f);
    // The dialog's 460 less its two paddings of 22.
    message->width = 416;
    lumo::Modal* layer = d.modal.get();
    lumo::Box* row = addButtonRow(*d.box, 10, 6);
    addSpacer(*row);
    lumo::addButton(*row, "Download\u2026", [this] { downloadPreviewed(); });
    lumo::addButton(*row, "Open Externally", [this, layer] {
        openExternally();
        closeLayer(layer);
    });
    lumo::addButton(*row, "Close", [layer] { closeLayer(layer); });
    pushOverlay(*context_, std::move(d), currentOverlay_, [this] { noPreviewMessage_.clear(); });
}

void SftpPaneContent::openEntry(const std::string& remotePath, const std::string& name, uint64_t size,
                                int64_t mtime) {
    // Recorded before the kind is known, so that Open Externally and Download act on this file
    // whichever dialog follows, including the one that says it can't be previewed.
    previewTarget_ = {remotePath, name, size, mtime};
    noPreviewMessage_.clear();
    const auto open = [this, remotePath, name, size](ContentKind kind) {
        switch (kind) {
        case ContentKind::Text:
            loadTextPreview(remotePath, name, size);
            break;
        case ContentKind::Image:
            loadImagePreview(remotePath, name, size);
            break;
        case ContentKind::Data:
            showNoPreview(unsupportedPreviewMessage(name));
            break;
        }
        markStale();
    };
    // A known extension goes straight to its loader; only an unknown one costs the extra read
    // below.
    if (const std::optional<ContentKind> kind = classifyByExtension(name)) return open(*kind);
    if (!isConnected() || !beginAction("Opening \u201C" + name + "\u201D\u2026", false)) return;
    session_->run<std::string>(
        SftpSession::Slot::Details,
        [remotePath](SftpFs& fs, const std::atomic<bool>&) { return fs.readFile(remotePath, kSniffBytes); },
        [this, open](remotefs::Result<std::string> head) {
            // The action must end before open is called, since the text and image loaders begin an
            // action of their own.
            endAction();
            if (!head.ok()) {
                statusMessage_ = "Failed to read file: " + head.error.message;
                return;
            }
            open(sniffContent(*head.value));
        });
}

void SftpPaneContent::loadTextPreview(const std::string& remotePath, const std::string& name, uint64_t size) {
    // The setting counts kilobytes. The cast comes before the multiplication, so the product is
    // computed in 64 bits: 512 gives 524,288 bytes. A file of exactly the limit is still accepted.
    const uint64_t limit = static_cast<uint64_t>(settings_.getInt("sftp.viewer_max_size_kb")) * 1024;
    if (size > limit) {
        statusMessage_ = sftpTooLargeForViewerText(size, limit);
        return;
    }
    if (!isConnected() || !beginAction("Opening \u201C" + name + "\u201D\u2026", false)) return;
    // The read gets the limit as well, because size comes from the caller and the file may have
    // grown since it was listed.
    session_->run<std::string>(
        SftpSession::Slot::Details,
        [remotePath, limit](SftpFs& fs, const std::atomic<bool>&) { return fs.readFile(remotePath, limit); },
        [this, name, size](remotefs::Result<std::string> text) {
            endAction();
            if (!text.ok()) {
                statusMessage_ = "Failed to read file: " + text.error.message;
                return;
            }
            viewerText_ = std::move(*text.value);
            viewerTitle_ = name + "  (" + formatByteSize(size) + ")";
            // Only asks for the viewer to be opened; the text and title it shows are in place
            // before the flag goes up.
            openTextViewerPending_ = true;
            statusMessage_.clear();
        });
}

void SftpPaneContent::loadImagePreview(const std::string& remotePath, const std::string& name, uint64_t size) {
    const uint64_t limit = static_cast<uint64_t>(settings_.getInt("sftp.image_viewer_max_size_kb")) * 1024;
    if (size > limit) {
        // Unlike an oversized text file, which gets a status line, an oversized image opens the
        // no-preview dialog with its Download and Open Externally buttons.
        showNoPreview("This image is " + formatByteSize(size) + ", over the " + formatByteSize(limit) +
                      " preview limit. Raise it in Settings > SFTP, or open it externally.");
        return;
    }
    if (!isConnected() || !beginAction("Opening \u201C" + name + "\u201D\u2026", false)) return;
    // Decoding runs beside the read, off the UI thread as well.
    session_->run<DecodedImage>(
        SftpSession::Slot::Details,
        [remotePath, limit](SftpFs& fs, const std::atomic<bool>&) {
            return decodeImage(fs.readFile(remotePath, limit), kMaxPreviewPixels);
        },
        [this, name, size](remotefs::Result<DecodedImage> result) {
            endAction();
            if (!result.ok()) {
                statusMessage_ = "Failed to read file: " + result.error.message;
                return;
            }
            DecodedImage& decoded = *result.value;
            // There are two levels of failure: a failed result means the file couldn't be read,
            // while a decoder status other than Ok arrives inside a successful result and leads to
            // the no-preview dialog.
            if (decoded.status != DecodeStatus::Ok) {
                // The name comes from the server and may hold line breaks or control characters,
                // so it is escaped before it reaches the log.
                if (!decoded.message.empty())
                    spdlog::warn("SFTP preview: failed to decode {}: {}", escapeForLog(name), escapeForLog(decoded.message));
                showNoPreview(imageErrorMessage(decoded));
                return;
            }
            // Has to come before the new pixels are stored; afterwards it would drop the image
            // just loaded.
            releaseImage();
            imagePixels_ = std::move(decoded.pixels);
            imageWidth_ = decoded.width;
            imageHeight_ = decoded.height;
            // Each image starts fitted, which also matches the empty pan hint the viewer opens
            // with.
            actualSize_ = false;
            viewerTitle_ = name + "  (" + std::to_string(imageWidth_) + "\u00d7" + std::to_string(imageHeight_) +
                           ", " + formatByteSize(size) + ")";
            openImageViewerPending_ = true;
            statusMessage_.clear();
        });
}

std::string SftpPaneContent::imageErrorMessage(const DecodedImage& result) {
    switch (result.status) {
    case DecodeStatus::NoCodec:
        return "Nothing on this system could read this image \u2014 it may need a codec you don't have, or the file "
               "may be damaged. Try opening it externally.";
    // Width and height are reported here although no pixels were decoded.
    case DecodeStatus::TooLarge:
        return "This image is " + std::to_string(result.width) + "\u00d7" + std::to_string(result.height) +
               " pixels, too large to decode for preview. Download it or open it externally.";
    case DecodeStatus::Failed:
        return "Couldn't decode this image \u2014 it may be truncated or in an unsupported format.";
    // Takes the remaining statuses. loadImagePreview calls this only for a status other than Ok.
    default:
        return "Couldn't read this image's header \u2014 it may be truncated or in an unsupported format.";
    }
}

// The copy goes through the session, which streams it in chunks into its private temp folder (0700) as a file
// only this user can read (0600). With no editor set, the file is never handed to the desktop's default action:
// for a script or a launcher that action may run it rather than show it.
void SftpPaneContent::openInEditor(const std::string& remotePath, const std::string& name) {
    if (!beginAction("Opening \u201C" + name + "\u201D\u2026", false)) return;
    // The server's name is cut down to its last part before it names a local file, so separators
    // in it can't choose another folder.
    session_->copyToTemp(remotePath, safeLocalName(name), [this](remotefs::Result<std::string> local) {
        endAction();
        if (!local.ok()) {
            statusMessage_ = "Failed to open in editor: " + local.error.message;
            return;
        }
        // The setting is read after the copy is made, so even without an editor the user has a
        // local file, and the message says where it is.
        const std::string editor = settings_.getString("sftp.external_editor");
        if (editor.empty()) {
            statusMessage_ = "No external editor is set. Choose one in Settings > SFTP > External Editor; the copy "
                             "is at " + *local.value;
        } else if (spawnProcess(editor, {*local.value})) {
            statusMessage_.clear();
        } else {
            statusMessage_ = "Failed to launch editor: " + editor;
        }
    });
}

void SftpPaneContent::openExternally() {
    if (previewTarget_.remotePath.empty()) return;
    if (!beginAction("Opening \u201C" + previewTarget_.name + "\u201D\u2026", false)) return;
    // Takes the same route as openInEditor up to the local copy, then leaves the choice of program
    // to the desktop. Nothing happens if no file has been opened in the pane yet, as the target is
    // then empty.
    session_->copyToTemp(previewTarget_.remotePath, safeLocalName(previewTarget_.name),
                         [this](remotefs::Result<std::string> local) {
                             endAction();
                             if (!local.ok())
                                 statusMessage_ = "Failed to open externally: " + local.error.message;
                             else if (openPath(*local.value))
                                 statusMessage_.clear();
                             else
                                 statusMessage_ = kNoApplication;
                         });
}

void SftpPaneContent::downloadPreviewed() {
    if (previewTarget_.remotePath.empty() || !isConnected()) return;
    const std::optional<std::string> chosen = pickSaveFile(safeLocalName(previewTarget_.name), "");
    // No choice and an empty path both mean there is nowhere to write, so the status line stays as
    // it was.
    if (!chosen || chosen->empty()) return;
    // An exception from starting the download ends here as a status message instead of escaping
    // into the button's callback.
    try {
        session_->downloadFile(previewTarget_.remotePath, *chosen, previewTarget_.size,
                               settings_.getBool("sftp.preserve_timestamps"), previewTarget_.mtime);
        statusMessage_.clear();
    } catch (const std::exception& e) {
        statusMessage_ = std::string("Download failed: ") + e.what();
    }
    markStale();
}

// Cuts at whichever separator comes last, slash or backslash, so "a/b\c.txt" gives "c.txt". What
// remains may be empty, as for "a/", or be "." or "..", none of which can name a file; these
// become "download".
std::string safeLocalName(const std::string& name) {
    const size_t cut = name.find_last_of("\\/");
    std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
    if (last.empty() || last == "." || last == "..") return "download";
    return last;
}

} // namespace ovrin
