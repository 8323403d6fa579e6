// The dialogs no view owns. Each is driven by a condition read once per frame: the password prompt, the PuTTY key
// conversion, the close-tab and VPN questions from the tab manager's state; the quit, layout-reset and About
// dialogs from the application's callbacks. A dialog is built once while its condition holds and closed when it
// ends; its buttons only call back into the owner, whose state then ends the condition.
#include "shell/AppShell.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/text/TextField.h"
#include "terminal/tabs/TabManager.h"

#include <spdlog/spdlog.h>

#include <memory>

namespace ovrin {

namespace {

lumo::Box* addButtonRow(lumo::Widget& parent) {
    lumo::Box* row = lumo::addBox(parent);
    row->direction = lumo::Box::Row;
    row->gap = 10;
    return row;
}

// Identifies one question by pane, kind and target: a login on pane 3 to "web" gives
// "3:login:web". The error is left out, so a refused answer updates the open prompt instead of
// replacing it.
std::string passwordPromptKey(const TabPrompts::PasswordPrompt& prompt) {
    const bool passphrase = prompt.secret == TabPrompts::Secret::KeyPassphrase;
    return std::to_string(prompt.paneId) + (passphrase ? ":key:" : ":login:") + prompt.target;
}

// Borrows PpkPrompt's own rule for shortening a path, through an object made only for this call.
std::string fileNameOf(const std::string& path) {
    TabPrompts::PpkPrompt named;
    named.keyPath = path;
    return named.fileName();
}

} // namespace

// Zero or fewer transfers are left out: 3 and 0 give "You have 3 open tab(s). Quit anyway?", while
// 3 and 2 add " and 2 transfer(s) in progress" before the full stop.
std::string quitQuestionText(int openTabs, int transfers) {
    std::string text = "You have " + std::to_string(openTabs) + " open tab(s)";
    if (transfers > 0) text += " and " + std::to_string(transfers) + " transfer(s) in progress";
    return text + ". Quit anyway?";
}

// For example "Close these?\n\n  web\ndb" becomes "Close these? web, db": the question mark earns
// a space, the blank line vanishes, and "web" ends in a letter, so a comma follows.
std::string questionLogText(const std::string& text) {
    std::string out;
    size_t start = 0;
    // Equality is allowed so that an empty text or one ending in a line break gets a last, empty
    // pass, which adds nothing.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        const size_t first = line.find_first_not_of(" \t\r");
        const size_t last = line.find_last_not_of(" \t\r");
        line = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
        if (!line.empty()) {
            // A line that ends a sentence or opens a list runs on with a space; list items are separated by commas.
            if (!out.empty()) out += std::string(":.?!").find(out.back()) != std::string::npos ? " " : ", ";
            out += line;
        }
        // On the last line end is the text's size, so start lands one past it and the loop stops.
        start = end + 1;
    }
    return out;
}

// Until this is called appModalsPreFrame does nothing, so the quit, reset and About dialogs cannot
// appear.
void AppShell::setCallbacks(ShellCallbacks callbacks) {
    callbacks_ = std::move(callbacks);
    appDialogsEnabled_ = true;
}

// Makes the slot follow the dialog: however it closes, the slot returns to null and the next frame
// may build another. The slot is captured by reference, so it must outlive the dialog, as a member
// of the shell does. Call it after the dialog's own onClose is set, since that handler is wrapped
// here.
void AppShell::trackDialog(lumo::Overlay*& slot, lumo::Overlay* dialog) {
    slot = dialog;
    if (!dialog) return;
    auto inner = std::move(dialog->onClose);
    dialog->onClose = [&slot, dialog, inner = std::move(inner)] {
        // Only if the slot still names this dialog; one that has since taken its place is left
        // alone.
        if (slot == dialog) slot = nullptr;
        if (inner) inner();
    };
}

// For a condition that ended on the owner's side. The handler is removed before the close, because
// it would otherwise report a cancel for a question already settled, perhaps hitting the next one
// in line. That also skips trackDialog's clearing, hence the explicit null.
void AppShell::retireDialog(lumo::Overlay*& slot) {
    if (!slot) return;
    slot->onClose = nullptr;
    slot->close();
    slot = nullptr;
}

// Builds a two-button question and hands it to the context; the returned pointer is for the caller
// to track. Both callbacks must be set, as they are called without a test. An empty detail adds no
// line.
lumo::Overlay* AppShell::buildConfirmModal(const std::string& title, const std::string& message,
                                           const std::string& detail, const std::string& confirmLabel,
                                           std::function<void()> onConfirm, std::function<void()> onCancel,
                                           bool danger) {
    auto modal = lumo::makeModal();
    modal->closeOnOutsideClick = false;
    modal->closeOnEscape = true;
    lumo::Modal* raw = modal.get();
    // Set by either button before its callback runs: the close that follows then cancels nothing.
    auto done = std::make_shared<bool>(false);
    // Serves only the log line at closing; the other flag decides whether onCancel still has to
    // run. Both are shared because the buttons and the close handler outlive this function.
    auto confirmed = std::make_shared<bool>(false);

    auto column = lumo::makeBox();
    column->setPadding(22);
    column->gap = 12;
    column->width = 420;
    lumo::addLabel(*column, title, 1.5f);
    lumo::addParagraph(*column, message, 1.2f);
    if (!detail.empty()) lumo::addDimLabel(*column, detail, 1.1f);
    lumo::Box* row = addButtonRow(*column);
    lumo::Button* confirm = lumo::addButton(*row, confirmLabel, [raw, done, confirmed, onConfirm] {
        *done = true;
        *confirmed = true;
        // The callback comes before the close so that the owner's condition has ended by the time
        // the slot is free; if it still held, the next frame would ask the same question again.
        onConfirm();
        raw->close();
    });
    confirm->danger = danger;
    lumo::Button* cancel = lumo::addButton(*row, "Cancel", [raw, done, onCancel] {
        *done = true;
        onCancel();
        raw->close();
    });
    // Enter answers the question the safe way when the answer destroys something.
    (danger ? cancel : confirm)->isDefault = true;
    modal->setContent(std::move(column));
    // Runs for the buttons and for Escape alike. Only Escape arrives with the flag unset, and it
    // then counts as Cancel.
    modal->onClose = [done, confirmed, onCancel] {
        spdlog::info("Question closed: {}", *confirmed ? "confirmed" : "declined");
        if (!*done) onCancel();
    };
    spdlog::info("Question: {} {}{}", title, questionLogText(message),
                 detail.empty() ? "" : " (" + questionLogText(detail) + ")");
    return context_.addLayer(std::move(modal));
}

// Keeps the prompt in step with the tab manager once per frame: close it when nothing is asked or
// something else is, open it when needed, otherwise pass on a changed error.
void AppShell::passwordPromptPreFrame() {
    if (!tabs_) return;
    const TabPrompts::PasswordPrompt* asked = tabs_->prompts().password();
    // Another question may take the place of the first between two frames, so that the prompt is
    // never seen to be absent; only the key tells them apart.
    const bool replaced = asked && passwordPromptShown_ && passwordPromptKey(*asked) != passwordPromptKey_;
    if ((!asked || replaced) && passwordPromptShown_) {
        // For a replaced question the code runs on and opens the new prompt in the same call.
        passwordPrompt_.close();
        passwordPrompt_ = {};
        passwordPromptShown_ = false;
        passwordPromptError_.clear();
        passwordPromptKey_.clear();
    }
    if (!asked) return;
    if (!passwordPromptShown_) {
        buildPasswordModal();
        passwordPromptShown_ = true;
        // buildPasswordModal has shown this error already; remembering it keeps the next frame
        // from treating it as new and clearing the input.
        passwordPromptError_ = asked->error;
        passwordPromptKey_ = passwordPromptKey(*asked);
    } else if (asked->error != passwordPromptError_) {
        // The same error twice leaves the input alone: only a new error means the answer was refused.
        passwordPromptError_ = asked->error;
        passwordPrompt_.setError(asked->error);
        // An error that merely went away clears the message but keeps what the user has typed.
        if (!asked->error.empty()) {
            spdlog::info("Prompt error: {}", asked->error);
            passwordPrompt_.clearInput();
        }
    }
}

// Call only while a password prompt is pending, since the pointer is dereferenced untested;
// passwordPromptPreFrame checks it first.
void AppShell::buildPasswordModal() {
    const TabPrompts::PasswordPrompt& asked = *tabs_->prompts().password();
    const bool passphrase = asked.secret == TabPrompts::Secret::KeyPassphrase;
    SecretPromptSpec spec;
    // For a passphrase the target is the path of the key file, so the title shows only its file
    // name.
    spec.title = passphrase ? "Enter passphrase for " + fileNameOf(asked.target) : "Enter password for " + asked.target;
    // Which connection asks: the title's user@host alone does not tell two profiles of one server apart.
    const std::string connection = tabs_->promptConnectionName();
    // The full path goes into the message in either case, because the title shortened it. A login
    // without a connection name needs no message: its title already holds the whole target.
    if (passphrase)
        spec.message = connection.empty() ? asked.target : "Connection: " + connection + "\nKey file: " + asked.target;
    else if (!connection.empty())
        spec.message = "Connection: " + connection;
    spec.error = asked.error;
    spec.placeholder = passphrase ? "Passphrase" : "Password";
    spec.submitLabel = "Connect";
    // Saving is offered for login passwords only, and the box can start ticked only where it is
    // offered.
    spec.offerSave = !passphrase && tabs_->promptCanSavePassword();
    spec.saveByDefault = spec.offerSave && tabs_->promptSavesByDefault();
    spec.onSubmit = [this](const std::string& secret, bool save) { tabs_->submitPassword(secret, save); };
    spec.onCancel = [this] { tabs_->dismissPasswordPrompt(); };
    // Logs what is asked and for which connection; the typed secret is not part of it.
    spdlog::info("Prompt: {}{}{}", spec.title, spec.offerSave ? " (can save)" : "",
                 connection.empty() ? "" : " [" + connection + "]");
    if (!spec.error.empty()) spdlog::info("Prompt error: {}", spec.error);
    passwordPrompt_ = openSecretPrompt(context_, spec);
}

void AppShell::tabModalsPreFrame() {
    if (!tabs_) return;
    // An id of 0 means that no tab is waiting for an answer. The filled slot keeps the dialog from
    // being built again on every frame.
    if (tabs_->pendingCloseTabId() != 0 && !closeTabDialog_) {
        trackDialog(closeTabDialog_,
                    buildConfirmModal("Close Tab?", "\"" + tabs_->pendingCloseTabTitle() + "\" " + tabs_->confirmCloseText(),
                                      "", "Close", [this] { tabs_->confirmPendingClose(); },
                                      [this] { tabs_->cancelPendingClose(); }, false));
    } else if (tabs_->pendingCloseTabId() == 0 && closeTabDialog_) {
        retireDialog(closeTabDialog_);
    }

    // One question per held connection: a new target (the next in line) gets a dialog of its own.
    const std::string target = tabs_->vpnHoldTarget();
    // An ended hold also differs from the remembered target, so this one test covers both the end
    // of a question and the change to the next.
    if (vpnDialog_ && target != vpnDialogTarget_) retireDialog(vpnDialog_);
    if (!target.empty() && !vpnDialog_) {
        vpnDialogTarget_ = target;
        trackDialog(vpnDialog_, buildConfirmModal("VPN Required",
                                                  "This connection requires a VPN but none was detected. Connect "
                                                  "anyway? Your traffic may not be secure.",
                                                  target, "Connect Anyway", [this] { tabs_->confirmVpnConnect(); },
                                                  [this] { tabs_->cancelVpnHold(); }, false));
    }

    const TabPrompts::PpkPrompt* ppk = tabs_->prompts().ppk();
    // Pane and path together, as in "4:/keys/a.ppk". Without a prompt the key is empty, which
    // differs from the key of a shown dialog and so retires it.
    const std::string ppkKey = ppk ? std::to_string(ppk->paneId) + ":" + ppk->keyPath : std::string();
    if (ppkDialog_ && ppkKey != ppkDialogKey_) {
        retireDialog(ppkDialog_);
        // Cleared by hand because retireDialog removed the close handler that does it otherwise;
        // both would point into a destroyed dialog.
        ppkPassphrase_ = nullptr;
        ppkError_ = nullptr;
    }
    if (!ppk) return;
    if (!ppkDialog_) {
        ppkDialogKey_ = ppkKey;
        buildPpkConvertModal();
    }
    // The label doubles as the memory of the last error, so an unchanged one is neither set nor
    // logged again. A dialog built just above starts with a blank label and gets its error here.
    if (ppkError_ && ppkError_->label != ppk->error) {
        if (!ppk->error.empty()) spdlog::info("Prompt error: {}", ppk->error);
        ppkError_->label = ppk->error;
        ppkError_->visible = !ppk->error.empty();
    }
}

// Needs a pending PPK prompt, which tabModalsPreFrame has checked.
void AppShell::buildPpkConvertModal() {
    const TabPrompts::PpkPrompt& ppk = *tabs_->prompts().ppk();
    auto modal = lumo::makeModal();
    modal->closeOnOutsideClick = false;
    modal->closeOnEscape = true;
    auto column = lumo::makeBox();
    column->setPadding(22);
    column->gap = 12;
    column->width = 440;
    lumo::addLabel(*column, "Convert PPK Key", 1.5f);
    lumo::addParagraph(*column, "This key is in PuTTY PPK format. Convert to OpenSSH?", 1.2f);
    lumo::addDimLabel(*column, tabs_->ppkPromptFileName(), 1.1f);
    lumo::TextField* field = nullptr;
    if (ppk.keyEncrypted) {
        lumo::addLabel(*column, "This key is encrypted. Enter passphrase:", 1.1f);
        auto input = std::make_unique<lumo::TextField>();
        input->placeholder = "Passphrase";
        input->password = true;
        input->flex = 1;
        field = static_cast<lumo::TextField*>(column->addChild(std::move(input)));
    }
    // Shared by the button and by Enter in the field; a key without encryption has no field and
    // passes an empty passphrase. It does not close the dialog, so an error can still appear in
    // it, and tabModalsPreFrame retires it when the prompt ends or changes.
    auto convert = [this, field] { tabs_->convertPpkAndRetry(field ? field->buffer.text : std::string()); };
    if (field) field->onSubmit = convert;
    lumo::Label* error = lumo::addLabel(*column, "", 1.1f);
    error->colorKey = "error";
    error->visible = false;
    lumo::Box* row = addButtonRow(*column);
    lumo::addButton(*row, "Convert & Retry", convert)->isDefault = true;
    // Only tells the owner; the dialog goes at the next check, when the prompt is no longer there.
    lumo::addButton(*row, "Cancel", [this] { tabs_->dismissPpkPrompt(); });
    modal->setContent(std::move(column));
    // Escape closes it: that dismisses the offer as "Cancel" does.
    modal->onClose = [this] {
        ppkPassphrase_ = nullptr;
        ppkError_ = nullptr;
        tabs_->dismissPpkPrompt();
    };
    spdlog::info("Prompt: Convert PPK Key {}{}", tabs_->ppkPromptFileName(), ppk.keyEncrypted ? " (encrypted)" : "");
    // Comes after onClose is set, so that the wrapper clears the slot first and then runs the
    // handler above.
    trackDialog(ppkDialog_, context_.addLayer(std::move(modal)));
    // Only now is the field part of the context's layers, so the focus is set after the layer is
    // added.
    if (field) context_.setFocus(field);
    ppkPassphrase_ = field;
    ppkError_ = error;
}

void AppShell::appModalsPreFrame() {
    if (!appDialogsEnabled_) return;
    const ShellCallbacks& c = callbacks_;
    // The functions are tested before the condition is asked, so an unset one is not called and an
    // incomplete set shows no dialog.
    const bool quitWanted = c.quitConfirmOpen && c.quit && c.cancelQuit && c.quitConfirmOpen();
    if (quitWanted && !quitDialog_) {
        // Counted once, when the dialog is built; the text does not follow tabs or transfers that
        // change while it is open.
        const int tabs = c.openTabCount ? c.openTabCount() : 0;
        const int transfers = c.transfersInProgress ? c.transfersInProgress() : 0;
        trackDialog(quitDialog_, buildConfirmModal("Quit Ovrin?", quitQuestionText(tabs, transfers), "", "Quit",
                                                   c.quit, c.cancelQuit, false));
    } else if (!quitWanted && quitDialog_) {
        retireDialog(quitDialog_);
    }

    const bool resetWanted =
        c.resetLayoutOpen && c.confirmResetLayout && c.cancelResetLayout && c.resetLayoutOpen();
    if (resetWanted && !resetLayoutDialog_) {
        // The application is told first, which ends its condition, and then the shell resets its
        // own layout. The callback is copied, so it does not depend on callbacks_ staying as it
        // is.
        auto confirm = [this, done = c.confirmResetLayout] {
            done();
            resetLayout();
        };
        trackDialog(resetLayoutDialog_,
                    buildConfirmModal("Reset Layout?",
                                      "This resets all panel positions and sizes to their defaults. Custom layout "
                                      "changes will be lost.",
                                      "", "Reset", confirm, c.cancelResetLayout, false));
    } else if (!resetWanted && resetLayoutDialog_) {
        retireDialog(resetLayoutDialog_);
    }

    const bool aboutWanted = c.aboutOpen && c.closeAbout && c.aboutOpen();
    if (aboutWanted && !aboutDialog_) {
        buildAboutModal();
    } else if (!aboutWanted && aboutDialog_) {
        // Taken when the application withdraws the box itself; closeAbout is then not called back.
        retireDialog(aboutDialog_);
    }
}

// Asks nothing, so unlike the questions it may also be closed by a click outside.
void AppShell::buildAboutModal() {
    auto modal = lumo::makeModal();
    modal->closeOnOutsideClick = true;
    modal->closeOnEscape = true;
    lumo::Modal* raw = modal.get();
    auto column = lumo::makeBox();
    column->crossAlign = lumo::Box::Center;
    column->setPadding(26);
    column->gap = 8;
    column->width = 360;
    lumo::addLabel(*column, "Ovrin", 1.9f);
    lumo::addDimLabel(*column, "Version " + callbacks_.versionText, 1.1f);
    lumo::addDimLabel(*column, "The Ovrin authors", 1.0f);
    lumo::Box* row = addButtonRow(*column);
    row->marginTop = 10;
    lumo::addButton(*row, "Close", [raw] { raw->close(); })->isDefault = true;
    modal->setContent(std::move(column));
    // The button, Escape and an outside click all end here. closeAbout has to end the condition,
    // or appModalsPreFrame would build the box again on the next frame.
    modal->onClose = [this] {
        if (callbacks_.closeAbout) callbacks_.closeAbout();
    };
    spdlog::info("Dialog: About Ovrin, version {}", callbacks_.versionText);
    trackDialog(aboutDialog_, context_.addLayer(std::move(modal)));
}

} // namespace ovrin
