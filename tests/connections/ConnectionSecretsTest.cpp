/*
 * Tests the functions that tie a database row to its secret: saving, loading, copying and removing
 * it, and choosing the store that holds it. The row's credentialRef is the key under which the
 * store keeps the secret, so the tests read the key from db_ and look it up in store_.inner.
 * ScriptedStore can be made unavailable or made to refuse writes, after which the tests check what
 * row, store and log were left with. A CapturedLog has to exist before the calls whose messages
 * are checked.
 */
#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "connections/CredentialManagerForeignReader.h"
#include "connections/CredentialStoreFactory.h"
#include "connections/InMemoryCredentialStore.h"
#include "connections/platform/DpapiStore.h"

#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

// An in-memory store whose availability and writes the test controls, and which counts what it is asked.
class ScriptedStore final : public ICredentialStore {
public:
    bool store(const std::string& key, const std::string& secret) override {
        ++calls;
        // A refused write is still counted but never reaches inner, so an earlier secret stays as
        // it was.
        return refuseWrites ? false : inner.store(key, secret);
    }
    // Loading ignores both switches, so a test can refuse writes and still have its secrets read.
    std::optional<std::string> load(const std::string& key) override {
        ++calls;
        return inner.load(key);
    }
    bool remove(const std::string& key) override {
        ++calls;
        return refuseWrites ? false : inner.remove(key);
    }
    // Not counted, unlike the three calls above: a steady count means no secret was stored, read
    // or removed, even if availability was asked.
    bool isAvailable() const override { return available; }
    std::string backendName() const override { return "scripted"; }

    // Public so that tests can look at the secrets without raising the count and whatever the
    // switches say.
    InMemoryCredentialStore inner;
    bool available = true;
    bool refuseWrites = false;
    int calls = 0;
};

class ConnectionSecretsTest : public ::testing::Test {
protected:
    int profile(const std::string& name, const std::string& host) {
        ConnectionProfile p;
        p.name = name;
        p.hostname = host;
        return db_.createProfile(p);
    }
    int s3(const std::string& name, int group = 0) {
        S3ConnectionDef c;
        c.name = name;
        c.endpointUrl = "https://s3.example";
        c.groupId = group;
        return db_.createS3Connection(c);
    }

    test::TempDir dir_;
    ConnectionDb db_{(dir_ / "connections.db").string()};
    ScriptedStore store_;
};

TEST_F(ConnectionSecretsTest, PasswordGoesUnderItsProfileKeyWhichIsKeptAfterARename) {
    const int id = profile("web", "web.example");
    test::CapturedLog log;
    ASSERT_TRUE(saveConnectionPassword(db_, &store_, id, "pw1"));
    // The key is made from the profile's id and its host at the time of the first save.
    const std::string key = "connection:" + std::to_string(id) + ":web.example";
    EXPECT_EQ(db_.getProfile(id)->credentialRef, key);
    EXPECT_EQ(store_.inner.load(key), "pw1");
    EXPECT_TRUE(log.contains("[info] Credentials: saved password for 'web' under " + key));
    // The key may appear in the log, the password must not.
    EXPECT_FALSE(log.contains("pw1"));

    // After the host changes, the key already in credentialRef is used again. A key built from the
    // new host would leave the old password behind under the old one.
    auto p = *db_.getProfile(id);
    p.hostname = "moved.example";
    db_.updateProfile(p);
    ASSERT_TRUE(saveConnectionPassword(db_, &store_, id, "pw2"));
    EXPECT_EQ(db_.getProfile(id)->credentialRef, key);
    EXPECT_EQ(store_.inner.load(key), "pw2");

    store_.refuseWrites = true;
    EXPECT_FALSE(saveConnectionPassword(db_, &store_, id, "pw3"));
    EXPECT_TRUE(log.contains("[warning] Credentials: failed to save password for 'web'"));
}

// A password typed to log in and kept becomes what the profile logs in with; its key file and agent choice stay
// for a switch back, and a store that refuses the secret changes nothing.
TEST_F(ConnectionSecretsTest, AKeptLoginPasswordBecomesTheProfilesMethod) {
    ConnectionProfile agent;
    agent.name = "imported";
    agent.hostname = "db.lan";
    agent.authMethod = "agent";
    agent.agentSocket = "/run/agent.sock";
    agent.keyPath = "~/.ssh/id_work";
    const int id = db_.createProfile(agent);
    // The profile logs in through the agent and has no credentialRef yet, so there is nothing to
    // count as a saved login password.
    EXPECT_FALSE(hasSavedLoginPassword(db_, id));

    store_.refuseWrites = true;
    EXPECT_FALSE(saveLoginPassword(db_, &store_, id, "pw"));
    EXPECT_EQ(db_.getProfile(id)->authMethod, "agent") << "no method without its password";
    EXPECT_EQ(db_.getProfile(id)->credentialRef, "");

    store_.refuseWrites = false;
    ASSERT_TRUE(saveLoginPassword(db_, &store_, id, "pw"));
    const auto saved = db_.getProfile(id);
    EXPECT_EQ(saved->authMethod, "password");
    EXPECT_EQ(store_.inner.load(saved->credentialRef), "pw");
    EXPECT_EQ(saved->agentSocket, "/run/agent.sock");
    EXPECT_EQ(saved->keyPath, "~/.ssh/id_work");
    EXPECT_TRUE(hasSavedLoginPassword(db_, id));

    // A key's passphrase is not a login password.
    ConnectionProfile locked;
    locked.name = "locked";
    locked.hostname = "h";
    locked.authMethod = "key_passphrase";
    const int lockedId = db_.createProfile(locked);
    // saveConnectionPassword leaves the method alone, unlike saveLoginPassword. The profile now
    // has a stored secret, yet its method marks that secret as a passphrase, so the check below
    // must say no.
    ASSERT_TRUE(saveConnectionPassword(db_, &store_, lockedId, "passphrase"));
    EXPECT_EQ(db_.getProfile(lockedId)->authMethod, "key_passphrase");
    EXPECT_FALSE(hasSavedLoginPassword(db_, lockedId));
}

TEST_F(ConnectionSecretsTest, PasswordsNeedAnAvailableStoreAndAnExistingProfile) {
    const int id = profile("p", "h");
    // Had a valid id once, which makes it a different case from id 0: only a look at the database
    // can tell that the profile is gone.
    const int gone = profile("gone", "h");
    db_.deleteProfile(gone);
    // DPAPI belongs to Windows and these tests expect Linux, so this store serves as one that is
    // not available.
    DpapiStore unavailable;
    struct Case {
        const char* what;
        ICredentialStore* store;
        int id;
        bool canSave;
    };
    const Case cases[] = {{"usable", &store_, id, true},
                          {"no store", nullptr, id, false},
                          {"unavailable store", &unavailable, id, false},
                          {"id 0", &store_, 0, false},
                          {"deleted profile", &store_, gone, false}};
    for (const auto& c : cases) {
        // The check and the save have to agree: whatever is reported as not savable must also be
        // refused when tried.
        EXPECT_EQ(canSaveConnectionPassword(db_, c.store, c.id), c.canSave) << c.what;
        if (!c.canSave) {
            EXPECT_FALSE(saveConnectionPassword(db_, c.store, c.id, "pw")) << c.what;
        }
    }
    // No refused case may leave a trace: the existing profile gets no key, and nothing is stored
    // for the deleted one.
    EXPECT_EQ(db_.getProfile(id)->credentialRef, "");
    EXPECT_EQ(store_.inner.load("connection:" + std::to_string(gone) + ":h"), std::nullopt);
}

TEST_F(ConnectionSecretsTest, ObjectStorageSecretsFollowTheConnection) {
    const int id = s3("backups");
    EXPECT_EQ(loadS3Secret(db_, &store_, id), std::nullopt);  // no credentialRef yet
    // Taken after the load above, so the two saves with unknown ids must be turned down before the
    // store is asked at all.
    const int before = store_.calls;
    EXPECT_FALSE(saveS3Secret(db_, &store_, 0, "x"));
    EXPECT_FALSE(saveS3Secret(db_, &store_, id + 50, "x"));
    EXPECT_EQ(store_.calls, before);

    ASSERT_TRUE(saveS3Secret(db_, &store_, id, "s3cr3t"));
    // The key holds only the connection's id, so unlike a profile's key it contains no host.
    EXPECT_EQ(db_.getS3Connection(id)->credentialRef, s3SecretKeyName(id));
    EXPECT_EQ(s3SecretKeyName(id), "s3-connection:" + std::to_string(id));
    EXPECT_EQ(loadS3Secret(db_, &store_, id), "s3cr3t");
    EXPECT_EQ(loadS3Secret(db_, nullptr, id), std::nullopt);

    // From here on both saving and removing fail in the store, while the row's credentialRef still
    // names the secret saved above.
    store_.refuseWrites = true;
    test::CapturedLog log;
    EXPECT_FALSE(saveS3Secret(db_, &store_, id, "other"));
    EXPECT_TRUE(log.contains("[warning] Credentials: failed to save the secret key for 'backups'"));
    removeS3Secret(db_, &store_, id);  // the refused removal is logged and the row still goes
    EXPECT_TRUE(log.contains("[warning] Credentials: could not remove the secret key for 'backups'"));
    EXPECT_FALSE(db_.getS3Connection(id));
    removeS3Secret(db_, &store_, id);  // already gone: nothing happens
}

TEST_F(ConnectionSecretsTest, RemovingWhileTheStoreIsUnavailableDeletesTheRowAndKeepsTheSecret) {
    const int id = s3("a");
    saveS3Secret(db_, &store_, id, "k");
    store_.available = false;
    removeS3Secret(db_, &store_, id);
    EXPECT_FALSE(db_.getS3Connection(id));
    // Read from inner directly: the secret is still there because the unavailable store was not
    // made to remove it.
    EXPECT_EQ(store_.inner.load(s3SecretKeyName(id)), "k");
}

TEST_F(ConnectionSecretsTest, ADuplicatedObjectStorageConnectionGetsItsOwnSecret) {
    const int id = s3("backups");
    // Takes position 1 after backups at 0, so the copy's position 2 shows that it is appended and
    // not placed next to its original.
    s3("later");
    saveS3Secret(db_, &store_, id, "secret");
    const int copy = duplicateS3Connection(db_, &store_, id);
    ASSERT_GT(copy, 0);
    auto c = *db_.getS3Connection(copy);
    EXPECT_EQ(c.name, "backups (copy)");
    EXPECT_EQ(c.sortOrder, 2);
    // The key contains the copy's id, so the row has to be created before its secret can be
    // stored.
    EXPECT_EQ(c.credentialRef, s3SecretKeyName(copy));
    EXPECT_EQ(store_.inner.load(c.credentialRef), "secret");

    // Without a secret there is nothing to lose, so the copy has no key and the log stays free of
    // the warning that a failed copy causes further down.
    const int plain = s3("no-secret");
    test::CapturedLog log;
    const int plainCopy = duplicateS3Connection(db_, &store_, plain);
    EXPECT_EQ(db_.getS3Connection(plainCopy)->credentialRef, "");
    EXPECT_FALSE(log.contains("without its secret key"));
    EXPECT_EQ(duplicateS3Connection(db_, &store_, 999), 0);

    // The secret can still be read but not written again. The copy is made anyway, and its
    // credentialRef stays empty so that it does not name a key with nothing behind it.
    store_.refuseWrites = true;
    const int noSecretCopy = duplicateS3Connection(db_, &store_, id);
    EXPECT_GT(noSecretCopy, 0);
    EXPECT_EQ(db_.getS3Connection(noSecretCopy)->credentialRef, "");
    EXPECT_TRUE(log.contains("[warning] Credentials: the copy of 'backups' was made without its secret key"));
}

// A copy that shared the original's key would overwrite the original's password when its own is saved.
TEST_F(ConnectionSecretsTest, ADuplicatedProfileNeverSharesThePasswordKey) {
    const int id = profile("web", "web.example");
    // Gives the original a connect count and a time, so that the 0 and the empty text in the copy
    // prove a reset.
    db_.recordConnect(id);
    saveConnectionPassword(db_, &store_, id, "original");
    const std::string originalKey = db_.getProfile(id)->credentialRef;

    const int copy = duplicateConnectionProfile(db_, &store_, id);
    ASSERT_GT(copy, 0);
    auto c = *db_.getProfile(copy);
    EXPECT_EQ(c.name, "web (copy)");
    EXPECT_EQ(c.connectCount, 0);
    EXPECT_EQ(c.lastConnected, "");
    // Same host, but the copy's own id, which is what keeps the two keys apart.
    EXPECT_EQ(c.credentialRef, "connection:" + std::to_string(copy) + ":web.example");
    EXPECT_EQ(store_.inner.load(c.credentialRef), "original");

    ASSERT_TRUE(saveConnectionPassword(db_, &store_, copy, "changed"));
    EXPECT_EQ(store_.inner.load(originalKey), "original");
    // An unknown profile gives -1 here, while duplicateS3Connection answers 0 for an unknown
    // connection.
    EXPECT_EQ(duplicateConnectionProfile(db_, &store_, 999), -1);

    // Without a usable store the profile is still copied, only without a key, so its password has
    // to be entered again.
    store_.available = false;
    const int withoutStore = duplicateConnectionProfile(db_, &store_, id);
    EXPECT_EQ(db_.getProfile(withoutStore)->credentialRef, "");
}

TEST(CredentialStoreSelectionTest, FallsBackToTheEncryptedStoreAndSaysWhy) {
    test::TempDir dir;
    test::CapturedLog log;
    // The test does not create the cfg folder itself; finding master.key in it later shows that
    // the folder and the key were made along with the store.
    auto store = createCredentialStore((dir / "cfg").string());
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->isAvailable());
    EXPECT_EQ(store->backendName(), "Encrypted SQLite (AES-256-GCM)");
    // Said as this platform's ordinary case, in its own words, and not as a warning.
    EXPECT_TRUE(log.contains("[info] Credentials: no system keyring is used on Linux; secrets are kept in Ovrin's own "
                             "encrypted store"));
    EXPECT_FALSE(log.contains("Windows"));
    EXPECT_FALSE(log.contains("[warning]"));
    EXPECT_TRUE(log.contains("[info] Credential store: Encrypted SQLite (AES-256-GCM)"));
    EXPECT_TRUE(std::filesystem::exists(dir / "cfg" / "master.key"));

    // The factory hands out a reader here too, and it answers nullopt for an entry it cannot find.
    auto reader = makeCredentialManagerForeignReader();
    EXPECT_EQ(reader->read("pellix-s3-browser", "backups:secret_key"), std::nullopt);
}

} // namespace
} // namespace ovrin
