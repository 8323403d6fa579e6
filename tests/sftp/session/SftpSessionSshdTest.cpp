// The SFTP session against real servers: a key login, passwords asked, refused, typed and saved (for the target
// and for a jump host), private copies in the temp folder, transfers handed to the queue with the session's hops,
// and a server that stops answering.
#include "sftp/browser/SftpBrowserModel.h"
#include "sftp/remotefs/RemoteFsWorker.h"
#include "sftp/session/SftpSession.h"
#include "sftp/transfer/SftpTransportSpec.h"
#include "sftp/transfer/TransportRegistry.h"
#include "ssh/ConnectFailure.h"
#include "tests/sftp/session/SessionWorld.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using Status = SftpSession::ConnectStatus;
using Clock = std::chrono::steady_clock;

// The mask drops the file type and keeps the permission, set-id and sticky bits, so a regular
// file's 0100600 comes back as 0600. lstat reads a symbolic link itself and not what it points to.
// A path that can't be read gives 0, which matches none of the modes expected below.
unsigned modeOf(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Fractional seconds on the steady clock, so 250 ms gives 0.25 and a change of the system time
// can't upset the time limits.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class SftpSessionServerTest : public test::SshdTest {
protected:
    // Sessions are locals of the test bodies and refer to this member's database, settings,
    // credentials and queue. They must end before it does, because its destructor expects the
    // worker threads to finish.
    test::SessionWorld w;
};

TEST_F(SftpSessionServerTest, AKeyProfileConnectsListsHomeAndCopiesFilesPrivatelyUntilTheNextConnect) {
    const int id = w.connections.createProfile(test::keyProfile(*server, "keyed"));
    auto session = w.session();
    {
        // The capture lives only for this block, so both messages must come from the first connect
        // and not from the reconnect further down.
        test::CapturedLog log;
        ASSERT_EQ(test::connectNow(*session, id, ""), Status::Connected) << session->lastError();
        EXPECT_TRUE(log.contains("SFTP: Connecting to 'keyed'")) << log.text();
        EXPECT_TRUE(log.contains("SFTP: Connected to 'keyed', home=" + session->browser()->currentPath()))
            << log.text();
    }
    EXPECT_TRUE(session->connected());
    EXPECT_EQ(session->lastError(), "");
    EXPECT_FALSE(session->browser()->currentPath().empty());
    // Fatal on a mismatch, because the next line indexes the list. A profile without a jump host
    // has exactly one hop.
    ASSERT_EQ(session->hops().size(), 1u);
    EXPECT_EQ(session->hops()[0].keyPath, server->userKey().string());

    // The server under test reads this machine's own file system, so a local folder can play the
    // remote side.
    test::TempDir remote{"ovrin-sftp-remote"};
    test::writeFile(remote / "notes.txt", std::string(100000, 'n'));
    const auto copied = test::copyNow(*session, (remote / "notes.txt").string(), "notes.txt");
    ASSERT_TRUE(copied.ok()) << copied.error.message;
    const std::string copy = *copied.value;
    EXPECT_EQ(copy, session->tempDir() + "/notes.txt");
    EXPECT_EQ(test::readFile(copy), std::string(100000, 'n'));
    EXPECT_EQ(modeOf(copy), 0600u);
    EXPECT_EQ(modeOf(session->tempDir()), 0700u);

    // Joined to the temp folder, this name would land one level above it. The copy has to be
    // refused, and the next line checks that nothing appeared in the parent folder.
    EXPECT_FALSE(test::copyNow(*session, (remote / "notes.txt").string(), "../notes.txt").ok());
    EXPECT_FALSE(fs::exists(fs::path(session->tempDir()).parent_path() / "notes.txt"));
    EXPECT_FALSE(test::copyNow(*session, (remote / "missing").string(), "missing").ok());
    EXPECT_FALSE(fs::exists(session->tempDir() + "/missing")) << "a failed copy leaves nothing behind";

    // Connects again without a disconnect in between, so dropping the old copies has to be part of
    // connecting itself.
    ASSERT_EQ(test::connectNow(*session, id, ""), Status::Connected) << session->lastError();
    EXPECT_FALSE(fs::exists(copy)) << "a reconnect drops the previous connection's copies";
    session->disconnect();
    // A disconnect clears the connection and its hops but keeps the profile's name.
    EXPECT_FALSE(session->connected());
    EXPECT_TRUE(session->hops().empty());
    EXPECT_EQ(session->profileName(), "keyed");
}

// Swaps the "sftp" transport factory for one that records the spec it is given and then throws.
// Each job therefore fails without reaching a server, and the failed count tells the test that the
// queue has dealt with both.
TEST_F(SftpSessionServerTest, TransfersGoToTheQueueWithTheSessionsHopsAndOwner) {
    std::mutex mutex;
    std::vector<TransportSpec> specs;
    // Kept so that it can be put back: the registry is reached through free functions and isn't
    // part of the fixture, so a replacement would otherwise stay for later tests.
    const TransportFactory previous = transportFactory("sftp");
    registerTransportFactory("sftp", [&](const TransportSpec& spec,
                                         const std::shared_ptr<CancelToken>&) -> std::unique_ptr<ITransferTransport> {
        // Jobs run while the test body polls, so the list is shared between threads.
        std::lock_guard lock(mutex);
        specs.push_back(spec);
        throw std::runtime_error("recorded");
    });
    const int id = w.connections.createProfile(test::keyProfile(*server, "keyed"));
    auto session = w.session();
    ASSERT_EQ(test::connectNow(*session, id, ""), Status::Connected) << session->lastError();

    // The id is kept to check the order of the snapshot below: the download was queued first and
    // must be listed first.
    const std::string job = session->downloadFile("/remote/a.bin", (w.dir / "a.bin").string(), 10, true, 1700000000);
    EXPECT_NE(session->uploadFile((w.dir / "b.bin").string(), "/remote/b.bin", 0640), job);
    // Polling ends after 60 seconds even if a job never fails, so a stuck queue can't hang the
    // test.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (w.queue.stats(session->ownerId()).failed < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The queue stops before the earlier factory returns. The recording factory refers to the
    // local mutex and list, which end with this test body, while the queue lives on in the
    // fixture.
    w.queue.stop();
    registerTransportFactory("sftp", previous);

    const auto jobs = w.queue.snapshot(session->ownerId());
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].id, job);
    EXPECT_EQ(jobs[0].remotePath, "/remote/a.bin");
    EXPECT_EQ(jobs[0].totalBytes, 10u);
    EXPECT_EQ(jobs[1].direction, TransferDirection::Upload);
    // Owner 0 counts the jobs of all owners. The session's own snapshot already holds 2, so a
    // total of 2 leaves none for anybody else.
    EXPECT_EQ(w.queue.stats(0).total, 2) << "nothing was queued under another owner";
    std::lock_guard lock(mutex);
    // Without this the loop below would pass on an empty list and check nothing. The session must
    // also still be connected here, since a disconnect would empty the hops that the expected key
    // is made from.
    ASSERT_FALSE(specs.empty());
    for (const auto& spec : specs) {
        EXPECT_EQ(spec.kind, "sftp");
        EXPECT_EQ(spec.key, sftpTransportKey(session->hops()));
    }
}

// Nothing the session does waits on the caller's (the UI) thread: a listing on a frozen server is handed to the
// worker at once, fails after one time-out with its sentence and drops the broken connection; a disconnect while a
// call waits returns at once and the worker lets go without waiting out the time-out.
TEST_F(SftpSessionServerTest, AFrozenServerNeverHoldsTheCallerAndABrokenConnectionIsDropped) {
    const int id = w.connections.createProfile(test::keyProfile(*server, "frozen"));
    auto session = w.session();
    // Set before connecting. The same 2000 ms comes back as "2 seconds" in the messages expected
    // below.
    session->setTimeoutMs(2000);
    ASSERT_EQ(test::connectNow(*session, id, ""), Status::Connected) << session->lastError();
    const std::string home = session->homePath();
    // Queues a listing of the home folder and returns. The path is copied into the work because
    // that runs on the worker's thread, while the outcome reaches the callback when the session is
    // pumped.
    const auto listHome = [&](SftpSession::Done<std::vector<SftpFileEntry>> done) {
        session->run<std::vector<SftpFileEntry>>(
            remotefs::RemoteFsWorker::Listing,
            [home](SftpFs& fs, const std::atomic<bool>& cancel) { return fs.listDir(home, &cancel); },
            std::move(done));
    };

    // Frozen only after the login, so the listing is the first call to meet a silent server.
    server->pauseConnections();
    auto start = Clock::now();
    // The two checks inside run right after the listing is handed over and before the first pump,
    // so they time the hand-over alone and not the wait for the outcome.
    const auto listed = test::pumpUntilDone<remotefs::Result<std::vector<SftpFileEntry>>>(*session, [&](auto done) {
        listHome(done);
        EXPECT_LT(secondsSince(start), 0.5) << "the listing waited on the caller's thread";
        EXPECT_TRUE(session->busy(remotefs::RemoteFsWorker::Listing));
    });
    const double failedAfter = secondsSince(start);
    ASSERT_TRUE(listed.has_value());
    EXPECT_FALSE(listed->ok());
    // The listing's error names the action and the path before the cause, while the session's lost
    // reason holds the cause alone.
    EXPECT_EQ(listed->error.message,
              "SFTP: Failed to open directory '" + home + "': The server did not answer within 2 seconds.");
    EXPECT_LT(failedAfter, 10.0);
    EXPECT_FALSE(session->connected()) << "a broken connection is dropped";
    EXPECT_EQ(session->lostReason(), "The server did not answer within 2 seconds.");
    EXPECT_TRUE(session->idle());
    server->resumeConnections();

    // The long time-out gives the later limit its meaning: a worker that ends within 10 seconds
    // can't have waited out 30.
    session->setTimeoutMs(30000);
    ASSERT_EQ(test::connectNow(*session, id, ""), Status::Connected) << session->lastError();
    EXPECT_EQ(session->lostReason(), "");
    server->pauseConnections();
    bool reported = false;
    listHome([&](auto) { reported = true; });
    // Restarted after the listing is queued, so the first limit measures the disconnect alone and
    // the second covers the worker's end as well.
    start = Clock::now();
    session->disconnect();
    EXPECT_LT(secondsSince(start), 0.5) << "the disconnect waited on the server";
    EXPECT_TRUE(remotefs::waitForWorkerThreads(10000)) << "the worker waited out the time-out";
    EXPECT_LT(secondsSince(start), 10.0);
    // Pumped only once the worker has ended, when an outcome still on its way would have to show
    // up. The callback must stay unused even then.
    session->pump();
    EXPECT_FALSE(reported) << "abandoned work is never reported";
    server->resumeConnections();

    // The same session can connect again after work was abandoned on it.
    ASSERT_EQ(test::connectNow(*session, id, ""), Status::Connected) << session->lastError();
}

class SftpSessionPasswordTest : public SftpSessionServerTest {
protected:
    test::SshdServer::Options options() const override {
        test::SshdServer::Options o;
        o.passwordAuth = true;
        return o;
    }
    // The account is checked before the base set-up runs. A skip returns from this function only,
    // so a derived fixture has to test for it before going on.
    void SetUp() override {
        std::string error;
        if (!test::SshdServer::ensurePasswordUser(test::SshdServer::kPasswordUser, test::SshdServer::kPassword, error))
            GTEST_SKIP() << "password logins need a local account with a known password: " << error;
        SftpSessionServerTest::SetUp();
    }
    // The "user@host" form the prompt shows. The server is a parameter because the jump host tests
    // expect prompts for two different ones.
    std::string target(const test::SshdServer& s) const {
        return std::string(test::SshdServer::kPasswordUser) + "@" + s.host();
    }
};

TEST_F(SftpSessionPasswordTest, AMissingPasswordIsAskedARefusedOneAskedAgainAndATypedOneSaved) {
    const int id = w.connections.createProfile(test::passwordProfile(*server, "pw"));
    auto session = w.session();
    // An empty password means that none was typed. With none stored either, the session asks, and
    // asking leaves the last error empty.
    EXPECT_EQ(test::connectNow(*session, id, ""), Status::NeedsPassword);
    EXPECT_EQ(session->passwordPromptTarget(), target(*server));
    EXPECT_EQ(session->passwordPromptProfileId(), id);
    EXPECT_EQ(session->lastError(), "");
    EXPECT_FALSE(session->connected());

    EXPECT_EQ(test::connectNow(*session, id, "wrong"), Status::PasswordRejected);
    EXPECT_EQ(session->passwordPromptTarget(), target(*server));
    EXPECT_EQ(session->lastError(), "");

    test::CapturedLog log;
    ASSERT_EQ(test::connectNow(*session, id, test::SshdServer::kPassword), Status::Connected) << session->lastError();
    EXPECT_EQ(session->hops().back().password, test::SshdServer::kPassword) << "transfers log in with it too";
    session->savePassword(id, test::SshdServer::kPassword);
    const std::string key = "connection:" + std::to_string(id) + ":" + server->host();
    EXPECT_EQ(w.credentials.load(key), test::SshdServer::kPassword);
    EXPECT_EQ(w.connections.getProfile(id)->credentialRef, key);
    EXPECT_EQ(log.text().find(test::SshdServer::kPassword), std::string::npos) << "the secret is never logged";

    // A new session, because the first one may still hold the typed password. Only the stored one
    // can log this one in.
    auto later = w.session();
    EXPECT_EQ(test::connectNow(*later, id, ""), Status::Connected) << later->lastError();

    // A stored password the server refuses is reported as refused, for the prompt to ask again.
    w.credentials.store(key, "changed on the server");
    auto stale = w.session();
    EXPECT_EQ(test::connectNow(*stale, id, ""), Status::PasswordRejected);
    EXPECT_EQ(stale->passwordPromptTarget(), target(*server));
}

// A host imported without a key file logs in through the agent, and none runs; a key file may be gone. Where the
// profile's own way in cannot log in, the session asks for the server's password as for a password profile, saying
// why; the typed password logs in with the agent off (transfers too), and kept, it is what the profile logs in with.
TEST_F(SftpSessionPasswordTest, WhereTheAgentOrKeyFileCannotLogInThePasswordIsAskedAndUsedWithoutThem) {
    // Unsets the variable that names the agent's socket, so the outcome doesn't depend on an agent
    // running on the test machine.
    test::ScopedEnv noAgent("SSH_AUTH_SOCK", std::nullopt);
    const std::string missingKey = (w.dir.path() / "gone_ed25519").string();
    // The method serves as the profile's name and as its way of logging in. The reason is the
    // exact sentence the prompt has to give.
    struct Case {
        const char* method;
        std::string keyPath;
        std::string reason;
    };
    const Case cases[] = {
        {"agent", "", "SSH agent not found. Is your agent running?"},
        {"key", missingKey, "SSH: Private key file not found: " + missingKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Starts from a password profile for its host and user, then replaces the login method, so
        // the server would accept the password if asked.
        ConnectionProfile profile = test::passwordProfile(*server, c.method);
        profile.authMethod = c.method;
        profile.keyPath = c.keyPath;
        const int id = w.connections.createProfile(profile);
        auto session = w.session();
        test::CapturedLog log;
        EXPECT_EQ(test::connectNow(*session, id, ""), Status::NeedsPassword) << session->lastError();
        EXPECT_EQ(session->passwordPromptTarget(), target(*server));
        EXPECT_EQ(session->passwordPromptProfileId(), id);
        EXPECT_EQ(session->passwordPromptReason(), c.reason);
        EXPECT_EQ(session->lastError(), "");

        ASSERT_EQ(test::connectNow(*session, id, test::SshdServer::kPassword), Status::Connected)
            << session->lastError();
        const HopConfig& hop = session->hops().back();
        EXPECT_FALSE(hop.useAgent) << "transfers must not ask the agent either";
        EXPECT_EQ(hop.authMethod, "password");
        EXPECT_EQ(w.connections.getProfile(id)->authMethod, c.method) << "typed, not kept: the profile stays";
        // A question the user answers is no failure: nothing at warning level, and no marker anywhere.
        EXPECT_EQ(log.count(spdlog::level::warn, "SFTP"), 0) << log.text();
        EXPECT_EQ(log.count(spdlog::level::err, "SFTP"), 0) << log.text();
        for (const char* marker : {ConnectFailure::kAuthenticationFailed, ConnectFailure::kNeedsPassword})
            EXPECT_FALSE(log.contains(marker)) << log.text();

        // Only saving changes the profile: its method becomes "password" and it gains a credential
        // reference, which is why it is read again afterwards.
        EXPECT_EQ(session->savePassword(id, test::SshdServer::kPassword), id);
        const auto kept = w.connections.getProfile(id);
        EXPECT_EQ(kept->authMethod, "password");
        EXPECT_EQ(kept->keyPath, c.keyPath) << "kept for a switch back";
        EXPECT_EQ(w.credentials.load(kept->credentialRef), test::SshdServer::kPassword);
        auto later = w.session();
        EXPECT_EQ(test::connectNow(*later, id, ""), Status::Connected) << later->lastError();
        EXPECT_FALSE(log.contains(test::SshdServer::kPassword)) << "the secret is never logged";
    }
}

// The jump host (the fixture's server, 127.0.0.1) takes passwords only; the target listens on 127.0.0.2.
class SftpSessionJumpTest : public SftpSessionPasswordTest {
protected:
    void SetUp() override {
        SftpSessionPasswordTest::SetUp();
        // A skip or fatal failure in the base set-up ends only that function. Carrying on would
        // use a server that may never have started.
        if (HasFatalFailure() || IsSkipped()) return;
        std::string error;
        test::SshdServer::Options o = options();
        o.listenAddress = "127.0.0.2";
        targetServer = test::SshdServer::start(o, error);
        ASSERT_TRUE(targetServer) << error;
        // The target accepts the fixture server's user key, so the key tests can log in there
        // while the jump host still wants a password.
        targetServer->authorize(test::readFile(server->userKey().string() + ".pub"));
        jumpId = w.connections.createProfile(test::passwordProfile(*server, "bastion"));
    }
    // Takes the profile by value, so the caller's copy stays without the jump host.
    int targetProfile(ConnectionProfile p) {
        p.jumpHostId = jumpId;
        return w.connections.createProfile(p);
    }

    std::unique_ptr<test::SshdServer> targetServer;
    int jumpId = 0;
};

TEST_F(SftpSessionJumpTest, APasswordTypedForThePasswordOnlyJumpHostGoesToItAndIsSavedToItsProfile) {
    ConnectionProfile keyed = test::keyProfile(*targetServer, "inner");
    // Replaces the target server's own key with the one that the set-up authorized there.
    keyed.keyPath = server->userKey().string();
    const int id = targetProfile(keyed);
    auto session = w.session();

    EXPECT_EQ(test::connectNow(*session, id, ""), Status::NeedsPassword);
    EXPECT_EQ(session->passwordPromptTarget(), target(*server) + " (jump host bastion)");
    // The prompt belongs to the jump host's profile even though the connect was for the target's.
    EXPECT_EQ(session->passwordPromptProfileId(), jumpId);

    EXPECT_EQ(test::connectNow(*session, id, "wrong"), Status::PasswordRejected);
    EXPECT_EQ(session->passwordPromptTarget(), target(*server) + " (jump host bastion)");

    ASSERT_EQ(test::connectNow(*session, id, test::SshdServer::kPassword), Status::Connected) << session->lastError();
    // Hops run from the jump host to the target. The typed password sits on the first only, and
    // the target, which uses a key, has none.
    ASSERT_EQ(session->hops().size(), 2u);
    EXPECT_EQ(session->hops()[0].password, test::SshdServer::kPassword);
    EXPECT_EQ(session->hops()[1].password, "");

    // The pane saves for its own profile; the password belongs to the jump host's.
    session->savePassword(id, test::SshdServer::kPassword);
    EXPECT_EQ(w.connections.getProfile(id)->credentialRef, "");
    const std::string key = "connection:" + std::to_string(jumpId) + ":" + server->host();
    EXPECT_EQ(w.connections.getProfile(jumpId)->credentialRef, key);
    EXPECT_EQ(w.credentials.load(key), test::SshdServer::kPassword);

    auto later = w.session();
    EXPECT_EQ(test::connectNow(*later, id, ""), Status::Connected) << later->lastError();
}

// Both servers use the same account and password, so only the prompt's profile id and host show
// which hop is asking.
TEST_F(SftpSessionJumpTest, WhenBothHopsNeedATypedPasswordEachIsAskedOnce) {
    const int id = targetProfile(test::passwordProfile(*targetServer, "inner"));
    auto session = w.session();
    EXPECT_EQ(test::connectNow(*session, id, ""), Status::NeedsPassword);
    EXPECT_EQ(session->passwordPromptProfileId(), jumpId);
    // The typed password goes to the jump host alone. The target would have accepted it too, so
    // being asked again, and not connected, shows that it wasn't tried there.
    EXPECT_EQ(test::connectNow(*session, id, test::SshdServer::kPassword), Status::NeedsPassword);
    EXPECT_EQ(session->passwordPromptTarget(), target(*targetServer));
    EXPECT_EQ(session->passwordPromptProfileId(), id);
    // This password is for the target. The jump host's comes from the previous attempt, which the
    // session remembers although nothing was saved.
    ASSERT_EQ(test::connectNow(*session, id, test::SshdServer::kPassword), Status::Connected) << session->lastError();
    // The pane's reconnect sends no password: both typed ones still serve this session.
    EXPECT_EQ(test::connectNow(*session, id, ""), Status::Connected) << session->lastError();
}

} // namespace
} // namespace ovrin
