#include "connections/EncryptedStore.h"

#include "connections/SqliteStatement.h"
#include "connections/platform/PrivateFiles.h"

#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

namespace ovrin {
namespace {

// Personalisation strings of the two generators (22 and 13 bytes).
const std::string kMasterKeyPersonalization = "ovrin.credentials.key1";
const std::string kIvPersonalization = "ovrin.cred.iv";

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS credentials (  key TEXT PRIMARY KEY,  iv BLOB NOT NULL,  ciphertext BLOB NOT NULL,"
    "  tag BLOB NOT NULL)";

// Mbed TLS codes are negative; the log shows them as -0xNNNN.
unsigned magnitude(int code) { return static_cast<unsigned>(code < 0 ? -code : code); }

void logRandomFailure(const RandomResult& r) {
    if (r.stage == RandomResult::Stage::Seed)
        spdlog::error("EncryptedStore: ctr_drbg_seed failed: -0x{:04X}", magnitude(r.code));
    else
        spdlog::error("EncryptedStore: random generation failed: -0x{:04X}", magnitude(r.code));
}

} // namespace

EncryptedStore::EncryptedStore(const std::string& configDir) : EncryptedStore(configDir, drbgRandom) {}

EncryptedStore::EncryptedStore(const std::string& configDir, RandomSource random) : random_(std::move(random)) {
    open(configDir);
}

EncryptedStore::~EncryptedStore() {
    if (db_) sqlite3_close(db_);
    secureWipe(masterKey_.data(), masterKey_.size());
}

void EncryptedStore::open(const std::string& configDir) {
    const std::filesystem::path dir(configDir);
    platform::createPrivateDirectories(dir);
    loadOrCreateMasterKey((dir / "master.key").string());
    if (masterKey_.size() != kAesKeySize) {
        spdlog::error("EncryptedStore: failed to load/create master key");
        return;
    }
    if (!openDatabase((dir / "credentials.db").string())) return;
    opened_ = true;
}

void EncryptedStore::loadOrCreateMasterKey(const std::string& path) {
    if (std::filesystem::exists(path)) {  // throws for errors other than "not found"
        readMasterKey(path);
        return;
    }
    createMasterKey(path);
}

// The file is never repaired or replaced: a short one leaves the store unavailable and the file as it was.
bool EncryptedStore::readMasterKey(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    masterKey_.assign(kAesKeySize, 0);
    in.read(reinterpret_cast<char*>(masterKey_.data()), static_cast<std::streamsize>(kAesKeySize));
    if (!in || in.gcount() != static_cast<std::streamsize>(kAesKeySize)) {
        spdlog::error("EncryptedStore: master.key is corrupt (expected {} bytes)", kAesKeySize);
        secureWipe(masterKey_.data(), masterKey_.size());
        masterKey_.clear();
        return false;
    }
    return true;
}

// A key that never reached the disk would make every secret stored this run unreadable at the next start, so
// the store stays unavailable unless the file is written and reads back as the key.
void EncryptedStore::createMasterKey(const std::string& path) {
    std::vector<uint8_t> key(kAesKeySize);
    const RandomResult drawn = random_(kMasterKeyPersonalization, key.data(), key.size());
    if (!drawn.ok()) {
        logRandomFailure(drawn);
        secureWipe(key.data(), key.size());
        return;
    }
    const auto outcome = platform::writeNewPrivateFile(path, key.data(), key.size());
    if (outcome.result == platform::NewFileResult::Failed) {
        spdlog::error("EncryptedStore: could not write master.key: {}", outcome.error);
        secureWipe(key.data(), key.size());
        return;
    }
    // Another process may have created the file first; its key is then the one to use.
    const bool read = readMasterKey(path);
    if (read && outcome.result == platform::NewFileResult::Written && masterKey_ != key) {
        spdlog::error("EncryptedStore: master.key did not read back as written");
        secureWipe(masterKey_.data(), masterKey_.size());
        masterKey_.clear();
    }
    secureWipe(key.data(), key.size());
}

bool EncryptedStore::openDatabase(const std::string& path) {
    std::string permissionError;
    if (!platform::ensurePrivateFile(path, permissionError))
        spdlog::warn("EncryptedStore: could not restrict the permissions of {}: {}", path, permissionError);
    const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        spdlog::error("EncryptedStore: failed to open {}: {}", path, db_ ? sqlite3_errmsg(db_) : "out of memory");
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
    char* error = nullptr;
    if (sqlite3_exec(db_, kCreateTable, nullptr, nullptr, &error) != SQLITE_OK) {
        spdlog::error("EncryptedStore: schema creation failed: {}", error ? error : "unknown");
        sqlite3_free(error);
    }
    return true;
}

// Every write draws a fresh IV from a freshly seeded generator; without one nothing is stored.
bool EncryptedStore::encryptSecret(const std::string& key, const std::string& secret, Sealed& sealed) {
    sealed.iv.assign(kGcmIvSize, 0);
    const RandomResult drawn = random_(kIvPersonalization, sealed.iv.data(), sealed.iv.size());
    if (!drawn.ok()) {
        logRandomFailure(drawn);
        return false;
    }
    const int rc = aesGcmEncrypt(masterKey_, sealed.iv, key, secret, sealed.ciphertext, sealed.tag);
    if (rc != 0) {
        spdlog::error("EncryptedStore: encryption failed: -0x{:04X}", magnitude(rc));
        return false;
    }
    return true;
}

std::optional<std::string> EncryptedStore::decryptSecret(const std::string& key, const Sealed& sealed) {
    std::string plaintext;
    const int rc = aesGcmDecrypt(masterKey_, sealed.iv, key, sealed.ciphertext, sealed.tag, plaintext);
    if (rc != 0) {
        spdlog::error("EncryptedStore: decryption failed (tag mismatch): -0x{:04X}", magnitude(rc));
        return std::nullopt;
    }
    return plaintext;
}

bool EncryptedStore::store(const std::string& key, const std::string& secret) {
    if (!opened_) return false;
    Sealed sealed;
    if (!encryptSecret(key, secret, sealed)) return false;
    try {
        SqliteStatement upsert(db_,
                               "INSERT INTO credentials (key, iv, ciphertext, tag) VALUES (?1, ?2, ?3, ?4)"
                               " ON CONFLICT(key) DO UPDATE SET iv=?2, ciphertext=?3, tag=?4");
        upsert.bind(1, key).bindBlob(2, sealed.iv).bindBlob(3, sealed.ciphertext).bindBlob(4, sealed.tag);
        return upsert.stepDone();
    } catch (const std::runtime_error& e) {
        spdlog::warn("EncryptedStore: {}", e.what());
        return false;
    }
}

std::optional<std::string> EncryptedStore::load(const std::string& key) {
    if (!opened_) return std::nullopt;
    Sealed sealed;
    try {
        SqliteStatement query(db_, "SELECT iv, ciphertext, tag FROM credentials WHERE key = ?1");
        query.bind(1, key);
        if (!query.stepRow()) return std::nullopt;
        sealed.iv = query.blob(0);
        sealed.ciphertext = query.blob(1);
        sealed.tag = query.blob(2);
    } catch (const std::runtime_error& e) {
        spdlog::warn("EncryptedStore: {}", e.what());
        return std::nullopt;
    }
    return decryptSecret(key, sealed);
}

bool EncryptedStore::remove(const std::string& key) {
    if (!opened_) return false;
    try {
        // RETURNING tells this call's own deletion apart from other threads' writes.
        SqliteStatement remove(db_, "DELETE FROM credentials WHERE key = ?1 RETURNING key");
        remove.bind(1, key);
        const bool deleted = remove.stepRow();
        return remove.step() == SQLITE_DONE && deleted;
    } catch (const std::runtime_error& e) {
        spdlog::warn("EncryptedStore: {}", e.what());
        return false;
    }
}

} // namespace ovrin
