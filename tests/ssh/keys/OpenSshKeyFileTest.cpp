#include "ssh/keys/OpenSshKeyFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace ovrin {
namespace {

const std::string kRefusal =
    "The key file asks for 4294967295 bcrypt rounds; Ovrin refuses more than 1024 (the file may be damaged or "
    "hostile).";

// A key whose derivation asks for 2^32 - 1 rounds (a few milliseconds each) must be refused before any round runs.
TEST(OpenSshKeyFileTest, AKeyAskingForEndlessBcryptRoundsIsRefusedAtOnce) {
    const std::string path =
        std::string(std::getenv("OVRIN_SOURCE_DIR")) + "/tests/ssh/keys/fixtures/bcrypt-rounds-max.key";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(checkOpenSshKeyFile(path), kRefusal);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    OpenSshKeyFile file;
    EXPECT_EQ(readOpenSshKeyFile(test::readFile(path), file), kRefusal);
    EXPECT_EQ(file.keyType, "ssh-rsa");
    EXPECT_EQ(file.rounds, 0xFFFFFFFFu);
    Bytes key;
    EXPECT_FALSE(bcryptPbkdf("pw", file.salt, file.rounds, 48, key));  // the derivation refuses it on its own too
}

TEST(OpenSshKeyFileTest, RoundsUpToTheLimitAreAccepted) {
    EXPECT_EQ(bcryptRoundsError(16), "");
    EXPECT_EQ(bcryptRoundsError(1024), "");
    EXPECT_NE(bcryptRoundsError(1025), "");
}

TEST(OpenSshKeyFileTest, ReadsBackWhatTheWritersWrite) {
    Bytes publicBlob;
    putSshString(publicBlob, std::string_view("ssh-ed25519"));
    putSshString(publicBlob, Bytes(32, 7));
    Bytes fields;
    putSshString(fields, std::string_view("ssh-ed25519"));
    putSshString(fields, Bytes(32, 7));
    putSshString(fields, Bytes(64, 9));

    OpenSshKeyFile plain;
    ASSERT_EQ(readOpenSshKeyFile(writeOpenSshPrivateKey(publicBlob, fields, "me"), plain), "");
    EXPECT_EQ(plain.publicBlob, publicBlob);
    EXPECT_EQ(plain.keyType, "ssh-ed25519");
    EXPECT_FALSE(plain.isEncrypted());

    OpenSshKeyFile locked;
    ASSERT_EQ(readOpenSshKeyFile(writeEncryptedOpenSshPrivateKey(publicBlob, fields, "me", "pw"), locked), "");
    EXPECT_EQ(locked.publicBlob, publicBlob);
    EXPECT_EQ(locked.cipher, "aes256-ctr");
    EXPECT_EQ(locked.kdf, "bcrypt");
    EXPECT_EQ(locked.rounds, 16u);
    EXPECT_EQ(locked.salt.size(), 16u);

    const std::string damaged = "The key file is not a readable OpenSSH private key (it may be damaged).";
    const std::string text = writeOpenSshPrivateKey(publicBlob, fields, "me");
    const std::string truncated = text.substr(0, 80) + "\n" + text.substr(text.rfind("-----END"));
    for (const std::string& bad : {std::string(), std::string("not a key"), truncated})
        EXPECT_EQ(readOpenSshKeyFile(bad, plain), damaged) << bad;
}

} // namespace
} // namespace ovrin
