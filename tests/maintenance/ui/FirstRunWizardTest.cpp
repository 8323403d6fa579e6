// The first-run wizard worked as a new user works it: pages, the host list, Import All into a real database, the
// agent page, quick connect and the logo.
#include "maintenance/ui/FirstRunWizard.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Image.h"
#include "lumo/controls/Label.h"
#include "lumo/text/TextField.h"
#include "tests/shell/HostedViewHarness.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// Both names come back word for word in the agent page's expected sentences, such as "SSH agent
// detected: " followed by the name, so a change here has to be carried into those cases.
const AgentCandidate kSystemAgent{"System ssh-agent ($SSH_AUTH_SOCK)", "/tmp/agent.sock", true};
const AgentCandidate kOnePasswordAgent{"1Password", "/home/u/.1password/agent.sock", false};

// Runs one statement on the database file behind the store's back (a trigger that refuses rows).
void execSql(const std::string& path, const std::string& sql) {
    // This is a second connection to the file that the fixture's `db` already has open. It is
    // closed again before returning, so only the statement's effect on the file stays behind.
    sqlite3* handle = nullptr;
    // A failed ASSERT returns from this helper alone; the calling test runs on, with the failure
    // recorded.
    ASSERT_EQ(sqlite3_open(path.c_str(), &handle), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    // The message is allocated by SQLite and so must go back through its own free function. After
    // a success the pointer is still null, which sqlite3_free accepts.
    sqlite3_free(error);
    sqlite3_close(handle);
}

// The order matters: the alias is copied first and moved from second. Swapped, the alias would be
// filled from a string already emptied. `host("a")` gives "a" in both fields and leaves the rest
// at its defaults.
SshConfigHost host(std::string alias) {
    SshConfigHost h;
    h.alias = alias;
    h.hostName = std::move(alias);
    return h;
}

// Counts from 1, so the k-th host is "host" followed by k, and a list cut after six entries ends
// in "host6". Zero gives an empty list.
std::vector<SshConfigHost> hostsNamed(int n) {
    std::vector<SshConfigHost> hosts;
    for (int i = 1; i <= n; ++i) hosts.push_back(host("host" + std::to_string(i)));
    return hosts;
}

// A temporary folder, a real database, an event bus and real settings stand under each wizard;
// `start()` builds the wizard and its harness on them. A test that uses `click()`, `shows()` or
// `bullets()` must have built the harness first, since the pointer is null until then.
class FirstRunWizardTest : public ::testing::Test {
protected:
    FirstRunWizardTest() { settings.addSection(makeGeneralSettings()); }

    // The findings are taken by value: an lvalue argument stays usable in the caller, a moved one
    // is spent. The counting callbacks are set before `restart()` opens the wizard, so nothing it
    // reports is missed. The counters carry on from earlier calls in the same test.
    void start(FirstRunFindings findings) {
        wizard = std::make_unique<FirstRunWizard>(db, bus, settings, std::move(findings));
        wizard->onImported = [this] { ++importedCalls; };
        wizard->onFinished = [this] { ++finishedCalls; };
        ui = std::make_unique<test::HostedViewHarness>(*wizard);
        wizard->restart();
        ui->frames(2);
    }
    bool shows(const std::string& text) const { return ui->shows(text); }
    // The frames after the click let the wizard lay out the page it moved to, so the next lookup
    // by text sees that page and not the one just left.
    void click(const std::string& text) {
        ui->click(text);
        ui->frames();
    }
    // The texts of the shown page that begin with the bullet.
    std::vector<std::string> bullets() const {
        std::vector<std::string> out;
        for (const std::string& t : ui->texts())
            if (t.rfind("\u2022  ", 0) == 0) out.push_back(t.substr(5));
        return out;
    }
    std::vector<ConnectionProfile> saved() { return db.allProfiles(); }
    // Counts on empty findings: with an agent found, one more page stands between the SSH and
    // PuTTY imports and the two "Next" clicks would stop short of quick connect. It starts from
    // the Welcome page, so call it right after a start or restart.
    void goToQuickConnect() {
        click("Get Started");
        click("Next");  // no hosts
        click("Next");  // PuTTY
        ASSERT_EQ(wizard->page(), WizardPage::PageQuickConnect);
    }

    // Must stay the first member: the paths below are built from it, and members are destroyed in
    // reverse, so the database and the settings are gone before the folder object is.
    test::TempDir dir{"ovrin-first-run"};
    std::string dbPath = (dir.path() / "connections.db").string();
    ConnectionDb db{dbPath};
    EventBus bus;
    SettingsManager settings{(dir.path() / "settings.json").string(), nullptr};
    // Declared before the harness, which was given a reference to it, so that at the end of a test
    // the harness is destroyed first.
    std::unique_ptr<FirstRunWizard> wizard;
    std::unique_ptr<test::HostedViewHarness> ui;
    int importedCalls = 0, finishedCalls = 0;
};

// Forward and back through every page for each kind of agent finding; the agent page says what was found.
TEST_F(FirstRunWizardTest, PagesFollowWhatWasFoundOfAgents) {
    // `agentPage` is the expected result and is written out for each case, because the list of
    // agents alone does not decide it: an installed 1Password brings the page up even with an
    // empty list.
    struct Case {
        const char* name;
        std::vector<AgentCandidate> agents;
        bool onePasswordInstalled;
        bool agentPage;
        std::vector<std::string> agentTexts;  // shown on the agent page
    };
    const std::string agentNote = "(New connections will use agent authentication by default. You can change it "
                                  "per-connection in the Connection Editor.)";
    // With 1Password installed and its agent listed, its sentence wins although the system agent
    // comes first. The same socket without the install is named like an ordinary agent. Only the
    // listed texts are checked, so one left out of a case is not claimed to be absent.
    const std::vector<Case> cases = {
        {"system agent", {kSystemAgent}, false, true,
         {"SSH agent detected: System ssh-agent ($SSH_AUTH_SOCK)",
          "Ovrin can use this agent to authenticate to servers \u2014 no key files on disk required.", agentNote}},
        {"password manager second", {kSystemAgent, kOnePasswordAgent}, true, true,
         {"1Password detected \u2014 use it for SSH", agentNote}},
        {"password manager socket without install", {kOnePasswordAgent}, false, true,
         {"SSH agent detected: 1Password"}},
        {"password manager only, not running", {}, true, true,
         {"1Password is installed but its SSH agent isn't running. Enable it in 1Password \u2192 Settings \u2192 "
          "Developer."}},
        {"none", {}, false, false, {}},
    };
    // Each case gets a new wizard, while settings, database and counters are shared by them all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstRunFindings findings;
        findings.agents = c.agents;
        findings.onePasswordInstalled = c.onePasswordInstalled;
        start(findings);
        EXPECT_TRUE(wizard->open);
        EXPECT_TRUE(shows("Welcome to Ovrin"));
        click("Get Started");
        EXPECT_TRUE(shows("Import SSH Config"));
        EXPECT_TRUE(shows("No hosts found in ~/.ssh/config"));
        click("Next");
        // Where there is nothing to say about agents the page is skipped, not shown empty.
        EXPECT_EQ(wizard->page(), c.agentPage ? WizardPage::PageSshAgent : WizardPage::PageImportPutty);
        if (c.agentPage) {
            EXPECT_TRUE(shows("SSH Authentication"));
            for (const std::string& text : c.agentTexts) EXPECT_TRUE(shows(text)) << text;
            for (const std::string& text : ui->texts()) EXPECT_EQ(text.find("Touch ID"), std::string::npos) << text;
            click("Next");
        }
        EXPECT_TRUE(shows("Import PuTTY Sessions"));
        click("Next");
        EXPECT_TRUE(shows("Quick Connect"));
        // Two steps back from quick connect pass PuTTY and land on the page before it. That is the
        // agent page if there is one, which then needs one more "Back" to reach the SSH import;
        // the last "Back" leads to Welcome.
        click("Back");
        click("Back");
        EXPECT_EQ(wizard->page(), c.agentPage ? WizardPage::PageSshAgent : WizardPage::PageImportSsh);
        if (c.agentPage) click("Back");
        click("Back");
        EXPECT_EQ(wizard->page(), WizardPage::PageWelcome);
        // The counter is shared by the cases, so zero here also covers the ones before: paging
        // alone does not finish the wizard.
        EXPECT_EQ(finishedCalls, 0);
    }
}

TEST_F(FirstRunWizardTest, LongHostListsShowTheirHeadAndCountTheRest) {
    struct Case {
        int hosts;
        size_t bullets;
        const char* more;
    };
    // Both sides of the limit: eight hosts are listed in full, while nine are cut to the first six
    // and the line counts the other 9 - 6 = 3. One host guards the short end.
    for (const Case& c : {Case{8, 8, nullptr}, Case{9, 6, "    ... and 3 more"}, Case{1, 1, nullptr}}) {
        SCOPED_TRACE(c.hosts);
        FirstRunFindings findings;
        findings.hosts = hostsNamed(c.hosts);
        start(findings);
        click("Get Started");
        EXPECT_TRUE(shows("Found " + std::to_string(c.hosts) + " host(s) in ~/.ssh/config"));
        const std::vector<std::string> shown = bullets();
        ASSERT_EQ(shown.size(), c.bullets);
        EXPECT_EQ(shown.front(), "host1");
        EXPECT_EQ(shown.back(), "host" + std::to_string(c.bullets));
        const std::vector<std::string> texts = ui->texts();
        // Searches for the bare word, so a stray line such as "... and 0 more" would also be
        // caught when the list is complete.
        const bool counted = std::any_of(texts.begin(), texts.end(),
                                         [](const std::string& t) { return t.find("more") != std::string::npos; });
        EXPECT_EQ(counted, c.more != nullptr);
        // The guard is needed: `shows()` takes a std::string, which must not be built from a null
        // pointer.
        if (c.more) {
            EXPECT_TRUE(shows(c.more));
        }
        // With hosts found and not yet saved, the way past this page is "Skip"; it reads "Next"
        // when there are none or once they are imported.
        for (const char* button : {"Import All", "Review & Import...", "Skip", "Back"})
            EXPECT_NE(ui->findOf<lumo::Button>(button), nullptr) << button;
    }
}

// Three hosts read from a real configuration text, written in one go into a real database.
TEST_F(FirstRunWizardTest, ImportAllWritesEveryHostWithTheFirstJumpHopResolved) {
    FirstRunFindings findings;
    // Each block tests another rule: web has a key file and no port, bastion has a port and no
    // key, and inner jumps through two hosts by their aliases, which only the other two blocks can
    // resolve.
    findings.hosts = importSshConfigText("Host web\n  HostName web.example\n  User deploy\n"
                                         "  IdentityFile /keys/web_key\n"
                                         "Host bastion\n  HostName 10.0.0.1\n  User jump\n  Port 2200\n"
                                         "Host inner\n  HostName 192.168.1.5\n  ProxyJump bastion,web\n",
                                         dir.path().string())
                         .hosts;
    ASSERT_EQ(findings.hosts.size(), 3u);
    start(findings);
    click("Get Started");

    // Created before the click, so that it is in place when the import writes its message.
    test::CapturedLog log;
    click("Import All");
    EXPECT_EQ(log.count(spdlog::level::info, "First-run wizard: imported 3 SSH config entries"), 1);
    EXPECT_EQ(importedCalls, 1) << "the program reloads the connections pane";
    EXPECT_EQ(wizard->page(), WizardPage::PageImportPutty) << "no agent: straight to the next page";
    EXPECT_TRUE(wizard->open);

    std::vector<ConnectionProfile> profiles = saved();
    ASSERT_EQ(profiles.size(), 3u);
    // Sorted by falling name, which gives web, inner, bastion, so the indexes below do not depend
    // on the order in which the store returns its rows.
    std::sort(profiles.begin(), profiles.end(), [](auto& a, auto& b) { return a.name > b.name; });
    const ConnectionProfile& web = profiles[0];
    const ConnectionProfile& inner = profiles[1];
    const ConnectionProfile& bastion = profiles[2];
    // The block sets no Port, so the SSH default is stored.
    EXPECT_EQ(web.port, 22);
    EXPECT_EQ(web.username, "deploy");
    EXPECT_EQ(web.authMethod, "key");
    EXPECT_EQ(web.keyPath, "/keys/web_key");
    EXPECT_EQ(bastion.port, 2200);
    EXPECT_EQ(bastion.authMethod, "agent");
    EXPECT_EQ(inner.hostname, "192.168.1.5");
    EXPECT_EQ(inner.jumpHostRaw, "jump@10.0.0.1:2200");
    EXPECT_NE(inner.notes.find("Full ProxyJump chain: bastion,web"), std::string::npos) << inner.notes;
    for (const ConnectionProfile& p : profiles) EXPECT_FALSE(p.groupId.has_value()) << p.name;

    // Back: the page says what was imported. Import All again: the hosts are saved already, are not written
    // twice, and the page stays and says so.
    click("Back");
    EXPECT_TRUE(shows("Imported 3 connections from ~/.ssh/config."));
    EXPECT_NE(ui->findOf<lumo::Button>("Next"), nullptr) << "with the hosts saved the page goes on with Next";
    EXPECT_EQ(ui->findOf<lumo::Button>("Skip"), nullptr);
    click("Import All");
    // Counted in the database and not read off the page, so a second set of rows would show here.
    EXPECT_EQ(saved().size(), 3u);
    EXPECT_EQ(wizard->page(), WizardPage::PageImportSsh);
    EXPECT_TRUE(shows("All 3 hosts are already imported."));
}

TEST_F(FirstRunWizardTest, ARefusedImportWritesNothingAndSaysSoOnThePage) {
    // The trigger refuses the second of the three rows. "a" has then been accepted already, so the
    // empty table checked below shows that the whole batch is undone, not merely stopped.
    execSql(dbPath, "CREATE TRIGGER refuse BEFORE INSERT ON connection_profiles WHEN NEW.name = 'b'"
                          " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    FirstRunFindings findings;
    findings.hosts = {host("a"), host("b"), host("c")};
    start(findings);
    click("Get Started");
    click("Import All");
    EXPECT_EQ(wizard->page(), WizardPage::PageImportSsh);
    EXPECT_TRUE(wizard->open);
    // The tail of this sentence is the text the trigger raises, so the two must be changed
    // together.
    const std::string sentence =
        "The import failed and nothing was saved: Failed to create profile: database or disk is full";
    EXPECT_TRUE(shows(sentence));
    EXPECT_EQ(wizard->importError(), sentence);
    EXPECT_TRUE(saved().empty());
    EXPECT_EQ(importedCalls, 0);

    // Once the store accepts rows again the same button imports them all, and the sentence goes.
    execSql(dbPath, "DROP TRIGGER refuse");
    // The wizard has not been restarted: it still holds its hosts after the failure, and all three
    // go in, including "a", which the failed attempt left no trace of.
    click("Import All");
    EXPECT_EQ(saved().size(), 3u);
    EXPECT_EQ(wizard->page(), WizardPage::PageImportPutty);
    EXPECT_FALSE(shows(sentence));
}

TEST_F(FirstRunWizardTest, ThePuttyPageOffersTheSessionsItFound) {
    FirstRunFindings findings;
    findings.puttySessions = {"prod db", "staging"};
    int openedPutty = 0;
    start(findings);
    // Set after `start()`, because that call creates the wizard; before it the pointer is null.
    wizard->onOpenPuttyImport = [&openedPutty] { ++openedPutty; };
    click("Get Started");
    click("Next");
    EXPECT_TRUE(shows("Import PuTTY Sessions"));
    EXPECT_TRUE(shows("Found 2 saved PuTTY session(s)"));
    EXPECT_EQ(bullets(), (std::vector<std::string>{"prod db", "staging"}));
    EXPECT_FALSE(shows("PuTTY session import coming soon."));
    click("Review & Import...");
    EXPECT_EQ(openedPutty, 1);
    EXPECT_EQ(wizard->page(), WizardPage::PageImportPutty) << "the wizard stays under the dialog";
}

TEST_F(FirstRunWizardTest, ConnectIsEnabledByTheFirstCharacterAndPublishesTheParsedTarget) {
    std::vector<Events::QuickConnect> published;
    // Subscribed before the wizard exists, so the list holds all that is published during the
    // test, and its being empty after the bad target means something.
    bus.subscribe<Events::QuickConnect>([&published](const Events::QuickConnect& e) { published.push_back(e); });
    start({});
    goToQuickConnect();

    auto* field = ui->first<lumo::TextField>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholder, "user@hostname:port");
    EXPECT_TRUE(field->focused) << "the field has the keyboard from the page's first frame";
    auto* connect = ui->findOf<lumo::Button>("Connect");
    ASSERT_NE(connect, nullptr);
    EXPECT_FALSE(connect->enabled);
    ui->typeText("a");
    EXPECT_TRUE(connect->enabled) << "enabled by the first character";
    // The same pointer as before the typing: the button was switched on in place and the page was
    // not built anew under the user's hands.
    EXPECT_EQ(ui->findOf<lumo::Button>("Connect"), connect) << "without a rebuild";

    // A target without a host: logged and said under the field, the text stays for correcting.
    ui->typeText("lice@:2222");
    // The field now reads "alice@:2222", the "a" from before plus this piece: a user and a port
    // with nothing between "@" and ":".
    test::CapturedLog log;
    ui->key(lumo::KeyEnter);
    ui->frames();
    EXPECT_EQ(log.count(spdlog::level::warn, "First-run quick connect: Empty hostname"), 1);
    EXPECT_TRUE(shows("Empty hostname in jump host string: alice@:2222"));
    EXPECT_TRUE(published.empty());
    EXPECT_EQ(wizard->page(), WizardPage::PageQuickConnect);
    EXPECT_EQ(ui->first<lumo::TextField>()->value(), "alice@:2222");

    // Back and forward again keep the text; then a good target connects and finishes.
    click("Back");
    click("Next");
    // Looked up again because leaving the page and coming back may have built another field; the
    // earlier pointer must not be used from here on.
    field = ui->first<lumo::TextField>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->value(), "alice@:2222");
    field->setText("");
    // The handlers are called directly while the field itself is empty, so the target published
    // below can only come from the text handed to `onChange`. It splits into user alice, host
    // build01 and port 2222.
    field->onChange("alice@build01:2222");
    field->onSubmit();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].host, "build01");
    EXPECT_EQ(published[0].port, 2222);
    EXPECT_EQ(published[0].user, "alice");
    // Asks for up to five entries, so the refused "alice@:2222" would have room to appear if it
    // had been stored.
    const std::vector<QuickConnectEntry> recent = db.recentQuickConnects(5);
    ASSERT_EQ(recent.size(), 1u) << "only the target that connected is kept";
    EXPECT_EQ(recent[0].inputText, "alice@build01:2222");
    EXPECT_EQ(wizard->page(), WizardPage::PageDone);
    EXPECT_FALSE(wizard->open);
    EXPECT_TRUE(settings.getBool("general.first_run_completed"));
    EXPECT_EQ(finishedCalls, 1);

    // Reopened from the Help menu: the first page, an empty field, the setting left as it is.
    wizard->restart();
    ui->frames();
    EXPECT_TRUE(shows("Welcome to Ovrin"));
    EXPECT_TRUE(wizard->quickConnectText().empty());
    EXPECT_TRUE(settings.getBool("general.first_run_completed"));
}

TEST_F(FirstRunWizardTest, FinishWithoutConnectingStoresTheSettingAndADismissalDoesNot) {
    start({});
    goToQuickConnect();
    // Closes the wizard from outside, without its own buttons; the frame that follows lets the
    // host notice.
    wizard->open = false;  // the shell's dismissal of the modal
    ui->frames();
    EXPECT_FALSE(settings.getBool("general.first_run_completed"));
    EXPECT_EQ(finishedCalls, 0);

    // Needed before the second walk: it brings back the Welcome page, where `goToQuickConnect()`
    // finds its first button.
    wizard->restart();
    ui->frames();
    goToQuickConnect();
    click("Finish");
    EXPECT_FALSE(wizard->open);
    EXPECT_TRUE(settings.getBool("general.first_run_completed"));
    // One call in all: the dismissal before it added none.
    EXPECT_EQ(finishedCalls, 1);
}

// However the wizard went away without being finished (Escape, a click outside it, above or below another modal,
// the window dropping every layer), Help > Welcome Wizard opens it again on Welcome; a reopening that comes while
// the closed layer is still fading out is not undone when the fade ends.
TEST_F(FirstRunWizardTest, EveryWayOfClosingItLeavesItReopenable) {
    enum class Close { Escape, OutsideClick, OutsideClickBelowOther, DroppedLayers };
    struct Case {
        const char* name;
        Close close;
        // When set, no frame runs between the closing and `restart()`, so the reopening meets a
        // layer that has not finished going away.
        bool reopenWhileFading;
    };
    const Case cases[] = {
        {"Escape", Close::Escape, false},
        {"outside click", Close::OutsideClick, false},
        {"outside click with another modal below", Close::OutsideClickBelowOther, false},
        {"layers dropped", Close::DroppedLayers, false},
        {"Escape, reopened at once", Close::Escape, true},
        {"outside click, reopened at once", Close::OutsideClick, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Like the crash report: hosted before the wizard, so both opened at start put the wizard on top.
        lumo::CallbackLumoHost other{"other", "Other"};
        other.build = [] {
            auto b = lumo::makeBox();
            lumo::addLabel(*b, "other modal", 1.0f);
            return b;
        };
        // Built by hand and not with `start()`, because the harness has to host the other modal
        // first and the wizard second. The two counting callbacks are therefore not set here.
        wizard = std::make_unique<FirstRunWizard>(db, bus, settings, FirstRunFindings{});
        ui = std::make_unique<test::HostedViewHarness>(other);
        ui->host.add(*wizard);
        // The other modal is hosted in each case but open in just one, so the order of hosting is
        // the same throughout.
        other.open = c.close == Close::OutsideClickBelowOther;
        wizard->restart();
        ui->frames(2);
        click("Get Started");
        ASSERT_EQ(wizard->page(), WizardPage::PageImportSsh);

        switch (c.close) {
        case Close::Escape: ui->key(lumo::KeyEscape); break;
        case Close::OutsideClick:
        // The point (2, 2) lies by the window's corner, outside the wizard's panel.
        case Close::OutsideClickBelowOther: ui->press(2, 2); break;
        case Close::DroppedLayers: ui->ctx.clearLayers(); break;
        }
        // A dropped layer is not a close: the host gives the still open wizard a new one.
        if (!c.reopenWhileFading && c.close != Close::DroppedLayers) {
            // Enough frames for the closing fade to run out, so the texts of the old layer are no
            // longer drawn when they are looked for.
            ui->frames(60);
            EXPECT_FALSE(wizard->open);
            EXPECT_FALSE(shows("Import SSH Config"));
        }
        // Must also lead back to Welcome when the wizard is still open on the import page, as it
        // is after its layers were dropped.
        wizard->restart();  // Help > Welcome Wizard
        ui->frames(60);
        EXPECT_TRUE(wizard->open);
        EXPECT_TRUE(shows("Get Started")) << "the wizard did not come back";
        EXPECT_FALSE(settings.getBool("general.first_run_completed"));
        // The harness was built over `other`, which ends with this pass of the loop, so it has to
        // be released here, and before the wizard it also hosts.
        ui.reset();
        wizard.reset();
    }
}

TEST_F(FirstRunWizardTest, TheLogoIsDecodedOnceAndShownAtMostThreeHundredWide) {
    struct Case {
        int width, height;
        float shownWidth, shownHeight;
    };
    // The wide logo is scaled by 300 / 600, so its height of 200 becomes 100. The narrow one keeps
    // its size: the limit shrinks and does not enlarge.
    for (const Case& c : {Case{600, 200, 300, 100}, Case{200, 100, 200, 100}}) {
        SCOPED_TRACE(c.width);
        // Four bytes a pixel, so the first case holds 600 * 200 * 4 = 480000 bytes; the same count
        // is expected after decoding.
        std::vector<uint8_t> rgba(static_cast<size_t>(c.width * c.height * 4), 0x80);
        const std::string png = (dir.path() / ("logo" + std::to_string(c.width) + ".png")).string();
        // The last argument is the length of a row in bytes, not pixels. The writer returns 0 on
        // failure, which would make the rest of the case pointless.
        ASSERT_NE(stbi_write_png(png.c_str(), c.width, c.height, 4, rgba.data(), c.width * 4), 0);
        FirstRunFindings findings;
        test::CapturedLog log;
        findings.loadLogo(png);
        EXPECT_EQ(log.count(spdlog::level::info,
                            "Loaded first-run logo: " + std::to_string(c.width) + "x" + std::to_string(c.height)),
                  1);
        ASSERT_EQ(findings.logoPixels.size(), rgba.size());
        start(std::move(findings));
        auto* image = ui->first<lumo::Image>();
        ASSERT_NE(image, nullptr);
        EXPECT_FLOAT_EQ(image->prefWidth, c.shownWidth);
        EXPECT_FLOAT_EQ(image->prefHeight, c.shownHeight);
        // The image points at the wizard's own slot and keeps no texture number of its own, which
        // is how a page built later finds the texture already uploaded.
        EXPECT_EQ(image->textureSlot, &wizard->logoTexture);
        // Read after `start()` has run its two frames, since the slot is filled when the image is
        // first painted.
        const uint64_t texture = wizard->logoTexture;
        EXPECT_NE(texture, 0u) << "uploaded on its first paint";
        click("Get Started");
        click("Back");
        EXPECT_EQ(wizard->logoTexture, texture) << "a rebuilt welcome page reuses the texture";
    }

    // A logo that cannot be loaded costs one warning and leaves the pixels empty; the Welcome page
    // then comes up without an image.
    FirstRunFindings missing;
    test::CapturedLog log;
    missing.loadLogo((dir.path() / "absent.png").string());
    EXPECT_EQ(log.count(spdlog::level::warn, "Failed to load first-run logo: "), 1);
    EXPECT_TRUE(missing.logoPixels.empty());
    start(std::move(missing));
    EXPECT_EQ(ui->first<lumo::Image>(), nullptr);
    EXPECT_TRUE(shows("Welcome to Ovrin"));
}

} // namespace
} // namespace ovrin
