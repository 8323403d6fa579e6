// The Keys pane and its forms over a temporary HOME holding keys made by the real ssh-keygen.
#include "keys/ui/KeysView.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/commands/CommandRegistry.h"
#include "connections/ConnectionDb.h"
#include "connections/InMemoryCredentialStore.h"
#include "connections_ui/sidebar/ConnRow.h"
#include "lumo/Box.h"
#include "lumo/InputEvent.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/MenuItem.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/text/Clipboard.h"
#include "lumo/text/TextField.h"
#include "ssh/agent/SshAgentIdentityCache.h"
#include "lumo/Theme.h"
#include "tests/connections_ui/UiDriver.h"
#include "tests/lumo/FakeRenderer.h"
#include "tests/ssh/keys/KeyTools.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SilentPeer.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// A key pair made by ssh-keygen; returns the private key's path.
fs::path makeKey(const fs::path& dir, const std::string& name, const std::string& type, const std::string& comment,
                 int bits = 0) {
    fs::create_directories(dir);
    // The empty -N gives the key no passphrase and keeps ssh-keygen from asking for one.
    std::vector<std::string> argv{"ssh-keygen", "-q", "-t", type, "-N", "", "-C", comment, "-f", (dir / name).string()};
    // Elements 0 to 3 are the program, -q, -t and the type, so -b goes in right after the type and
    // splits no option from its value.
    if (bits > 0) argv.insert(argv.begin() + 4, {"-b", std::to_string(bits)});
    std::string out;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(test::runCommand(argv, &out), 0) << out;
    return dir / name;
}

// The fingerprint `ssh-keygen -lf` prints for a key file.
std::string sshKeygenFingerprint(const fs::path& file) {
    std::string out;
    // On failure the text starts with "error: " or "none: ", so a comparison with a real
    // fingerprint fails and shows the tool's output.
    if (test::runCommand({"ssh-keygen", "-lf", file.string()}, &out) != 0) return "error: " + out;
    const size_t start = out.find("SHA256:");
    if (start == std::string::npos) return "none: " + out;
    // Cuts at the next space: "256 SHA256:abc me (ED25519)" gives "SHA256:abc".
    return out.substr(start, out.find(' ', start) - start);
}

std::string firstLine(const fs::path& file) {
    const std::string text = test::readFile(file);
    // Without a newline find returns npos, and substr then yields the whole text.
    return text.substr(0, text.find('\n'));
}

// Runs the test from another working folder and comes back, whatever the test's outcome.
class ScopedCwd {
public:
    // The old folder is stored by the initialiser before the body switches to the new one.
    explicit ScopedCwd(const fs::path& to) : from_(fs::current_path()) { fs::current_path(to); }
    ~ScopedCwd() { fs::current_path(from_); }

private:
    fs::path from_;
};

// Keys made one after another can have nearly equal times, so tests that depend on the order set
// the ages themselves.
void setAge(const fs::path& file, int secondsAgo) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

class KeysViewTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The UI host refers to a modal host that belongs to the view, so it has to let go before
        // the view is destroyed. Tests that never call show have no view.
        if (view) ui.host.remove(view->modalHost());
        view.reset();
    }
    fs::path sshDir() const { return home.path() / ".ssh"; }
    // Tests that expect a key or profile in the first list create it before calling this.
    void show() {
        view = std::make_unique<KeysView>(db, bus, commands, &store);
        ui.host.add(view->modalHost());
        rebuild();
    }
    // As the shell's sidebar does: the pane's content is replaced inside a holder, the layers stay.
    void rebuild() {
        if (!ui.context.root()) ui.context.setRoot(lumo::makeBox());
        lumo::Widget& holder = *ui.context.root();
        // Widgets found earlier belong to the old content, so look them up again after a rebuild
        // instead of keeping the pointers.
        ui.context.clearChildren(holder);
        auto content = view->buildContent(ui.context);
        content->flex = 1;
        holder.addChild(std::move(content));
        ui.frames(1);
    }
    void frame(int n = 1) {
        // Each round lets the view take in finished work and then draws one frame, either directly
        // or inside rebuild when the view asked for new content.
        for (int i = 0; i < n; ++i) {
            view->update(ui.context);
            if (view->takeDirty()) rebuild();
            else ui.frames(1);
        }
    }
    // Frames until the condition holds; false after the deadline.
    bool frameUntil(const std::function<bool()>& condition, int timeoutMs = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The condition is tested before the deadline in every round, so a result that is already
        // there needs no frame and one that arrives late can still count.
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            frame();
            // Gives worker threads time to run between frames instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Returns null when no row has this exact name, because the cast of a null result is null too.
    ConnRow* row(const std::string& name) {
        return dynamic_cast<ConnRow*>(ui.findWhere([&](lumo::Widget* w) {
            auto* r = dynamic_cast<ConnRow*>(w);
            return r && r->name == name;
        }));
    }
    // Finds a widget of type T that satisfies the predicate. Widgets of other types are filtered
    // out first, so the predicate never sees a null pointer.
    template <class T>
    T* widgetWith(const std::function<bool(T*)>& pred) {
        return dynamic_cast<T*>(ui.findWhere([&](lumo::Widget* w) {
            auto* t = dynamic_cast<T*>(w);
            return t && pred(t);
        }));
    }
    lumo::Paragraph* paragraphStarting(const std::string& prefix) {
        // rfind with position 0 can match only at the start of the label.
        return widgetWith<lumo::Paragraph>(
            [&](lumo::Paragraph* p) { return p->label.rfind(prefix, 0) == 0 && !p->label.empty(); });
    }
    lumo::Button* button(const std::string& label) {
        return widgetWith<lumo::Button>([&](lumo::Button* b) { return b->label == label; });
    }
    // The text field right after the caption (a label with exactly this text) in the same column.
    lumo::TextField* fieldAfter(const std::string& caption) {
        lumo::Widget* label = ui.find(caption);
        if (!label || !label->parent) return nullptr;
        auto& siblings = label->parent->children;
        // Stopping one short keeps the look at the next sibling in range; a caption that is the
        // last child has no field and gives null.
        for (size_t i = 0; i + 1 < siblings.size(); ++i) {
            if (siblings[i].get() != label) continue;
            lumo::Widget* next = siblings[i + 1].get();
            if (auto* f = dynamic_cast<lumo::TextField*>(next)) return f;
            // Looks one level deeper for a field that shares a container with other widgets.
            for (auto& c : next->children)
                if (auto* f = dynamic_cast<lumo::TextField*>(c.get())) return f;
        }
        return nullptr;
    }
    void replaceText(lumo::TextField* field, const std::string& text) {
        // A null field ends only this helper; the calling test goes on unless it checks for fatal
        // failures.
        ASSERT_TRUE(field);
        field->setText("");
        ui.type(field, text);
        // Called by hand so that the view's buffer follows even when the new text is empty and
        // there is nothing to type.
        if (field->onChange) field->onChange(field->value());
    }
    std::vector<std::string> menuLabels() {
        std::vector<std::string> out;
        // With no layer open there is no menu, and back() on an empty list would be undefined.
        if (ui.context.layers().empty()) return out;
        std::function<void(lumo::Widget*)> walk = [&](lumo::Widget* w) {
            if (auto* m = dynamic_cast<lumo::MenuItem*>(w)) out.push_back(m->label);
            for (auto& c : w->children) walk(c.get());
        };
        // The last layer is the topmost one, which is where the menu just opened sits.
        walk(ui.context.layers().back().get());
        return out;
    }
    void openGenerate() {
        commands.execute("keys.generate");
        frame(2);
        // The assertions end only this helper, so a caller that must not go on wraps the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(view->modalKind(), KeysView::Modal::Generate);
        ASSERT_TRUE(ui.find("Generate SSH Key"));
    }
    // The deploy form of the key listed as `keyName`, opened from its row's menu.
    void openDeploy(const std::string& keyName) {
        ui.click(row(keyName), 1);
        ui.clickText("Deploy to Server\u2026");
        frame(2);
        ASSERT_EQ(view->modalKind(), KeysView::Modal::Deploy);
    }
    int addProfile(const std::string& name, const std::string& keyPath) {
        ConnectionProfile p;
        p.name = name;
        p.hostname = name + ".lan";
        p.username = "ops";
        // The path is stored as given, tilde included, which lets tests mix "~/.ssh/..." with
        // absolute paths.
        p.keyPath = keyPath;
        return db.createProfile(p);
    }

    test::ScopedHome home;
    test::ScopedEnv user{"USER", std::string("keys-tester")};
    // No agent of the machine running the tests may show up in the pane.
    test::ScopedEnv agentSocket{"SSH_AUTH_SOCK", std::nullopt};
    // A second folder outside HOME keeps the database and the working files of the tests out of
    // the key folder.
    test::TempDir dir{"ovrin-keysview"};
    ConnectionDb db{(dir / "connections.db").string()};
    EventBus bus;
    CommandRegistry commands;
    InMemoryCredentialStore store;
    test::UiDriver ui;
    std::unique_ptr<KeysView> view;
};

TEST_F(KeysViewTest, RowsAndDetailsShowTheKeysOfTheKeyFolderNewestFirst) {
    const fs::path ed = makeKey(sshDir(), "id_ed25519", "ed25519", "ed@box");
    const fs::path rsa = makeKey(sshDir(), "id_rsa", "rsa", "rsa@box", 2048);
    setAge(ed, 3600);
    setAge(rsa, 60);
    addProfile("web", "~/.ssh/id_ed25519");
    addProfile("db", ed.string());
    // This path merely begins like that of id_rsa, so it must not count as a use of that key.
    addProfile("other", "~/.ssh/id_rsa_other");
    show();

    ASSERT_EQ(view->keys().size(), 2u);
    EXPECT_EQ(view->keys()[0].privateKeyPath, rsa.string()) << "the key written last comes first";
    ConnRow* edRow = row("id_ed25519");
    ConnRow* rsaRow = row("id_rsa");
    ASSERT_TRUE(edRow && rsaRow);
    EXPECT_EQ(edRow->subtitle, "Ed25519 \u00b7 256");
    EXPECT_EQ(rsaRow->subtitle, "RSA \u00b7 2048");
    EXPECT_FALSE(ui.find("Key Details"));

    ui.click(edRow);
    frame();
    // Index 1, because the list runs newest first and id_rsa is an hour less one minute younger.
    EXPECT_EQ(view->selected(), 1);
    ASSERT_TRUE(ui.find("Key Details"));
    EXPECT_TRUE(ui.find("Private Key: " + ed.string()));
    EXPECT_TRUE(ui.find("Public Key: " + ed.string() + ".pub"));
    EXPECT_TRUE(ui.find("Type: Ed25519"));
    EXPECT_TRUE(ui.find("Bits: 256"));
    // The fingerprint comes from ssh-keygen, so the pane is checked against the tool and not
    // against its own code.
    EXPECT_TRUE(ui.find("Fingerprint: " + sshKeygenFingerprint(ed.string() + ".pub")));
    EXPECT_TRUE(ui.find("Comment: ed@box"));
    EXPECT_TRUE(paragraphStarting("Modified: "));
    EXPECT_TRUE(ui.find("Used by connections:"));
    EXPECT_TRUE(ui.find("  \u2022 web"));
    EXPECT_TRUE(ui.find("  \u2022 db"));
    EXPECT_FALSE(ui.find("  \u2022 other"));
}

TEST_F(KeysViewTest, UsedByFollowsProfileChangesAndDeletedProfilesAreSkipped) {
    const fs::path ed = makeKey(sshDir(), "id_ed25519", "ed25519", "ed@box");
    // The profile points elsewhere at first, so the key starts without users.
    const int web = addProfile("web", "~/.ssh/other");
    show();
    view->select(0);
    frame();
    EXPECT_FALSE(ui.find("Used by connections:"));

    ConnectionProfile p = *db.getProfile(web);
    p.keyPath = "~/.ssh/id_ed25519";
    db.updateProfile(p);
    // Published after the update, since the handler can only find the new key path once it is in
    // the database.
    bus.publish(Events::ConnectionProfileChanged{web, ""});
    frame();
    EXPECT_TRUE(ui.find("  \u2022 web")) << "no manual refresh needed";

    // A profile gone since the list was read has no row.
    db.deleteProfile(web);
    // No event is published, so the list still carries the deleted profile's id and the pane has
    // to cope with an id it cannot look up.
    rebuild();
    EXPECT_FALSE(ui.find("  \u2022 web"));
}

TEST_F(KeysViewTest, EmptyFolderShowsTheEmptyTextAndNoDetails) {
    show();
    EXPECT_TRUE(ui.find("No SSH keys found in ~/.ssh/"));
    EXPECT_FALSE(ui.find("Key Details"));
    const Command* copy = commands.find("keys.copy_public");
    ASSERT_TRUE(copy);
    // Nothing is selected, so there is no public key to copy.
    EXPECT_FALSE(copy->enabled());
    auto* deploy = widgetWith<IconButton>([](IconButton* b) { return b->tooltip == "Deploy the selected key"; });
    ASSERT_TRUE(deploy);
    EXPECT_FALSE(deploy->enabled);
}

TEST_F(KeysViewTest, RefreshAfterTheSelectedKeyWentAwayDropsTheSelection) {
    const fs::path a = makeKey(sshDir(), "a", "ed25519", "a");
    const fs::path b = makeKey(sshDir(), "b", "ed25519", "b");
    // Makes a the older key and so puts it at index 1.
    setAge(a, 100);
    show();
    view->select(1);
    frame();
    // Both files have to go; a .pub left alone would still be listed.
    fs::remove(a);
    fs::remove(a.string() + ".pub");
    commands.execute("keys.refresh");
    frame();
    EXPECT_EQ(view->keys().size(), 1u);
    // The selection is dropped and does not slide over to b, which would aim the next copy or
    // deployment at a different key.
    EXPECT_EQ(view->selected(), -1);
    EXPECT_FALSE(ui.find("Key Details"));
}

TEST_F(KeysViewTest, CopyingThePublicKeyFromCommandDoubleClickAndMenu) {
    const fs::path ed = makeKey(sshDir(), "id_ed25519", "ed25519", "ed@box");
    const std::string line = firstLine(ed.string() + ".pub");
    show();
    const Command* copy = commands.find("keys.copy_public");
    ASSERT_TRUE(copy);

    // The marker text is put back before each way of copying, so that a later check cannot pass on
    // an earlier copy.
    lumo::clipboardSetText("before");
    ConnRow* r = row("id_ed25519");
    ASSERT_TRUE(r);
    ui.click(r);
    // The row is looked up again because the first click selects it and may replace the widgets.
    ui.click(row("id_ed25519"));
    EXPECT_EQ(lumo::clipboardGetText(), line) << "a double click copies";

    lumo::clipboardSetText("before");
    frame();
    // The command became available through the selection made by the clicks above.
    EXPECT_TRUE(copy->enabled());
    commands.execute("keys.copy_public");
    EXPECT_EQ(lumo::clipboardGetText(), line);

    lumo::clipboardSetText("before");
    ui.click(row("id_ed25519"), 1);
    EXPECT_EQ(menuLabels(), (std::vector<std::string>{"Copy Public Key", "Deploy to Server\u2026"}));
    ui.clickText("Copy Public Key");
    EXPECT_EQ(lumo::clipboardGetText(), line);
}

TEST_F(KeysViewTest, GenerateFormStartsFromTheDefaultsAndTheTypeSetsTheFileName) {
    show();
    openGenerate();
    char host[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the string even if
    // the name is cut.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(view->genComment(), std::string("keys-tester@") + host);
    EXPECT_EQ(view->genDirectory(), sshDir().string());
    EXPECT_EQ(view->genFileName(), "id_ed25519");
    auto* combo = widgetWith<lumo::Combo>([](lumo::Combo*) { return true; });
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->selectedText(), "Ed25519 (Recommended)");

    replaceText(fieldAfter("Filename"), "mine");
    EXPECT_EQ(view->genFileName(), "mine");
    // Row 2 is RSA 4096. Choosing a type overwrites the file name, even one typed by hand.
    view->setGenerateType(2);
    EXPECT_EQ(view->genFileName(), "id_rsa");
    EXPECT_EQ(fieldAfter("Filename")->value(), "id_rsa") << "the typed name is replaced in the field too";

    // The buffers keep at most their limits.
    replaceText(fieldAfter("Comment"), std::string(300, 'c'));
    // 300 letters are typed and 255 kept.
    EXPECT_EQ(view->genComment(), std::string(255, 'c'));

    // "Browse…" puts the chosen folder into the buffer and the field; a cancelled picker changes nothing.
    test::ScopedEnv uiTest("OVRIN_UITEST", std::string("1"));
    {
        // In this mode the variable supplies the picker's answer, and its absence counts as a
        // cancelled dialog.
        test::ScopedEnv cancel("OVRIN_UITEST_PICK_FOLDER", std::nullopt);
        ui.click(button("Browse\u2026"));
        EXPECT_EQ(view->genDirectory(), sshDir().string());
    }
    test::ScopedEnv pick("OVRIN_UITEST_PICK_FOLDER", dir.path().string());
    ui.click(button("Browse\u2026"));
    EXPECT_EQ(view->genDirectory(), dir.path().string());
    EXPECT_EQ(fieldAfter("Directory")->value(), dir.path().string());
}

TEST_F(KeysViewTest, DefaultCommentWithoutUserIsUser) {
    test::ScopedEnv noUser("USER", std::nullopt);
    // Only the start is compared, as what follows depends on the machine.
    EXPECT_EQ(defaultKeyComment().rfind("user", 0), 0u);
}

struct WarningCase {
    const char* name;
    bool privateFile;
    bool publicFile;
    // When true the form's Directory field is emptied, so the target is a bare file name relative
    // to the working folder.
    bool emptyDirectory;
    const char* expectedSuffix;  // after the target path; empty for no warning
};

class KeysViewWarningTest : public KeysViewTest, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(KeysViewWarningTest, TheWarningNamesWhicheverFileOfThePairIsThere) {
    const WarningCase& c = GetParam();
    // The case with an empty directory looks for its file in the working folder, so the test has
    // to run from the folder where it puts that file.
    ScopedCwd cwd(dir.path());
    const fs::path folder = c.emptyDirectory ? dir.path() : dir.path() / "keys";
    const std::string name = std::string("warn_") + c.name;
    fs::create_directories(folder);
    if (c.privateFile) test::writeFile(folder / name, "private");
    if (c.publicFile) test::writeFile(folder / (name + ".pub"), "ssh-ed25519 AAAA x\n");
    show();
    openGenerate();
    replaceText(fieldAfter("Directory"), c.emptyDirectory ? "" : folder.string());
    replaceText(fieldAfter("Filename"), name);
    frame();
    // Found by its colour and not by its text, so a warning with the wrong words is still caught
    // and compared below.
    auto* warning = widgetWith<lumo::Paragraph>([](lumo::Paragraph* p) {
        return p->hasColorOverride && p->colorOverride == lumo::rgba(0xFF, 0xC8, 0x50);
    });
    const std::string target = c.emptyDirectory ? name : (folder / name).string();
    // An empty suffix stands for the case in which no warning may appear.
    if (*c.expectedSuffix) {
        ASSERT_TRUE(warning);
        // With only the .pub present the suffix itself starts with ".pub", so the sentence names
        // that file; with both present it names the private one.
        EXPECT_EQ(warning->label, "Warning: " + target + c.expectedSuffix);
    } else {
        EXPECT_FALSE(warning) << "no warning shows";
    }
}

INSTANTIATE_TEST_SUITE_P(
    KeysView, KeysViewWarningTest,
    ::testing::Values(WarningCase{"none", false, false, false, ""},
                      WarningCase{"private", true, false, false, " already exists and will not be overwritten."},
                      WarningCase{"both", true, true, false, " already exists and will not be overwritten."},
                      WarningCase{"lonepub", false, true, false, ".pub already exists and will not be overwritten."},
                      WarningCase{"relative", true, false, true, " already exists and will not be overwritten."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeysViewTest, GenerationRefusalsShowTheirSentenceInRed) {
    const fs::path folder = dir.path() / "keys";
    fs::create_directories(folder);
    // Only the public half exists, which must block the pair just as a private file would.
    test::writeFile(folder / "lonely.pub", "ssh-ed25519 AAAA old\n");
    show();
    openGenerate();
    replaceText(fieldAfter("Directory"), folder.string());

    struct Case {
        std::string fileName;
        std::string sentencePrefix;
    };
    for (const Case& c : {Case{"lonely", "Key file already exists: "},
                          Case{"sub/dir", "Enter a file name without a folder"}}) {
        replaceText(fieldAfter("Filename"), c.fileName);
        ui.click(button("Generate"));
        lumo::Paragraph* status = nullptr;
        // The pointer is assigned inside the condition, which runs after the last frame, so it
        // still refers to a live widget when the wait ends.
        ASSERT_TRUE(frameUntil([&] {
            status = widgetWith<lumo::Paragraph>([](lumo::Paragraph* p) {
                return p->hasColorOverride && p->colorOverride == lumo::rgba(0xEC, 0x62, 0x62) && !p->label.empty();
            });
            // Waiting for the run to end as well keeps the loop from starting the next case too
            // early.
            return status && !view->generating();
        })) << c.fileName;
        EXPECT_EQ(status->label.rfind(c.sentencePrefix, 0), 0u) << status->label;
    }
    EXPECT_EQ(test::readFile(folder / "lonely.pub"), "ssh-ed25519 AAAA old\n") << "the lone public file stays";
    EXPECT_FALSE(fs::exists(folder / "lonely"));
}

struct GenerateCase {
    // The position in the form's type list, which stands for both type and size.
    int row;
    const char* fileName;
    const char* expectedType;  // ssh-keygen -l's last word
    // Checked against both the pane's list and the output of ssh-keygen.
    int expectedBits;
};

class KeysViewGenerateTest : public KeysViewTest, public ::testing::WithParamInterface<GenerateCase> {};

// Each row of the form makes a key that OpenSSH reads back with the passphrase, whose fingerprint the list shows,
// and a comment that is shell text stays text.
TEST_P(KeysViewGenerateTest, TheFormMakesAKeyOpenSshReadsWithItsPassphrase) {
    const GenerateCase& c = GetParam();
    const std::string passphrase = "pa$$w\"q";
    const std::string comment = "x$(touch pwned)";
    fs::create_directories(sshDir());
    // A shell that ran the comment would create pwned in this folder, where the check below looks
    // for it.
    ScopedCwd cwd(dir.path());
    show();
    openGenerate();
    view->setGenerateType(c.row);
    EXPECT_EQ(view->genFileName(), c.fileName);
    replaceText(fieldAfter("Comment"), comment);
    replaceText(fieldAfter("Passphrase (optional)"), passphrase);
    ui.click(button("Generate"));
    ASSERT_TRUE(frameUntil([&] { return ui.find("Key generated successfully.") != nullptr; }))
        ;

    const fs::path key = sshDir() / c.fileName;
    struct stat st{};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // The private key may be read and written by its owner alone, whatever its type.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((key.string() + ".pub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Deriving the public key from the private file with the typed passphrase proves in one step
    // that the pair matches and that the passphrase arrived unchanged.
    EXPECT_EQ(test::sshKeygenPublic(key, passphrase), test::publicKeyCore(firstLine(key.string() + ".pub")));
    EXPECT_EQ(test::sshKeygenPublic(key, "wrong"), "") << "the passphrase protects the key";
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(sshDir() / "pwned"));

    // The list gained the key at once, with ssh-keygen's fingerprint and the comment as typed.
    ASSERT_EQ(view->keys().size(), 1u);
    const KeyInfo& listed = view->keys()[0];
    EXPECT_EQ(listed.fingerprint, sshKeygenFingerprint(key.string() + ".pub"));
    EXPECT_EQ(listed.comment, comment);
    EXPECT_EQ(listed.bits, c.expectedBits);
    std::string out;
    ASSERT_EQ(test::runCommand({"ssh-keygen", "-lf", key.string() + ".pub"}, &out), 0);
    // ssh-keygen -l ends its line with the type in parentheses.
    EXPECT_NE(out.find("(" + std::string(c.expectedType) + ")"), std::string::npos) << out;
    // The trailing space ends the number, so a longer one with the same first digits would not
    // pass.
    EXPECT_EQ(out.rfind(std::to_string(c.expectedBits) + " ", 0), 0u) << out;
}

// Several rows share a file name, such as the two RSA sizes. They do not collide, because each
// test builds a new fixture with its own HOME.
INSTANTIATE_TEST_SUITE_P(KeysView, KeysViewGenerateTest,
                         ::testing::Values(GenerateCase{0, "id_ed25519", "ED25519", 256},
                                           GenerateCase{1, "id_rsa", "RSA", 2048},
                                           GenerateCase{2, "id_rsa", "RSA", 4096},
                                           GenerateCase{3, "id_ecdsa", "ECDSA", 256},
                                           GenerateCase{4, "id_ecdsa", "ECDSA", 384},
                                           GenerateCase{5, "id_ecdsa", "ECDSA", 521}),
                         [](const auto& info) { return "row" + std::to_string(info.param.row); });

// Enter in a field of a Keys form presses its action, as in every dialog: their other button is a "Close", so the
// dialog's own guess (a "Cancel" beside one action) does not find it.
TEST_F(KeysViewTest, EnterInAFieldOfAFormPressesItsAction) {
    fs::create_directories(sshDir());
    show();
    openGenerate();
    // The click gives the field the focus, and the key press goes to whichever widget holds it.
    ui.click(fieldAfter("Comment"));
    ASSERT_EQ(ui.context.focused(), fieldAfter("Comment"));
    ui.key(lumo::KeyEnter);
    ASSERT_TRUE(frameUntil([&] { return ui.find("Key generated successfully.") != nullptr; }));
    EXPECT_TRUE(fs::exists(sshDir() / "id_ed25519"));
    // Closes the form directly, so that the deploy form can open afterwards.
    view->modalHost().open = false;
    frame(2);

    // In the deploy form, Enter once a connection is chosen deploys to it.
    const int gone = addProfile("gone", "");
    rebuild();
    ASSERT_NO_FATAL_FAILURE(openDeploy("id_ed25519"));
    // Deleted after the form has listed it: the deployment then fails at the profile lookup, which
    // proves that Enter started it without any server.
    db.deleteProfile(gone);
    ui.click(ui.find("gone"));
    ui.key(lumo::KeyEnter);
    EXPECT_TRUE(frameUntil([&] { return ui.find("Failed: Profile not found") != nullptr; }))
        << "Enter started the deployment";
}

TEST_F(KeysViewTest, TheGenerateFormRefusesToCloseWhileAKeyIsMadeAndFramesKeepComing) {
    show();
    openGenerate();
    view->setGenerateType(2);  // RSA 4096 takes long enough to watch
    ui.click(button("Generate"));
    // No frame runs between the click and this check, so the run counts as started as soon as the
    // click returns.
    ASSERT_TRUE(view->generating());
    // Blocks closing for as long as the worker runs; it is allowed again below once the key is
    // done.
    EXPECT_FALSE(view->modalHost().canDismiss());
    EXPECT_FALSE(button("Generate")->enabled);
    EXPECT_FALSE(button("Close")->enabled);
    EXPECT_TRUE(widgetWith<lumo::Paragraph>([](lumo::Paragraph* p) {
        // The first character is the turning spinner, so the comparison starts at the second; the
        // size check keeps substr in range.
        return p->label.size() > 2 && p->label.substr(1) == " Generating RSA 4096 key\u2026";
    }));
    EXPECT_NE(ui.context.frameDueMs(), lumo::Widget::kNever) << "the spinner asks for frames";
    ASSERT_TRUE(frameUntil([&] { return !view->generating(); }));
    EXPECT_TRUE(ui.find("Key generated successfully."));
    EXPECT_TRUE(view->modalHost().canDismiss());
    EXPECT_TRUE(button("Close")->enabled);
}

TEST_F(KeysViewTest, ImportFormOpensForTheChosenFileAndConverts) {
    if (!test::haveTool("puttygen")) GTEST_SKIP() << "puttygen is not installed";
    fs::create_directories(sshDir());
    // Picked from outside the key folder, as from a downloads folder: the converted key still goes into the folder.
    const fs::path plain = test::makePpk(dir.path(), "plain.ppk", {.type = "ed25519", .version = 3, .kdf = "", .passphrase = ""});
    const fs::path locked = test::makePpk(dir.path(), "locked.ppk",
                                          {.type = "ed25519", .version = 3, .kdf = "argon2id", .passphrase = "s3cret"});
    test::ScopedEnv uiTest("OVRIN_UITEST", std::string("1"));
    show();

    {
        test::ScopedEnv cancel("OVRIN_UITEST_PICK_FILES", std::nullopt);
        // Opens the file picker first; a form appears only when a file comes back.
        commands.execute("keys.import_ppk");
        frame(2);
        EXPECT_EQ(view->modalKind(), KeysView::Modal::None) << "a cancelled dialog opens no form";
    }
    {
        test::ScopedEnv pick("OVRIN_UITEST_PICK_FILES", locked.string());
        commands.execute("keys.import_ppk");
        frame(2);
        EXPECT_EQ(view->modalKind(), KeysView::Modal::ImportPpk);
        EXPECT_TRUE(view->ppkEncrypted());
        // The encrypted file needs room for a passphrase field; the plain one below gets 260.
        EXPECT_EQ(view->modalHost().modalHeight, 320);
        ASSERT_TRUE(ui.find("File: locked.ppk"));
        ASSERT_TRUE(ui.find("This key is encrypted. Enter its passphrase:"));
        replaceText(fieldAfter("This key is encrypted. Enter its passphrase:"), "wrong");
        ui.click(button("Convert"));
        // Looked up right after the click with no frames in between, so the conversion has to
        // finish within the click.
        auto* red = widgetWith<lumo::Paragraph>([](lumo::Paragraph* p) {
            return p->hasColorOverride && p->colorOverride == lumo::rgba(0xEC, 0x62, 0x62) && !p->label.empty();
        });
        EXPECT_TRUE(red) << "a wrong passphrase is reported";
        // The form is closed so that the next import starts with a fresh one for the other file.
        ui.click(button("Close"));
        frame(2);
    }
    {
        test::ScopedEnv pick("OVRIN_UITEST_PICK_FILES", plain.string());
        commands.execute("keys.import_ppk");
        frame(2);
        EXPECT_FALSE(view->ppkEncrypted());
        EXPECT_EQ(view->modalHost().modalHeight, 260);
        EXPECT_FALSE(ui.find("This key is encrypted. Enter its passphrase:"));
        ui.click(button("Convert"));
        auto* done = paragraphStarting("Converted successfully.\n");
        ASSERT_TRUE(done);
        // The key is named after the PuTTY file without its extension and goes into the key
        // folder.
        EXPECT_EQ(done->label, "Converted successfully.\n" + (sshDir() / "plain").string());
        frame();
        EXPECT_TRUE(row("plain")) << "the converted key joins the list";
        EXPECT_FALSE(fs::exists(dir.path() / "plain")) << "nothing is written beside the PuTTY file";
        // Guards the index below: -1 for no selection would turn into a huge number in the cast.
        ASSERT_GE(view->selected(), 0);
        EXPECT_EQ(view->keys()[static_cast<size_t>(view->selected())].privateKeyPath, (sshDir() / "plain").string());
    }
}

TEST_F(KeysViewTest, DeployFormWithoutProfilesCannotDeploy) {
    makeKey(sshDir(), "id_ed25519", "ed25519", "ed@box");
    show();
    // The toolbar's deploy button is disabled until a key is selected.
    view->select(0);
    frame();
    auto* deployIcon = widgetWith<IconButton>([](IconButton* b) { return b->tooltip == "Deploy the selected key"; });
    ASSERT_TRUE(deployIcon && deployIcon->enabled);
    ui.click(deployIcon);
    frame(2);
    ASSERT_EQ(view->modalKind(), KeysView::Modal::Deploy);
    EXPECT_TRUE(ui.find("No connection profiles configured."));
    // The label joins the file name and the fingerprint, so the user can tell which key is about
    // to go out.
    EXPECT_TRUE(ui.find("Key: id_ed25519 \u2014 " + view->keys()[0].fingerprint));
    ASSERT_TRUE(button("Deploy"));
    // There is no target to choose, so the action stays off although a key is present.
    EXPECT_FALSE(button("Deploy")->enabled);
}

TEST_F(KeysViewTest, DeployToAProfileThatWentAwayFailsWithItsSentence) {
    makeKey(sshDir(), "id_ed25519", "ed25519", "ed@box");
    addProfile("first", "");
    const int second = addProfile("second", "");
    show();
    // The wrapper stops the test when the helper fails, since its own assertion would only leave
    // the helper.
    ASSERT_NO_FATAL_FAILURE(openDeploy("id_ed25519"));
    ASSERT_TRUE(ui.find("first"));
    ui.click(ui.find("second"));
    // The position in the form's list and not the profile's id.
    EXPECT_EQ(view->deployProfileIndex(), 1);
    // The form still shows the profile, so the deployment itself has to discover that it is gone.
    db.deleteProfile(second);
    ui.click(button("Deploy"));
    ASSERT_TRUE(frameUntil([&] { return ui.find("Failed: Profile not found") != nullptr; }));
    EXPECT_TRUE(button("Deploy")->enabled) << "the form offers the next try";
    EXPECT_TRUE(view->modalHost().canDismiss());
}

// The chosen connection's highlight covers its own row, in one colour from top to bottom.
TEST_F(KeysViewTest, TheDeployHighlightSitsOnTheChosenRow) {
    makeKey(sshDir(), "id_ed25519", "ed25519", "ed@box");
    addProfile("first", "");
    addProfile("second", "");
    show();
    ASSERT_NO_FATAL_FAILURE(openDeploy("id_ed25519"));
    lumo::Widget* second = ui.find("second");
    ASSERT_TRUE(second);
    ui.click(second);
    lumo::test::FakeRenderer r;
    // The row is painted alone into a recording renderer, so only its own drawing calls are
    // captured.
    second->paint(r, lumo::Theme::makeDefault());
    const auto fills = r.ofOp(lumo::test::FakeRenderer::Op::RoundedRect);
    ASSERT_EQ(fills.size(), 1u);
    // The highlight must match the row's bounds on all four sides, or it would seem to belong to a
    // neighbour.
    EXPECT_FLOAT_EQ(fills[0].x, second->bounds.x);
    EXPECT_FLOAT_EQ(fills[0].y, second->bounds.y);
    EXPECT_FLOAT_EQ(fills[0].w, second->bounds.w);
    EXPECT_FLOAT_EQ(fills[0].h, second->bounds.h);
    // Two equal colours mean a flat fill and no gradient.
    EXPECT_EQ(fills[0].color, fills[0].color2);
    // Cleared so that the next check sees only what the other row draws.
    r.calls.clear();
    ui.find("first")->paint(r, lumo::Theme::makeDefault());
    EXPECT_TRUE(r.ofOp(lumo::test::FakeRenderer::Op::RoundedRect).empty()) << "only the chosen row is lit";

}

// A server that never answers keeps the deployment running: the form shows the target and a spinner, refuses to
// close, and "Cancel" brings back the profile list without an outcome line.
TEST_F(KeysViewTest, CancellingADeploymentThatHangsReturnsToTheProfileList) {
    makeKey(sshDir(), "id_ed25519", "ed25519", "ed@box");
    test::SilentPeer silent;
    ConnectionProfile p;
    p.name = "silent";
    p.hostname = "127.0.0.1";
    // The port belongs to the silent peer, so the deployment reaches something local and then
    // waits.
    p.port = silent.port();
    p.username = "ops";
    p.authMethod = "password";
    db.createProfile(p);
    show();
    view->openDeployForKey(0);
    frame(2);
    // No row is clicked first: the only profile is already chosen when the form opens.
    ui.click(button("Deploy"));
    ASSERT_TRUE(frameUntil([&] { return ui.find("Deploying to: silent") != nullptr; }));
    EXPECT_FALSE(view->modalHost().canDismiss());
    // While the deployment runs the form offers "Cancel" in place of the deploy button.
    EXPECT_FALSE(button("Deploy"));
    // Accepts whichever of the four spinner characters is current, as long as a space and some
    // text follow it.
    auto* spinner = widgetWith<lumo::Paragraph>([](lumo::Paragraph* para) {
        return para->label.size() > 2 && std::string("|/-\\").find(para->label[0]) != std::string::npos &&
               para->label[1] == ' ';
    });
    ASSERT_TRUE(spinner) << "the progress line turns";
    EXPECT_NE(ui.context.frameDueMs(), lumo::Widget::kNever) << "and asks for the frames that turn it";

    const auto before = std::chrono::steady_clock::now();
    ui.click(button("Cancel"));
    // The peer would keep the run waiting, so returning this fast shows that cancel does not wait
    // for an answer.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "cancel returns at once";
    ASSERT_TRUE(frameUntil([&] { return button("Deploy") != nullptr; }));
    EXPECT_EQ(view->deployer().state(), KeyDeployer::State::Idle);
    EXPECT_TRUE(ui.find("silent")) << "the profile list is back";
    // A cancelled run goes back to Idle and not to Failed, hence no outcome line.
    EXPECT_FALSE(paragraphStarting("Failed: "));
    EXPECT_TRUE(view->modalHost().canDismiss());
}

TEST_F(KeysViewTest, AgentsSectionBeforeAndAfterDetectionWithoutAgents) {
    show();
    EXPECT_TRUE(ui.find("Detecting agents\u2026")) << "before the pane is first shown";
    // Detection starts here and finishes later, so the test waits for agentsReady instead of
    // looking at once.
    view->onActivated();
    ASSERT_TRUE(frameUntil([&] { return view->agentsReady(); }));
    frame();
    EXPECT_TRUE(ui.find("(no SSH agents detected \u2014 start ssh-agent or 1Password's SSH agent integration)"));
}

// A real ssh-agent holding one key, started and stopped by the test.
class AgentProcess {
public:
    explicit AgentProcess(const fs::path& socket) : socket_(socket) {
        // With -D the agent stays in the foreground, so the process held here is the agent itself
        // and not a parent that has already exited.
        agent_ = std::make_unique<test::Subprocess>(std::vector<std::string>{"ssh-agent", "-D", "-a", socket.string()},
                                                    true);
        // Waits at most 500 * 10 ms, which is 5 seconds, and then returns even without a socket;
        // the test checks for it before going on.
        for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Loads the key through this agent's own socket, independent of the variable in the test's
    // environment. True only when ssh-add exits with 0.
    bool add(const fs::path& key) {
        return test::runCaptured({"/usr/bin/ssh-add", key.string()}, {"SSH_AUTH_SOCK=" + socket_.string()}, 30000)
                   .exitCode == 0;
    }

private:
    fs::path socket_;
    std::unique_ptr<test::Subprocess> agent_;
};

TEST_F(KeysViewTest, AnAgentWithOneKeyShowsOneIdentityThatCanBeCopiedAndDeployed) {
    const fs::path socket = dir.path() / "agent.sock";
    AgentProcess agent(socket);
    ASSERT_TRUE(fs::exists(socket)) << "ssh-agent did not start";
    // Kept outside ~/.ssh, so it can reach the pane only through the agent and not as a key file.
    const fs::path key = makeKey(dir.path() / "agentkeys", "k", "ed25519", "agent-key");
    ASSERT_TRUE(agent.add(key));
    const fs::path second = makeKey(dir.path() / "agentkeys", "second", "ed25519", "second-key");
    // Replaces the fixture's empty setting for this test and has to be in place before detection
    // starts.
    test::ScopedEnv sock("SSH_AUTH_SOCK", socket.string());
    // The cache is shared by the whole process, so an answer stored earlier for the same path has
    // to be dropped.
    SshAgentIdentityCache::instance().invalidate(socket.string());
    show();
    view->onActivated();
    ASSERT_TRUE(frameUntil([&] { return ui.find("1 identity") != nullptr; }));
    EXPECT_TRUE(ui.find("System ssh-agent ($SSH_AUTH_SOCK)"));
    EXPECT_TRUE(ui.find("agent-key"));
    const std::string fingerprint = sshKeygenFingerprint(key.string() + ".pub");
    // The row shows only the first 22 characters of the fingerprint, while the deploy form below
    // shows it whole.
    EXPECT_TRUE(ui.find("ssh-ed25519 \u00b7 " + truncateWithEllipsis(fingerprint, 22)));

    lumo::clipboardSetText("before");
    ui.click(button("Copy"));
    EXPECT_EQ(test::publicKeyCore(lumo::clipboardGetText()), test::publicKeyCore(firstLine(key.string() + ".pub")));
    ui.click(button("Deploy\u2026"));
    frame(2);
    ASSERT_EQ(view->modalKind(), KeysView::Modal::Deploy);
    EXPECT_EQ(view->deployKeyLabel(), "agent-key \u2014 " + fingerprint);
    EXPECT_EQ(test::publicKeyCore(view->deployPublicKey()), test::publicKeyCore(firstLine(key.string() + ".pub")));
    ui.click(button("Close"));
    frame(2);

    // A second key appears only after that agent's identities are refreshed.
    ASSERT_TRUE(agent.add(second));
    // Two frames pass with no refresh and the count must stay at one: the pane works from the
    // cached identities and does not ask the agent again by itself.
    frame(2);
    EXPECT_TRUE(ui.find("1 identity"));
    ui.click(widgetWith<IconButton>([](IconButton* b) { return b->tooltip == "Refresh identities"; }));
    ASSERT_TRUE(frameUntil([&] { return ui.find("2 identities") != nullptr; }));
}

TEST(KeysViewText, FileNamesAndEllipsis) {
    // Both kinds of separator are understood on every system, because a stored path may come from
    // another platform.
    EXPECT_EQ(keyFileName("C:\\Users\\me\\.ssh\\id_rsa"), "id_rsa");
    EXPECT_EQ(keyFileName("/home/me/.ssh/id_ed25519"), "id_ed25519");
    EXPECT_EQ(keyFileName("bare"), "bare");
    const std::string fp50(50, 'f');
    // The limit counts the kept characters; the ellipsis comes on top of the 22.
    EXPECT_EQ(truncateWithEllipsis(fp50, 22), std::string(22, 'f') + "\u2026");
    EXPECT_EQ(truncateWithEllipsis("short", 22), "short");
}

} // namespace
} // namespace ovrin
