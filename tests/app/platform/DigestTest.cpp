#include "app/platform/SigV4Signer.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace ovrin::http {
namespace {

std::string firstWord(const std::string& text) {
    return text.substr(0, text.find_first_of(" \n"));
}

// The digests agree with the system's own tools on files of several shapes: empty, text, binary with NULs, and
// sizes around the 8192-byte pieces the file digest reads.
TEST(DigestTest, AgreesWithSha256sumAndOpenssl) {
    test::TempDir dir;
    std::string binary(8193 * 3 + 17, '\0');
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131 + 7) ^ (i >> 5));
    const std::pair<const char*, std::string> files[] = {
        {"empty", ""}, {"text", "The quick brown fox\n"}, {"nul", std::string("a\0b\0", 4)},
        {"block", std::string(8192, 'z')}, {"binary", binary}};
    for (const auto& [name, bytes] : files) {
        const std::string path = (dir / name).string();
        test::writeFile(path, bytes);

        std::string sum;
        ASSERT_EQ(test::runCommand({"sha256sum", path}, &sum), 0) << sum;
        EXPECT_EQ(sha256FileHex(path), firstWord(sum)) << name;
        EXPECT_EQ(sha256Hex(bytes), firstWord(sum)) << name;

        std::string md5;
        ASSERT_EQ(test::runCommand({"sh", "-c", "openssl dgst -md5 -binary \"$1\" | base64", "sh", path}, &md5), 0)
            << md5;
        EXPECT_EQ(contentMd5Base64(bytes), firstWord(md5)) << name;
    }
    EXPECT_EQ(sha256FileHex((dir / "missing").string()), "");
    EXPECT_EQ(sha256FileHex(dir.path().string()), "");  // a folder has no bytes to digest
}

TEST(DigestTest, HexIsTwoLowerCaseDigitsPerByteHighHalfFirst) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xf0, 0xff, 0xa5, 0x5a, 0x10};
    EXPECT_EQ(toHexLower(bytes, sizeof bytes), "000ff0ffa55a10");
    EXPECT_EQ(toHexLower(bytes, 0), "");
}

} // namespace
} // namespace ovrin::http
