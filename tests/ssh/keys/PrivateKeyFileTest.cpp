#include "ssh/keys/PrivateKeyFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

struct HeaderCase {
    const char* name;
    const char* fileName;
    const char* text;
    bool isPrivate;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class PrivateKeyHeaderTest : public ::testing::TestWithParam<HeaderCase> {
protected:
    test::TempDir dir{"ovrin-private-key"};
};

TEST_P(PrivateKeyHeaderTest, TellsKeysByTheirFirstLine) {
    const HeaderCase& c = GetParam();
    test::writeFile(dir / c.fileName, c.text);
    EXPECT_EQ(PrivateKeyFile::isPrivateKey((dir / c.fileName).string()), c.isPrivate) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, PrivateKeyHeaderTest,
    ::testing::Values(
        HeaderCase{"openssh key without extension", "id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n", true},
        HeaderCase{"pem rsa with crlf", "server.pem", "-----BEGIN RSA PRIVATE KEY-----\r\nMIIE\r\n", true},
        HeaderCase{"pkcs8 encrypted", "k", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n", true},
        HeaderCase{"putty key", "work.ppk", "PuTTY-User-Key-File-3: ssh-ed25519\n", true},
        HeaderCase{"the public half", "id_ed25519.pub", "ssh-ed25519 AAAAC3Nza ed@box\n", false},
        HeaderCase{"a private header in a .pub file", "odd.pub", "-----BEGIN OPENSSH PRIVATE KEY-----\n", false},
        HeaderCase{"a certificate", "cert.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n", false},
        HeaderCase{"known hosts", "known_hosts", "[box]:22 ssh-ed25519 AAAA\n", false},
        HeaderCase{"empty", "config", "", false},
        HeaderCase{"the header later in the file", "notes", "my keys:\n-----BEGIN OPENSSH PRIVATE KEY-----\n",
                   false}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(PrivateKeyFileTest, ListsThePrivateKeysOfAFolderDefaultsFirstAndPreselectsNeverAPublicHalf) {
    test::TempDir dir{"ovrin-key-folder"};
    const std::string header = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (const char* name : {"zz_deploy", "id_rsa", "id_ed25519", "backup"}) test::writeFile(dir / name, header);
    for (const char* name : {"id_ed25519.pub", "id_rsa.pub", "authorized_keys", "config"})
        test::writeFile(dir / name, "ssh-ed25519 AAAA x\n");
    fs::create_directory(dir / "folder");

    EXPECT_EQ(PrivateKeyFile::namesIn(dir.path().string()),
              (std::vector<std::string>{"id_ed25519", "id_rsa", "backup", "zz_deploy"}));
    // The profile's own key wins; a .pub typed into the field does not, nor does a missing file.
    EXPECT_EQ(PrivateKeyFile::preselected(dir.path().string(), (dir / "backup").string()), (dir / "backup").string());
    EXPECT_EQ(PrivateKeyFile::preselected(dir.path().string(), (dir / "id_rsa.pub").string()),
              (dir / "id_ed25519").string());
    EXPECT_EQ(PrivateKeyFile::preselected(dir.path().string(), ""), (dir / "id_ed25519").string());
    EXPECT_EQ(PrivateKeyFile::preselected((dir / "folder").string(), ""), "");
    EXPECT_TRUE(PrivateKeyFile::namesIn((dir / "missing").string()).empty());
}

} // namespace
} // namespace ovrin
