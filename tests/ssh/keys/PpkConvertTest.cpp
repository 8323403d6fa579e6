#include "ssh/keys/PpkConvert.h"

#include "ssh/keys/OpenSshKeyFile.h"
#include "ssh/keys/PpkFile.h"
#include "tests/ssh/keys/KeyTools.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <sstream>
#include <sys/stat.h>

namespace ovrin {
namespace {

using test::PpkRecipe;
using test::TempDir;
namespace fs = std::filesystem;

const char* kMacSentence = "MAC verification failed — wrong passphrase or corrupted file";

unsigned modeOf(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Decrypts and checks the MAC the way a conversion does.
bool unlocks(PpkFile file, const std::string& passphrase) {
    if (file.version == 2) return decryptPpkV2(file, passphrase) && verifyPpkMacV2(file, passphrase);
    Bytes macKey;
    return decryptPpkV3(file, passphrase, macKey) && verifyPpkMacV3(file, macKey);
}

PpkFile parseFile(const fs::path& path) {
    PpkFile file;
    EXPECT_TRUE(parsePpkText(test::readFile(path), file)) << path;
    return file;
}

// Signs with the private key and checks the signature against the public key, both with ssh-keygen, so the
// private half (not only the stored public copy) is proven right.
void expectSignsAndVerifies(const fs::path& privateKey, const fs::path& publicKey, const std::string& passphrase,
                            const fs::path& dir) {
    auto data = dir / "message.txt";
    test::writeFile(data, "a message to sign\n");
    std::string out;
    ASSERT_EQ(test::shell("ssh-keygen -Y sign -q -n file -P '" + passphrase + "' -f '" + privateKey.string() + "' '" +
                              data.string() + "'",
                          &out),
              0)
        << out;
    test::writeFile(dir / "allowed", "me " + test::readFile(publicKey));
    EXPECT_EQ(test::shell("ssh-keygen -Y verify -n file -I me -f '" + (dir / "allowed").string() + "' -s '" +
                              data.string() + ".sig' < '" + data.string() + "'",
                          &out),
              0)
        << out;
}

class PpkConvertTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::haveTool("puttygen") || !test::haveTool("ssh-keygen")) GTEST_SKIP() << "puttygen or ssh-keygen missing";
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir dir_{"ovrin-convert"};
};

TEST_F(PpkConvertTest, PicksFreeNamesAndNeverOverwritesAnything) {
    auto ppk = test::makePpk(dir_.path(), "id.ppk", {"ed25519", 3, "", ""});
    auto first = convertPpkFile(ppk.string(), "", "");
    EXPECT_EQ(first.privateKeyPath, (dir_ / "id").string());
    EXPECT_EQ(first.publicKeyPath, (dir_ / "id.pub").string());
    auto second = convertPpkFile(ppk.string(), "", "");
    EXPECT_EQ(second.privateKeyPath, (dir_ / "id_openssh").string());
    EXPECT_EQ(second.publicKeyPath, (dir_ / "id_openssh.pub").string());
    test::writeFile(dir_ / "id_openssh", "old content");
    // A lone public file holds its name too: the pair moves on to the next number.
    test::writeFile(dir_ / "id_openssh_2.pub", "old public");
    auto third = convertPpkFile(ppk.string(), "", "");
    ASSERT_TRUE(third.ok) << third.message;
    EXPECT_EQ(third.privateKeyPath, (dir_ / "id_openssh_3").string());
    EXPECT_EQ(third.publicKeyPath, (dir_ / "id_openssh_3.pub").string());
    EXPECT_EQ(test::readFile(dir_ / "id_openssh"), "old content");
    EXPECT_EQ(test::readFile(dir_ / "id_openssh_2.pub"), "old public");
    EXPECT_EQ(modeOf(third.privateKeyPath), 0600u);
    EXPECT_EQ(entries(), (std::vector<std::string>{"id", "id.ppk", "id.ppk.pass", "id.pub", "id_openssh",
                                                   "id_openssh.pub", "id_openssh_2.pub", "id_openssh_3",
                                                   "id_openssh_3.pub"}));
}

TEST_F(PpkConvertTest, AFailedConversionLeavesNoFilesBehind) {
    auto ppk = test::makePpk(dir_.path(), "key.ppk", {"ecdsa", 3, "argon2id", "pw"});
    // Every name a conversion may use is taken: it gives up rather than replace one.
    for (const auto& [privatePath, publicPath] : ppkOutputCandidates(ppk.string(), ""))
        test::writeFile(privatePath, "taken");
    auto before = entries();
    auto result = convertPpkFile(ppk.string(), "pw", "");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "No free file name for the converted key in " + dir_.path().string());
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(test::readFile(dir_ / "key"), "taken");

    auto missingDir = dir_ / "no" / "such";
    result = convertPpkFile(ppk.string(), "pw", missingDir.string());
    EXPECT_EQ(result.message, "Cannot write to: " + (missingDir / "key").string());
    EXPECT_EQ(convertPpkFile((dir_ / "gone.ppk").string(), "", "").message,
              "Cannot open file: " + (dir_ / "gone.ppk").string());
}

// The decoded body of an armoured OpenSSH private key, with the armour lines checked.
Bytes openSshBody(const std::string& text) {
    std::istringstream in(text);
    std::string line, body;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    EXPECT_EQ(lines.front(), "-----BEGIN OPENSSH PRIVATE KEY-----");
    EXPECT_EQ(lines.back(), "-----END OPENSSH PRIVATE KEY-----");
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        if (i + 2 < lines.size()) {
            EXPECT_EQ(lines[i].size(), 70u) << "line " << i;
        }
        body += lines[i];
    }
    return base64Decode(body);
}

TEST_F(PpkConvertTest, WritesTheOpenSshLayoutAndPkcs1ForPlainRsa) {
    auto ppk = test::makePpk(dir_.path(), "e.ppk", {"ed25519", 3, "", "", ""});
    auto a = convertPpkFile(ppk.string(), "", "");
    auto b = convertPpkFile(ppk.string(), "", "");
    ASSERT_TRUE(a.ok && b.ok);
    std::string publicLine = test::readFile(a.publicKeyPath);
    EXPECT_EQ(std::count(publicLine.begin(), publicLine.end(), ' '), 1) << "an empty comment leaves two fields";
    Bytes first = openSshBody(test::readFile(a.privateKeyPath)), second = openSshBody(test::readFile(b.privateKeyPath));
    std::size_t pos = 15;
    EXPECT_EQ(toString(readSshString(first, pos)), "none");
    EXPECT_EQ(toString(readSshString(first, pos)), "none");
    pos += 4 + 4;  // empty kdf options, key count
    readSshString(first, pos);
    std::size_t sectionStart = pos + 4;
    Bytes section = readSshString(first, pos);
    EXPECT_EQ(section.size() % 8, 0u);
    std::size_t f = 8;
    EXPECT_EQ(toString(readSshString(section, f)), "ssh-ed25519");
    EXPECT_EQ(readSshString(section, f).size(), 32u);
    EXPECT_EQ(readSshString(section, f).size(), 64u);
    // Two conversions differ only in the check integers.
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i)
        if (i < sectionStart || i >= sectionStart + 8) {
            EXPECT_EQ(first[i], second[i]) << "byte " << i;
        }

    auto rsa = convertPpkFile(test::makePpk(dir_.path(), "r.ppk", {"rsa", 2, "", ""}).string(), "", "");
    ASSERT_TRUE(rsa.ok);
    EXPECT_EQ(test::readFile(rsa.privateKeyPath).rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(test::readFile(rsa.publicKeyPath).rfind("ssh-rsa ", 0), 0u);
}

struct ConvertCase {
    const char* name;
    PpkRecipe recipe;
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class PpkTableTest : public ::testing::TestWithParam<ConvertCase> {
protected:
    void SetUp() override {
        if (!test::haveTool("puttygen") || !test::haveTool("ssh-keygen")) GTEST_SKIP() << "puttygen or ssh-keygen missing";
    }
    TempDir dir_{"ovrin-ppk"};
};

TEST_P(PpkTableTest, ParsesVerifiesAndConvertsToAKeyOpenSshReads) {
    const auto& c = GetParam();
    auto ppk = test::makePpk(dir_.path(), "key.ppk", c.recipe);
    auto crlf = test::crlfCopy(ppk);
    std::string expectedPublic;
    ASSERT_EQ(test::shell("puttygen -L '" + ppk.string() + "'", &expectedPublic), 0) << expectedPublic;
    expectedPublic = test::publicKeyCore(expectedPublic);

    PpkFile lf = parseFile(ppk), withCr = parseFile(crlf);
    EXPECT_EQ(lf.version, c.recipe.version);
    EXPECT_EQ(lf.comment, c.recipe.comment);
    EXPECT_EQ(withCr.comment, lf.comment);
    EXPECT_EQ(withCr.publicBlob, lf.publicBlob);
    EXPECT_EQ(withCr.privateBlob, lf.privateBlob);
    EXPECT_EQ(withCr.privateMac, lf.privateMac);
    EXPECT_TRUE(unlocks(lf, c.recipe.passphrase));
    EXPECT_TRUE(unlocks(withCr, c.recipe.passphrase));
    EXPECT_EQ(test::publicKeyCore(buildOpenSshPublicLine(lf.algorithm, lf.publicBlob, lf.comment)), expectedPublic);

    for (const auto& source : {ppk, crlf}) {
        SCOPED_TRACE(source.filename().string());
        auto out = dir_ / ("out-" + source.filename().string());
        fs::create_directory(out);
        auto result = convertPpkFile(source.string(), c.recipe.passphrase, out.string());
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(modeOf(result.privateKeyPath), 0600u);
        EXPECT_EQ(test::publicKeyCore(test::readFile(result.publicKeyPath)), expectedPublic);
        EXPECT_EQ(test::sshKeygenPublic(result.privateKeyPath, c.recipe.passphrase), expectedPublic);
        if (!c.recipe.passphrase.empty()) {
            // Still protected: OpenSSH cannot read it without the passphrase.
            EXPECT_EQ(test::sshKeygenPublic(result.privateKeyPath, ""), "");
        }
        if (source == ppk) expectSignsAndVerifies(result.privateKeyPath, result.publicKeyPath, c.recipe.passphrase, out);
        for (const auto& left : fs::directory_iterator(out))
            EXPECT_EQ(left.path().filename().string().find(".tmp-"), std::string::npos) << left.path();
    }
    if (!c.recipe.passphrase.empty()) {
        auto wrong = convertPpkFile(ppk.string(), c.recipe.passphrase + "x", dir_.path().string());
        EXPECT_FALSE(wrong.ok);
        EXPECT_EQ(wrong.message, kMacSentence);
        auto none = convertPpkFile(ppk.string(), "", dir_.path().string());
        EXPECT_EQ(none.message, "This key is encrypted and requires a passphrase");
    }
}

std::vector<ConvertCase> tableCases() {
    std::vector<ConvertCase> cases;
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const char* type : {"ed25519", "ecdsa", "rsa", "dsa"})
            for (const char* variant : {"v2_plain", "v2_pass", "v3_plain", "v3_argon2id", "v3_argon2i", "v3_argon2d"})
                n.push_back(std::string(type) + "_" + variant);
        return n;
    }();
    std::size_t i = 0;
    for (const char* type : {"ed25519", "ecdsa", "rsa", "dsa"}) {
        cases.push_back({names[i++].c_str(), PpkRecipe{type, 2, "", ""}});
        cases.push_back({names[i++].c_str(), PpkRecipe{type, 2, "", "pass phrase 2"}});
        cases.push_back({names[i++].c_str(), PpkRecipe{type, 3, "", ""}});
        cases.push_back({names[i++].c_str(), PpkRecipe{type, 3, "argon2id", "p\xc3\xa4ss"}});
        cases.push_back({names[i++].c_str(), PpkRecipe{type, 3, "argon2i", "secret"}});
        cases.push_back({names[i++].c_str(), PpkRecipe{type, 3, "argon2d", "secret"}});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(PuttyMade, PpkTableTest, ::testing::ValuesIn(tableCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ovrin
