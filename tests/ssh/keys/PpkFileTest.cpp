#include "ssh/keys/PpkFile.h"

#include "ssh/keys/PpkConvert.h"
#include "tests/ssh/keys/KeyTools.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <regex>

namespace ovrin {
namespace {

using test::TempDir;

TEST(SshWireTest, HexAndStringReadingEdges) {
    EXPECT_EQ(hexDecode("0a1B"), (Bytes{0x0a, 0x1b}));
    EXPECT_EQ(hexDecode("0a1"), (Bytes{0x0a}));
    EXPECT_EQ(hexDecode("zz0a"), (Bytes{0x0a}));

    Bytes buffer = {0, 0, 0, 2, 'h', 'i', 0, 0, 0, 9, 'x'};
    std::size_t pos = 0;
    EXPECT_EQ(toString(readSshString(buffer, pos)), "hi");
    EXPECT_EQ(pos, 6u);
    EXPECT_TRUE(readSshString(buffer, pos).empty());  // announces 9 bytes, holds 1
    EXPECT_EQ(pos, 10u);
    EXPECT_TRUE(readSshString(buffer, pos).empty());  // not even a length left
    EXPECT_EQ(pos, 10u);

    EXPECT_TRUE(base64Decode("not*base64").empty());
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

class PpkFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::haveTool("puttygen")) GTEST_SKIP() << "puttygen missing";
    }
    // A puttygen-made file with `from` replaced by `to` (a regex on the whole text).
    std::string edited(const test::PpkRecipe& recipe, const std::string& from, const std::string& to) {
        auto path = test::makePpk(dir_.path(), "base" + std::to_string(++count_) + ".ppk", recipe);
        return std::regex_replace(test::readFile(path), std::regex(from), to);
    }
    std::string convert(const std::string& text, const std::string& passphrase) {
        auto path = dir_ / ("edited" + std::to_string(++count_) + ".ppk");
        test::writeFile(path, text);
        return convertPpkFile(path.string(), passphrase, dir_.path().string()).message;
    }
    TempDir dir_{"ovrin-ppkfile"};
    int count_ = 0;
};

TEST_F(PpkFileTest, RefusesWhatItCannotReadAndKeepsWhatItCan) {
    struct Case { const char* name; const char* from; const char* to; bool parses; };
    const test::PpkRecipe plain{"ed25519", 3, "", ""};
    for (const auto& c : {Case{"version 1", "File-3:", "File-1:", false},
                          Case{"private hash line", "Private-MAC:", "Private-Hash: 00\nPrivate-MAC:", false},
                          Case{"line count not a number", "Public-Lines: 2", "Public-Lines: two", false},
                          Case{"no public lines", "Public-Lines: 2", "Public-Lines: 0", false},
                          Case{"argon2 number past 32 bits", "Comment:", "Argon2-Memory: 4294967296\nComment:", false},
                          Case{"largest argon2 number", "Comment:", "Argon2-Memory: 4294967295\nComment:", true},
                          Case{"text after a count", "Public-Lines: 2", "Public-Lines: 2 lines", true},
                          Case{"unknown header", "Comment:", "X-Extra: y\nComment:", true},
                          Case{"blanks around values", "Encryption: none", "  Encryption:   none \t", true}}) {
        PpkFile file;
        EXPECT_EQ(parsePpkText(edited(plain, c.from, c.to), file), c.parses) << c.name;
    }
}

TEST_F(PpkFileTest, DamageAndWrongPassphrasesAreCaughtByTheMac) {
    const char* mac = "MAC verification failed — wrong passphrase or corrupted file";
    // One changed character of the comment: parses, decrypts, fails the MAC.
    EXPECT_EQ(convert(edited({"ecdsa", 3, "", ""}, "Comment: test key", "Comment: test kez"), ""), mac);
    EXPECT_EQ(convert(edited({"ecdsa", 2, "", "right"}, "Comment: test key", "Comment: test kez"), "right"), mac);
    EXPECT_EQ(convert(edited({"ed25519", 3, "argon2id", "right"}, "$^", ""), "wrong"), mac);
    // An unencrypted file converts whatever passphrase the caller passes.
    EXPECT_EQ(convert(edited({"ed25519", 2, "", ""}, "$^", ""), "typed anyway"), "");
    EXPECT_EQ(convert("not a key\n", ""), "Failed to parse PPK file (unsupported version or corrupt format)");
    EXPECT_EQ(convert(edited({"ed25519", 2, "", "pw"}, "aes256-cbc", "aes128-ctr"), "pw"),
              "Decryption failed (unsupported encryption method)");
}

// A crafted file must not make the reader allocate gigabytes or hash for hours before the MAC check.
TEST_F(PpkFileTest, RefusesArgon2ParametersBeyondTheLimits) {
    const test::PpkRecipe recipe{"ed25519", 3, "argon2id", "pw"};
    for (const auto& [from, to] : {std::pair{"Argon2-Memory: 8192", "Argon2-Memory: 4194304"},
                                   std::pair{"Argon2-Passes: 1", "Argon2-Passes: 100000"},
                                   std::pair{"Argon2-Parallelism: 1", "Argon2-Parallelism: 4096"}}) {
        auto started = std::chrono::steady_clock::now();
        std::string message = convert(edited(recipe, from, to), "pw");
        EXPECT_NE(message.find("asks for more passphrase hashing than this program allows"), std::string::npos) << message;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

TEST_F(PpkFileTest, RecognisesFilesAndEncryption) {
    auto encrypted = test::makePpk(dir_.path(), "enc", {"ed25519", 2, "", "pw"});
    auto plain = test::makePpk(dir_.path(), "plain.ppk", {"ed25519", 3, "", ""});
    auto openssh = dir_ / "id_ed25519";
    test::writeFile(openssh, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    EXPECT_TRUE(isPpkFile("/no/such/folder/KEY.PPK"));
    EXPECT_TRUE(isPpkFile(encrypted.string()));
    EXPECT_FALSE(isPpkFile(openssh.string()));
    EXPECT_FALSE(isPpkFile((dir_ / "missing").string()));
    EXPECT_TRUE(ppkIsEncrypted(encrypted.string()));
    EXPECT_FALSE(ppkIsEncrypted(plain.string()));
    EXPECT_FALSE(ppkIsEncrypted((dir_ / "missing.ppk").string()));
}

} // namespace
} // namespace ovrin
