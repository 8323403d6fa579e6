// The keys pane's three forms in its modal: generate a key pair, convert a PuTTY key, deploy a public key.
#include "keys/ui/KeysView.h"

#include "app/platform/FileDialog.h"
#include "app/platform/LogEscape.h"
#include "app/EventBus.h"
#include "app/Events.h"
#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/TextFit.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/text/TextField.h"
#include "ssh/ConnectFailure.h"
#include "ssh/keys/PpkConvert.h"
#include "ssh/keys/PpkFile.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <system_error>

namespace ovrin {

namespace {

// These colours go to setColoured, where 0 means "keep the theme's text colour", so a status
// colour must not be 0.
constexpr lumo::Color kSuccess = lumo::rgba(0x78, 0xC8, 0x78);
constexpr lumo::Color kError = lumo::rgba(0xEC, 0x62, 0x62);
constexpr lumo::Color kAttention = lumo::rgba(0xFF, 0xC8, 0x50);

// The buffers' limits: the longest text each form field keeps.
constexpr size_t kCommentLimit = 255;
// The limits count bytes, not characters: cutTo compares them with std::string::size().
constexpr size_t kPassphraseLimit = 255;
constexpr size_t kDirectoryLimit = 511;
constexpr size_t kFileNameLimit = 127;

// The deploy form's height, and what the password question adds to it (the reason, the field and the save box).
constexpr float kDeployHeight = 400;
// A failed deploy that asks for a password makes the modal 400 + 90 = 490 high, so the connection
// list does not shrink to make room for the question.
constexpr float kPasswordRoom = 90;

// Cuts to at most `limit` bytes without splitting a UTF-8 character. With limit 4, "abcé" has 5
// bytes and its byte 4 is a continuation byte, so `end` steps back to 3, where the lead byte of
// "é" stands, and "abc" is returned.
std::string cutTo(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// One spinner character per 125 ms: bar, slash, hyphen, backslash.
char spinnerChar() { return "|/-\\"[(lumo::Context::now() / 125) % 4]; }

// A paragraph that asks for a frame at each spinner step while `ticking`, so a line whose text the hook replaces
// keeps moving while nothing else happens on screen.
class TickingParagraph final : public lumo::Paragraph {
public:
    TickingParagraph(std::string text, float scale) : lumo::Paragraph(std::move(text), scale) {}
    // Must be set by whoever starts or ends the work; while it is false the paragraph asks for no
    // frames of its own.
    bool ticking = false;
    uint64_t frameDueMs() override {
        if (!ticking) return lumo::Paragraph::frameDueMs();
        // The next multiple of 125 after now, the same step spinnerChar() changes on. At 1010 ms
        // this gives (8 + 1) * 125 = 1125; exactly at 1125 it gives 1250, so the due time lies in
        // the future.
        return (lumo::Context::now() / 125 + 1) * 125;
    }
};

// One selectable profile of the deploy form.
class ProfileRow final : public lumo::Widget {
public:
    std::string name;
    // The name as the last layout fitted it.
    std::string shown;
    int index = 0;
    // Borrowed from the view, where it points at deployProfileIndex_. Rows read it at each paint,
    // so a click moves the highlight without a rebuild of the list.
    const int* selectedIndex = nullptr;
    std::function<void(int)> onClick_;

    // Takes the width offered, or 200 when the parent gives none, at a fixed height.
    lumo::Size measure(lumo::Renderer&, float availW, float) override { return {availW > 0 ? availW : 200, 33.3f}; }
    void layout(lumo::Renderer& r, const lumo::Rect& rect) override {
        Widget::layout(r, rect);
        // The 20 units taken off are the 10 on the left where paint() starts the text and the same
        // on the right.
        shown = lumo::elideText(r, 1.0f, name, rect.w - 20);
        // A tooltip appears only for a name that was shortened; clearing it otherwise matters when
        // a later layout gives the row enough width again.
        tooltip = shown == name ? std::string() : name;
    }
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override {
        const lumo::Color accent = theme.colorOr("accent", lumo::rgba(0x4a, 0x8a, 0xf0));
        // The chosen row keeps its stronger fill under the pointer too: chosen wins over hovered
        // when the alpha is picked.
        const bool chosen = selectedIndex && *selectedIndex == index;
        // The highlight covers the row itself: the rounded fill is placed by its centre.
        if (chosen || hovered) {
            const lumo::Color fill = lumo::withAlpha(accent, chosen ? 0x50 : 0x22);
            r.fillRoundedRect(bounds.x + bounds.w / 2, bounds.y + bounds.h / 2, bounds.w, bounds.h, 6, fill, fill);
        }
        r.drawText(bounds.x + 10, bounds.y + (bounds.h - lumo::lineHeight(1.0f)) / 2, 1.0f,
                   theme.colorOr("text", lumo::rgba(0xff, 0xff, 0xff)), shown.c_str());
    }
    void onClick() override {
        if (onClick_) onClick_(index);
    }
    int role() override { return lumo::RoleButton; }
    // Reports the full name, not the shortened one that is drawn.
    std::string text() override { return name; }
};

// Adds a dimmed caption line. The parent owns the label; the returned pointer is valid as long as
// the parent keeps it.
lumo::Label* addCaption(lumo::Widget& parent, const std::string& text) {
    lumo::Label* label = lumo::addLabel(parent, text, 1.05f);
    label->colorKey = "textDim";
    return label;
}

// A colour of 0 leaves the theme's colour.
void setColoured(lumo::Paragraph* p, const std::string& text, lumo::Color colour) {
    if (!p) return;
    p->label = text;
    p->colorOverride = colour;
    p->hasColorOverride = colour != 0;
    // An empty line takes no room.
    p->visible = !text.empty();
}

// The title and the scroll view's column of a form.
lumo::Box* formBody(lumo::Box& root, const char* title) {
    // Title and scroll view go into the root, the fields into the returned column. What a form
    // adds to the root afterwards, such as its status line and buttons, therefore stays below the
    // scrolled part.
    root.setPadding(20);
    root.gap = 10;
    lumo::addLabel(root, title, 1.4f);
    lumo::ScrollView* scroll = lumo::addScrollView(root);
    scroll->flex = 1;
    auto body = lumo::makeBox();
    body->gap = 8;
    body->paddingRight = 6;
    // Taken before the move: afterwards `body` is null and the scroll view owns the column.
    lumo::Box* column = body.get();
    scroll->setContent(std::move(body));
    return column;
}

// Adds a text field that writes each change back to `buffer`, cut to `limit` bytes. The buffer
// must outlive the field; the forms pass members of the view, which also lets a rebuilt form start
// with what was typed before.
lumo::TextField* addField(lumo::Widget& parent, const std::string& value, std::string* buffer, size_t limit) {
    lumo::TextField* field = lumo::addTextField(parent, value);
    field->onChange = [buffer, limit](const std::string& text) { *buffer = cutTo(text, limit); };
    return field;
}

// Something at the path, a dangling link included (the new file could not be created there either).
bool somethingAt(const std::filesystem::path& path) {
    std::error_code ec;
    // The status call is on the left of && so that `ec` is filled before it is read. A path that
    // cannot be examined counts as having nothing there. symlink_status does not follow a link,
    // which is how a dangling one is noticed.
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// Creates the key folder, private to its owner as ssh wants it, when it is not there yet. A sentence on failure.
std::string ensureKeyFolder(const std::string& folder) {
    std::error_code ec;
    // A folder that is already there is left as it is, its permissions included.
    if (std::filesystem::is_directory(folder, ec)) return {};
    std::error_code check;
    // create_directories also returns false without an error when the folder has come into being
    // since the first check, so a second look decides. It uses its own error code to keep the
    // reason of the failed creation in `ec` for the message.
    if (!std::filesystem::create_directories(folder, ec) && !std::filesystem::is_directory(folder, check)) {
        return "Cannot create the key folder " + folder + ": " + ec.message();
    }
    // Replaces the mode the umask gave with 0700, and is reached only when the first check did not
    // find the folder.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    return {};
}

// Returns the sentence to show, or an empty string when the name passes. Both slash kinds are
// refused on every platform, so "work/id" and "work\id" are both turned down, and the pair lands
// in the chosen directory itself.
std::string generationFileNameProblem(const std::string& name) {
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        return "Enter a file name without a folder; the folder goes under Directory.";
    if (name == "." || name == "..") return "Enter a file name for the new key.";
    return {};
}

} // namespace

// The one way the three forms are opened. The kind has to be set before the scene is built,
// because buildModal() picks the form by it; marking the host dirty asks for a new scene even if
// the modal is already open.
void KeysView::openModal(Modal kind, float width, float height) {
    modalKind_ = kind;
    modalHost_.dirty = true;
    modalHost_.modalWidth = width;
    modalHost_.modalHeight = height;
    modalHost_.open = true;
}

std::unique_ptr<lumo::Widget> KeysView::buildModal() {
    // These pointers refer to widgets of the previous scene, so they are all cleared before
    // another is built. Each form then sets just the ones it has, and the hooks that run later
    // test for null to learn whether their widget exists.
    fileNameField_ = deployPasswordField_ = nullptr;
    overwriteWarning_ = generateStatus_ = importStatus_ = deployProgress_ = nullptr;
    generateButton_ = generateCloseButton_ = nullptr;
    switch (modalKind_) {
    case Modal::Generate: return buildGenerateForm();
    case Modal::ImportPpk: return buildImportForm();
    case Modal::Deploy: return buildDeployContent();
    case Modal::None: break;
    }
    // An empty box, so that the caller gets a scene even when no form is chosen.
    return lumo::makeBox();
}

bool KeysView::canDismissModal() {
    // A running deploy holds its modal open; its form offers Cancel instead of Close, and
    // dismissal works again once the deployer has left Running.
    if (modalKind_ == Modal::Deploy && deployer_.state() == KeyDeployer::State::Running) return false;
    // The form stays until it has shown the generation's outcome.
    if (modalKind_ == Modal::Generate && generating_) return false;
    return true;
}

// ---- generate ----

void KeysView::openGenerateForm() {
    // Each opening starts afresh. Row 0 of the type list is Ed25519, so the file name set below
    // has to match it. The passphrase of an earlier key is dropped.
    genTypeIndex_ = 0;
    genPassphrase_.clear();
    genComment_ = defaultKeyComment();
    genDirectory_ = cutTo(KeyManager::sshDir(), kDirectoryLimit);
    genFileName_ = "id_ed25519";
    genStatusText_.clear();
    genStatusColour_ = 0;
    genTarget_.clear();
    // Without this, a pair made during an earlier opening would still count as just generated and
    // its existence warning would be held back.
    generatedTarget_.clear();
    openModal(Modal::Generate, 460, 540);
}

// Builds the form wholly from members, so a rebuild in the middle of typing or of a running
// generation brings back the same fields, status line and button states.
std::unique_ptr<lumo::Widget> KeysView::buildGenerateForm() {
    auto root = lumo::makeBox();
    lumo::Box* body = formBody(*root, "Generate SSH Key");

    addCaption(*body, "Key type");
    std::vector<std::string> labels;
    for (const KeyTypeOption& o : keyTypeOptions()) labels.emplace_back(o.label);
    lumo::Combo* type = lumo::addCombo(*body, std::move(labels), genTypeIndex_);
    type->onChange = [this](int row, const std::string&) { setGenerateType(row); };

    addCaption(*body, "Comment");
    addField(*body, genComment_, &genComment_, kCommentLimit);

    addCaption(*body, "Passphrase (optional)");
    lumo::TextField* pass = addField(*body, genPassphrase_, &genPassphrase_, kPassphraseLimit);
    pass->password = true;
    pass->placeholder = "Leave empty for no passphrase";

    addCaption(*body, "Directory");
    lumo::Box* dirRow = lumo::addRow(*body, 6);
    lumo::TextField* dir = addField(*dirRow, genDirectory_, &genDirectory_, kDirectoryLimit);
    dir->flex = 1;
    // Capturing the raw `dir` pointer works because the field and this button belong to the same
    // scene.
    lumo::addButton(*dirRow, "Browse\u2026", [this, dir] { browseDirectory(dir); });

    addCaption(*body, "Filename");
    fileNameField_ = addField(*body, genFileName_, &genFileName_, kFileNameLimit);

    // The warning and the outcome stay in sight below the scrolled fields, however small the window.
    auto warning = std::make_unique<lumo::Paragraph>("", 1.0f);
    setColoured(warning.get(), "", kAttention);
    overwriteWarning_ = static_cast<lumo::Paragraph*>(root->addChild(std::move(warning)));
    // Has to be a TickingParagraph: showGenerateStatus() casts this pointer back to one without a
    // check.
    generateStatus_ = static_cast<lumo::Paragraph*>(root->addChild(std::make_unique<TickingParagraph>("", 1.05f)));

    lumo::Box* buttons = lumo::addRow(*root, 10);
    lumo::Button* generate = lumo::addButton(*buttons, "Generate", [this] { generateKey(); });
    // Enter in any field makes the key: the form's other button is a "Close", which the dialog's guess leaves alone.
    generate->isDefault = true;
    // An empty stretching widget takes the spare width and pushes Close to the right edge.
    lumo::addWidget(*buttons)->flex = 1;
    lumo::Button* close = lumo::addButton(*buttons, "Close", [this] { modalHost_.open = false; });
    generateButton_ = generate;
    generateCloseButton_ = close;
    // Both buttons are off during a generation. Setting it here covers a form rebuilt while the
    // job runs; generateKey() and pollGeneration() switch the buttons of a form already on screen.
    generate->enabled = close->enabled = !generating_;
    setColoured(generateStatus_, genStatusText_, genStatusColour_);
    static_cast<TickingParagraph*>(generateStatus_)->ticking = generating_;
    updateOverwriteWarning();
    return root;
}

// Choosing a type also replaces the file name, even one the user typed, with the default name of
// that type. A row outside the list changes nothing.
void KeysView::setGenerateType(int row) {
    const auto& options = keyTypeOptions();
    if (row < 0 || row >= static_cast<int>(options.size())) return;
    genTypeIndex_ = row;
    genFileName_ = options[static_cast<size_t>(row)].defaultFileName;
    if (fileNameField_) fileNameField_->setText(genFileName_);
}

void KeysView::browseDirectory(lumo::TextField* field) {
    const std::optional<std::string> folder = pickFolder(genDirectory_);
    // A cancelled picker leaves the directory as it was.
    if (!folder || folder->empty()) return;
    genDirectory_ = cutTo(*folder, kDirectoryLimit);
    if (field) field->setText(genDirectory_);
}

// Runs on every frame of the generate form through updateModal(), so the warning follows both the
// typed path and files that appear or vanish on disk meanwhile.
void KeysView::updateOverwriteWarning() {
    if (!overwriteWarning_) return;
    const std::filesystem::path target = std::filesystem::path(genDirectory_) / genFileName_;
    std::string text;
    // The pair just made exists, of course, and a warning about it would contradict the success
    // line.
    if (!generatedTarget_.empty() && target.string() == generatedTarget_) {
        overwriteWarning_->visible = false;
        overwriteWarning_->label.clear();
        return;
    }
    // Another target: the success line spoke of the previous one.
    if (!generatedTarget_.empty()) {
        // After "id_ed25519" was generated, typing "id_work" forgets that target and removes "Key
        // generated successfully.". Going back to "id_ed25519" then gives the ordinary warning,
        // since the file is there.
        generatedTarget_.clear();
        if (!generating_) showGenerateStatus("", 0);
    }
    // Generation refuses either file of the pair, so the warning names whichever is there.
    if (somethingAt(target))
        text = "Warning: " + target.string() + " already exists and will not be overwritten.";
    else if (somethingAt(target.string() + ".pub"))
        text = "Warning: " + target.string() + ".pub already exists and will not be overwritten.";
    overwriteWarning_->visible = !text.empty();
    overwriteWarning_->label = std::move(text);
}

void KeysView::showGenerateStatus(const std::string& text, uint32_t colour) {
    // Stored before the widget is looked at, so an outcome that arrives while no form is built
    // still appears in the next one.
    genStatusText_ = text;
    genStatusColour_ = colour;
    if (!generateStatus_) return;
    setColoured(generateStatus_, text, colour);
    // Copies generating_, so callers must change that flag before they call; otherwise the line
    // would go on asking for frames after the end, or not start to.
    static_cast<TickingParagraph*>(generateStatus_)->ticking = generating_;
}

void KeysView::showImportStatus(const std::string& text, uint32_t colour) {
    importStatusText_ = text;
    importStatusColour_ = colour;
    // Needs no null test of its own, as setColoured() ignores a null paragraph.
    setColoured(importStatus_, text, colour);
}

void KeysView::generateKey() {
    // Enter or a second click during a run must not start another job.
    if (generating_) return;
    const auto& options = keyTypeOptions();
    // An index outside the list falls back to row 0, which keeps the access within bounds.
    const KeyTypeOption& option = options[static_cast<size_t>(
        genTypeIndex_ >= 0 && genTypeIndex_ < static_cast<int>(options.size()) ? genTypeIndex_ : 0)];
    if (const std::string problem = generationFileNameProblem(genFileName_); !problem.empty()) {
        showGenerateStatus(problem, kError);
        return;
    }
    KeyGenOptions request;
    request.type = option.type;
    request.bits = option.bits;
    request.comment = genComment_;
    request.passphrase = genPassphrase_;
    request.directory = genDirectory_;
    request.fileName = genFileName_;

    // When the job refuses to start, nothing below has been touched and the form stays usable.
    if (!genJob_.start(std::move(request))) return;
    generating_ = true;
    // Remembered now because the fields can still be edited during the run; pollGeneration() needs
    // the path this job writes, not what the fields say later.
    genTarget_ = (std::filesystem::path(genDirectory_) / genFileName_).string();
    generatedTarget_.clear();
    // The first character is the spinner's place: updateModal() overwrites exactly that byte on
    // each frame, so the text must begin with one.
    showGenerateStatus(std::string(1, spinnerChar()) + " Generating " + option.label + " key\u2026", 0);
    if (generateButton_) static_cast<lumo::Button*>(generateButton_)->enabled = false;
    if (generateCloseButton_) static_cast<lumo::Button*>(generateCloseButton_)->enabled = false;
}

void KeysView::pollGeneration() {
    // Called repeatedly; it goes past this line once per generation, since the flag is cleared
    // right after.
    if (!generating_ || genJob_.running()) return;
    // Cleared before the status is shown, because showGenerateStatus() takes the ticking state
    // from it.
    generating_ = false;
    if (generateButton_) static_cast<lumo::Button*>(generateButton_)->enabled = true;
    if (generateCloseButton_) static_cast<lumo::Button*>(generateCloseButton_)->enabled = true;
    const std::string result = genJob_.message();
    if (genJob_.state() == KeyGenJob::State::Succeeded) {
        generatedTarget_ = genTarget_;
        showGenerateStatus("Key generated successfully.", kSuccess);
        refreshKeys();
    } else {
        // The job's own message is preferred; the general sentence stands in when it gave none.
        showGenerateStatus(result.empty() ? std::string("Key generation failed") : result, kError);
    }
}

// ---- import ----

void KeysView::openImportForm() {
    const std::optional<std::string> path = pickOpenFile({{"PuTTY Key Files", "ppk"}}, KeyManager::sshDir());
    // A cancelled choice returns before any member is changed and opens no form.
    if (!path || path->empty()) return;
    ppkPath_ = *path;
    ppkPassphrase_.clear();
    // Decides whether the form has a passphrase field, and with it the height: 320 with the field,
    // 260 without.
    ppkEncrypted_ = ppkIsEncrypted(ppkPath_);
    importStatusText_.clear();
    importStatusColour_ = 0;
    openModal(Modal::ImportPpk, 460, ppkEncrypted_ ? 320 : 260);
}

std::unique_ptr<lumo::Widget> KeysView::buildImportForm() {
    auto root = lumo::makeBox();
    lumo::Box* body = formBody(*root, "Import PuTTY (.ppk) Key");
    lumo::addParagraph(*body, "File: " + keyFileName(ppkPath_), 1.1f);
    lumo::addParagraph(*body, ppkPath_, 1.0f)->colorKey = "textDim";
    if (ppkEncrypted_) {
        addCaption(*body, "This key is encrypted. Enter its passphrase:");
        lumo::TextField* pass = addField(*body, ppkPassphrase_, &ppkPassphrase_, kPassphraseLimit);
        pass->password = true;
        pass->placeholder = "Passphrase";
    }
    // Added to the root, not to the scrolled column, so the outcome stays visible above the
    // buttons.
    importStatus_ = lumo::addParagraph(*root, "", 1.05f);
    setColoured(importStatus_, importStatusText_, importStatusColour_);
    lumo::Box* buttons = lumo::addRow(*root, 10);
    lumo::addButton(*buttons, "Convert", [this] { convertPpk(); })->isDefault = true;
    lumo::addWidget(*buttons)->flex = 1;
    lumo::addButton(*buttons, "Close", [this] { modalHost_.open = false; });
    return root;
}

// The typed passphrase is kept after a failure, so the user can correct it and press Convert
// again. An exception is turned into a failed result, which leaves one place that reports the
// outcome.
void KeysView::convertPpk() {
    PpkConvertResult result;
    try {
        // Into the key folder, which this pane lists, rather than beside the PuTTY file (often a download
        // folder), under a name that replaces nothing there.
        const std::string folder = KeyManager::sshDir();
        if (const std::string problem = ensureKeyFolder(folder); !problem.empty()) {
            showImportStatus(problem, kError);
            return;
        }
        result = convertPpkFile(ppkPath_, ppkPassphrase_, folder);
    } catch (const std::exception& e) {
        result.ok = false;
        result.message = std::string("Conversion failed: ") + e.what();
    }
    if (result.ok) {
        showImportStatus("Converted successfully.\n" + result.privateKeyPath, kSuccess);
        // The list has to be read again first: the loop below looks for the new key in keys_ in
        // order to select it.
        refreshKeys();
        for (size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i].privateKeyPath == result.privateKeyPath) select(static_cast<int>(i));
    } else {
        showImportStatus(result.message, kError);
    }
}

// ---- deploy ----

void KeysView::openDeployForKey(int index) {
    // A key index that no longer fits the list is ignored, and the form is not asked for.
    if (index < 0 || index >= static_cast<int>(keys_.size())) return;
    const KeyInfo& key = keys_[static_cast<size_t>(index)];
    std::string label = keyFileName(key.privateKeyPath);
    if (!key.fingerprint.empty()) label += " \u2014 " + key.fingerprint;
    deployKeyIndex_ = index;
    deployPublicKey_ = key.publicKey;
    deployKeyLabel_ = std::move(label);
    loadDeployProfiles();
}

void KeysView::openDeployForIdentity(const std::string& publicKeyLine, const std::string& label) {
    // An identity given by its public key line has no row in the key list, hence -1.
    deployKeyIndex_ = -1;
    deployPublicKey_ = publicKeyLine;
    deployKeyLabel_ = label;
    loadDeployProfiles();
}

void KeysView::loadDeployProfiles() {
    try {
        // A copy taken for this form. deployProfileIndex_ counts within it, which is why the index
        // is reset whenever the copy is replaced.
        deployProfiles_ = db_.allProfiles();
    } catch (const std::exception& e) {
        // The form then offers no target; the reason is in the log.
        spdlog::error("KeyDeployer: reading the connection profiles failed: {}", escapeForLog(e.what()));
        deployProfiles_.clear();
    }
    deployProfileIndex_ = 0;
    // Only a request: the key, its label and the profiles are in place by now, and the form is
    // opened later from the polling hook.
    deployRequested_ = true;
}

void KeysView::openDeployForm() {
    deployPassword_.clear();
    deploySavePassword_ = false;
    // Takes the present state as already seen, so updateModal() asks for a rebuild only when the
    // state changes from here on.
    lastDeployState_ = static_cast<int>(deployer_.state());
    // As wide as the other forms: the key line names a 50-character fingerprint, which cannot wrap.
    openModal(Modal::Deploy, 460, kDeployHeight);
}

// One form for all states of the deployer: a target list with Deploy, a progress line with Cancel,
// or an outcome above the list for another try. updateModal() has it rebuilt at each state change.
std::unique_ptr<lumo::Widget> KeysView::buildDeployContent() {
    const KeyDeployer::State s = deployer_.state();
    deployProgress_ = nullptr;
    auto root = lumo::makeBox();
    root->setPadding(20);
    root->gap = 10;
    lumo::addLabel(*root, "Deploy Public Key", 1.4f);
    lumo::Box* body = lumo::addBox(*root);
    body->flex = 1;
    body->gap = 8;
    if (!deployKeyLabel_.empty()) lumo::addParagraph(*body, "Key: " + deployKeyLabel_, 1.05f)->colorKey = "textDim";

    const bool validProfile =
        deployProfileIndex_ >= 0 && deployProfileIndex_ < static_cast<int>(deployProfiles_.size());
    if (deployProfiles_.empty()) {
        lumo::addParagraph(*body, "No connection profiles configured.", 1.05f)->colorKey = "textDim";
    } else if (s == KeyDeployer::State::Running) {
        const std::string name = validProfile ? deployProfiles_[static_cast<size_t>(deployProfileIndex_)].name : "";
        lumo::addParagraph(*body, "Deploying to: " + name, 1.05f)->colorKey = "textDim";
    } else {
        addCaption(*body, "Connection");
        lumo::ScrollView* scroll = lumo::addScrollView(*body);
        scroll->flex = 1;
        auto list = lumo::makeBox();
        list->gap = 2;
        list->paddingRight = 6;
        for (size_t i = 0; i < deployProfiles_.size(); ++i) {
            auto row = std::make_unique<ProfileRow>();
            row->name = deployProfiles_[i].name;
            row->index = static_cast<int>(i);
            // The address of a member of the view, which outlives the rows.
            row->selectedIndex = &deployProfileIndex_;
            row->onClick_ = [this](int index) { deployProfileIndex_ = index; };
            list->addChild(std::move(row));
        }
        scroll->setContent(std::move(list));
    }

    // The SSH layer marks a missing or refused password, and a login the agent or the key file could not make;
    // the user reads its sentence, never the marker. Each of these is answered here with the server's password.
    const ConnectFailure failure =
        ConnectFailure::parse(s == KeyDeployer::State::Failed ? deployer_.error() : std::string());
    // The search in the text also catches a failure whose cause was not recognised but whose
    // wording speaks of failed authentication.
    const bool needsPassword = failure.cause == ConnectFailure::Cause::NeedsPassword ||
                               failure.cause == ConnectFailure::Cause::PasswordRejected ||
                               failure.cause == ConnectFailure::Cause::AuthenticationFailed ||
                               failure.text.find("authentication failed") != std::string::npos;
    if (s == KeyDeployer::State::Failed && needsPassword) {
        // Why the profile's own way in did not work ("SSH agent not found..."), above the way on.
        if (failure.cause == ConnectFailure::Cause::AuthenticationFailed)
            lumo::addParagraph(*body, failure.sentence(), 1.05f)->colorKey = "textDim";
        lumo::Label* ask = lumo::addLabel(*body, "This connection needs a password:", 1.05f);
        ask->colorOverride = kAttention;
        ask->hasColorOverride = true;
        lumo::TextField* pass = lumo::addTextField(*body, deployPassword_);
        pass->password = true;
        pass->placeholder = "Password";
        pass->onChange = [this](const std::string& text) { deployPassword_ = text; };
        // Enter in this field starts the deploy directly, without passing the Deploy button;
        // startDeploy() therefore checks its preconditions itself.
        pass->onSubmit = [this] { startDeploy(); };
        // The question is what the form waits for: the field takes the keys once it is on screen.
        deployPasswordField_ = pass;
        focusDeployPassword_ = true;
        if (failure.cause == ConnectFailure::Cause::PasswordRejected)
            setColoured(lumo::addParagraph(*body, "", 1.05f), failure.sentence(), kError);
        // 0 stands for "no profile chosen".
        const int profileId = validProfile ? deployProfiles_[static_cast<size_t>(deployProfileIndex_)].id : 0;
        bool canSave = false;
        try {
            // If this throws, canSave stays false: the deploy can still go on with the typed
            // password, just without the offer to save it.
            canSave = canSaveConnectionPassword(db_, credentials_, profileId);
        } catch (const std::exception& e) {
            spdlog::warn("KeyDeployer: could not read profile {}: {}", profileId, escapeForLog(e.what()));
        }
        if (canSave) {
            auto save = std::make_unique<lumo::Checkbox>("Save this password", deploySavePassword_);
            save->scale = 1.05f;
            save->onChange = [this](bool checked) { deploySavePassword_ = checked; };
            body->addChild(std::move(save));
        }
    } else if (s == KeyDeployer::State::Running) {
        // Starts with a spinner character and a space, the same shape updateModal() writes on
        // later frames, so the text does not jump.
        auto progress = std::make_unique<TickingParagraph>("| " + deployer_.status(), 1.05f);
        progress->ticking = true;
        deployProgress_ = static_cast<lumo::Paragraph*>(body->addChild(std::move(progress)));
    } else if (s == KeyDeployer::State::Succeeded) {
        setColoured(lumo::addParagraph(*body, "", 1.05f), deployer_.status(), kSuccess);
    } else if (s == KeyDeployer::State::Failed) {
        setColoured(lumo::addParagraph(*body, "", 1.05f), "Failed: " + failure.sentence(), kError);
    }

    // The question's lines come on top of the connection list, which keeps its room.
    modalHost_.modalHeight = s == KeyDeployer::State::Failed && needsPassword ? kDeployHeight + kPasswordRoom
                                                                             : kDeployHeight;
    lumo::Box* buttons = lumo::addRow(*root, 10);
    if (s == KeyDeployer::State::Running) {
        lumo::addWidget(*buttons)->flex = 1;
        // Asks the deployer to stop without closing the modal; the form changes when the state
        // does.
        lumo::addButton(*buttons, "Cancel", [this] { deployer_.cancel(); });
    } else {
        lumo::Button* deploy = lumo::addButton(*buttons, "Deploy", [this] { startDeploy(); });
        deploy->enabled = !deployProfiles_.empty() && !deployPublicKey_.empty();
        deploy->focusable = deploy->enabled;
        deploy->isDefault = true;
        lumo::addWidget(*buttons)->flex = 1;
        lumo::addButton(*buttons, "Close", [this] { modalHost_.open = false; });
    }
    return root;
}

void KeysView::startDeploy() {
    // Repeats the Deploy button's condition for the path through the password field's Enter key.
    if (deployProfiles_.empty() || deployPublicKey_.empty()) return;
    if (deployProfileIndex_ < 0 || deployProfileIndex_ >= static_cast<int>(deployProfiles_.size())) return;
    const int profileId = deployProfiles_[static_cast<size_t>(deployProfileIndex_)].id;
    // A password still waiting from an earlier run must not be saved on the strength of this one.
    forgetPasswordToKeep();
    // Kept only for this run unless the box asks for more: then until the run has shown the password is right.
    if (deploySavePassword_ && !deployPassword_.empty()) {
        // Copied before the form's own password is wiped below. The profile id goes with it,
        // because the selection may have moved by the time the run ends.
        passwordToKeep_ = deployPassword_;
        passwordToKeepProfile_ = profileId;
    }
    deployer_.start(profileId, deployPublicKey_, deployPassword_);
    // Overwritten first, since clear() sets the length to 0 but does not erase the characters. A
    // further attempt asks for the password again.
    std::fill(deployPassword_.begin(), deployPassword_.end(), '\0');
    deployPassword_.clear();
    // A start that fails at once leaves the state as it was: the form still shows the new outcome.
    modalHost_.dirty = true;
}

void KeysView::pollPasswordToKeep() {
    // A profile id of 0 means nothing is waiting, which ends most calls here.
    if (passwordToKeepProfile_ == 0) return;
    const KeyDeployer::State state = deployer_.state();
    if (state == KeyDeployer::State::Running) return;
    if (state == KeyDeployer::State::Succeeded) {
        try {
            // A false result means nothing was saved, so no change is announced.
            if (saveLoginPassword(db_, credentials_, passwordToKeepProfile_, passwordToKeep_)) {
                // Read again after saving, so that the event carries the profile's configuration
                // as it is now stored.
                if (const auto saved = db_.getProfile(passwordToKeepProfile_))
                    bus_.publish(Events::ConnectionProfileChanged{saved->id, saved->pluginConfig});
            }
        } catch (const std::exception& e) {
            spdlog::error("KeyDeployer: the password could not be kept: {}", escapeForLog(e.what()));
        }
    }
    // Reached after success, failure and an exception alike: the password does not outlast the run
    // it was typed for.
    forgetPasswordToKeep();
}

void KeysView::forgetPasswordToKeep() {
    // The characters are overwritten before clear(), which by itself would leave them in the
    // string's buffer.
    std::fill(passwordToKeep_.begin(), passwordToKeep_.end(), '\0');
    passwordToKeep_.clear();
    passwordToKeepProfile_ = 0;
}

// ---- per-frame hook ----

void KeysView::updateModal() {
    // Runs per frame for the form shown. The import form has nothing that moves, so it falls to
    // the default.
    switch (modalKind_) {
    case Modal::Generate:
        updateOverwriteWarning();
        if (generating_ && !genStatusText_.empty()) {
            // Replaces only the spinner character at the front. The stored text is changed too, so
            // a rebuild in the middle of a run continues from the current step.
            genStatusText_[0] = spinnerChar();
            if (generateStatus_) generateStatus_->label = genStatusText_;
        }
        break;
    case Modal::Deploy: {
        const int state = static_cast<int>(deployer_.state());
        // A new state needs other widgets, so the scene is rebuilt and nothing else is done on
        // this frame; the widget pointers used in the branches below belong to the scene built for
        // the old state.
        if (state != lastDeployState_) {
            lastDeployState_ = state;
            modalHost_.dirty = true;
        } else if (state == static_cast<int>(KeyDeployer::State::Running) && deployProgress_) {
            deployProgress_->label = std::string(1, spinnerChar()) + " " + deployer_.status();
        } else if (focusDeployPassword_ && deployPasswordField_ && context_) {
            // Done once per built question. Repeating it on each frame would pull the keyboard
            // back from any other control the user moved to.
            context_->setFocus(deployPasswordField_);
            focusDeployPassword_ = false;
        }
        break;
    }
    default: break;
    }
}

} // namespace ovrin
