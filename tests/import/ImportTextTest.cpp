/*
 * Pins how raw bytes from an imported file become UTF-8 text, and which paths may be read at all.
 * Two tables drive the conversions: one sends each input through both the Windows-1252 fallback
 * and the sanitizer, the other decodes by byte-order mark. The remaining tests cover the small
 * text helpers and readImportFile, which hands back text on success or fills an error string that
 * the tests match by fragment.
 */
#include "import/ImportText.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <ostream>
#include <string>

#include <sys/stat.h>

namespace ovrin {
namespace {

// Binary mode keeps line ends as given, and the stream closes on return, so the bytes are on disk
// before a test reads them.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

struct TextCase {
    const char* name;
    std::string input;
    // Input that is valid UTF-8 as a whole comes back unchanged; otherwise each byte is read as
    // Windows-1252. One bad byte therefore changes the valid sequences too: in \xFFok\xC3\xA9\xFE
    // the C3 A9 becomes two characters.
    std::string utf8OrCp1252;
    // Here valid sequences survive and only the broken parts turn into U+FFFD.
    std::string sanitized;
};

class ImportTextCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(ImportTextCases, TurnsBytesIntoValidUtf8) {
    const TextCase& c = GetParam();
    EXPECT_EQ(utf8OrWindows1252(c.input), c.utf8OrCp1252) << c.name;
    EXPECT_EQ(sanitizeUtf8(c.input), c.sanitized) << c.name;
    EXPECT_TRUE(isValidUtf8(utf8OrWindows1252(c.input))) << c.name;
    EXPECT_TRUE(isValidUtf8(sanitizeUtf8(c.input))) << c.name;
}

// U+FFFD, the replacement character, in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

// The number of U+FFFD matters. A cut-off but so far correct sequence counts once (E2 82 gives
// one), while bytes that can't start or continue a valid sequence count singly (ED A0 80 gives
// three, F4 90 80 80 four). The five bytes Windows-1252 leaves undefined also become U+FFFD in the
// fallback.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ImportTextCases,
    ::testing::Values(
        TextCase{"ascii", "web-01", "web-01", "web-01"},
        TextCase{"valid utf-8 stays", "B\xC3\xBCro \xE2\x82\xAC \xF0\x9F\x98\x80", "B\xC3\xBCro \xE2\x82\xAC \xF0\x9F\x98\x80",
                 "B\xC3\xBCro \xE2\x82\xAC \xF0\x9F\x98\x80"},
        TextCase{"latin-1 range of cp1252", "B\xFCro", "B\xC3\xBCro", "B" + kFffd + "ro"},
        TextCase{"cp1252 specials", "\x80\x99\x9F", "\xE2\x82\xAC\xE2\x84\xA2\xC5\xB8", kFffd + kFffd + kFffd},
        TextCase{"cp1252 undefined bytes", "a\x81\x8D\x8F\x90\x9D", "a" + kFffd + kFffd + kFffd + kFffd + kFffd,
                 "a" + kFffd + kFffd + kFffd + kFffd + kFffd},
        TextCase{"truncated sequence at the end", "ab\xE2\x82", "ab\xC3\xA2\xE2\x80\x9A", "ab" + kFffd},
        TextCase{"overlong slash", "\xC0\xAF", "\xC3\x80\xC2\xAF", kFffd + kFffd},
        TextCase{"surrogate half", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC", kFffd + kFffd + kFffd},
        TextCase{"above U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4" + kFffd + "\xE2\x82\xAC\xE2\x82\xAC",
                 kFffd + kFffd + kFffd + kFffd},
        TextCase{"valid between invalid", "\xFFok\xC3\xA9\xFE", "\xC3\xBFok\xC3\x83\xC2\xA9\xC3\xBE",
                 kFffd + "ok\xC3\xA9" + kFffd}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in these names, and they must
        // stay distinct after the replacement. The cast is needed because isalnum is undefined for
        // negative char values.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::string text;
};

// GoogleTest finds this through argument-dependent lookup and prints the case name instead of the
// object's raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeUnicodeCases : public ::testing::TestWithParam<DecodeCase> {};

// A file saved "as Unicode" names its encoding with a byte-order mark; without one nothing is decoded here.
TEST_P(DecodeUnicodeCases, DecodesWhatTheMarkNames) {
    EXPECT_EQ(decodeUnicodeText(GetParam().bytes), GetParam().text) << GetParam().name;
    // Unmarked bytes pass through undecoded, so this holds for that case only because its input is
    // plain ASCII.
    EXPECT_TRUE(isValidUtf8(decodeUnicodeText(GetParam().bytes))) << GetParam().name;
}

// Inputs holding NUL bytes need an explicit length, or the literal would end at the first one. The
// UTF-32 little-endian mark begins with the UTF-16 one, so the longer mark has to be tried first.
// The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; 0x110000 is one past the last
// code point and is replaced.
INSTANTIATE_TEST_SUITE_P(
    Encodings, DecodeUnicodeCases,
    ::testing::Values(
        DecodeCase{"UTF-8 mark dropped", "\xEF\xBB\xBFHost a", "Host a"},
        DecodeCase{"UTF-16 little-endian", std::string("\xFF\xFEH\0i\0\r\0\n\0", 10), "Hi\r\n"},
        DecodeCase{"UTF-16 big-endian", std::string("\xFE\xFF\0H\0i", 6), "Hi"},
        DecodeCase{"a letter outside ASCII", std::string("\xFF\xFE\xE9\0", 4), "\xC3\xA9"},
        DecodeCase{"a surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        DecodeCase{"an unpaired surrogate", std::string("\xFF\xFE\x3D\xD8\x41\0", 6), kFffd + "A"},
        DecodeCase{"a trailing odd byte", std::string("\xFF\xFE\x41\0\x42", 5), "A" + kFffd},
        DecodeCase{"UTF-32 little-endian", std::string("\xFF\xFE\0\0\x41\0\0\0", 8), "A"},
        DecodeCase{"UTF-32 big-endian", std::string("\0\0\xFE\xFF\0\0\0\x41", 8), "A"},
        DecodeCase{"UTF-32 beyond Unicode", std::string("\0\0\xFE\xFF\0\x11\0\0", 8), kFffd},
        DecodeCase{"no mark: bytes as they are", std::string("H\0i", 3), std::string("H\0i", 3)},
        DecodeCase{"a mark alone", "\xFF\xFE", ""}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(ImportText, BomAndCarriageReturns) {
    EXPECT_EQ(stripUtf8Bom("\xEF\xBB\xBFHost a"), "Host a");
    // Only a complete mark at the very start is removed.
    EXPECT_EQ(stripUtf8Bom("Host \xEF\xBB\xBF"), "Host \xEF\xBB\xBF");
    EXPECT_EQ(stripUtf8Bom("\xEF\xBB"), "\xEF\xBB");
    EXPECT_EQ(dropCarriageReturns("a\r\nb\r\n"), "a\nb\n");
    EXPECT_EQ(dropCarriageReturns("a\rb\r"), "a\rb\r");
    // One carriage return goes for each CR LF, in a single pass, so the result may still contain
    // CR LF.
    EXPECT_EQ(dropCarriageReturns("\r\r\n"), "\r\n");
}

TEST(ImportText, ReadsOnlyRegularFilesWithinTheCap) {
    test::TempDir dir;
    const std::string file = dir.path().string() + "/config";
    writeFile(file, "Host a\n");
    std::string error;
    auto text = readImportFile(file, 1024, error);
    ASSERT_TRUE(text) << error;
    EXPECT_EQ(*text, "Host a\n");
    EXPECT_TRUE(error.empty());

    // The file holds 7 bytes and the cap is inclusive: 6 refuses it, 7 accepts it.
    EXPECT_FALSE(readImportFile(file, 6, error));
    EXPECT_NE(error.find("larger than 6 bytes"), std::string::npos) << error;
    EXPECT_TRUE(readImportFile(file, 7, error)) << error;

    // A FIFO without a writer would block a plain open forever; a device never ends.
    const std::string fifo = dir.path().string() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path().string()}) {
        EXPECT_FALSE(readImportFile(path, 1 << 20, error)) << path;
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    }

    EXPECT_FALSE(readImportFile(dir.path().string() + "/missing", 1024, error));
    EXPECT_NE(error.find("Could not open"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

} // namespace
} // namespace ovrin
