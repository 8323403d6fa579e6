// The SFTP session's rules that need no server: profiles that cannot connect, owner ids and the temp folder, and
// where a saved password goes.
#include "sftp/remotefs/RemoteFsWorker.h"
#include "sftp/session/SftpSession.h"
#include "tests/sftp/session/SessionWorld.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/SilentPeer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// lstat() reads the entry itself and not a link's target. The mask keeps the permission, setuid,
// setgid and sticky bits and drops the file type. A path that cannot be read gives 0, so a missing
// folder fails a comparison with 0700.
unsigned modeOf(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A store that can say it is unavailable or refuse to store.
class FakeStore final : public ICredentialStore {
public:
    // Answers isAvailable() and nothing else: store() does not look at it. A secret that arrives
    // while this is false therefore shows that the session did not ask first.
    bool available = true;
    // When false, store() returns before it touches the map, so the secret saved earlier stays
    // there to be compared.
    bool accepts = true;
    std::map<std::string, std::string> secrets;

    bool store(const std::string& key, const std::string& secret) override {
        if (!accepts) return false;
        secrets[key] = secret;
        return true;
    }
    std::optional<std::string> load(const std::string& key) override {
        // find() rather than operator[], which would add an empty entry for an unknown key and
        // upset the size checks below.
        auto it = secrets.find(key);
        if (it == secrets.end()) return std::nullopt;
        return it->second;
    }
    bool remove(const std::string& key) override { return secrets.erase(key) > 0; }
    bool isAvailable() const override { return available; }
    std::string backendName() const override { return "fake"; }
};

// Builds a profile without saving it; the id that a session connects by comes from
// createProfile().
ConnectionProfile profileAt(const std::string& name, int port) {
    ConnectionProfile p;
    p.name = name;
    p.hostname = "127.0.0.1";
    p.port = port;
    p.username = "nobody";
    p.authMethod = "password";
    return p;
}

TEST(SftpSessionTest, AConnectThatCannotStartFailsWithASentenceAndLeavesTheSessionIdle) {
    test::SessionWorld w;
    auto session = w.session();
    EXPECT_EQ(test::connectNow(*session, 4242, ""), SftpSession::ConnectStatus::Failed);
    EXPECT_EQ(session->lastError(), "Connection profile not found");
    // With no profile found, the session takes on no id and keeps -1. Once a profile has been
    // found, its id and name stay even though the connect fails, which the checks after the next
    // connect show.
    EXPECT_EQ(session->profileId(), -1);

    // Port 1 on loopback refuses at once.
    const int closed = w.connections.createProfile(profileAt("closed", 1));
    EXPECT_EQ(test::connectNow(*session, closed, "typed"), SftpSession::ConnectStatus::Failed);
    EXPECT_EQ(session->profileId(), closed);
    EXPECT_EQ(session->profileName(), "closed");
    EXPECT_NE(session->lastError().find("TCP connect failed"), std::string::npos) << session->lastError();
    EXPECT_FALSE(session->connected());
    EXPECT_TRUE(session->hops().empty());
    // A refused TCP connection is a plain failure and not a request for a password, so no prompt
    // target may be left behind.
    EXPECT_EQ(session->passwordPromptTarget(), "");

    // A deleted profile leaves the last one's id in place.
    EXPECT_EQ(test::connectNow(*session, closed + 100, ""), SftpSession::ConnectStatus::Failed);
    EXPECT_EQ(session->profileId(), closed);
    EXPECT_EQ(session->lastError(), "Connection profile not found");

    ConnectionProfile a = profileAt("a", 1);
    const int aId = w.connections.createProfile(a);
    ConnectionProfile b = profileAt("b", 1);
    b.jumpHostId = aId;
    const int bId = w.connections.createProfile(b);
    // The loop b -> a -> b can be closed only now, because bId did not exist when a was created.
    // Reading a back makes the update work on the stored profile.
    a = *w.connections.getProfile(aId);
    a.jumpHostId = bId;
    w.connections.updateProfile(a);
    EXPECT_EQ(test::connectNow(*session, bId, ""), SftpSession::ConnectStatus::Failed);
    EXPECT_NE(session->lastError().find("Circular jump host reference"), std::string::npos) << session->lastError();
}

// The connect runs on the session's worker: the caller gets control back at once, a server that never greets fails
// the connect after its deadline, and a disconnect while it waits lets the worker go at once, reporting nothing.
TEST(SftpSessionTest, AServerThatNeverGreetsNeverHoldsTheCallerAndFailsAfterItsDeadline) {
    test::SessionWorld w;
    test::SilentPeer peer;
    const int id = w.connections.createProfile(profileAt("silent", peer.port()));
    auto session = w.session();
    // The value set is 1000 ms, yet the message below speaks of 2 seconds: the connect's own
    // deadline is longer than this. The lower bound of 1.5 s tells the two apart, and the upper
    // bound of 15 s leaves room for a busy machine.
    session->setTimeoutMs(1000);
    const auto start = std::chrono::steady_clock::now();
    const auto since = [](auto from) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    };
    // The checks inside the starter run as soon as connect() has returned. They show that the
    // caller was not held and that connecting() is already true by then.
    const auto status = test::pumpUntilDone<SftpSession::ConnectStatus>(*session, [&](auto done) {
        session->connect(id, "", done);
        EXPECT_LT(since(start), 0.5) << "the connect waited on the caller's thread";
        EXPECT_TRUE(session->connecting());
    });
    EXPECT_EQ(status, SftpSession::ConnectStatus::Failed);
    EXPECT_GE(since(start), 1.5);
    EXPECT_LT(since(start), 15.0);
    EXPECT_EQ(session->lastError(),
              "SFTP: Connecting to 'silent' took longer than 2 seconds; the server did not answer.");
    EXPECT_FALSE(session->connected());
    EXPECT_FALSE(session->connecting());

    // With a minute to go before the time-out, the disconnect is what must end this connect within
    // the 10 seconds that the wait for the worker allows.
    session->setTimeoutMs(60000);
    bool reported = false;
    session->connect(id, "", [&](SftpSession::ConnectStatus) { reported = true; });
    const auto cancelled = std::chrono::steady_clock::now();
    session->disconnect();
    EXPECT_LT(since(cancelled), 0.5);
    EXPECT_FALSE(session->connecting());
    EXPECT_TRUE(remotefs::waitForWorkerThreads(10000)) << "the connect went on after the disconnect";
    // Pumped after the worker threads have ended, so a result that one of them left behind would
    // be delivered here and set the flag.
    session->pump();
    EXPECT_FALSE(reported);
}

TEST(SftpSessionTest, EachSessionHasItsOwnPrivateTempFolderThatADisconnectRemoves) {
    test::SessionWorld w;
    auto first = w.session();
    auto second = w.session();
    EXPECT_NE(first->ownerId(), 0u);
    // The temp folder's name is built from the owner id, so two sessions with the same id would
    // share a folder and remove each other's files.
    EXPECT_NE(first->ownerId(), second->ownerId());

    const std::string path = first->tempDir();
    EXPECT_EQ(path, (w.dir.path() / "config" / "temp" / std::to_string(first->ownerId())).string());
    EXPECT_NE(second->tempDir(), path);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(modeOf(path), 0700u);
    // A file inside makes the removal below work on a folder that is not empty.
    test::writeFile(fs::path(path) / "copy.txt", "x");

    first->disconnect();
    // This check has to come before the next call of tempDir(), which makes the folder again under
    // the same path.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(first->tempDir(), path);
    EXPECT_TRUE(fs::is_directory(path));

    const std::string secondPath = second->tempDir();
    // Destroying a session clears its folder as a disconnect does. The path was copied beforehand
    // because the session is gone afterwards.
    second.reset();
    EXPECT_FALSE(fs::exists(secondPath));
}

TEST(SftpSessionTest, WithoutAConnectionNothingIsCopiedOrQueued) {
    test::SessionWorld w;
    auto session = w.session();
    // The copy reports its failure in the result, while the three calls that would queue a
    // transfer throw.
    EXPECT_FALSE(test::copyNow(*session, "/etc/hostname", "hostname").ok());
    EXPECT_THROW(session->downloadFile("/a", (w.dir / "a").string(), 1, false, 0), std::runtime_error);
    EXPECT_THROW(session->uploadFile((w.dir / "a").string(), "/a", 0644), std::runtime_error);
    EXPECT_THROW(session->downloadDirectory("/d", (w.dir / "d").string(), false), std::runtime_error);
    // A total of 0 shows that the calls above threw before a job reached the queue.
    EXPECT_EQ(w.queue.stats(session->ownerId()).total, 0);
    // Passes by returning: without a connection there is nothing to keep alive, and that must not
    // throw.
    session->keepAlive();
}

TEST(SftpSessionTest, APasswordIsSavedUnderTheProfilesReferenceOrANewOneWrittenBack) {
    test::SessionWorld w;
    FakeStore store;
    auto session = w.session(&store);
    ConnectionProfile plain = profileAt("plain", 22);
    plain.hostname = "files.example";
    const int plainId = w.connections.createProfile(plain);
    ConnectionProfile referenced = profileAt("referenced", 22);
    referenced.credentialRef = "custom-ref";
    const int referencedId = w.connections.createProfile(referenced);

    {
        test::CapturedLog log;
        session->savePassword(plainId, "s3cret");
        // The reference is made of the profile's id and host name: a profile with id 1 gets
        // "connection:1:files.example". It is written back to the profile, so the next save finds
        // it.
        const std::string key = "connection:" + std::to_string(plainId) + ":files.example";
        EXPECT_EQ(store.secrets[key], "s3cret");
        EXPECT_EQ(w.connections.getProfile(plainId)->credentialRef, key);
        EXPECT_NE(log.text().find("SFTP: saved password for 'plain'"), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("s3cret"), std::string::npos) << "the secret is never logged";

        session->savePassword(plainId, "again");
        EXPECT_EQ(store.secrets[key], "again");
        // The second save reuses the reference written back by the first, so the secret is
        // replaced and no second entry appears.
        EXPECT_EQ(store.secrets.size(), 1u);
    }

    session->savePassword(referencedId, "other");
    EXPECT_EQ(store.secrets["custom-ref"], "other");
    EXPECT_EQ(w.connections.getProfile(referencedId)->credentialRef, "custom-ref");

    session->savePassword(9999, "lost");
    // An id without a profile stores nothing. The two entries are the plain profile's and
    // "custom-ref".
    EXPECT_EQ(store.secrets.size(), 2u);

    {
        test::CapturedLog log;
        store.available = false;
        session->savePassword(referencedId, "unavailable");
        EXPECT_EQ(store.secrets["custom-ref"], "other");
        // An unavailable store is passed over in silence; the refusal in the next block is logged.
        EXPECT_EQ(log.text(), "");
    }
    {
        test::CapturedLog log;
        // Made available again so that the save gets as far as store(), whose refusal is what this
        // block is about.
        store.available = true;
        store.accepts = false;
        session->savePassword(referencedId, "refused");
        EXPECT_EQ(store.secrets["custom-ref"], "other");
        EXPECT_NE(log.text().find("SFTP: failed to save password for 'referenced'"), std::string::npos) << log.text();
    }

    auto withoutStore = w.session(nullptr);
    withoutStore->savePassword(plainId, "nowhere");
    // The session without a store must return without a crash, and the other session's store must
    // not have gained an entry.
    EXPECT_EQ(store.secrets.size(), 2u);
}

} // namespace
} // namespace ovrin
