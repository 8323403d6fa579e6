// The dialogs of the whole program as a user meets them: a password asked for and kept, a PuTTY key converted, the
// quit question with two tabs open. The program runs as its own process against the sshd fixture, driven by a
// UI-test script; keys move through each dialog as a keyboard user would.
#include "connections/ConnectionDb.h"
#include "tests/ssh/keys/KeyTools.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include <filesystem>
#include <memory>
#include <string>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// The first row of the sidebar's list, in the default 1280 x 800 window, below the menu strip, double-clicked.
constexpr const char* kOpenFirstProfile = "move 120 196\nclick 120 196\nclick 120 196\n";

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class ShellDialogsGlTest : public test::SshdTest {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        test::SshdTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        home = dir.path() / "home";
        fs::create_directories(home / ".ssh");
        program = std::make_unique<test::ProgramUnderTest>(dir.path(), home);
    }
    int saveProfile(ConnectionProfile p) {
        p.hostname = server->host();
        p.port = server->port();
        ConnectionDb db((program->config() / "connections.db").string());
        return db.createProfile(p);
    }
    std::string run(const std::string& script) {
        std::string out;
        EXPECT_EQ(program->run(script, &out), 0) << out;
        return program->log();
    }

    test::TempDir dir{"ovrin-dialogs"};
    fs::path home;
    std::unique_ptr<test::ProgramUnderTest> program;
};

class PasswordDialogGlTest : public ShellDialogsGlTest {
protected:
    test::SshdServer::Options options() const override { return {.passwordAuth = true}; }
    void SetUp() override {
        std::string error;
        if (!test::SshdServer::ensurePasswordUser(test::SshdServer::kPasswordUser, test::SshdServer::kPassword, error))
            GTEST_SKIP() << "password logins need a local account with a known password: " << error;
        ShellDialogsGlTest::SetUp();
    }
};

// The password is typed, the save box ticked (Tab past the reveal button, Space), and "Connect" pressed; a second
// tab of the same connection then logs in without asking.
TEST_F(PasswordDialogGlTest, ASavedPasswordConnectsAndTheNextConnectAsksNothing) {
    const int id = saveProfile(test::passwordProfile(*server, "pw"));
    const std::string target = std::string(test::SshdServer::kPasswordUser) + "@" + server->host();
    const std::string log = run(std::string("wait 5\n") + kOpenFirstProfile +
                                "waituntil 120000 log Prompt: Enter password for\n"
                                "text " + test::SshdServer::kPassword + "\n"
                                "key tab\nkey tab\nkey space\nkey tab\nkey tab\nkey enter\n"
                                "waituntil 120000 connected\nwaitms 800\n" + kOpenFirstProfile +
                                "waituntil 120000 log SSH: Connected to\nquit\n");
    EXPECT_EQ(count(log, "Prompt: Enter password for " + target + " (can save)"), 1u) << log;
    EXPECT_NE(log.find("Credentials: saved password for 'pw' under connection:" + std::to_string(id) + ":" +
                       server->host()),
              std::string::npos)
        << log;
    EXPECT_EQ(count(log, "SSH: Connected to " + target), 2u) << log;
    EXPECT_EQ(log.find(test::SshdServer::kPassword), std::string::npos) << "the secret is never logged";
}

// Being asked for a password is no error, and a password the server refuses is the user's to fix: the log says
// so at those levels, and the connection still comes up with the right password.
TEST_F(PasswordDialogGlTest, APromptAndARefusedPasswordAreNotLoggedAsErrors) {
    saveProfile(test::passwordProfile(*server, "pw"));
    const std::string target = std::string(test::SshdServer::kPasswordUser) + "@" + server->host();
    const std::string log = run(std::string("wait 5\n") + kOpenFirstProfile +
                                "waituntil 120000 log Prompt: Enter password for\n"
                                "text not the password\nkey enter\n"
                                "waituntil 120000 log SSH: asking for the password of " + target + " again\n"
                                "waituntil 120000 log Prompt: Enter password for\n"
                                "text " + test::SshdServer::kPassword + "\nkey enter\n"
                                "waituntil 120000 connected\nquit\n");
    EXPECT_NE(log.find("SSH: Connected to " + target), std::string::npos) << log;
    EXPECT_EQ(log.find("[error] SSH:"), std::string::npos) << log;
    EXPECT_EQ(log.find("connection failed"), std::string::npos) << log;
    EXPECT_EQ(count(log, "[warning] SSH: login refused for pane 1: The password for " + target +
                             " was rejected by the server."),
              1u)
        << log;
}

// The texts the last frame drew, one per draw call, joined with single spaces: a wrapped sentence reads whole.
std::string drawnJoined(const fs::path& file) {
    std::string joined = test::readFile(file);
    std::replace(joined.begin(), joined.end(), '\n', ' ');
    return joined;
}

// The prompt sizes itself to its texts: the title and the refusal wrap instead of ending in "…", a line names the
// connection, and Escape closes it as Cancel does (the pane then says how to connect again).
TEST_F(PasswordDialogGlTest, ItsTextsShowWholeItNamesTheConnectionAndEscapeClosesIt) {
    saveProfile(test::passwordProfile(*server, "staging web"));
    const std::string target = std::string(test::SshdServer::kPasswordUser) + "@" + server->host();
    const fs::path asked = dir.path() / "asked.drawn", refused = dir.path() / "refused.drawn";
    const fs::path askedCut = dir.path() / "asked.clipped", refusedCut = dir.path() / "refused.clipped";
    const std::string log = run(std::string("wait 5\n") + kOpenFirstProfile +
                                "waituntil 120000 log Prompt: Enter password for\nwaitms 800\n"
                                "drawn " + asked.string() + "\ndump clipped " + askedCut.string() + "\n"
                                "text not the password\nkey enter\n"
                                "waituntil 120000 log Prompt error:\nwaitms 800\n"
                                "drawn " + refused.string() + "\ndump clipped " + refusedCut.string() + "\n"
                                "key esc\nwaituntil 10000 nolayer\n"
                                "waituntil 10000 screen Not connected. Press Enter to connect again.\nquit\n");
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    const std::string first = drawnJoined(asked);
    EXPECT_NE(first.find("Enter password for " + target), std::string::npos) << first;
    EXPECT_NE(first.find("Connection: staging web"), std::string::npos) << first;
    EXPECT_EQ(test::readFile(askedCut), "");
    const std::string second = drawnJoined(refused);
    EXPECT_NE(second.find("The password for " + target + " was rejected by the server."), std::string::npos)
        << second;
    EXPECT_EQ(test::readFile(refusedCut), "");
    EXPECT_EQ(count(log, "Prompt: Enter password for"), 2u) << "Escape asks nothing again\n" << log;
}

// A key file's passphrase is asked for with the connection named too, and the key file beneath it.
TEST_F(ShellDialogsGlTest, APassphrasePromptNamesTheConnectionAndItsKeyFile) {
    ConnectionProfile p = test::keyProfile(*server, "build box");
    p.keyPath = server->generateKey("ed25519", "locked", true, "open sesame").string();
    saveProfile(p);
    const fs::path asked = dir.path() / "asked.drawn", askedCut = dir.path() / "asked.clipped";
    const std::string log = run(std::string("wait 5\n") + kOpenFirstProfile +
                                "waituntil 120000 log Prompt: Enter passphrase for\nwaitms 800\n"
                                "drawn " + asked.string() + "\ndump clipped " + askedCut.string() + "\n"
                                "text open sesame\nkey enter\nwaituntil 120000 connected\nquit\n");
    EXPECT_EQ(count(log, "Prompt: Enter passphrase for locked [build box]"), 1u) << log;
    const std::string drawn = drawnJoined(asked);
    EXPECT_NE(drawn.find("Connection: build box"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("Key file: " + p.keyPath), std::string::npos) << drawn;
    EXPECT_EQ(test::readFile(askedCut), "");
    EXPECT_NE(log.find("SSH: Connected to"), std::string::npos) << log;
}

class PpkDialogGlTest : public ShellDialogsGlTest {
protected:
    void SetUp() override {
        if (!test::haveTool("puttygen") || !test::haveTool("ssh-keygen")) GTEST_SKIP() << "puttygen or ssh-keygen missing";
        ShellDialogsGlTest::SetUp();
    }
};

// A wrong passphrase leaves the dialog up with the converter's sentence; the right one converts the key, points
// the connection at it and connects, and the new key is still locked.
TEST_F(PpkDialogGlTest, AnEncryptedPuttyKeyIsConvertedAndTheConnectionUsesIt) {
    fs::create_directories(home / "keys");
    const fs::path ppk = test::makePpk(home / "keys", "work.ppk", {"ed25519", 3, "argon2id", "ppk pass"});
    std::string publicLine;
    ASSERT_EQ(test::shell("puttygen -L '" + ppk.string() + "'", &publicLine), 0) << publicLine;
    server->authorize(publicLine);
    ConnectionProfile p;
    p.name = "putty";
    p.username = server->user();
    p.authMethod = "key";
    p.keyPath = ppk.string();
    const int id = saveProfile(p);

    const std::string log = run(std::string("wait 5\n") + kOpenFirstProfile +
                                "waituntil 120000 log Prompt: Convert PPK Key work.ppk (encrypted)\n"
                                "text wrong\nkey enter\n"
                                "waituntil 60000 log Prompt error: MAC verification failed\n"
                                "key backspace\nkey backspace\nkey backspace\nkey backspace\nkey backspace\n"
                                "text ppk pass\nkey enter\n"
                                "waituntil 120000 connected\nquit\n");
    EXPECT_EQ(count(log, "Prompt: Convert PPK Key"), 1u) << "the failed try keeps the dialog\n" << log;
    EXPECT_EQ(count(log, "Prompt error: MAC verification failed — wrong passphrase or corrupted file"), 1u) << log;
    EXPECT_NE(log.find("SSH: Connected to " + server->user() + "@" + server->host()), std::string::npos) << log;

    const fs::path converted = home / "keys" / "work";
    ConnectionDb db((program->config() / "connections.db").string());
    EXPECT_EQ(db.getProfile(id)->keyPath, converted.string());
    struct stat st{};
    ASSERT_EQ(::stat(converted.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::string refusal;
    EXPECT_NE(test::shell("ssh-keygen -y -P '' -f '" + converted.string() + "'", &refusal), 0) << refusal;
}

// Closing the window, or the menu's File > Exit, with two tabs asks first; Escape declines, and the application
// hears it once.
class QuitQuestionGlTest : public ShellDialogsGlTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(QuitQuestionGlTest, WithTwoTabsItAsksAndEscapeCancelsOnce) {
    ConnectionProfile p;
    p.name = "keys";
    p.username = server->user();
    p.authMethod = "key";
    p.keyPath = server->userKey().string();
    saveProfile(p);
    // The pause keeps the second double click from counting as the third and fourth clicks of the first.
    const std::string log = run(std::string("wait 5\n") + kOpenFirstProfile + "waituntil 120000 log SSH: Connected to\n" +
                                "waitms 800\n" + kOpenFirstProfile + "waituntil 120000 log SSH: Connected to\n" +
                                GetParam() + "waituntil 30000 log Question: Quit Ovrin?\nkey esc\n"
                                "waituntil 30000 log Quit: cancelled\nwaitms 1000\nquit\n");
    EXPECT_EQ(count(log, "Question: Quit Ovrin? You have 2 open tab(s). Quit anyway?"), 1u) << log;
    EXPECT_EQ(count(log, "Question closed: declined"), 1u) << log;
    EXPECT_EQ(count(log, "Quit: cancelled"), 1u) << log;
    EXPECT_EQ(count(log, "Quit: confirmed"), 0u) << log;
}

// The window manager's close, and the strip's File title then its Exit entry (below Snippets…) in the default
// 1280 x 800 window.
INSTANTIATE_TEST_SUITE_P(ShellDialogs, QuitQuestionGlTest,
                         ::testing::Values("close\n", "move 34 14\nclick 34 14\nwaitms 500\nmove 100 220\n"
                                                       "click 100 220\nwaituntil 30000 log Menu: Exit\n"));

} // namespace
} // namespace ovrin
