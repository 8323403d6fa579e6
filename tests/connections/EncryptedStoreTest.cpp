/*
 * Checks the encrypted store from both sides: through its own calls, and from outside by reading
 * file modes, raw bytes, database rows and log lines. The tests share a config folder path under a
 * temporary directory, and several of them open a store there, close it and open another to see
 * what persists. Others plant a key file, alter rows by SQL or inject a failing random source,
 * then expect a refusal instead of a wrong secret.
 */
#include "connections/EncryptedStore.h"

#include "tests/support/CapturedLog.h"
#include "tests/connections/SqliteFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using test::queryOne;
using test::queryRows;
using test::readFile;
using test::writeFile;

// The mask drops the file type bits from st_mode and keeps the permission bits with setuid, setgid
// and sticky, so a plain 0600 also proves that none of those three is set.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// In WAL mode a committed row can sit in the -wal file until a checkpoint moves it, so a search of
// the main file alone could miss a secret that is already on disk.
std::string diskBytes(const fs::path& db) {
    std::string all = readFile(db);
    if (fs::exists(db.string() + "-wal")) all += readFile(db.string() + "-wal");
    return all;
}

class EncryptedStoreTest : public ::testing::Test {
protected:
    // Only a path: tests that plant a key file before the first store is opened have to create the
    // folder themselves.
    fs::path config() const { return dir_ / "config"; }
    fs::path keyFile() const { return config() / "master.key"; }
    fs::path dbFile() const { return config() / "credentials.db"; }

    test::TempDir dir_;
};

TEST_F(EncryptedStoreTest, FirstStartCreatesAPrivateFolderKeyAndDatabase) {
    const fs::path nested = dir_ / "a" / "b" / "config";
    // With 022 a folder requested as 0777 ends up 0755 and a file requested as 0666 ends up 0644,
    // which the 0700 and 0600 checks below would catch. The umask belongs to the whole process, so
    // it is put back right after the constructor.
    const mode_t oldMask = ::umask(022);  // a usual umask: the files must not rely on a stricter one
    EncryptedStore store(nested.string());
    ::umask(oldMask);
    ASSERT_TRUE(store.isAvailable());
    EXPECT_EQ(store.backendName(), "Encrypted SQLite (AES-256-GCM)");
    ASSERT_TRUE(store.store("k", "v"));

    EXPECT_EQ(modeOf(dir_ / "a"), 0700u);
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_EQ(fs::file_size(nested / "master.key"), 32u);
    EXPECT_EQ(modeOf(nested / "master.key"), 0600u);
    EXPECT_EQ(modeOf(nested / "credentials.db"), 0600u);
    // Checked while the store is still open, because SQLite normally deletes the -wal and -shm
    // files when the last connection closes.
    EXPECT_EQ(modeOf(nested.string() + "/credentials.db-wal"), 0600u);
    EXPECT_EQ(modeOf(nested.string() + "/credentials.db-shm"), 0600u);
    for (const auto& entry : fs::directory_iterator(nested))
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();

    // WAL mode is recorded in the database file, so this separate connection sees what the store
    // chose.
    EXPECT_EQ(queryOne(nested / "credentials.db", "PRAGMA journal_mode"), "wal");
    // SQLite keeps the text of the CREATE statement, so this comparison covers the spacing too:
    // reformatting the statement in the store fails here even when the columns stay the same.
    EXPECT_EQ(queryOne(nested / "credentials.db", "SELECT sql FROM sqlite_master WHERE name = 'credentials'"),
              "CREATE TABLE credentials (  key TEXT PRIMARY KEY,  iv BLOB NOT NULL,  ciphertext BLOB NOT NULL,"
              "  tag BLOB NOT NULL)");
}

TEST_F(EncryptedStoreTest, SecretsNeverReachTheDiskInTheClearAndSurviveARestart) {
    const std::string password = "correct-horse-battery-staple-7f3a";
    const std::string key = "connection:12:db.internal";
    {
        EncryptedStore store(config().string());
        ASSERT_TRUE(store.store(key, password));
        ASSERT_TRUE(store.store("s3-connection:3", password + "-s3"));
        EXPECT_EQ(diskBytes(dbFile()).find("correct-horse"), std::string::npos);
        EXPECT_EQ(diskBytes(dbFile()).find(readFile(keyFile())), std::string::npos);
    }
    // Searched again after the close, since closing the last connection moves the WAL content into
    // the main file.
    EXPECT_EQ(diskBytes(dbFile()).find("correct-horse"), std::string::npos);
    // GCM adds no padding, so the ciphertext is as long as the secret: the 33-character password
    // gives "12|33|16".
    EXPECT_EQ(queryOne(dbFile(), "SELECT length(iv), length(ciphertext), length(tag) FROM credentials WHERE key = '" +
                                     key + "'"),
              "12|" + std::to_string(password.size()) + "|16");

    EncryptedStore reopened(config().string());
    EXPECT_EQ(reopened.load(key), password);
    EXPECT_EQ(reopened.load("s3-connection:3"), password + "-s3");
}

TEST_F(EncryptedStoreTest, EveryWriteHasItsOwnIv) {
    EncryptedStore store(config().string());
    store.store("a", "same secret");
    const std::string first = queryOne(dbFile(), "SELECT hex(iv), hex(ciphertext) FROM credentials WHERE key = 'a'");
    store.store("a", "same secret");
    store.store("b", "same secret");
    // Three writes leave two rows: the second write to "a" replaced the first one.
    EXPECT_EQ(queryOne(dbFile(), "SELECT count(*) FROM credentials"), "2");
    const std::string again = queryOne(dbFile(), "SELECT hex(iv), hex(ciphertext) FROM credentials WHERE key = 'a'");
    EXPECT_NE(first, again);
    auto rows = queryRows(dbFile(), "SELECT hex(iv), hex(ciphertext), hex(tag) FROM credentials ORDER BY key");
    ASSERT_EQ(rows.size(), 2u);
    // A 12-byte IV is 24 hex digits, so characters 0 to 23 are the IV, 24 is the '|' separator,
    // and the ciphertext and tag start at 25.
    EXPECT_NE(rows[0].substr(0, 24), rows[1].substr(0, 24));
    EXPECT_NE(rows[0].substr(25), rows[1].substr(25));
}

TEST_F(EncryptedStoreTest, TamperedOrMovedRowsDoNotDecrypt) {
    EncryptedStore store(config().string());
    store.store("victim", "secret");
    store.store("other", "x");
    store.store("short-tag", "y");
    // The order of the updates matters: "other" copies the row of "short-tag" while that tag is
    // still whole. It therefore holds a complete, matching iv, ciphertext and tag, and its load
    // has to fail because of the key it sits under. Only then is the tag of "short-tag" cut to 4
    // bytes.
    test::execSql(dbFile(),
                  "UPDATE credentials SET tag = zeroblob(16) WHERE key = 'victim';"
                  "UPDATE credentials SET (iv, ciphertext, tag) = (SELECT iv, ciphertext, tag FROM credentials"
                  " WHERE key = 'short-tag') WHERE key = 'other';"
                  "UPDATE credentials SET tag = substr(tag, 1, 4) WHERE key = 'short-tag';");
    test::CapturedLog log;
    EXPECT_EQ(store.load("victim"), std::nullopt);
    EXPECT_TRUE(log.contains("[error] EncryptedStore: decryption failed (tag mismatch): -0x0012"));
    EXPECT_EQ(store.load("other"), std::nullopt);   // a row copied to another key
    EXPECT_EQ(store.load("short-tag"), std::nullopt);  // a shortened tag is not a weaker check
    EXPECT_EQ(store.load("missing"), std::nullopt);
}

TEST_F(EncryptedStoreTest, AShortMasterKeyLeavesTheStoreUnavailableAndTheFileUntouched) {
    fs::create_directories(config());
    const std::string shortKey(31, 'k');
    writeFile(keyFile(), shortKey);
    test::CapturedLog log;
    EncryptedStore store(config().string());
    EXPECT_FALSE(store.isAvailable());
    EXPECT_FALSE(store.store("a", "b"));
    EXPECT_EQ(store.load("a"), std::nullopt);
    EXPECT_FALSE(store.remove("a"));
    EXPECT_EQ(readFile(keyFile()), shortKey);
    // A bad key stops the start before any database file is created.
    EXPECT_FALSE(fs::exists(dbFile()));
    const std::string text = log.text();
    const auto corrupt = text.find("[error] EncryptedStore: master.key is corrupt (expected 32 bytes)");
    const auto failed = text.find("[error] EncryptedStore: failed to load/create master key");
    EXPECT_NE(corrupt, std::string::npos) << text;
    EXPECT_NE(failed, std::string::npos) << text;
    // The specific cause has to be logged before the general failure. The two checks above are
    // needed as well, since npos is the largest value and a missing second message would pass this
    // comparison.
    EXPECT_LT(corrupt, failed);
}

TEST_F(EncryptedStoreTest, ALongerMasterKeyUsesItsFirst32Bytes) {
    fs::create_directories(config());
    // 40 bytes in all. The row written under this file must still open with the bare 32 bytes
    // below, which shows that the tail plays no part in the key.
    writeFile(keyFile(), std::string(32, 'K') + "trailing");
    {
        EncryptedStore store(config().string());
        ASSERT_TRUE(store.isAvailable());
        store.store("k", "v");
    }
    writeFile(keyFile(), std::string(32, 'K'));
    EXPECT_EQ(EncryptedStore(config().string()).load("k"), "v");

    writeFile(keyFile(), std::string(32, 'Q'));  // a replaced key makes old rows unreadable
    test::CapturedLog log;
    EXPECT_EQ(EncryptedStore(config().string()).load("k"), std::nullopt);
    EXPECT_TRUE(log.contains("decryption failed"));
}

TEST_F(EncryptedStoreTest, RandomFailuresNeverStoreOrCreateAKey) {
    {
        SCOPED_TRACE("seeding fails while the master key is made");
        test::CapturedLog log;
        // The injected source stands in for the real generator. The stage it reports selects the
        // log message, Seed here and Draw further down, and the code is printed as four hex
        // digits, so -0x34 reads -0x0034.
        EncryptedStore store(config().string(), [](const std::string&, uint8_t*, size_t) {
            return RandomResult{RandomResult::Stage::Seed, -0x34};
        });
        EXPECT_FALSE(store.isAvailable());
        EXPECT_FALSE(fs::exists(keyFile()));
        EXPECT_TRUE(log.contains("[error] EncryptedStore: ctr_drbg_seed failed: -0x0034"));
    }
    {
        SCOPED_TRACE("drawing an IV fails: the old secret stays, nothing new is written");
        { EncryptedStore(config().string()).store("k", "old"); }
        // Starts false so that the store can open, and is declared before the store because the
        // lambda holds it by reference.
        bool failIv = false;
        EncryptedStore store(config().string(), [&](const std::string& personalization, uint8_t* out, size_t size) {
            if (failIv) return RandomResult{RandomResult::Stage::Draw, -0x3C};
            return drbgRandom(personalization, out, size);
        });
        ASSERT_TRUE(store.isAvailable());
        failIv = true;
        test::CapturedLog log;
        EXPECT_FALSE(store.store("k", "new"));
        EXPECT_FALSE(store.store("fresh", "x"));
        EXPECT_TRUE(log.contains("[error] EncryptedStore: random generation failed: -0x003C"));
        // The source is still failing here, so this also shows that reading needs no random bytes.
        EXPECT_EQ(store.load("k"), "old");
        EXPECT_EQ(store.load("fresh"), std::nullopt);
    }
}

TEST_F(EncryptedStoreTest, AConfigurationPathThatIsAFileIsAFileSystemError) {
    writeFile(dir_ / "plain-file", "x");
    // Unlike a short master key, which gives an unavailable store, a path that cannot be a folder
    // makes the constructor throw. The first case names the file itself, the second a folder
    // beneath it.
    EXPECT_THROW(EncryptedStore((dir_ / "plain-file").string()), fs::filesystem_error);
    EXPECT_THROW(EncryptedStore((dir_ / "plain-file" / "sub").string()), fs::filesystem_error);
}

} // namespace
} // namespace ovrin
