/*
 * Checks how a file's kind is decided for preview, first from its name and then from its first
 * bytes. The name tests cover taking the extension and looking up a kind for it, with no value
 * when the name settles nothing; the content test covers signatures and a count of control bytes.
 * The last test covers the sentence shown for formats that have no preview.
 */
#include "sftp/preview/FileTypes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using namespace std::string_literals;

// Both kinds of slash end a segment, so a dot in a folder name does not count. A dot that starts
// the last segment or ends the name gives no extension: ".bashrc" and "trailing." both yield an
// empty one.
TEST(FileTypes, ExtensionIsTheLowerCasedTextAfterTheLastDotOfTheLastSegment) {
    struct Case { const char* name; const char* extension; };
    const std::vector<Case> cases{
        {"archive.tar.gz", "gz"},     {"Photo.JPG", "jpg"},          {"C:\\dir\\file.TXT", "txt"},
        {"/srv/www.d/index", ""},     {"dir.d\\noext", ""},          {"noext", ""},
        {".profile", ""},             {"/home/u/.bashrc", ""},       {"trailing.", ""},
        {"a/b.c/x.Tar", "tar"},       {"", ""},                      {"Ünï.PNG", "png"},
    };
    for (const Case& c : cases) EXPECT_EQ(extensionOf(c.name), c.extension) << c.name;
}

// No value means that the name does not decide. "y.gitignore" is Text but ".gitignore" has none,
// because its one dot comes first and leaves no extension.
TEST(FileTypes, ExtensionTablesGiveImageThenTextThenDataOrNone) {
    struct Case { const char* name; std::optional<ContentKind> kind; };
    const std::vector<Case> cases{
        {"photo.JPEG", ContentKind::Image},  {"scan.tiff", ContentKind::Image},   {"x.heic", ContentKind::Image},
        {"icon.svg", ContentKind::Text},     {"x.dockerfile", ContentKind::Text}, {"y.gitignore", ContentKind::Text},
        {"id_rsa.pub", ContentKind::Text},   {"main.c", ContentKind::Text},       {"server.key", ContentKind::Text},
        {"pic.svgz", ContentKind::Data},     {"report.pdf", ContentKind::Data},   {"x.appimage", ContentKind::Data},
        {"archive.tar.gz", ContentKind::Data}, {"notes", std::nullopt},           {"Dockerfile", std::nullopt},
        {".gitignore", std::nullopt},        {"file.unknownext", std::nullopt},   {"x.jxl", ContentKind::Data},
    };
    for (const Case& c : cases) EXPECT_EQ(classifyByExtension(c.name), c.kind) << c.name;
}

TEST(FileTypes, SniffingTellsImagesAndDataFromTextByTheirFirstBytes) {
    struct Case { const char* label; std::string head; ContentKind kind; };
    const std::string text100(100, 'a');
    // Puts the control byte at every ninth position, starting at 0. Up to 12 fit, as the twelfth
    // lands on 99, the last index of the text.
    auto withControls = [&](int count, char control) {
        std::string head = text100;
        for (int i = 0; i < count; ++i) head[static_cast<std::size_t>(i * 9)] = control;
        return head;
    };
    // RIFF files are told apart by bytes 8 to 11, and "ftyp" files by the brand at the same place,
    // so a ten-byte "ftyp" head is judged as text. Up to 10 control bytes in 100 pass and 11 do
    // not, but a single zero byte means Data. The plain text case has 7 control characters in 27
    // bytes and still passes, so they cannot all count. The s suffix keeps what follows a zero
    // byte.
    const std::vector<Case> cases{
        {"empty", "", ContentKind::Text},
        {"webp", "RIFF\x10\0\0\0WEBPVP8 "s, ContentKind::Image},
        {"avi", "RIFF\x10\0\0\0AVI LIST"s, ContentKind::Data},
        {"wav", "RIFF\x10\0\0\0WAVEfmt "s, ContentKind::Data},
        {"short riff", "RIFF", ContentKind::Data},
        {"heic", "\0\0\0\x18" "ftypheic\0\0\0\0"s, ContentKind::Image},
        {"avif", "\0\0\0\x18" "ftypavif"s, ContentKind::Image},
        {"mp4", "\0\0\0\x18" "ftypisom\0\0\0\0"s, ContentKind::Data},
        {"ftyp shorter than 12 falls to the scan", "abcdftypis", ContentKind::Text},
        {"tiff little-endian", "II*\0\x08\0\0\0"s, ContentKind::Image},
        {"tiff big-endian", "MM\0*\0\0\0\x08"s, ContentKind::Image},
        {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, ContentKind::Image},
        {"jpeg", "\xFF\xD8\xFF\xE0", ContentKind::Image},
        {"gif", "GIF89a\x01\0\x01\0"s, ContentKind::Image},
        {"gif of an unknown version is text", "GIF90a", ContentKind::Text},
        {"bmp", "BM", ContentKind::Image},
        {"psd", "8BPS\0\x01"s, ContentKind::Image},
        {"radiance", "#?RADIANCE\n", ContentKind::Image},
        {"rgbe", "#?RGBE\n", ContentKind::Image},
        {"P6 and a line feed", "P6\n3 2\n255\n", ContentKind::Image},
        {"P4 and a blank", "P4 1 1\n", ContentKind::Image},
        {"P6 and a letter", "P6x", ContentKind::Text},
        {"ascii P3", "P3\n1 1\n255\n", ContentKind::Text},
        {"pdf", "%PDF-1.7\n", ContentKind::Data},
        {"zip", "PK\x03\x04\x14\0"s, ContentKind::Data},
        {"gzip", "\x1F\x8B\x08\0"s, ContentKind::Data},
        {"bzip2", "BZh91AY", ContentKind::Data},
        {"xz", "\xFD" "7zXZ\0"s, ContentKind::Data},
        {"7z", "7z\xBC\xAF\x27\x1C\0\x04"s, ContentKind::Data},
        {"rar", "Rar!\x1A\x07\x01", ContentKind::Data},
        {"elf", "\x7F" "ELF\x02\x01\x01", ContentKind::Data},
        {"pe", "MZ\x90", ContentKind::Data},
        {"java class", "\xCA\xFE\xBA\xBE", ContentKind::Data},
        {"mach-o", "\xCF\xFA\xED\xFE", ContentKind::Data},
        {"sqlite", "SQLite format 3", ContentKind::Data},
        {"mp3", "ID3\x04", ContentKind::Data},
        {"ogg", "OggS", ContentKind::Data},
        {"plain text", "hello\tworld\r\n\x1b[1mbold\x1b[0m\f\v", ContentKind::Text},
        {"utf-8 and latin-1 bytes", "gr\xC3\xBC\xC3\x9F dich \xE9t\xE9", ContentKind::Text},
        {"10 control bytes in 100", withControls(10, '\x01'), ContentKind::Text},
        {"11 control bytes in 100", withControls(11, '\x01'), ContentKind::Data},
        {"11 DEL bytes in 100", withControls(11, '\x7F'), ContentKind::Data},
        {"one zero byte at the end", text100 + '\0', ContentKind::Data},
    };
    for (const Case& c : cases) EXPECT_EQ(sniffContent(c.head), c.kind) << c.label;
}

// An empty string means there is no sentence. The extension alone decides, in either case of
// letters, so "pdf" and ".pdf", which have none, get nothing. "icon.svg" gets one although its
// extension is classified as Text.
TEST(FileTypes, OnlyPdfAndTheUndecodableImageFormatsHaveASentence) {
    struct Case { const char* name; const char* message; };
    const std::vector<Case> cases{
        {"Report.PDF", "Ovrin has no built-in PDF viewer yet \u2014 open it in your default PDF app."},
        {"icon.svg", "Ovrin's image decoders don't read this format."},
        {"pic.svgz", "Ovrin's image decoders don't read this format."},
        {"photo.jxl", "Ovrin's image decoders don't read this format."},
        {"photo.png", ""},
        {"pdf", ""},
        {".pdf", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(unsupportedPreviewMessage(c.name), c.message) << c.name;
}

}  // namespace
}  // namespace ovrin
