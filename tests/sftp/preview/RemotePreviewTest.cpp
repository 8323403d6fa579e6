// The preview builder against a file system that counts what it is asked to read: the number and size of reads is
// the point of the builder, so every case states them.
#include "sftp/preview/RemotePreview.h"

#include "sftp/preview/ImageDecoder.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using remotefs::Result;

constexpr std::uint64_t kMiB = 1024 * 1024;
// In order: 1 MiB for text, 8 MiB for images and archives, 64 million pixels for a decoded image,
// then the limits for listing an archive. The cases below repeat the first two as plain numbers in
// their expected reads, so a change here has to be made there too.
const PreviewLimits kLimits{1048576, 8388608, 64000000, ArchiveLimits{500, 268435456, 300}};

// Files held in memory; every read is recorded with the most bytes it asked for.
class CountingFs final : public remotefs::IRemoteFs {
public:
    std::map<std::string, std::string> files;
    std::vector<std::uint64_t> reads;
    // While set, reads fail with this error, unless the cancel flag is already up.
    std::optional<remotefs::RemoteError> failReads;

    remotefs::Capabilities capabilities() override { return {}; }
    // list and stat refuse, so a builder that depended on them could not succeed here; it is
    // handed the file size as an argument instead.
    Result<remotefs::ListPage> list(const std::string&, const std::string&, const std::atomic<bool>*) override {
        return remotefs::RemoteError{remotefs::Unsupported, "list", ""};
    }
    Result<remotefs::RemoteEntry> stat(const std::string&, const std::atomic<bool>*) override {
        return remotefs::RemoteError{remotefs::Unsupported, "stat", ""};
    }
    Result<std::string> read(const std::string& path, std::uint64_t maxBytes,
                             const std::atomic<bool>* cancel) override {
        // Recorded before anything can fail, so refused and cancelled attempts count as reads as
        // well.
        reads.push_back(maxBytes);
        if (cancel && cancel->load()) return remotefs::remoteErrorCancelled();
        if (failReads) return *failReads;
        const auto it = files.find(path);
        if (it == files.end()) return remotefs::RemoteError{remotefs::NotFound, "no such file", path};
        // substr stops at the end of the file: asking for 512 bytes of the 300-byte /notes returns
        // 300.
        return it->second.substr(0, maxBytes);
    }
    // The three changing calls report success but leave files untouched and are not recorded.
    Result<bool> remove(const std::string&, const std::atomic<bool>*) override { return true; }
    Result<bool> rename(const std::string&, const std::string&, const std::atomic<bool>*) override { return true; }
    Result<bool> makeDirectory(const std::string&, const std::atomic<bool>*) override { return true; }
};

std::string bigEndian32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A ustar archive of `count` files of `each` bytes, written here so its size is exact.
std::string tarOf(int count, std::uint64_t each) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        // Starting from zeros means unused fields and the tail of each text field are already
        // filled as the format expects.
        std::string header(512, '\0');
        const std::string name = "log" + std::to_string(i) + ".txt";
        header.replace(0, name.size(), name);
        // Seven octal digits plus the terminator that snprintf adds fill the eight-byte field
        // exactly.
        std::snprintf(header.data() + 100, 8, "%07o", 0644);
        std::snprintf(header.data() + 108, 8, "%07o", 0);
        std::snprintf(header.data() + 116, 8, "%07o", 0);
        // Eleven octal digits and a terminator: 1 MiB is written as 00004000000.
        std::snprintf(header.data() + 124, 12, "%011llo", static_cast<unsigned long long>(each));
        std::snprintf(header.data() + 136, 12, "%011o", 0);
        header[156] = '0';
        header.replace(257, 6, std::string("ustar\0", 6));
        header.replace(263, 2, "00");
        // The checksum is defined over the header with its own field read as eight spaces, so the
        // blanks must be in place before the sum is taken, and the other fields must be final by
        // then.
        header.replace(148, 8, "        ");
        unsigned sum = 0;
        // Summed as unsigned bytes; a signed char would subtract values above 127.
        for (unsigned char c : header) sum += c;
        // Six digits and a terminator take seven of the eight bytes, and the last one is a space.
        std::snprintf(header.data() + 148, 8, "%06o", sum);
        header[155] = ' ';
        out += header;
        out += std::string(each, 'x');
        // Data is padded to whole 512-byte blocks: 100 bytes need 412 more. The outer remainder
        // turns 512 into 0 when the size already fits, as it does for 1 MiB.
        out.append((512 - each % 512) % 512, '\0');
    }
    // Two zero blocks mark the end of the archive.
    out.append(1024, '\0');
    return out;
}

// A zip made by the zip tool from files of the given sizes (stored, so its size follows theirs).
std::string zipOf(const std::vector<std::uint64_t>& sizes) {
    test::TempDir dir("ovrin-preview");
    std::vector<std::string> argv{"sh", "-c", ""};
    // The path goes into the shell in single quotes, so it must not contain one itself. -0 stores
    // the files uncompressed, which keeps the archive slightly larger than the sum of the sizes.
    std::string script = "cd '" + dir.path().string() + "' && zip -q -0 out.zip";
    for (size_t i = 0; i < sizes.size(); ++i) {
        test::writeFile(dir.path() / ("f" + std::to_string(i)), std::string(sizes[i], 'z'));
        script += " f" + std::to_string(i);
    }
    // The script is complete only now, after the loop has appended f0, f1 and so on.
    argv[2] = script;
    std::string output;
    EXPECT_EQ(test::runCommand(argv, &output), 0) << output;
    return test::readFile(dir.path() / "out.zip");
}

std::string pngHeader(std::uint32_t width, std::uint32_t height) {
    using namespace std::string_literals;
    // These 33 bytes are the whole file, so a huge claimed picture passes the byte limits and only
    // the pixel limit can refuse it.
    return "\x89PNG\r\n\x1A\n"s + bigEndian32(13) + "IHDR" + bigEndian32(width) + bigEndian32(height) +
           "\x08\x06\x00\x00\x00"s + bigEndian32(0);
}

std::string text(std::uint64_t size) {
    std::string out;
    while (out.size() < size) out += "line of text\n";
    // Whole lines overshoot and are cut back: 300 bytes come from 24 lines of 13 (312), so the
    // last line is left incomplete.
    out.resize(size);
    return out;
}

// The fake's file contents, made once: some are large.
const std::map<std::string, std::string>& fixtures() {
    // Built on first use and shared by the cases; each test copies the map into its own file
    // system.
    static const std::map<std::string, std::string> files = [] {
        std::map<std::string, std::string> f;
        f["/report.pdf"] = "%PDF-1.7\n" + std::string(2000, 'p');
        f["/notes"] = text(300);
        f["/photo.jpg"] = "\xFF\xD8\xFF" + std::string(20 * kMiB, '\0');
        f["/logs.tar"] = tarOf(20, kMiB);
        f["/bundle"] = zipOf({100, 120});
        f["/backup.zip"] = zipOf({2 * kMiB});
        f["/big-backup.zip"] = zipOf({20 * kMiB});
        // A gzip header, then a first block of a type that does not exist.
        const std::string gzipHeader("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10);
        // All bits set gives block type 3, which deflate reserves. This file stays under the 8 MiB
        // limit and the next one goes over it, which changes the expected answer.
        f["/file.tgz"] = gzipHeader + std::string(5 * kMiB, '\xFF');
        f["/big-file.tgz"] = gzipHeader + std::string(20 * kMiB, '\xFF');
        // The two sides of the text limit: exactly at it, and one byte past.
        f["/exact.txt"] = text(kLimits.textMaxBytes);
        f["/over.txt"] = text(kLimits.textMaxBytes + 1);
        f["/huge.png"] = pngHeader(9000, 9000);
        f["/tiny.ppm"] = std::string("P6\n2 1\n255\n\xFF\x00\x00\x00\x00\xFF", 17);
        return f;
    }();
    return files;
}

// path is the key into the fixtures and gives the test its name, while name is what the builder is
// told. /big-backup.zip and /backup.zip are both called backup.zip, so only their size can set
// them apart. An empty reads list means the answer came from name and size alone.
struct PreviewCase {
    const char* path;
    const char* name;
    std::vector<std::uint64_t> reads;  // the byte limits asked for, in order
    std::function<void(const RemotePreview&, const std::string& file)> check;
};

void expectTooLarge(const RemotePreview& p, int kind, std::uint64_t limit) {
    EXPECT_EQ(p.kind, static_cast<int>(PreviewKind::NoPreview));
    EXPECT_EQ(p.reason, static_cast<int>(NoPreviewReason::TooLarge));
    // In the cases below 0 goes with text, 1 with an image and 2 with an archive.
    EXPECT_EQ(p.tooLargeKind, kind);
    EXPECT_EQ(p.limitBytes, limit);
    EXPECT_TRUE(p.text.empty() && p.pixels.empty() && p.archive.entries.empty());
}

class RemotePreviewTest : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(RemotePreviewTest, ReadsNoMoreThanItNeedsAndGivesThePreview) {
    const PreviewCase& c = GetParam();
    CountingFs fs;
    fs.files = fixtures();
    // at throws for a path that has no fixture. The reference points into fs.files, which outlives
    // the check that uses it.
    const std::string& file = fs.files.at(c.path);
    auto result = buildRemotePreview(fs, c.path, c.name, file.size(), kLimits, nullptr);
    ASSERT_TRUE(result.ok()) << result.error.message;
    // Compares the number, order and size of the requests, so one extra read fails the case even
    // if the preview is right.
    EXPECT_EQ(fs.reads, c.reads);
    c.check(*result.value, file);
}

INSTANTIATE_TEST_SUITE_P(
    Preview, RemotePreviewTest,
    ::testing::Values(
        PreviewCase{"/report.pdf", "report.pdf", {},
                    [](const RemotePreview& p, const std::string&) {
                        EXPECT_EQ(p.kind, static_cast<int>(PreviewKind::NoPreview));
                        EXPECT_EQ(p.reason, static_cast<int>(NoPreviewReason::DataFile));
                        EXPECT_EQ(p.tooLargeKind, 3);
                    }},
        PreviewCase{"/notes", "notes", {512},
                    [](const RemotePreview& p, const std::string& file) {
                        // A name without an extension says nothing about the type, so 512 bytes
                        // are read first. The file is shorter than that, so the head already is
                        // the whole text and no second read follows.
                        EXPECT_EQ(p.kind, static_cast<int>(PreviewKind::Text));
                        EXPECT_EQ(p.text, file);
                    }},
        PreviewCase{"/photo.jpg", "photo.jpg", {},
                    [](const RemotePreview& p, const std::string&) { expectTooLarge(p, 1, 8388608); }},
        PreviewCase{"/logs.tar", "logs.tar", {8388608},
                    [](const RemotePreview& p, const std::string&) {
                        // A tar can be listed from its beginning, so a file over the limit is read
                        // in part and marked truncated. A zip keeps its directory at the end,
                        // where a partial read would miss it, and the oversized one below is
                        // refused without a read.
                        ASSERT_EQ(p.kind, static_cast<int>(PreviewKind::Archive)) << p.archive.message;
                        EXPECT_TRUE(p.truncated);
                        EXPECT_TRUE(p.archive.incomplete);
                        // Eight 1 MiB members with their headers do not fit in 8 MiB; the eighth is begun.
                        ASSERT_GE(p.archive.entries.size(), 7u);
                        // A member takes 1,049,088 bytes with its header. Eight of them make
                        // 8,392,704, which is 4096 more than was read, so the count depends on
                        // whether the unfinished eighth is listed.
                        EXPECT_LE(p.archive.entries.size(), 8u);
                        EXPECT_EQ(p.archive.entries[0].name, "log0.txt");
                        EXPECT_EQ(p.archive.entries[0].size, kMiB);
                    }},
        PreviewCase{"/bundle", "bundle", {512},
                    [](const RemotePreview& p, const std::string& file) {
                        // With 220 bytes of stored data, the headers and directory have to stay
                        // below 292 bytes for this to hold.
                        ASSERT_LT(file.size(), 512u) << "the head must be the whole file";
                        ASSERT_EQ(p.kind, static_cast<int>(PreviewKind::Archive)) << p.archive.message;
                        // The name has no extension, so the kind can only come from the contents.
                        EXPECT_EQ(p.archive.kind, static_cast<int>(ArchiveKind::Zip));
                        ASSERT_EQ(p.archive.entries.size(), 2u);
                        EXPECT_EQ(p.archive.entries[1].name, "f1");
                        EXPECT_FALSE(p.truncated);
                    }},
        PreviewCase{"/big-backup.zip", "backup.zip", {},
                    [](const RemotePreview& p, const std::string&) { expectTooLarge(p, 2, 8388608); }},
        PreviewCase{"/backup.zip", "backup.zip", {8388608},
                    [](const RemotePreview& p, const std::string&) {
                        ASSERT_EQ(p.kind, static_cast<int>(PreviewKind::Archive)) << p.archive.message;
                        ASSERT_EQ(p.archive.entries.size(), 1u);
                        EXPECT_EQ(p.archive.entries[0].size, 2 * kMiB);
                        EXPECT_FALSE(p.truncated || p.archive.incomplete);
                    }},
        PreviewCase{"/file.tgz", "file.tgz", {8388608},
                    [](const RemotePreview& p, const std::string&) {
                        // The 5 MiB file was read whole, so the bad block really is damage. For
                        // /big-file.tgz, next, only the first 8 MiB were seen, and the size is
                        // given as the reason instead.
                        EXPECT_EQ(p.kind, static_cast<int>(PreviewKind::NoPreview));
                        EXPECT_EQ(p.reason, static_cast<int>(NoPreviewReason::ArchiveUnreadable));
                        EXPECT_EQ(p.archive.message, "This archive is damaged or cut short.");
                    }},
        PreviewCase{"/big-file.tgz", "file.tgz", {8388608},
                    [](const RemotePreview& p, const std::string&) { expectTooLarge(p, 2, 8388608); }},
        PreviewCase{"/exact.txt", "exact.txt", {1048576},
                    [](const RemotePreview& p, const std::string& file) {
                        EXPECT_EQ(p.kind, static_cast<int>(PreviewKind::Text));
                        EXPECT_EQ(p.text, file);
                    }},
        PreviewCase{"/over.txt", "over.txt", {},
                    [](const RemotePreview& p, const std::string&) { expectTooLarge(p, 0, 1048576); }},
        PreviewCase{"/huge.png", "huge.png", {8388608},
                    [](const RemotePreview& p, const std::string&) {
                        // The 33-byte file passes the byte limit, but 9000 × 9000 is 81 million
                        // pixels against 64 million allowed. The decoder's status and the claimed
                        // size are handed on in the preview.
                        EXPECT_EQ(p.reason, static_cast<int>(NoPreviewReason::ImageUndecodable));
                        EXPECT_EQ(p.imageStatus, static_cast<int>(DecodeStatus::TooLarge));
                        EXPECT_EQ(p.imageWidth, 9000);
                        EXPECT_EQ(p.imageHeight, 9000);
                        EXPECT_TRUE(p.pixels.empty());
                    }},
        PreviewCase{"/tiny.ppm", "tiny.ppm", {8388608},
                    [](const RemotePreview& p, const std::string&) {
                        ASSERT_EQ(p.kind, static_cast<int>(PreviewKind::Image));
                        EXPECT_EQ(p.width, 2);
                        EXPECT_EQ(p.height, 1);
                        // The file holds three bytes per pixel; the decoder adds an opaque alpha
                        // of 255 to each.
                        EXPECT_EQ(p.pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));
                    }}),
    [](const ::testing::TestParamInfo<PreviewCase>& info) {
        std::string name;
        // Test names may hold only letters, digits and underscores, so the leading slash is
        // skipped and /big-file.tgz becomes big_file_tgz. The cast is needed because isalnum is
        // undefined for negative values.
        for (const char* c = info.param.path + 1; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(RemotePreview, AFailedOrCancelledReadEndsTheBuildWithThatReadsError) {
    CountingFs fs;
    fs.files = {{"/notes", text(300)}, {"/a.txt", text(100)}};
    fs.failReads = remotefs::RemoteError{remotefs::Network, "The store cannot be reached.", "timeout after 30 s"};
    // One name leads to the 512-byte look at the head and the other is typed by its extension, so
    // the error has to pass through both ways of reading.
    for (const char* name : {"notes", "a.txt"}) {
        auto failed = buildRemotePreview(fs, std::string("/") + name, name, 300, kLimits, nullptr);
        ASSERT_FALSE(failed.ok()) << name;
        EXPECT_EQ(failed.error.kind, remotefs::Network);
        EXPECT_EQ(failed.error.message, "The store cannot be reached.");
        EXPECT_EQ(failed.error.detail, "timeout after 30 s");
    }
    // With the network error cleared, only the raised flag can end the next build.
    fs.failReads.reset();
    std::atomic<bool> cancel{true};
    auto cancelled = buildRemotePreview(fs, "/a.txt", "a.txt", 100, kLimits, &cancel);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error.kind, remotefs::Cancelled);
}

}  // namespace
}  // namespace ovrin
