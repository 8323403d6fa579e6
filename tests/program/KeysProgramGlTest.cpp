// The Keys pane in the running program: the keys of its HOME, a generation that leaves the window drawing, an
// agent started by the test, and a deployment to a password-only account of a real sshd.
#include "connections/ConnectionDb.h"
#include "tests/support/ProgramSshdTest.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/ssh/keys/KeyTools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// Runs ssh-keygen with an empty passphrase, so it asks for none, and returns the private key's
// path; the public key lies beside it with .pub added. The name must be free, because ssh-keygen
// asks before overwriting. A failure is recorded with EXPECT, since ASSERT cannot be used in a
// function that returns a value, so the path comes back even then.
fs::path makeKey(const fs::path& dir, const std::string& name, const std::string& type, const std::string& comment) {
    fs::create_directories(dir);
    std::string out;
    EXPECT_EQ(test::runCommand({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", comment, "-f", (dir / name).string()},
                               &out),
              0)
        << out;
    return dir / name;
}

// Leaves out the newline. With no newline in the file, find gives npos and substr returns the
// whole text; an empty file gives an empty string.
std::string firstLine(const fs::path& file) {
    const std::string text = test::readFile(file);
    return text.substr(0, text.find('\n'));
}

// Tests put keys into home, run the program on a script that opens the Keys pane, and then read
// the log and the key files. Without a display SetUp skips the test before its body runs.
class KeysProgramGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    }
    // Reads the file anew at each call, so call it after run() to get the log of that run.
    std::string log() const { return test::readFile(program.config() / "logs" / "ovrin.log"); }

    // The order of the members matters: home is built from dir, program from both, and the agent
    // variable is already unset when program is constructed.
    test::TempDir dir{"ovrin-keys-program"};
    fs::path home = dir.path() / "home";
    // No agent of the machine running the tests may show up.
    test::ScopedEnv agentSocket{"SSH_AUTH_SOCK", std::nullopt};
    test::ProgramUnderTest program{dir.path(), home};
};

TEST_F(KeysProgramGlTest, TheCommandShowsTheKeysOfTheHomeFolder) {
    // The comments differ so that the script can tell the keys apart: after the click on
    // deploy_ecdsa, ecdsa@box can only come from that key's details.
    makeKey(home / ".ssh", "id_ed25519", "ed25519", "ed@box");
    makeKey(home / ".ssh", "deploy_ecdsa", "ecdsa", "ecdsa@box");
    std::string out;
    ASSERT_EQ(program.run("wait 3\ncmd view.keys\n"
                          "waituntil 30000 shows id_ed25519 \u2014 Ed25519 \u00b7 256\n"
                          "waituntil 30000 shows deploy_ecdsa \u2014 ECDSA \u00b7 256\n"
                          "clickon deploy_ecdsa \u2014 ECDSA \u00b7 256\n"
                          "waituntil 30000 shows Comment: ecdsa@box\n"
                          // The details' long paths wrap inside the sidebar: the agents are further down.
                          "move 180 450\nwheel 180 450 -10\nwheel 180 450 -10\nwheel 180 450 -10\n"
                          "waituntil 30000 shows (no SSH agents detected \u2014 start ssh-agent or 1Password's SSH "
                          "agent integration)\n"
                          "quit\n",
                          &out),
              0)
        << out;
    test::expectScriptRanClean(log());
}

// The generation runs beside the UI thread: the loop presents frames (and runs the script's metrics lines) between
// the generation's first and last log lines.
TEST_F(KeysProgramGlTest, FramesKeepComingWhileAnRsa4096KeyIsGenerated) {
    fs::create_directories(home / ".ssh");
    // Clicking the current choice, Ed25519 (Recommended), opens the list in which RSA 4096 is then
    // picked. Nothing is waited for after Generate, so the sampling below starts while the key is
    // being made.
    std::string script = "wait 3\ncmd view.keys\ncmd keys.generate\nwaituntil 30000 shows Generate SSH Key\n"
                         "clickon Ed25519 (Recommended)\nwaituntil 10000 shows RSA 4096\nclickon RSA 4096\n"
                         "waituntil 10000 shows Filename\nclickon Generate\n";
    // Sixty samples with 40 ms between them spread over at least 2.4 seconds. Those logged after
    // the key is finished are dropped further down.
    for (int i = 0; i < 60; ++i) script += "metrics\nwaitms 40\n";
    script += "waituntil 60000 shows Key generated successfully.\nclickon Close\n"
              "waituntil 30000 shows id_rsa \u2014 RSA \u00b7 4096\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const std::string l = log();
    test::expectScriptRanClean(l);

    // Positions in the log stand for time. The search for the end begins at the start line, so an
    // earlier message cannot be taken for it.
    const size_t started = l.find("KeyManager: Generating RSA 4096 key at ");
    const size_t ended = l.find("KeyManager: Key generated at ", started);
    ASSERT_NE(started, std::string::npos) << l;
    ASSERT_NE(ended, std::string::npos) << l;
    std::vector<double> frames;
    // Collects the frame counter from each metrics line between the two positions. Going on from
    // at + 1 steps past the match just read; without it the loop would find the same line forever.
    for (size_t at = l.find("Metrics now: ", started); at != std::string::npos && at < ended;
         at = l.find("Metrics now: ", at + 1)) {
        const std::string line = l.substr(at, l.find('\n', at) - at);
        frames.push_back(test::loggedMetrics(line + "\n", "Metrics now: ").at("main.frames.presented"));
    }
    // Two samples are the least that can show progress, and this also keeps front() and back()
    // from being called on an empty vector.
    ASSERT_GE(frames.size(), 2u) << "the UI thread ran the script while the key was made\n" << l;
    // Compares the first and last sample only: with counts of 200, 200 and 203 it passes, while a
    // window that stood still throughout gives equal ends and fails.
    EXPECT_GT(frames.back(), frames.front()) << "frames were presented while the key was made";
    EXPECT_TRUE(fs::exists(home / ".ssh/id_rsa"));
    EXPECT_TRUE(fs::exists(home / ".ssh/id_rsa.pub"));
}

// A PuTTY key picked from a downloads folder is converted into the key folder, under a name that replaces nothing
// there, and the pane lists it at once.
TEST_F(KeysProgramGlTest, AnImportedPuttyKeyLandsInTheKeyFolderAndIsListed) {
    if (!test::haveTool("puttygen")) GTEST_SKIP() << "puttygen is not installed";
    const fs::path downloads = dir.path() / "downloads";
    fs::create_directories(downloads);
    // The comment work@laptop travels with the key, and the script looks for it at the end to show
    // that the listed key is the converted one, not the older key.
    const fs::path ppk = test::makePpk(downloads, "work.ppk", {"ed25519", 3, "", "", "work@laptop"});
    // A key of that name is already there: it must stay as it is.
    makeKey(home / ".ssh", "work", "ed25519", "older@box");
    // Kept to compare the whole file after the conversion, so any change to the older key is
    // noticed.
    const std::string older = test::readFile(home / ".ssh/work");
    // Stands in for the file dialog: the import command receives this path without anyone choosing
    // it.
    test::ScopedEnv pick("OVRIN_UITEST_PICK_FILES", ppk.string());
    std::string out;
    ASSERT_EQ(program.run("wait 3\ncmd view.keys\nwaituntil 30000 shows work \u2014 Ed25519 \u00b7 256\n"
                          "cmd keys.import_ppk\nwaituntil 30000 shows Import PuTTY (.ppk) Key\nclickon Convert\n"
                          // The status is two lines: the sentence and the new key's path.
                          "waituntil 30000 drawn Converted successfully.\nwaituntil 30000 drawn " +
                              (home / ".ssh/work_openssh").string() +
                              "\nclickon Close\nwaituntil 30000 shows work_openssh \u2014 Ed25519 \u00b7 256\n"
                              "waituntil 30000 shows Comment: work@laptop\nquit\n",
                          &out),
              0)
        << out;
    test::expectScriptRanClean(log());
    EXPECT_EQ(test::readFile(home / ".ssh/work"), older);
    EXPECT_TRUE(fs::exists(home / ".ssh/work_openssh.pub"));
    EXPECT_FALSE(fs::exists(downloads / "work")) << "nothing is written beside the download";
    // The mask drops the file type bits: a regular file with mode 0100600 gives 0600. OpenSSH
    // refuses a private key that others can read, so wider permissions would make the converted
    // key useless.
    struct stat st {};
    ASSERT_EQ(::stat((home / ".ssh/work_openssh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Right after "Key generated successfully." the form does not also warn that the new key "already exists"; a
// name that someone else's key holds still gets the warning.
TEST_F(KeysProgramGlTest, TheNewKeyIsReportedOnceAndNotAsAnExistingFile) {
    fs::create_directories(home / ".ssh");
    // An Ed25519 key under the name id_rsa: the warning is about the file name being taken,
    // whatever kind of key the file holds. Choosing RSA 4096 in the form leads to this name.
    makeKey(home / ".ssh", "id_rsa", "ed25519", "someone@box");
    const fs::path drawn = dir.path() / "drawn.txt";
    // Later this text must be absent, and a misspelling would let that check pass for nothing. The
    // script guards against it by waiting for the same wording with id_rsa in the path.
    const std::string warning = "Warning: " + (home / ".ssh/id_ed25519").string() +
                                " already exists and will not be overwritten.";
    std::string out;
    // The absence of a warning cannot be waited for, so the script pauses after the success
    // message, giving a wrong warning time to appear before the screen text is saved.
    ASSERT_EQ(program.run("wait 3\ncmd view.keys\ncmd keys.generate\nwaituntil 30000 shows Generate SSH Key\n"
                          "clickon Generate\nwaituntil 60000 shows Key generated successfully.\nwait 10\n"
                          "drawn " + drawn.string() + "\n"
                          // The same name once more is someone's existing key now.
                          "clickon Ed25519 (Recommended)\nwaituntil 10000 shows RSA 4096\nclickon RSA 4096\n"
                          "waituntil 10000 shows Warning: " + (home / ".ssh/id_rsa").string() +
                              " already exists and will not be overwritten.\nwaituntil 10000 not shows Key generated "
                              "successfully.\nclickon Close\nquit\n",
                          &out),
              0)
        << out;
    test::expectScriptRanClean(log());
    const std::string shown = test::readFile(drawn);
    // The success message has to be in the saved text first; otherwise an empty or early dump
    // would satisfy the check for the missing warning.
    EXPECT_NE(shown.find("Key generated successfully."), std::string::npos) << shown;
    EXPECT_EQ(shown.find(warning), std::string::npos) << "the new key was also reported as an existing file\n" << shown;
    EXPECT_TRUE(fs::exists(home / ".ssh/id_ed25519"));
}

TEST_F(KeysProgramGlTest, AnAgentStartedByTheTestShowsItsOneIdentity) {
    const fs::path socket = dir.path() / "agent.sock";
    // With -D the agent stays in the foreground and remains this object's child; without it, it
    // would fork away and outlive the test. The object must live until the program has run.
    test::Subprocess agent({"ssh-agent", "-D", "-a", socket.string()}, true);
    // Polls for up to 500 times 10 ms, about five seconds, because the agent creates its socket
    // some time after it is launched.
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(socket)) << "ssh-agent did not start";
    // Made outside home/.ssh, so the pane cannot find it among the key files: its comment on
    // screen has to come from the agent.
    const fs::path key = makeKey(dir.path() / "agentkeys", "k", "ed25519", "agent-key@test");
    // The socket is passed to this one command only; the test's own variable is still unset here.
    ASSERT_EQ(test::runCaptured({"/usr/bin/ssh-add", key.string()}, {"SSH_AUTH_SOCK=" + socket.string()}, 30000)
                  .exitCode,
              0);
    // Overrides the fixture's unset variable for the run. It is a local, so it is destroyed before
    // the fixture's own guard.
    test::ScopedEnv sock("SSH_AUTH_SOCK", socket.string());
    std::string out;
    ASSERT_EQ(program.run("wait 3\ncmd view.keys\nwaituntil 30000 shows 1 identity\n"
                          "waituntil 30000 shows System ssh-agent ($SSH_AUTH_SOCK)\n"
                          "waituntil 30000 shows agent-key@test\nquit\n",
                          &out),
              0)
        << out;
    test::expectScriptRanClean(log());
}

// The password account of the fixture, whose sftp-server starts in a folder of the test: the key lands in that
// folder's .ssh/authorized_keys.
class KeysDeployProgramGlTest : public test::ProgramSshdTest {
protected:
    KeysDeployProgramGlTest() : ProgramSshdTest("ovrin-keys-deploy") {}

    // A fatal failure or skip inside the helper returns only from the helper, so it is checked
    // here before the base class goes on with its own set-up.
    void SetUp() override {
        preparePasswordAccount(remoteHome);
        if (HasFatalFailure() || IsSkipped()) return;
        ProgramSshdTest::SetUp();
    }
    // The -d option sets the folder in which sftp-server starts, so a relative path such as
    // .ssh/authorized_keys ends up under remoteHome and not in the account's real home.
    test::SshdServer::Options options() const override {
        test::SshdServer::Options o;
        o.passwordAuth = true;
        o.sftpSubsystem = "/usr/lib/openssh/sftp-server -d " + remoteHome.string();
        return o;
    }

    fs::path remoteHome = dir.path() / "remote-home";
};

TEST_F(KeysDeployProgramGlTest, APasswordOnlyProfileAsksForThePasswordThenDeploys) {
    const fs::path key = makeKey(home / ".ssh", "id_ed25519", "ed25519", "deploy@test");
    {
        // The inner block closes this connection before the program opens the same database. The
        // profile has to be there by then, since the script picks it by name.
        ConnectionDb db((program.config() / "connections.db").string());
        db.createProfile(test::passwordProfile(*server, "pw-account"));
    }
    // Deploy is clicked twice: the first click brings up the password prompt, the second sends the
    // key. The click offset from the prompt's text puts the focus in the field that the next step
    // types into.
    std::string script = "wait 3\ncmd view.keys\nwaituntil 30000 shows id_ed25519 \u2014 Ed25519 \u00b7 256\n"
                         "rclickon id_ed25519 \u2014 Ed25519 \u00b7 256\nwaituntil 10000 shows Deploy to Server\u2026\n"
                         "clickon Deploy to Server\u2026\nwaituntil 30000 shows Deploy Public Key\n"
                         "clickon pw-account\nclickon Deploy\n"
                         "waituntil 60000 shows This connection needs a password:\n"
                         "clickrel 20 44 This connection needs a password:\n";
    script += std::string("text ") + test::SshdServer::kPassword + "\n";
    script += "clickon Deploy\nwaituntil 60000 shows Key deployed successfully\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    const std::string l = log();
    test::expectScriptRanClean(l);
    EXPECT_EQ(l.find(test::SshdServer::kPassword), std::string::npos) << "the password is never logged";

    const fs::path authorized = remoteHome / ".ssh/authorized_keys";
    ASSERT_TRUE(fs::exists(authorized)) << l;
    // An exact comparison: the file holds the public key line once, ending in a newline, and
    // nothing else.
    EXPECT_EQ(test::readFile(authorized), firstLine(key.string() + ".pub") + "\n");
    struct stat st{};
    // By default sshd ignores authorized_keys when others can write to it or its folder, so both
    // modes are checked: 0600 for the file and 0700 for .ssh.
    ASSERT_EQ(::stat(authorized.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((remoteHome / ".ssh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace
} // namespace ovrin
