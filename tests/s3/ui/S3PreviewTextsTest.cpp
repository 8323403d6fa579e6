// The preview dialogs' sentences, the progress line of an opened copy and where that copy goes.
#include "s3/ui/S3PreviewTexts.h"

#include "sftp/preview/ImageDecoder.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

// Builds a preview refused for its size. In the cases below, kind 1 yields the word "image", 0
// "text" and 2 "archive". The preview carries only the limit. The file's own size reaches
// noPreviewText as a separate argument.
RemotePreview tooLarge(int kind, uint64_t limit) {
    RemotePreview p;
    p.reason = static_cast<int>(NoPreviewReason::TooLarge);
    p.tooLargeKind = kind;
    p.limitBytes = limit;
    return p;
}

// Width and height may stay 0 because only the DecodeStatus::TooLarge sentence quotes them. The
// other statuses produce fixed wording.
RemotePreview undecodable(DecodeStatus status, int w = 0, int h = 0) {
    RemotePreview p;
    p.reason = static_cast<int>(NoPreviewReason::ImageUndecodable);
    p.imageStatus = static_cast<int>(status);
    p.imageWidth = w;
    p.imageHeight = h;
    return p;
}

// One row of the table: the three arguments of noPreviewText and the exact sentence it must
// return. The file name matters even for an empty preview, since the PDF sentence is chosen from
// it.
struct NoPreviewCase {
    const char* name;
    RemotePreview preview;
    const char* file;
    uint64_t size;
    std::string expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name. Without it a
// failure would show the struct as raw bytes.
void PrintTo(const NoPreviewCase& c, std::ostream* os) { *os << c.name; }
class NoPreviewTextTest : public ::testing::TestWithParam<NoPreviewCase> {};

TEST_P(NoPreviewTextTest, ExplainsWhyNothingIsShown) {
    const NoPreviewCase& c = GetParam();
    EXPECT_EQ(noPreviewText(c.preview, c.file, c.size), c.expected) << c.name;
}

// The archive's own message becomes the first sentence of the text, and noPreviewText appends the
// advice to download or open externally.
RemotePreview unreadableArchive() {
    RemotePreview p;
    p.reason = static_cast<int>(NoPreviewReason::ArchiveUnreadable);
    p.archive.message = "This is not a readable zip archive.";
    return p;
}

// Sizes are shown in binary units with one decimal: 9437184 / 1048576 = 9.0 MiB and 1572864 /
// 1048576 = 1.5 MiB. A size of 10 marks the cases whose sentence does not mention the size. The
// last two cases share a default RemotePreview, so only the file name separates the PDF sentence
// from the empty string.
INSTANTIATE_TEST_SUITE_P(Preview, NoPreviewTextTest, ::testing::Values(
    NoPreviewCase{"image over its limit", tooLarge(1, 8388608), "big.png", 9437184,
                  "This file is 9.0 MiB, over the 8.0 MiB image preview limit. Download it or open it externally."},
    NoPreviewCase{"text over its limit", tooLarge(0, 1048576), "log.txt", 1572864,
                  "This file is 1.5 MiB, over the 1.0 MiB text preview limit. Download it or open it externally."},
    NoPreviewCase{"archive over its limit", tooLarge(2, 8388608), "a.zip", 20971520,
                  "This file is 20.0 MiB, over the 8.0 MiB archive preview limit. Download it or open it externally."},
    NoPreviewCase{"no codec", undecodable(DecodeStatus::NoCodec), "a.heic", 10,
                  "Nothing on this system could read this image. It may need a codec you don't have, or the file "
                  "may be damaged. Try opening it externally."},
    NoPreviewCase{"too many pixels", undecodable(DecodeStatus::TooLarge, 20000, 20000), "a.png", 10,
                  "This image is 20000\u00d720000 pixels, too large to decode for preview. Download it or open it "
                  "externally."},
    NoPreviewCase{"decode failed", undecodable(DecodeStatus::Failed), "a.png", 10,
                  "Couldn't decode this image. It may be cut short or in an unsupported format."},
    NoPreviewCase{"header unreadable", undecodable(DecodeStatus::NotRecognised), "a.png", 10,
                  "Couldn't read this image's header. It may be cut short or in an unsupported format."},
    NoPreviewCase{"unreadable archive", unreadableArchive(), "a.zip", 10,
                  "This is not a readable zip archive. Download it or open it externally."},
    NoPreviewCase{"pdf has its own word", RemotePreview{}, "doc.pdf", 10,
                  "Ovrin has no built-in PDF viewer yet \u2014 open it in your default PDF app."},
    NoPreviewCase{"other types say nothing here", RemotePreview{}, "blob.bin", 10, ""}));

// The entries are left default-constructed because these texts depend on how many there are, not
// on what they hold. The listed count and the total are set apart so that a truncated listing can
// be described.
ArchiveListing listing(ArchiveKind kind, size_t listed, uint64_t total) {
    ArchiveListing l;
    l.kind = static_cast<int>(kind);
    l.entries.resize(listed);
    l.totalEntries = total;
    return l;
}

TEST(PreviewTexts, ArchiveLinesCountWhatIsListedAndWhatIsNot) {
    // The summary counts the total, not the listed entries: 500 listed of 1500 reads "1,500
    // entries". A plain gzip file holds a single stream, so its line carries no count at all.
    EXPECT_EQ(archiveSummary(listing(ArchiveKind::Zip, 42, 42)), "Zip archive \u00b7 42 entries");
    EXPECT_EQ(archiveSummary(listing(ArchiveKind::Tar, 1, 1)), "Tar archive \u00b7 1 entry");
    EXPECT_EQ(archiveSummary(listing(ArchiveKind::TarGz, 500, 1500)), "Gzip-compressed tar archive \u00b7 1,500 entries");
    EXPECT_EQ(archiveSummary(listing(ArchiveKind::Gzip, 1, 1)), "Gzip-compressed file");
    EXPECT_EQ(archiveSummary(listing(ArchiveKind::None, 0, 0)), "Archive \u00b7 0 entries");

    // The remainder is the total minus the listed entries, 600 - 500 = 100, with thousands
    // grouped. When nothing is left over the line is empty, and that includes an empty archive.
    EXPECT_EQ(archiveMoreLine(listing(ArchiveKind::Zip, 500, 600)), "\u2026 and 100 more");
    EXPECT_EQ(archiveMoreLine(listing(ArchiveKind::Zip, 500, 2500)), "\u2026 and 2,000 more");
    EXPECT_EQ(archiveMoreLine(listing(ArchiveKind::Zip, 42, 42)), "");
    EXPECT_EQ(archiveMoreLine(listing(ArchiveKind::Zip, 0, 0)), "");

    // The flag says whether reading stopped at the byte limit. Only then does the text quote the
    // limit; otherwise the same 8388608 is ignored.
    EXPECT_EQ(archiveStoppedText(true, 8388608),
              "Only the first 8.0 MiB of this file was read, so the listing stops there.");
    EXPECT_EQ(archiveStoppedText(false, 8388608),
              "The listing stops early: the archive is damaged, cut short, or expands to more than can be read.");
}

TEST(PreviewTexts, TitlesAndProgress) {
    EXPECT_EQ(previewSubtitleText("notes.txt", 1536), "notes.txt  (1.5 KiB)");
    EXPECT_EQ(imageTitleText("photo.jpg", 4032, 3024, 2422210), "photo.jpg  (4032\u00d73024, 2.3 MiB)");
    EXPECT_EQ(downloadProgressText({1572864, 3145728, {}}), "Downloading\u2026  1.5 MiB of 3.0 MiB");
    // A total of 0 means the size is not known, so both amounts are dropped instead of printing
    // "of 0 B".
    EXPECT_EQ(downloadProgressText({512, 0, {}}), "Downloading\u2026");
    // The detail goes on a line of its own, and an empty detail adds no trailing line break.
    EXPECT_EQ(previewReadFailedText("Access denied.", ""), "The file could not be read: Access denied.");
    EXPECT_EQ(previewReadFailedText("Network error.", "curl 7"), "The file could not be read: Network error.\ncurl 7");
}

TEST(PreviewTexts, OpenedCopiesGetAFolderPerPaneAndASubFolderPerRequest) {
    // The two numbers end up in the folder name in argument order, so a different pair gives a
    // different folder.
    const std::string folder = externalTempFolder("/home/me/.config/ovrin", 12, 3);
    EXPECT_EQ(folder, "/home/me/.config/ovrin/temp/s3-12-3");
    // The request number separates two openings of the same file name, so the second copy does not
    // overwrite the first.
    EXPECT_EQ(externalOpenPath(folder, 0, "report.pdf"), folder + "/0/report.pdf");
    EXPECT_EQ(externalOpenPath(folder, 1, "report.pdf"), folder + "/1/report.pdf");
    // Names the local disk would refuse, or that would climb out of the folder, stay inside it.
    EXPECT_EQ(externalOpenPath(folder, 2, "a:b?.txt"), folder + "/2/a_b_.txt");
    // ".." would name the parent folder, so it is replaced as a whole by "_". "con.txt" below gets
    // a prefix because Windows reserves CON as a device name even when an extension follows.
    EXPECT_EQ(externalOpenPath(folder, 3, ".."), folder + "/3/_");
    EXPECT_EQ(externalOpenPath(folder, 4, "con.txt"), folder + "/4/_con.txt");
}

} // namespace
} // namespace ovrin
