#include "import/ui/PuttyImportDialog.h"

#include "connections/ConnectionDb.h"
#include "ssh/SshChannel.h"
#include "ssh/SshSession.h"
#include "tests/import/PuttyTestFiles.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace ovrin {
namespace {

using test::ScopedEnv;

// Sessions are written where PuTTY itself reads them in a fresh home: ~/.putty/sessions. plink is the proof that
// the files are what PuTTY 0.78 reads, and the import must see the same connection.
class PuttyImportSshdTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        server = test::SshdServer::start({.extraConfig = test::kPlainShellConfig}, error);
        ASSERT_TRUE(server) << error;
        // The server's login key as a PuTTY key, the form a PuTTY user has it in.
        std::filesystem::create_directories(keys());
        std::string out;
        ASSERT_EQ(test::runCommand({"puttygen", server->userKey().string(), "-O", "private", "-o", ppk().string()},
                                   &out),
                  0)
            << out;
        ASSERT_EQ(test::runCommand({"ssh-keygen", "-lf", server->hostPublicKey().string()}, &out), 0) << out;
        std::istringstream fields(out);
        std::string bits;
        fields >> bits >> fingerprint;
        ASSERT_EQ(fingerprint.rfind("SHA256:", 0), 0u) << out;
    }

    std::filesystem::path keys() const { return home.path() / "keys"; }
    std::filesystem::path ppk() const { return keys() / "login.ppk"; }
    std::filesystem::path sessions() const { return home.path() / ".putty/sessions"; }

    test::CapturedRun plink(const std::string& session) {
        return test::runCaptured({"/usr/bin/plink", "-batch", "-hostkey", fingerprint, "-load", session, "echo",
                                  "plink-ok"},
                                 {"HOME=" + home.path().string()}, 60000);
    }
    std::string sessionText(const std::string& hostName, const std::string& user) {
        return "Protocol=ssh\nHostName=" + hostName + "\nPortNumber=" + std::to_string(server->port()) +
               "\nUserName=" + user + "\nPublicKeyFile=" + ppk().string() + "\n";
    }
    // What the profile connects with, as the terminal's connect does: host, port, user and key of the profile.
    static HopConfig hopFor(const ConnectionProfile& profile) {
        HopConfig hop;
        hop.host = profile.hostname;
        hop.port = profile.port;
        hop.user = profile.username;
        hop.keyPath = profile.keyPath;
        hop.authMethod = profile.authMethod;
        hop.label = profile.name;
        return hop;
    }

    test::ScopedHome home;
    ScopedEnv noAgent{"SSH_AUTH_SOCK", std::nullopt};
    ScopedEnv noSessions{"PUTTYSESSIONS", std::nullopt};
    ScopedEnv noDir{"PUTTYDIR", std::nullopt};
    ScopedEnv noXdg{"XDG_CONFIG_HOME", std::nullopt};
    std::unique_ptr<test::SshdServer> server;
    std::string fingerprint;
    test::TempDir dbDir;
    ConnectionDb db{(dbDir / "connections.db").string()};
};

TEST_F(PuttyImportSshdTest, TheSessionPlinkLogsInWithIsImportedConvertedAndConnects) {
    test::writePuttySession(sessions(), "My%20Server", sessionText("127.0.0.1", server->user()));
    test::writePuttySession(sessions(), "Default%20Settings", "Protocol=ssh\nHostName=default.invalid\n");
    test::CapturedRun run = plink("My Server");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("plink-ok"), std::string::npos) << run.out << run.err;

    PuttyImportDialog dialog(db);
    dialog.open();
    ImportDialog& review = dialog.dialog();
    EXPECT_TRUE(review.warnings.empty());
    ASSERT_EQ(review.rows.size(), 1u);
    EXPECT_EQ(review.rows[0].cells,
              (std::vector<std::string>{"My Server", "127.0.0.1", server->user(), std::to_string(server->port()),
                                        ppk().string()}));
    ASSERT_EQ(review.rows[0].actionLabel, "Convert");
    review.rows[0].onAction();
    EXPECT_EQ(review.rows[0].status, "Converted");

    review.runImport();
    ASSERT_FALSE(review.open) << review.commitError;
    std::vector<ConnectionProfile> saved = db.allProfiles();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].keyPath, (keys() / "login").string());
    EXPECT_TRUE(saved[0].notes.empty()) << saved[0].notes;

    SshSession session(hopFor(saved[0]));
    ASSERT_NO_THROW(session.connect());
    EXPECT_NE(session.openChannel(), nullptr);
    session.disconnect();
}

// PuTTY takes the user from a host name written user@host, over the session's own user name; the import follows.
TEST_F(PuttyImportSshdTest, AUserInTheHostNameWinsAsItDoesForPlink) {
    test::writePuttySession(sessions(), "split", sessionText(server->user() + "@127.0.0.1", "nobody-here"));
    test::CapturedRun run = plink("split");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    PuttyImportResult result = importPuttySessions();
    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(result.entries[0].hostname, "127.0.0.1");
    EXPECT_EQ(result.entries[0].username, server->user());
}

} // namespace
} // namespace ovrin
