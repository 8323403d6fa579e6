#pragma once

#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "maintenance/UpdateChecker.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace ovrin::test {

// An Ed25519 release key made for the test, and what it signs.
class ReleaseKey final {
public:
    ReleaseKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
    ~ReleaseKey() { EVP_PKEY_free(key_); }
    ReleaseKey(const ReleaseKey&) = delete;
    ReleaseKey& operator=(const ReleaseKey&) = delete;

    // Base64 of the 32-byte raw public key, as the setting holds it.
    std::string publicKeyBase64() const {
        unsigned char raw[32];
        size_t len = sizeof raw;
        EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_, raw, &len), 1);
        return base64(raw, len);
    }
    // Base64 of the signature over exactly `message`, as "<manifest>.sig" holds it.
    std::string sign(const std::string& message) const {
        unsigned char sig[64];
        size_t len = sizeof sig;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_), 1);
        EXPECT_EQ(EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()),
                  1);
        EVP_MD_CTX_free(ctx);
        return base64(sig, len) + "\n";
    }

    static std::string base64(const unsigned char* data, size_t len) {
        std::string out(4 * ((len + 2) / 3) + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
        out.resize(static_cast<size_t>(n));
        return out;
    }

private:
    EVP_PKEY* key_;
};

// A manifest offering `version` for this machine's platform entry.
inline nlohmann::json manifestFor(const std::string& version, const std::string& url, const std::string& sha256) {
    return {{"version", version},
            {"release_notes", "Fixes."},
            {"downloads", {{updatePlatformKey(), {{"url", url}, {"sha256", sha256}}}}}};
}

// Settings with the "Updates" section in a private folder, and a checker on them signed-for by `key_`.
class UpdateCheckerFixture : public ::testing::Test {
protected:
    UpdateCheckerFixture() : settings_((dir_ / "settings.json").string(), nullptr) {
        settings_.addSection(makeUpdatesSettings());
        settings_.set("updates.signing_public_key", key_.publicKeyBase64());
    }

    // Drives the checker as the loop's tick does until the work in flight has ended; its final state.
    static UpdateState settle(UpdateChecker& checker) {
        waitUntil([&] {
            checker.tick();
            const UpdateState s = checker.state();
            return checker.restartRequested() ||
                   (s != UpdateState::Checking && s != UpdateState::Downloading && s != UpdateState::Applying);
        });
        return checker.state();
    }

    TempDir dir_{"ovrin-update"};
    ReleaseKey key_;
    SettingsManager settings_;
};

} // namespace ovrin::test
