#pragma once

#include "connections/ICredentialStore.h"
#include "connections/MbedTlsCrypto.h"

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace ovrin {

// Secrets encrypted one by one with AES-256-GCM under a 32-byte master key, in credentials.db beside master.key in
// the configuration folder. The credential key is the additional authenticated data, so a row only decrypts under
// the key it was written for. Failures leave the store unavailable or answer false/empty; nothing is thrown after
// construction. Safe to call from several threads (the SQLite connection is serialized; the key never changes).
class EncryptedStore final : public ICredentialStore {
public:
    // Throws std::filesystem::filesystem_error when the folder cannot be created or master.key cannot be examined.
    explicit EncryptedStore(const std::string& configDir);
    // With another source of random bytes (the master key and every IV come from it).
    EncryptedStore(const std::string& configDir, RandomSource random);
    ~EncryptedStore() override;
    EncryptedStore(const EncryptedStore&) = delete;
    EncryptedStore& operator=(const EncryptedStore&) = delete;

    bool store(const std::string& key, const std::string& secret) override;
    std::optional<std::string> load(const std::string& key) override;
    bool remove(const std::string& key) override;
    bool isAvailable() const override { return opened_; }
    std::string backendName() const override { return "Encrypted SQLite (AES-256-GCM)"; }

private:
    struct Sealed {
        std::vector<uint8_t> iv;
        std::vector<uint8_t> ciphertext;
        std::vector<uint8_t> tag;
    };

    void open(const std::string& configDir);
    void loadOrCreateMasterKey(const std::string& path);
    void createMasterKey(const std::string& path);
    bool readMasterKey(const std::string& path);
    bool openDatabase(const std::string& path);
    bool encryptSecret(const std::string& key, const std::string& secret, Sealed& sealed);
    std::optional<std::string> decryptSecret(const std::string& key, const Sealed& sealed);

    RandomSource random_;
    sqlite3* db_ = nullptr;
    std::vector<uint8_t> masterKey_;
    bool opened_ = false;
};

} // namespace ovrin
