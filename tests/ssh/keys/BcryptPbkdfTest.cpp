#include "ssh/keys/BcryptPbkdf.h"

#include "ssh/keys/Blowfish.h"
#include "tests/ssh/keys/KeyTools.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <mbedtls/aes.h>
#include <sstream>

namespace ovrin {
namespace {

std::uint32_t word(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Published Blowfish test vectors: they pin the initial tables, the key schedule and the rounds.
TEST(BlowfishTest, MatchesPublishedVectors) {
    struct Vector { const char* key; const char* plain; const char* cipher; };
    for (const auto& v : {Vector{"0000000000000000", "0000000000000000", "4ef997456198dd78"},
                          Vector{"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
                          Vector{"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
                          Vector{"1111111111111111", "1111111111111111", "2466dd878b963c9d"}}) {
        Bytes key = hexDecode(v.key), plain = hexDecode(v.plain);
        Blowfish bf;
        bf.setKey(key.data(), key.size());
        std::uint32_t l = word(plain, 0), r = word(plain, 4);
        bf.encipher(l, r);
        Bytes out;
        putUint32BE(out, l);
        putUint32BE(out, r);
        EXPECT_EQ(hexEncode(out), v.cipher) << "key " << v.key;
    }
}

TEST(BcryptPbkdfTest, RefusesWhatTheReferenceRefuses) {
    Bytes key, salt = {1, 2, 3};
    EXPECT_FALSE(bcryptPbkdf("", salt, 16, 48, key));
    EXPECT_FALSE(bcryptPbkdf("pw", {}, 16, 48, key));
    EXPECT_FALSE(bcryptPbkdf("pw", salt, 0, 48, key));
    EXPECT_FALSE(bcryptPbkdf("pw", salt, 1, 0, key));
    EXPECT_FALSE(bcryptPbkdf("pw", salt, 1, 1025, key));
}

// An encrypted key written by ssh-keygen is decrypted with the key and IV derived here: the two check words
// of the private section only match when the derivation agrees with OpenSSH's byte for byte.
TEST(BcryptPbkdfTest, DecryptsKeysThatSshKeygenEncrypted) {
    if (!test::haveTool("ssh-keygen")) GTEST_SKIP() << "ssh-keygen missing";
    test::TempDir dir("ovrin-bcrypt");
    for (const char* rounds : {"1", "16"}) {
        auto keyPath = dir / (std::string("k") + rounds);
        std::string out;
        ASSERT_EQ(test::shell("ssh-keygen -q -t ed25519 -a " + std::string(rounds) + " -N 'right horse' -C c -f '" +
                                  keyPath.string() + "'", &out), 0) << out;
        std::istringstream lines(test::readFile(keyPath));
        std::string line, body;
        while (std::getline(lines, line))
            if (line.rfind("-----", 0) != 0) body += line;
        Bytes content = base64Decode(body);
        std::size_t pos = 15;  // magic
        EXPECT_EQ(toString(readSshString(content, pos)), "aes256-ctr");
        EXPECT_EQ(toString(readSshString(content, pos)), "bcrypt");
        Bytes options = readSshString(content, pos);
        std::size_t optPos = 0;
        Bytes salt = readSshString(options, optPos);
        std::uint32_t roundCount = 0;
        ASSERT_TRUE(readUint32BE(options, optPos, roundCount));
        EXPECT_EQ(roundCount, static_cast<std::uint32_t>(std::stoul(rounds)));
        pos += 4;  // number of keys
        readSshString(content, pos);
        Bytes section = readSshString(content, pos);
        ASSERT_EQ(section.size() % 16, 0u);

        Bytes keyAndIv;
        ASSERT_TRUE(bcryptPbkdf("right horse", salt, roundCount, 48, keyAndIv));
        mbedtls_aes_context aes;
        mbedtls_aes_init(&aes);
        mbedtls_aes_setkey_enc(&aes, keyAndIv.data(), 256);
        unsigned char counter[16], stream[16];
        std::copy(keyAndIv.begin() + 32, keyAndIv.end(), counter);
        std::size_t offset = 0;
        mbedtls_aes_crypt_ctr(&aes, section.size(), &offset, counter, stream, section.data(), section.data());
        mbedtls_aes_free(&aes);
        EXPECT_EQ(word(section, 0), word(section, 4)) << "rounds " << rounds;
        std::size_t fieldPos = 8;
        EXPECT_EQ(toString(readSshString(section, fieldPos)), "ssh-ed25519");
    }
}

} // namespace
} // namespace ovrin
