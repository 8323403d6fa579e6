/*
 * Checks the byte work behind RSA logins with SHA-2 signatures: taking a signature out of its SSH
 * wrapping, renaming the algorithm in a public key blob, and loading and signing with key files.
 * The first two parts use hand-built bytes. The last makes real keys with ssh-keygen, so that
 * program must be installed.
 */
#include "ssh/RsaSha2Auth.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace ovrin::rsa_sha2 {
namespace {

// Wraps a signature as SSH does, as two length-prefixed strings: the algorithm name, then the
// signature bytes.
Bytes encodedSignature(std::string_view algorithm, const Bytes& raw) {
    Bytes out;
    putSshString(out, algorithm);
    putSshString(out, raw);
    return out;
}

TEST(RsaSha2Test, AgentSignaturesAreUnwrappedOnlyUnderTheAskedAlgorithm) {
    const Bytes raw{1, 2, 3};
    struct Case { const char* name; Bytes encoded; std::string expected; bool gives; };
    // An empty expected name accepts whatever algorithm the wrapping states. The truncated case
    // fails even so, because its length promises 7 bytes and one follows; an empty signature fails
    // although its algorithm is right.
    const Case cases[] = {
        {"asked algorithm", encodedSignature("rsa-sha2-512", raw), "rsa-sha2-512", true},
        {"agent ignored the flags", encodedSignature("ssh-rsa", raw), "rsa-sha2-512", false},
        {"any algorithm", encodedSignature("ssh-ed25519", raw), "", true},
        {"empty signature", encodedSignature("rsa-sha2-256", {}), "rsa-sha2-256", false},
        {"truncated", Bytes{0, 0, 0, 7, 's'}, "", false},
    };
    for (const auto& c : cases) {
        auto got = unwrapSignature(c.encoded, c.expected);
        EXPECT_EQ(got.has_value(), c.gives) << c.name;
        if (got) {
            EXPECT_EQ(*got, raw) << c.name;
        }
    }
}

TEST(RsaSha2Test, TheRenamedBlobKeepsTheKeyNumbers) {
    Bytes blob;
    putSshString(blob, std::string_view("ssh-rsa"));
    putSshString(blob, Bytes{1, 0, 1});
    putSshString(blob, Bytes{0, 0xc3, 0x11});
    ASSERT_TRUE(isRsaBlob(blob));
    Bytes renamed = renamedBlob(blob, "rsa-sha2-512");
    std::size_t pos = 0;
    EXPECT_EQ(toString(readSshString(renamed, pos)), "rsa-sha2-512");
    // Only the name may change. In the old blob it takes 11 bytes, 4 of length and 7 for
    // "ssh-rsa"; in the new one it ends where readSshString left pos.
    EXPECT_EQ(Bytes(renamed.begin() + static_cast<std::ptrdiff_t>(pos), renamed.end()),
              Bytes(blob.begin() + 11, blob.end()));
    EXPECT_FALSE(isRsaBlob(renamed));
}

TEST(RsaSha2Test, KeyFilesThatCannotBeUsedSayWhy) {
    test::TempDir dir("ovrin-rsa");
    auto make = [&](const std::string& name, const std::string& type, const std::string& passphrase) {
        auto path = (dir / name).string();
        EXPECT_EQ(test::runCommand({"ssh-keygen", "-q", "-t", type, "-N", passphrase, "-f", path}), 0);
        return path;
    };
    const auto ed = make("ed", "ed25519", "");
    const auto locked = make("locked", "rsa", "right");
    std::string error;
    EXPECT_FALSE(RsaKey::load(ed, "", error));
    EXPECT_EQ(error, "not an RSA key");
    EXPECT_FALSE(RsaKey::load(locked, "", error));
    EXPECT_EQ(error, "the key needs a passphrase");
    EXPECT_FALSE(RsaKey::load(locked, "wrong", error));
    EXPECT_EQ(error, "wrong passphrase");
    auto key = RsaKey::load(locked, "right", error);
    ASSERT_TRUE(key) << error;
    EXPECT_TRUE(isRsaBlob(key->publicBlob()));
    // The signature has the modulus' length whatever the hash.
    for (const auto& algorithm : kAlgorithms) {
        auto signature = key->sign(algorithm, Bytes{'d', 'a', 't', 'a'});
        ASSERT_TRUE(signature);
        // No size is passed to ssh-keygen, so this relies on its default of 3072 bits for RSA,
        // which gives 384 bytes.
        EXPECT_EQ(signature->size(), 3072u / 8) << algorithm.name;
    }
}

} // namespace
} // namespace ovrin::rsa_sha2
