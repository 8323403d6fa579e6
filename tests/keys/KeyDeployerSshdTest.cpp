// Key deployment against a real server whose SFTP home is a temporary folder and whose sshd also reads that
// folder's .ssh/authorized_keys, so a deployed key can be tried with the system's ssh client.
#include "keys/KeyDeployer.h"
#include "keys/KeyManager.h"

#include "connections/ConnectionDb.h"
#include "connections/InMemoryCredentialStore.h"
#include "ssh/ConnectFailure.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SilentPeer.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using State = KeyDeployer::State;

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// path that cannot be read gives 0, which fails a comparison with 0600 or 0700 instead of ending
// the test.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// sha256sum prints the digest, then the file name; the first 64 characters are the digest in hex.
std::string sha256Of(const fs::path& p) {
    std::string out;
    test::runCommand({"sha256sum", p.string()}, &out);
    return out.substr(0, 64);
}

// Without a line feed find() gives npos and substr returns the whole text. The line feed itself is
// never included.
std::string firstLine(const fs::path& p) {
    std::string text = test::readFile(p);
    return text.substr(0, text.find('\n'));
}

// Runs a deployment through the real path, from a profile in a database to a file written over
// SFTP. Members are initialized in the order declared, and makeDir() uses base, so base has to
// stay first and the folders must precede whatever names them.
class KeyDeployerServer : public test::SshdTest {
protected:
    // Laid out before the server starts: its options name these paths.
    test::TempDir base{"ovrin-deploy"};
    fs::path remoteHome = makeDir("remote-home");
    // Only a path until SetUp() fills it. Keeping the fixture's own key here lets the deployer log
    // in while the remote authorized_keys does not exist yet.
    fs::path fixtureKeys = base / "fixture_keys";
    fs::path localKeys = makeDir("local-keys");
    // For the lifetime of the fixture this process and the commands it starts see a fresh home
    // folder instead of the real one.
    test::ScopedEnv home{"HOME", makeDir("local-home").string()};
    ConnectionDb db{(base / "connections.db").string()};
    InMemoryCredentialStore credentials;

    // Sets the mode explicitly because create_directories follows the umask, and sshd's
    // StrictModes check refuses an authorized_keys file below a folder that others may write to.
    fs::path makeDir(const std::string& name) {
        fs::create_directories(base / name);
        fs::permissions(base / name, fs::perms::owner_all);
        return base / name;
    }
    fs::path remoteFile() const { return remoteHome / ".ssh" / "authorized_keys"; }

    test::SshdServer::Options options() const override {
        test::SshdServer::Options o;
        // With -d the SFTP session starts in the temporary folder, so a relative
        // .ssh/authorized_keys ends up there and not in the account's real home.
        o.sftpSubsystem = "/usr/lib/openssh/sftp-server -d " + remoteHome.string();
        // Settings under Match override the global ones, and "Match all" applies to every login.
        // AuthorizedKeysFile takes several paths, so both the fixture's key and a deployed key are
        // accepted.
        o.extraConfig = std::string(test::kPlainShellConfig) + "Match all\n    AuthorizedKeysFile " +
                        fixtureKeys.string() + " " + remoteFile().string() + "\n";
        return o;
    }
    void SetUp() override {
        test::SshdTest::SetUp();
        // Copying after the server has started is early enough, since sshd reads the key files at
        // each login.
        if (server) fs::copy_file(server->authorizedKeys(), fixtureKeys);
        profileId = db.createProfile(test::keyProfile(*server, "target"));
    }

    // A new key pair in the local key folder; returns the private path.
    fs::path newKey(const std::string& name) {
        KeyGenOptions o;
        o.directory = localKeys.string();
        o.fileName = name;
        // The comment must not contain a space: CopyWithOptionsAndOtherComment cuts it off at the
        // last space of the line.
        o.comment = name + "@test";
        // generate() returns an error text, empty on success. EXPECT is used because ASSERT cannot
        // be used in a function that returns a value.
        EXPECT_EQ(KeyManager::generate(o), "");
        return localKeys / name;
    }
    static std::string pubLine(const fs::path& key) { return firstLine(key.string() + ".pub"); }

    // Deploys and waits for the end; the final state.
    State deploy(KeyDeployer& deployer, int profile, const std::string& key, const std::string& password = "") {
        deployer.start(profile, key, password);
        // Only Succeeded and Failed end the wait. If neither comes in time the check fails and the
        // state reached so far is returned, so a caller's ASSERT on the result stops the test as
        // well.
        EXPECT_TRUE(test::waitUntil([&] {
            const State s = deployer.state();
            return s == State::Succeeded || s == State::Failed;
        }));
        return deployer.state();
    }

    // Tells whether this one key opens the account. User configuration, agent and other identities
    // are shut out, so a success cannot come from another key, and BatchMode turns a password
    // prompt into a failure instead of a hang.
    bool sshLogsInWith(const fs::path& key, const std::string& user = "") {
        const test::CapturedRun run = test::runCaptured(
            {"/usr/bin/ssh", "-F", "/dev/null", "-i", key.string(), "-o", "IdentitiesOnly=yes", "-o",
             "IdentityAgent=none", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o",
             "UserKnownHostsFile=" + server->knownHosts().string(), "-p", std::to_string(server->port()),
             (user.empty() ? server->user() : user) + "@" + server->host(), "echo logged-in"},
            {}, 60000);
        // The exit code alone could come from a session that did not run the command, so its
        // output is required too.
        return run.exitCode == 0 && run.out.find("logged-in") != std::string::npos;
    }

    int profileId = 0;
};

TEST_F(KeyDeployerServer, CreatesTheFolderAndFileOnceThenFindsTheKeyThere) {
    const fs::path key = newKey("first");
    // Shows that the key is refused beforehand, so the login after the deployment can only be due
    // to the deployment.
    ASSERT_FALSE(sshLogsInWith(key));
    KeyDeployer deployer(db, &credentials);
    {
        // The inner scope limits the captured log to the first run, so the count of 1 is not
        // touched by the second.
        test::CapturedLog log;
        ASSERT_EQ(deploy(deployer, profileId, pubLine(key)), State::Succeeded) << deployer.error();
        EXPECT_EQ(deployer.status(), "Key deployed successfully");
        EXPECT_EQ(deployer.error(), "");
        EXPECT_EQ(log.count(spdlog::level::info, "KeyDeployer: Key deployed to " + remoteFile().string()), 1);
    }
    EXPECT_EQ(modeOf(remoteHome / ".ssh"), 0700u);
    EXPECT_EQ(modeOf(remoteFile()), 0600u);
    EXPECT_EQ(test::readFile(remoteFile()), pubLine(key) + "\n");
    EXPECT_TRUE(sshLogsInWith(key));

    // Again, now through a profile that logs in with the new key itself.
    ConnectionProfile onKey = test::keyProfile(*server, "on key");
    // Logging in with the deployed key sends the second run through the very file it then
    // inspects, and it must find its key there and write nothing.
    onKey.keyPath = key.string();
    const int onKeyId = db.createProfile(onKey);
    const std::string before = sha256Of(remoteFile());
    ASSERT_EQ(deploy(deployer, onKeyId, pubLine(key)), State::Succeeded) << deployer.error();
    EXPECT_EQ(deployer.status(), "Key already deployed");
    EXPECT_EQ(sha256Of(remoteFile()), before);
}

// What an existing authorized_keys holds, and what the deployment must make of it.
struct ExistingFile {
    const char* name;
    // The rows are built before any key exists, so each holds a function that makes the content
    // from the two public key lines. Being a plain function pointer, it accepts only lambdas
    // without captures.
    std::string (*content)(const std::string& key, const std::string& other);
    // Both the mode the file is given beforehand and the mode it must still have afterwards.
    unsigned mode;
    bool appended;
    // A line feed if the old content does not end in one, otherwise empty. Without it the new key
    // would be glued to the last entry and both would be lost.
    const char* separator;  // written before the key when appended
};

void PrintTo(const ExistingFile& row, std::ostream* os) { *os << row.name; }

// The base is an ordinary fixture, so the parameter comes in through WithParamInterface. Each row
// gets its own server, folders and keys.
class KeyDeployerExistingFile : public KeyDeployerServer, public ::testing::WithParamInterface<ExistingFile> {};

TEST_P(KeyDeployerExistingFile, KeepsEveryEntryAndItsMode) {
    const ExistingFile row = GetParam();
    const fs::path key = newKey("mine");
    const fs::path other = newKey("other");
    const std::string existing = row.content(pubLine(key), pubLine(other));
    fs::create_directories(remoteHome / ".ssh");
    test::writeFile(remoteFile(), existing);
    fs::permissions(remoteFile(), static_cast<fs::perms>(row.mode));

    KeyDeployer deployer(db, &credentials);
    ASSERT_EQ(deploy(deployer, profileId, pubLine(key)), State::Succeeded) << deployer.error();
    EXPECT_EQ(deployer.status(), row.appended ? "Key deployed successfully" : "Key already deployed");
    // For NoFinalLineFeed this is the other key, a line feed, the new key and a line feed. When
    // the key is already present the file must stay as it was, byte for byte.
    const std::string expected = row.appended ? existing + row.separator + pubLine(key) + "\n" : existing;
    EXPECT_TRUE(test::readFile(remoteFile()) == expected);  // (not printed: up to a MiB)
    EXPECT_EQ(modeOf(remoteFile()), row.mode);
    EXPECT_TRUE(sshLogsInWith(key));

    // Every key line of the file is still whole: the system tool reads each, and the other key still logs in.
    std::string listed;
    // Leaves out the oversized row, which is padding without the other key.
    if (existing.find(pubLine(other)) != std::string::npos && existing.size() < 4096) {
        ASSERT_EQ(test::runCommand({"ssh-keygen", "-lf", remoteFile().string()}, &listed), 0) << listed;
        EXPECT_NE(listed.find(KeyManager::readKeyInfo(other.string() + ".pub").fingerprint), std::string::npos);
        EXPECT_NE(listed.find(KeyManager::readKeyInfo(key.string() + ".pub").fingerprint), std::string::npos);
        EXPECT_TRUE(sshLogsInWith(other));
    }
}

// The rows turn on what counts as present. A copy behind # or inside another line's comment does
// not let the key in, so the key is appended; a copy behind login options or with another comment
// does, so nothing is written.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyDeployerExistingFile,
    ::testing::Values(
        ExistingFile{"NoFinalLineFeed", [](const std::string&, const std::string& o) { return o; }, 0600, true, "\n"},
        ExistingFile{"GroupReadable", [](const std::string&, const std::string& o) { return o + "\n"; }, 0644, true,
                     ""},
        ExistingFile{"CommentedOutCopy",
                     [](const std::string& k, const std::string& o) { return "# " + k + "\n#" + k + "\n" + o + "\n"; },
                     0600, true, ""},
        ExistingFile{"CopyWithOptionsAndOtherComment",
                     [](const std::string& k, const std::string& o) {
                         // Drops the comment and keeps the key type and key data, so the row's
                         // copy matches the new key in those two fields alone.
                         const std::string core = k.substr(0, k.rfind(' '));
                         return o + "\n" + R"(from="127.0.0.1,::1",environment="A=b c" )" + core + " old comment\n";
                     },
                     0600, false, ""},
        ExistingFile{"KeyOnlyInsideAnotherLinesComment",
                     [](const std::string& k, const std::string& o) { return o + " " + k + "\n"; }, 0600, true, ""},
        ExistingFile{"LargerThanTheReadWithoutFinalLineFeed",
                     [](const std::string&, const std::string&) {
                         std::string big;
                         // Grows the file at least 1000 bytes past what the deployer reads, so its
                         // end lies outside that part and the missing line feed cannot be seen
                         // there.
                         while (big.size() < KeyDeployer::kMaxAuthorizedKeysRead + 1000)
                             big += "# padding line of an oversized file ................................\n";
                         // Removes the last line feed, which makes the separator necessary.
                         big.pop_back();
                         return big;
                     },
                     0600, true, "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyDeployerServer, CancelReturnsAtOnceAndTheOldRunsResultIsDropped) {
    test::SilentPeer silent;
    ConnectionProfile stuck = test::keyProfile(*server, "silent");
    // Same host, user and key as the good profile, but a port where the connection is accepted and
    // nothing is answered, so the worker stays stuck in the handshake.
    stuck.port = silent.port();
    const int stuckId = db.createProfile(stuck);
    const fs::path key = newKey("cancelled");

    test::CapturedLog log;
    // Held by pointer so that the destructor can be run and timed at a chosen point below.
    auto deployer = std::make_unique<KeyDeployer>(db, &credentials);
    deployer->start(stuckId, pubLine(key), "");
    // Waits until the worker has really connected; a cancel before that would not test cutting off
    // a connect in progress.
    ASSERT_TRUE(test::connectedAtLeast(log, 1));
    EXPECT_EQ(deployer->state(), State::Running);
    auto before = Clock::now();
    deployer->cancel();
    // cancel() may not wait for the worker to end. The bound leaves room for a slow machine yet is
    // far below a connection time-out.
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(200));
    EXPECT_EQ(deployer->state(), State::Idle);

    // The next start joins the cut-off worker, whose failure never shows.
    before = Clock::now();
    ASSERT_EQ(deploy(*deployer, profileId, pubLine(key)), State::Succeeded) << deployer->error();
    EXPECT_EQ(deployer->error(), "");
    EXPECT_EQ(log.count(spdlog::level::err, "KeyDeployer: "), 0) << log.text();

    // Shutting down in the middle of a connect does not wait for a time-out either.
    deployer->start(stuckId, pubLine(key), "");
    // The captured log covers the whole test, so connections add up: the cancelled run, the
    // successful one, and now the third.
    ASSERT_TRUE(test::connectedAtLeast(log, 3));
    before = Clock::now();
    // The destructor has to stop the worker and join it, hence a looser bound than for cancel().
    deployer.reset();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
}

TEST_F(KeyDeployerServer, ASilentServerFailsAfterTheTimeOut) {
    test::SilentPeer silent;
    ConnectionProfile stuck = test::keyProfile(*server, "silent");
    stuck.port = silent.port();
    const int stuckId = db.createProfile(stuck);
    // The limit of 500 is told to the user as 1 second, so a short time-out is not announced as 0
    // seconds.
    KeyDeployer deployer(db, &credentials, 500);
    ASSERT_EQ(deploy(deployer, stuckId, pubLine(newKey("late"))), State::Failed);
    EXPECT_EQ(deployer.error(), "Connecting timed out after 1 second");
    EXPECT_EQ(deployer.status(), "Deployment failed");
}

// An account that logs in with a password only: the first run reports that a password is needed, the second,
// with the typed password, deploys into the folder that account owns.
class KeyDeployerPasswordServer : public KeyDeployerServer {
protected:
    test::SshdServer::Options options() const override {
        test::SshdServer::Options o = KeyDeployerServer::options();
        // Only adds password logins; the SFTP folder and key files stay those of the base fixture.
        o.passwordAuth = true;
        return o;
    }
    void SetUp() override {
        std::string error;
        // Comes before the server is started, so where no such account can be had the test is
        // skipped without further set-up.
        if (!test::SshdServer::ensurePasswordUser(test::SshdServer::kPasswordUser, test::SshdServer::kPassword, error))
            GTEST_SKIP() << "password logins need a local account with a known password: " << error;
        const passwd* account = ::getpwnam(test::SshdServer::kPasswordUser);
        ASSERT_NE(account, nullptr);
        // The password account has to pass through the base folder to reach its own. Execute
        // permission alone allows that without letting it list the folder.
        fs::permissions(base.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // The SFTP session runs as this account and must be able to create .ssh here, and
        // StrictModes wants the folder owned by the account or root. Giving a folder to another
        // user needs root rights.
        ASSERT_EQ(::chown(remoteHome.c_str(), account->pw_uid, account->pw_gid), 0);
        KeyDeployerServer::SetUp();
    }
};

TEST_F(KeyDeployerPasswordServer, AsksForThePasswordThenDeploysWithIt) {
    const int id = db.createProfile(test::passwordProfile(*server, "password only"));
    const fs::path key = newKey("pw");
    KeyDeployer deployer(db, &credentials);
    ASSERT_EQ(deploy(deployer, id, pubLine(key)), State::Failed);
    const std::string error = deployer.error();
    // Either form of failure is accepted: the marker at the very start of the text, or a plain
    // message that authentication failed.
    EXPECT_TRUE(error.rfind("NEEDS_PASSWORD:", 0) == 0 || error.find("authentication failed") != std::string::npos)
        << error;
    // A refused login may leave nothing behind on the server.
    EXPECT_FALSE(fs::exists(remoteHome / ".ssh"));

    // The same deployer is started again after a failure, with the password passed for this run
    // alone.
    ASSERT_EQ(deploy(deployer, id, pubLine(key), test::SshdServer::kPassword), State::Succeeded) << deployer.error();
    EXPECT_EQ(modeOf(remoteHome / ".ssh"), 0700u);
    EXPECT_EQ(modeOf(remoteFile()), 0600u);
    EXPECT_TRUE(sshLogsInWith(key, test::SshdServer::kPasswordUser));
}

// A host imported without a key file logs in through the agent; with none running the deploy cannot log in. The
// failure says why and carries what the form asks a password on; the typed password then logs in this run, and
// only this run: the profile is left as it was.
TEST_F(KeyDeployerPasswordServer, AnAgentProfileWithoutAnAgentDeploysWithATypedPassword) {
    // Removes the variable by which clients find an agent, so one running on the test machine
    // cannot change the outcome. It is restored when the test ends.
    test::ScopedEnv noAgent("SSH_AUTH_SOCK", std::nullopt);
    ConnectionProfile imported = test::passwordProfile(*server, "imported");
    imported.authMethod = "agent";
    const int id = db.createProfile(imported);
    const fs::path key = newKey("agentless");
    KeyDeployer deployer(db, &credentials);
    test::CapturedLog log;
    ASSERT_EQ(deploy(deployer, id, pubLine(key)), State::Failed);
    // error() carries the cause in coded form; parse() separates it from the sentence meant for
    // the user.
    const ConnectFailure failure = ConnectFailure::parse(deployer.error());
    EXPECT_EQ(failure.cause, ConnectFailure::Cause::AuthenticationFailed) << deployer.error();
    EXPECT_EQ(failure.sentence(), "SSH agent not found. Is your agent running?");
    // A login the user can answer is no error, and the log shows no marker.
    EXPECT_EQ(log.count(spdlog::level::warn, "KeyDeployer: SSH agent not found. Is your agent running?"), 1)
        << log.text();
    EXPECT_EQ(log.count(spdlog::level::err, "KeyDeployer: "), 0) << log.text();
    EXPECT_EQ(log.text().find(ConnectFailure::kAuthenticationFailed), std::string::npos) << log.text();

    ASSERT_EQ(deploy(deployer, id, pubLine(key), test::SshdServer::kPassword), State::Succeeded) << deployer.error();
    EXPECT_TRUE(sshLogsInWith(key, test::SshdServer::kPasswordUser));
    // Read back from the database: the typed password neither switched the login method nor left a
    // stored credential behind.
    EXPECT_EQ(db.getProfile(id)->authMethod, "agent");
    EXPECT_EQ(db.getProfile(id)->credentialRef, "");
    // The log has been captured since before the first run, so this covers the failed attempt and
    // the one with the password.
    EXPECT_EQ(log.text().find(test::SshdServer::kPassword), std::string::npos) << "the password is never logged";
}

} // namespace
} // namespace ovrin
