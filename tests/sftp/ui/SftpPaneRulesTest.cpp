// The texts and rules of the SFTP pane's dialogs and viewers that need no connection.
#include "sftp/ui/SftpPaneRules.h"

#include "sftp/preview/ImageDecoder.h"
#include "sftp/ui/SftpPaneContent.h"
#include "tests/sftp/ui/SftpPaneProbe.h"

#include <gtest/gtest.h>

namespace ovrin::test {
namespace {

// The cases separate nothing typed from nothing usable. Only the empty text gives no value; "8"
// and "-1" give mode 0, which a caller cannot tell from a typed zero.
TEST(SftpPaneRules, TheOctalFieldKeepsSpecialBitsAndIgnoresWhatIsNotOctal) {
    struct Case {
        std::string text;
        std::optional<int> mode;
    };
    // The expected modes are octal literals. "17777" loses its top digit to the mask 07777, and
    // "75x1" stops at the x and keeps 075. In the last case each seven adds three bits, so the run
    // far outgrows an int.
    const Case cases[] = {
        {"", std::nullopt},   // an empty field changes nothing
        {"755", 0755},        //
        {"0644", 0644},       //
        {"2775", 02775},      // setgid is the user's to keep
        {"1777", 01777},      // and sticky too
        {"17777", 07777},     // only the twelve permission bits
        {"8", 0},             // parsing stops at the first non-octal digit
        {"75x1", 075},        //
        {"-1", 0},            //
        {"777777777777777777777777", 07777},  // a long run cannot overflow
    };
    for (const Case& c : cases) EXPECT_EQ(parseSftpOctal(c.text), c.mode) << "'" << c.text << "'";

    // The text is a zero followed by the octal digits without padding, so 02775 takes five
    // characters and mode 0 becomes "00".
    EXPECT_EQ(sftpOctalText(0644), "0644");
    EXPECT_EQ(sftpOctalText(02775), "02775");
    EXPECT_EQ(sftpOctalText(0), "00");
    EXPECT_EQ(sftpOctalText(0100755), "0755") << "the file type bits are not permissions";
    // The added leading zero does not change the value when parsed, so a mode shown in the field
    // and submitted untouched stays the same.
    EXPECT_EQ(parseSftpOctal(sftpOctalText(02775)), 02775);
}

TEST(SftpPaneRules, TextsOfTheDialogs) {
    EXPECT_EQ(sftpConnectionErrorText("PPK_FORMAT: /home/me/key.ppk"),
              "The key is in PuTTY .ppk format. Convert it to OpenSSH format from the Keys tab and try again.");
    EXPECT_EQ(sftpConnectionErrorText("Connection refused"), "Connection refused");
    // The marker counts only at the start of the message; further in, the text passes through
    // unchanged.
    EXPECT_EQ(sftpConnectionErrorText("Key PPK_FORMAT: later"), "Key PPK_FORMAT: later");
    EXPECT_EQ(sftpConnectionErrorText("NEEDS_PASSWORD:ops@web"), "A password is needed to log in as ops@web.");
    EXPECT_EQ(sftpConnectionErrorText("AUTH_FAILED:SSH agent not found. Is your agent running?"),
              "SSH agent not found. Is your agent running?");

    // The file's size comes first and the limit second, both in bytes.
    EXPECT_EQ(sftpTooLargeForViewerText(2 * 1024 * 1024, 1024 * 1024),
              "File too large for viewer (2.0 MiB, max 1.0 MiB). Increase in Settings > SFTP.");
    EXPECT_EQ(sftpTooLargeForViewerText(1536, 1024), "File too large for viewer (1.5 KiB, max 1.0 KiB). Increase in "
                                                     "Settings > SFTP.");
}

TEST(SftpPaneRules, SafeLocalNameKeepsOnlyThePlainLastComponent) {
    // The name is cut after the last slash or backslash first and judged afterwards: "x/.."
    // becomes "..", which is refused and replaced by "download". In the other order a remote name
    // could still lead out of the chosen folder. Leading dots and spaces in a real name are kept.
    const std::pair<std::string, std::string> cases[] = {
        {"notes.txt", "notes.txt"},     {"../../.bashrc", ".bashrc"}, {"a\\b\\c.log", "c.log"},
        {"dir/", "download"},           {"", "download"},             {".", "download"},
        {"..", "download"},             {"x/..", "download"},         {"with space é.txt", "with space é.txt"},
    };
    for (const auto& [name, local] : cases) EXPECT_EQ(safeLocalName(name), local) << name;
}

TEST(SftpPaneRules, ImageErrorMessagesByDecodeStatus) {
    DecodedImage result;
    // One result is reused, so all three fields are rewritten on each call; otherwise the 9000 by
    // 9000 size would carry over into the later cases.
    const auto message = [&](DecodeStatus status, int w = 0, int h = 0) {
        result.status = status;
        result.width = w;
        result.height = h;
        return SftpPaneProbe::imageErrorMessage(result);
    };
    EXPECT_EQ(message(DecodeStatus::NoCodec),
              "Nothing on this system could read this image \u2014 it may need a codec you don't have, or the file may "
              "be damaged. Try opening it externally.");
    EXPECT_EQ(message(DecodeStatus::TooLarge, 9000, 9000),
              "This image is 9000\u00d79000 pixels, too large to decode for preview. Download it or open it "
              "externally.");
    EXPECT_EQ(message(DecodeStatus::Failed),
              "Couldn't decode this image \u2014 it may be truncated or in an unsupported format.");
    EXPECT_EQ(message(DecodeStatus::NotRecognised),
              "Couldn't read this image's header \u2014 it may be truncated or in an unsupported format.");
}

} // namespace
} // namespace ovrin::test
