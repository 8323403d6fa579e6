/*
 * Leads a new user through a chain of pages, held as a small state machine: page_ names the
 * current page, buildScene() builds its widgets, and the buttons call methods that change page_. A
 * change shows once dirty is set, which asks for a new scene; moved() does that, or calls finish()
 * at the end of the chain. The pages draw on findings_, gathered before the first scene, so going
 * back and forth reads nothing again. Both ways of importing SSH hosts go through importDialog_,
 * whose callback writes the page's notice and tells the program. finish() stores the setting,
 * clears the open flag and calls onFinished last.
 */
#include "maintenance/ui/FirstRunWizard.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/platform/Paths.h"
#include "app/platform/StringTrim.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "import/PuttySessions.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/Widget.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/HRule.h"
#include "lumo/controls/Image.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/text/TextField.h"
#include "ssh/JumpHostChain.h"

#include <spdlog/spdlog.h>
#include <stb/stb_image.h>

#include <exception>
#include <optional>
#include <utility>

namespace ovrin {

namespace {

// A wider logo is scaled down to this width; a narrower one keeps its own size.
constexpr float kLogoMaxWidth = 300;
// Lists longer than this show their first kListHead entries and count the rest.
constexpr size_t kListAll = 8;
// Two below kListAll, so a list that is cut hides at least three names: 8 names are all shown, 9
// give 6 bullets and "... and 3 more".
constexpr size_t kListHead = 6;
// Compared with the label of each agent candidate in buildSshAgent(), so it has to match the
// discovery's spelling exactly.
constexpr const char* kOnePasswordLabel = "1Password";

// Page building blocks: a bullet line, a widget centred in a row, the button row at the foot of a page.
void addBulletLine(lumo::Box& box, const std::string& text) { lumo::addLabel(box, "\u2022  " + text, 1.3f); }

// Equal flex on both sides splits the spare width evenly, which centres the widget without knowing
// its size.
void addCentered(lumo::Box& box, std::unique_ptr<lumo::Widget> widget) {
    lumo::Box* row = lumo::addRow(box, 0);
    lumo::addWidget(*row)->flex = 1;
    row->addChild(std::move(widget));
    lumo::addWidget(*row)->flex = 1;
}

// The flexible widget takes the height left over and pushes the buttons to the foot, so a page
// calls this after adding its other content. The row belongs to the box; the pointer is for adding
// buttons.
lumo::Box* addButtonRow(lumo::Box& box) {
    lumo::addWidget(box)->flex = 1;
    lumo::addHRule(box);
    return lumo::addRow(box, 8);
}

lumo::Paragraph* addColoredParagraph(lumo::Box& box, std::string text, float scale, const char* colorKey) {
    lumo::Paragraph* paragraph = lumo::addParagraph(box, std::move(text), scale);
    paragraph->colorKey = colorKey;
    return paragraph;
}

// A bullet per name; a long list shows its head and how many more there are.
void addNameList(lumo::Box& box, const std::vector<std::string>& names) {
    // Equals names.size() when nothing is cut, and then the line with the remaining count is left
    // out.
    const size_t shown = names.size() > kListAll ? kListHead : names.size();
    for (size_t i = 0; i < shown; ++i) addBulletLine(box, names[i]);
    if (shown < names.size())
        lumo::addDimLabel(box, "    ... and " + std::to_string(names.size() - shown) + " more", 1.2f);
}

void addPageTitle(lumo::Box& box, std::string title) {
    lumo::addLabel(box, std::move(title), 1.9f);
    lumo::addHRule(box);
}

} // namespace

FirstRunFindings FirstRunFindings::read() {
    FirstRunFindings found;
    // Whatever cannot be read only means there is less to offer; the reader's own warnings are not shown here.
    try {
        found.hosts = importSshConfig("").hosts;
    } catch (const std::exception& e) {
        spdlog::warn("First-run wizard: the SSH configuration could not be read: {}", e.what());
    }
    found.agents = ssh_agent_discovery::candidates();
    found.onePasswordInstalled = ssh_agent_discovery::hasOnePasswordAgent();
    // A block of its own, so a failure here keeps the hosts and agents found above.
    try {
        // Stored before the sessions are read: if that fails, the PuTTY page can still name the
        // folder.
        found.puttyDirectory = puttySessionsDirectory();
        for (PuttyImportEntry& entry : importPuttySessionsFrom(found.puttyDirectory).entries)
            found.puttySessions.push_back(std::move(entry.name));
    } catch (const std::exception& e) {
        spdlog::warn("First-run wizard: the PuTTY sessions could not be read: {}", e.what());
    }
    found.loadLogo(resolveAssetPath("icons/logo.png"));
    return found;
}

void FirstRunFindings::loadLogo(const std::string& path) {
    // Cleared first, so a failed load leaves no earlier picture behind and the welcome page goes
    // without a logo.
    logoPixels.clear();
    logoWidth = logoHeight = 0;
    int width = 0, height = 0, channels = 0;
    // The last argument asks for four channels whatever the file holds, which is why the size
    // below uses 4 and not the file's own count in channels.
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (!pixels) {
        // The reason can be null, which must not reach the formatter as a C string.
        const char* reason = stbi_failure_reason();
        spdlog::warn("Failed to load first-run logo: {}", reason ? reason : "unknown error");
        return;
    }
    // Each factor is widened before multiplying, so the product is not computed in int. A 300x100
    // picture gives 120000 bytes, copied here before the decoder's buffer is freed.
    logoPixels.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    stbi_image_free(pixels);
    logoWidth = width;
    logoHeight = height;
    spdlog::info("Loaded first-run logo: {}x{}", width, height);
}

// Delegates to the constructor below, so both set up the dialog and its callback in the same way.
FirstRunWizard::FirstRunWizard(ConnectionDb& db, EventBus& bus, SettingsManager& settings)
    : FirstRunWizard(db, bus, settings, FirstRunFindings::read()) {}

FirstRunWizard::FirstRunWizard(ConnectionDb& db, EventBus& bus, SettingsManager& settings, FirstRunFindings findings)
    : lumo::LumoHost("first-run-wizard", "Welcome to Ovrin", 0), db_(db), bus_(bus), settings_(settings),
      findings_(std::move(findings)), importDialog_(db) {
    // The wizard opens as a modal of the fixed size below, not as an anchored popover.
    popover = false;
    // 20 wider than the page was drawn for: with the terminal font the four buttons under the SSH hosts need about
    // 530 of the page's width, and at 560 "Back" stood past the rule above it.
    modalWidth = 580;
    modalHeight = 600;
    // Profiles written through the review dialog reach the program like those of Import All. A failure there
    // comes after the rows were written, so it must not read as a failed import.
    importDialog_.onImported = [this](int32_t count) {
        // Comes before the program's callback, so the notice is set even when that callback
        // throws. importAllHosts() calls neither noteImport() nor onImported itself and relies on
        // this function for both.
        noteImport(count);
        if (!onImported) return;
        try {
            onImported();
        } catch (const std::exception& e) {
            spdlog::error("First-run wizard: the imported connections could not be shown: {}", e.what());
        }
    };
}

FirstRunWizard::~FirstRunWizard() = default;

void FirstRunWizard::restart() {
    // The findings and sshHostsSaved_ are kept: nothing is read again, and hosts saved earlier
    // still give the import page its "Next" button.
    page_ = WizardPage::PageWelcome;
    quickConnectText_.clear();
    quickConnectError_.clear();
    importError_.clear();
    importNotice_.clear();
    // Closed a moment ago (Escape, a click outside) and still fading out: the host clears the open flag when that
    // layer is gone, which would undo this opening. The layer comes back instead and shows the first page.
    if (hostOverlay && hostOverlay->state == lumo::Overlay::Closing) hostOverlay->state = lumo::Overlay::Opening;
    // The scene built last may show another page or old text, so opening alone would not be
    // enough.
    dirty = true;
    open = true;
}

void FirstRunWizard::nextPage() {
    switch (page_) {
    case WizardPage::PageWelcome: page_ = WizardPage::PageImportSsh; break;
    case WizardPage::PageImportSsh:
        // Without an agent or 1Password that page would have nothing to tell, so it is skipped.
        // previousPage() makes the same test, so Back retraces the way forward.
        page_ = agentFound() ? WizardPage::PageSshAgent : WizardPage::PageImportPutty;
        break;
    case WizardPage::PageSshAgent: page_ = WizardPage::PageImportPutty; break;
    case WizardPage::PageImportPutty: page_ = WizardPage::PageQuickConnect; break;
    case WizardPage::PageQuickConnect: page_ = WizardPage::PageDone; break;
    case WizardPage::PageDone: break;
    }
    moved();
}

// The mirror of nextPage(). On the welcome page there is nowhere to go, and the call only clears
// the errors and rebuilds the page.
void FirstRunWizard::previousPage() {
    switch (page_) {
    case WizardPage::PageWelcome: break;
    case WizardPage::PageImportSsh: page_ = WizardPage::PageWelcome; break;
    case WizardPage::PageSshAgent: page_ = WizardPage::PageImportSsh; break;
    case WizardPage::PageImportPutty:
        page_ = agentFound() ? WizardPage::PageSshAgent : WizardPage::PageImportSsh;
        break;
    case WizardPage::PageQuickConnect: page_ = WizardPage::PageImportPutty; break;
    case WizardPage::PageDone: page_ = WizardPage::PageQuickConnect; break;
    }
    moved();
}

void FirstRunWizard::moved() {
    // Errors belong to the attempt just made and go when the user moves on. importNotice_ stays,
    // so coming back to the SSH page still shows what was imported.
    importError_.clear();
    quickConnectError_.clear();
    // PageDone has no widgets of its own; reaching it closes the wizard instead of asking for a
    // scene.
    if (page_ == WizardPage::PageDone) {
        finish();
        return;
    }
    dirty = true;
}

void FirstRunWizard::finish() {
    settings_.set("general.first_run_completed", true);
    open = false;
    spdlog::info("First-run wizard completed");
    // Runs when the setting is stored and open is already false, so whatever the program starts
    // from here finds the wizard marked as closed.
    if (onFinished) onFinished();
}

void FirstRunWizard::importAllHosts() {
    int32_t count = 0;
    try {
        SshConfigImportResult read;
        // A copy, since the page goes on listing these hosts and a second press needs them again.
        read.hosts = findings_.hosts;
        importDialog_.load(std::move(read));
        // A host already saved (an earlier Import All, before Back) is not written a second time.
        std::vector<bool> flags;
        // One flag per entry, in the order of entries(): true asks for the host to be written,
        // false passes over one that is already saved.
        for (const SshConfigImportEntry& entry : importDialog_.entries()) flags.push_back(!entry.duplicate);
        // The nullopt means that the new connections go into no group.
        count = importDialog_.commit(flags, std::nullopt);
    } catch (const std::exception& e) {
        // One transaction: nothing of it was written, and the user can try again or skip.
        spdlog::error("First-run wizard: import failed: {}", e.what());
        // Kept as a member because the page is rebuilt from scratch; buildImportSsh() shows it
        // until the user moves to another page or restarts.
        importError_ = std::string("The import failed and nothing was saved: ") + e.what();
        dirty = true;
        return;
    }
    spdlog::info("First-run wizard: imported {} SSH config entries", count);
    // A second press (after Back) finds everything saved: the page says so instead of moving on as if it had done
    // something.
    if (count == 0) {
        dirty = true;
        return;
    }
    // Moves on after at least one host was written. The notice is not seen at once, but it is
    // there if the user comes back.
    nextPage();
}

void FirstRunWizard::noteImport(int32_t count) {
    size_t saved = 0;
    // Counts the entries marked as duplicates, that is, those already among the saved connections.
    for (const SshConfigImportEntry& entry : importDialog_.entries()) saved += entry.duplicate ? 1 : 0;
    const std::string connections = count == 1 ? " connection" : " connections";
    // Once true it stays true, so a later import that writes nothing does not bring "Skip" back.
    // The test for saved > 0 keeps an empty list, where 0 equals 0, from passing as fully
    // imported.
    sshHostsSaved_ = sshHostsSaved_ || count > 0 || (saved > 0 && saved == importDialog_.entries().size());
    if (count > 0) {
        // With a count of 6 and 3 entries marked as duplicates this reads "Imported 6 connections
        // from ~/.ssh/config; 3 already imported."
        importNotice_ = "Imported " + std::to_string(count) + connections + " from ~/.ssh/config";
        importNotice_ += saved > 0 ? "; " + std::to_string(saved) + " already imported." : ".";
    } else if (saved > 0 && saved == importDialog_.entries().size()) {
        importNotice_ = saved == 1 ? "The host is already imported." : "All " + std::to_string(saved) +
                                                                              " hosts are already imported.";
    } else {
        // Reached when nothing was written although some entries are not saved yet, for example a
        // count of 0 with 2 duplicates among 5 entries.
        importNotice_ = "Nothing was imported.";
    }
    spdlog::info("First-run wizard: {}", importNotice_);
    dirty = true;
}

void FirstRunWizard::connectQuick() {
    const std::string text = trimWhitespace(quickConnectText_);
    // The button is enabled by any character, even a space, and Return gets here without the
    // button, so blank input is dropped after trimming.
    if (text.empty()) return;
    HopConfig hop;
    try {
        hop = parseJumpHostString(text);
    } catch (const std::exception& e) {
        spdlog::warn("First-run quick connect: {}", e.what());
        // The parser's own message becomes the sentence under the field, and the page stays open
        // for a correction.
        quickConnectError_ = e.what();
        // The rebuild makes a new text field. quickConnectText_ carries over what was typed, and
        // this flag has update() put the keyboard focus back.
        focusPending_ = true;
        dirty = true;
        return;
    }
    // Offered again by the Quick Connect palette, as its own connections are; a store that refuses the record
    // does not stop the connection.
    try {
        db_.recordQuickConnect(text, hop.host, hop.port, hop.user);
    } catch (const std::exception& e) {
        spdlog::warn("First-run quick connect: not kept in the recent list: {}", e.what());
    }
    // Published before finish(), so the connection is requested before onFinished lets the program
    // start anything else.
    bus_.publish(Events::QuickConnect{hop.host, hop.port, hop.user});
    page_ = WizardPage::PageDone;
    finish();
}

std::unique_ptr<lumo::Widget> FirstRunWizard::buildScene() {
    // Both pointed into the previous scene. Only the quick-connect page sets them again; on other
    // pages they stay null, which update() and the field's onChange check for.
    connectButton_ = nullptr;
    focusTarget_ = nullptr;
    auto root = lumo::makeBox();
    root->direction = lumo::Box::Column;
    root->setPadding(24);
    root->gap = 12;
    switch (page_) {
    case WizardPage::PageWelcome: buildWelcome(*root); break;
    case WizardPage::PageImportSsh: buildImportSsh(*root); break;
    case WizardPage::PageSshAgent: buildSshAgent(*root); break;
    case WizardPage::PageImportPutty: buildImportPutty(*root); break;
    case WizardPage::PageQuickConnect: buildQuickConnect(*root); break;
    // finish() closes the wizard instead of asking for this page, so an empty root is enough.
    case WizardPage::PageDone: break;
    }
    return root;
}

void FirstRunWizard::update() {
    // Focus waits for this call because buildScene() only returns a tree that the host has yet to
    // take over. The flag stays set until a scene offers a target, and is then cleared so that the
    // focus is not pulled back on each update.
    if (focusPending_ && focusTarget_) {
        if (context().focused() != focusTarget_) context().setFocus(focusTarget_);
        focusPending_ = false;
    }
}

void FirstRunWizard::buildWelcome(lumo::Box& root) {
    const FirstRunFindings& f = findings_;
    if (!f.logoPixels.empty() && f.logoWidth > 0 && f.logoHeight > 0) {
        auto image = std::make_unique<lumo::Image>();
        // Points at the bytes in findings_ rather than holding its own, so logoPixels must not be
        // reloaded or resized while this scene is in use.
        image->pixels = f.logoPixels.data();
        image->pixelWidth = f.logoWidth;
        image->pixelHeight = f.logoHeight;
        // One factor for both sides keeps the proportions: a 600x200 logo gets 0.5 and is shown at
        // 300x100, while one 200 wide keeps the factor 1.
        const float scale = f.logoWidth > kLogoMaxWidth ? kLogoMaxWidth / static_cast<float>(f.logoWidth) : 1.0f;
        image->prefWidth = static_cast<float>(f.logoWidth) * scale;
        image->prefHeight = static_cast<float>(f.logoHeight) * scale;
        image->textureSlot = &logoTexture;
        addCentered(root, std::move(image));
    }
    addCentered(root, std::make_unique<lumo::Label>("Welcome to Ovrin", 2.2f));
    lumo::addHRule(root);
    lumo::addParagraph(root, "A fast, native desktop app for managing your servers.", 1.4f);
    addBulletLine(root, "SSH terminal sessions with tabs and split panes");
    addBulletLine(root, "SFTP file browsing and transfers");
    addBulletLine(root, "SSH key management and deployment");
    addBulletLine(root, "Organized connection profiles with groups");
    lumo::addWidget(root)->flex = 1;
    lumo::addHRule(root);
    auto start = std::make_unique<lumo::Button>("Get Started", [this] { nextPage(); });
    start->width = 160;
    addCentered(root, std::move(start));
}

void FirstRunWizard::buildImportSsh(lumo::Box& root) {
    addPageTitle(root, "Import SSH Config");
    const std::vector<SshConfigHost>& hosts = findings_.hosts;
    // Also the case when the configuration could not be read, since read() then leaves the list
    // empty.
    if (hosts.empty()) {
        lumo::addDimLabel(root, "No hosts found in ~/.ssh/config", 1.3f);
        lumo::Box* row = addButtonRow(root);
        lumo::addButton(*row, "Next", [this] { nextPage(); });
        lumo::addButton(*row, "Back", [this] { previousPage(); });
        return;
    }
    lumo::addLabel(root, "Found " + std::to_string(hosts.size()) + " host(s) in ~/.ssh/config", 1.3f);
    std::vector<std::string> aliases;
    aliases.reserve(hosts.size());
    for (const SshConfigHost& host : hosts) aliases.push_back(host.alias);
    addNameList(root, aliases);
    if (!importNotice_.empty()) lumo::addParagraph(root, importNotice_, 1.2f);
    if (!importError_.empty()) addColoredParagraph(root, importError_, 1.2f, "error");
    lumo::Box* row = addButtonRow(root);
    lumo::addButton(*row, "Import All", [this] { importAllHosts(); });
    // Leaves page_ as it is: after an import from the dialog, noteImport() marks the scene dirty
    // and this page is rebuilt with its notice.
    lumo::addButton(*row, "Review & Import...", [this] { importDialog_.open(""); });
    // Only the wording differs; either way the button moves on without importing.
    lumo::addButton(*row, sshHostsSaved_ ? "Next" : "Skip", [this] { nextPage(); });
    lumo::addButton(*row, "Back", [this] { previousPage(); });
}

// Tells three cases apart: 1Password's agent is among those found, another agent was found, or
// 1Password is installed but no agent was found. nextPage() and previousPage() lead here only when
// agentFound() is true, so one of them applies.
void FirstRunWizard::buildSshAgent(lumo::Box& root) {
    addPageTitle(root, "SSH Authentication");
    const std::vector<AgentCandidate>& agents = findings_.agents;
    if (!agents.empty()) {
        bool onePassword = false;
        // Looks through the whole list, because 1Password need not be the first agent found.
        for (const AgentCandidate& agent : agents) onePassword = onePassword || agent.label == kOnePasswordLabel;
        // Both signs are needed. With the label alone, the page falls back to the general text and
        // names the first agent in the list.
        if (onePassword && findings_.onePasswordInstalled) {
            lumo::addLabel(root, "1Password detected \u2014 use it for SSH", 1.4f);
            lumo::addParagraph(root,
                               "Your SSH keys stay in 1Password, which unlocks them when a connection asks for one. "
                               "They never leave 1Password.",
                               1.3f);
        } else {
            // A paragraph, so that a long agent label wraps instead of being cut short.
            lumo::addParagraph(root, "SSH agent detected: " + agents.front().label, 1.4f);
            lumo::addParagraph(
                root, "Ovrin can use this agent to authenticate to servers \u2014 no key files on disk required.", 1.3f);
        }
        addColoredParagraph(root,
                            "(New connections will use agent authentication by default. You can change it "
                            "per-connection in the Connection Editor.)",
                            1.2f, "textDim");
    } else if (findings_.onePasswordInstalled) {
        lumo::addParagraph(root,
                           "1Password is installed but its SSH agent isn't running. Enable it in 1Password \u2192 "
                           "Settings \u2192 Developer.",
                           1.3f);
    }
    lumo::Box* row = addButtonRow(root);
    lumo::addButton(*row, "Next", [this] { nextPage(); });
    lumo::addButton(*row, "Back", [this] { previousPage(); });
}

void FirstRunWizard::buildImportPutty(lumo::Box& root) {
    addPageTitle(root, "Import PuTTY Sessions");
    const std::vector<std::string>& sessions = findings_.puttySessions;
    if (sessions.empty()) {
        lumo::addDimLabel(root, "No saved PuTTY sessions found", 1.3f);
        // The folder is still empty when finding it failed, and then the hint would name nothing.
        if (!findings_.puttyDirectory.empty())
            addColoredParagraph(root, "(PuTTY keeps its sessions in " + findings_.puttyDirectory + ".)", 1.2f,
                                "textDim");
        lumo::Box* row = addButtonRow(root);
        lumo::addButton(*row, "Next", [this] { nextPage(); });
        lumo::addButton(*row, "Back", [this] { previousPage(); });
        return;
    }
    lumo::addLabel(root, "Found " + std::to_string(sessions.size()) + " saved PuTTY session(s)", 1.3f);
    addNameList(root, sessions);
    addColoredParagraph(root, "Review them and choose which become saved connections.", 1.2f, "textDim");
    lumo::Box* row = addButtonRow(root);
    lumo::addButton(*row, "Review & Import...", [this] {
        // Does nothing when the program set no callback. The wizard stays on this page, and the
        // user goes on with "Next".
        if (onOpenPuttyImport) onOpenPuttyImport();
    });
    lumo::addButton(*row, "Next", [this] { nextPage(); });
    lumo::addButton(*row, "Back", [this] { previousPage(); });
}

void FirstRunWizard::buildQuickConnect(lumo::Box& root) {
    addPageTitle(root, "Quick Connect");
    lumo::addParagraph(root, "Connect to a server right now, or skip to explore the app first.", 1.3f);
    // Starts from the kept text, so an address survives an error, and Back followed by Next.
    lumo::TextField* field = lumo::addTextField(root, quickConnectText_);
    field->placeholder = "user@hostname:port";
    // Updates the text and the button in place without setting dirty: a rebuild on each key would
    // replace the field while the user types in it.
    field->onChange = [this](const std::string& text) {
        quickConnectText_ = text;
        // The field is created before the button, so the pointer is still null until the row below
        // is built.
        if (connectButton_) connectButton_->enabled = !text.empty();
    };
    field->onSubmit = [this] { connectQuick(); };
    if (!quickConnectError_.empty()) addColoredParagraph(root, quickConnectError_, 1.2f, "error");
    lumo::Box* row = addButtonRow(root);
    connectButton_ = lumo::addButton(*row, "Connect", [this] { connectQuick(); });
    // Set here for the text the field starts with; onChange takes over once the user edits it.
    connectButton_->enabled = !quickConnectText_.empty();
    lumo::addButton(*row, "Finish", [this] {
        // Ends the wizard without connecting, whatever is in the field. restart() sets the page
        // back to the first one.
        page_ = WizardPage::PageDone;
        finish();
    });
    lumo::addButton(*row, "Back", [this] { previousPage(); });
    // Lets the user type at once on arriving; the focus itself is given in update().
    focusTarget_ = field;
    focusPending_ = true;
}

} // namespace ovrin
