/*
 * Checks how archive bytes are recognised and turned into a list of entries, for tar, gzipped tar,
 * zip and plain gzip. Some tests build real archives with the system's own tools in a temporary
 * folder, pass the bytes to listArchive, and compare the result, flattened to a line per entry,
 * with the tool's listing flattened the same way. Others write headers by hand, or cut and flip
 * bytes, to pin down what damage gives: a message without entries, or the entries read so far
 * marked incomplete. The last tests bound memory use and feed in pseudo-random bytes.
 */
#include "sftp/preview/ArchiveListing.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <sstream>

namespace ovrin {
namespace {

using test::readFile;
using test::runCommand;
using test::TempDir;
using test::writeFile;

// In order: at most 500 entries kept, 256 MiB of decompressed data, and 300 bytes per name.
const ArchiveLimits kLimits{500, 268435456, 300};

// Takes ints so that values above 127, such as 0x8B, need no cast at the call, and keeps zero
// bytes, at which a plain string literal would end.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Returns void because ASSERT_EQ needs it. A failed command ends this helper and marks the test as
// failed, but the calling test still runs on.
void sh(const std::string& script, const std::filesystem::path& dir) {
    std::string output;
    ASSERT_EQ(runCommand({"sh", "-c", "cd '" + dir.string() + "' && " + script}, &output), 0) << script << output;
}

// Uses EXPECT_EQ because a function that returns a value cannot hold an ASSERT. Standard error is
// dropped so that a tool's warnings do not mix with the listing that gets parsed.
std::string shOutput(const std::string& script, const std::filesystem::path& dir) {
    std::string output;
    EXPECT_EQ(runCommand({"sh", "-c", "cd '" + dir.string() + "' && " + script + " 2>/dev/null"}, &output), 0)
        << script;
    return output;
}

// What the listing should show, as a line per entry, for comparing with the reference tools' own listings.
std::string describe(const std::vector<ArchiveEntry>& entries) {
    // Entry order and the trailing slash of folder names are part of the text, so a comparison
    // with a tool's listing checks both as well.
    std::string out;
    for (const auto& e : entries)
        out += (e.isDirectory ? "d " : "- ") + std::to_string(e.size) + " " + e.name + "\n";
    return out;
}

// `tar tvf` lines: mode, owner, size, date, time, name (" -> target" for links).
std::string describeTarTv(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, name;
        fields >> mode >> owner >> size >> date >> time;
        // Reads the rest of the line rather than one more word, so a name with spaces stays whole;
        // std::ws drops the padding before it.
        std::getline(fields >> std::ws, name);
        // "tree/link -> a.txt" becomes "tree/link", since the listing is expected to give a link's
        // own name without its target.
        if (auto arrow = name.find(" -> "); arrow != std::string::npos) name.resize(arrow);
        // Anything but a folder gets "- ", links included: mode "lrwxrwxrwx" with size 0 gives "-
        // 0 tree/link".
        out += (mode[0] == 'd' ? "d " : "- ") + size + " " + name + "\n";
    }
    return out;
}

// `unzip -l` lines between the two dashed rules: length, date, time, name.
std::string describeUnzipList(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    // 0 in the column headings, 1 among the entries, 2 from the closing rule on, where the totals
    // line stands.
    int rules = 0;
    while (std::getline(in, line)) {
        if (line.rfind("---------", 0) == 0) {
            ++rules;
            continue;
        }
        if (rules != 1) continue;
        std::istringstream fields(line);
        std::string size, date, time, name;
        fields >> size >> date >> time;
        std::getline(fields >> std::ws, name);
        // This output has no type column, so a folder can be told only by the slash at the end of
        // its name.
        bool folder = !name.empty() && name.back() == '/';
        out += (folder ? "d " : "- ") + size + " " + name + "\n";
    }
    return out;
}

// A small tree with a folder, a link, a 150-byte name and files whose data spans several blocks.
void makeTree(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "tree/sub");
    writeFile(dir / "tree/a.txt", std::string(100, 'a'));
    // 5000 bytes take ten 512-byte tar blocks, the last one partly filled, so a reader that rounds
    // wrongly misses the next header.
    writeFile(dir / "tree/sub/big.bin", std::string(5000, 'b'));
    writeFile(dir / "tree/empty", "");
    // Longer than the 100-byte name field of a tar header, so the gnu and pax formats have to
    // store it in an extra metadata entry.
    writeFile(dir / ("tree/" + std::string(150, 'n')), "long");
    std::filesystem::create_symlink("a.txt", dir / "tree/link");
    // Over 100 bytes with a folder to split at: ustar keeps the folder in its prefix field.
    std::filesystem::create_directories(dir / ("tree/" + std::string(60, 'p')));
    // The full path is 5 + 60 + 1 + 80 = 146 bytes. Split at the last slash, 65 bytes go to the
    // prefix and 80 to the name, and both fit.
    writeFile(dir / ("tree/" + std::string(60, 'p') + "/" + std::string(80, 'f')), "split");
}

struct KindCase {
    const char* name;
    std::string head;
    ArchiveKind expected;
};

// A known ending decides without regard to case and outranks the content: "x.TGZ" is TarGz
// although its head is just "anything". Otherwise the first bytes decide. "targz" has no dot and
// so no ending, and a gzip head needs 8 as its third byte.
TEST(ArchiveKind, ByNameThenByHead) {
    std::string ustar(300, '\0');
    // The magic fills offsets 257 to 261, so a head needs 262 bytes to show it. The case cut to
    // 261 bytes lacks the final "r" and gives None.
    ustar.replace(257, 5, "ustar");
    const KindCase cases[] = {
        {"x.TGZ", "anything", ArchiveKind::TarGz},
        {"logs.tar.gz", "", ArchiveKind::TarGz},
        {"lib.Jar", "", ArchiveKind::Zip},
        {"a.tar", "", ArchiveKind::Tar},
        {"notes.txt.gz", "", ArchiveKind::Gzip},
        {".gz", "", ArchiveKind::Gzip},
        {"data.bin", bytes({'P', 'K', 3, 4, 0}), ArchiveKind::Zip},
        {"empty", bytes({'P', 'K', 5, 6}), ArchiveKind::Zip},
        {"stream", bytes({0x1F, 0x8B, 8}), ArchiveKind::Gzip},
        {"stream", bytes({0x1F, 0x8B, 9}), ArchiveKind::None},
        {"blob", ustar, ArchiveKind::Tar},
        {"blob", ustar.substr(0, 261), ArchiveKind::None},
        {"targz", "", ArchiveKind::None},
        {"short", "PK", ArchiveKind::None},
    };
    for (const auto& c : cases) EXPECT_EQ(archiveKindOf(c.name, c.head), c.expected) << c.name;
}

TEST(ArchiveListing, TarMatchesGnuTarInGnuAndPaxFormats) {
    TempDir dir;
    makeTree(dir.path());
    // Each format stores long names in its own way, yet all must give the same kind of list, with
    // the metadata entries that carry the names left out of it.
    for (std::string format : {"gnu", "pax", "ustar"}) {
        SCOPED_TRACE(format);
        // ustar cannot hold a 150-byte name without a folder to split at, so it gets the tree without it.
        std::string exclude = format == "ustar" ? " --exclude='nnnn*'" : "";
        sh("tar --format=" + format + exclude + " -cf t.tar tree", dir.path());
        auto data = readFile(dir / "t.tar");
        auto listing = listArchive(ArchiveKind::Tar, data, "t.tar", kLimits);
        EXPECT_EQ(listing.message, "");
        EXPECT_FALSE(listing.incomplete);
        EXPECT_EQ(listing.kind, static_cast<int>(ArchiveKind::Tar));
        EXPECT_EQ(describe(listing.entries), describeTarTv(shOutput("tar tvf t.tar", dir.path())));
        // The tree is far below the limit of 500 entries, so nothing is dropped and both counts
        // agree.
        EXPECT_EQ(listing.totalEntries, listing.entries.size());
    }
}

// A cut exactly between two entries counts as complete, even without the zero blocks that end a
// tar. A cut inside a header or inside data sets the incomplete flag.
TEST(ArchiveListing, CutTarListsWhatWasReadAndSaysWhetherItStoppedInsideAnEntry) {
    TempDir dir;
    std::filesystem::create_directories(dir / "t");
    writeFile(dir / "t/a", std::string(100, 'a'));
    writeFile(dir / "t/b", std::string(2000, 'b'));
    writeFile(dir / "t/c", "c");
    sh("tar --format=gnu -cf t.tar t/a t/b t/c", dir.path());
    auto data = readFile(dir / "t.tar");
    struct Cut {
        // With a ending at 1024 and b at 3584, 1024 + 700 leaves b's header and 188 of its 2000
        // bytes: b is listed, but incomplete. 3584 + 100 holds only part of c's header, so c is
        // not listed, while 3584 + 512 holds all of it and c is.
        std::size_t bytes;
        std::size_t entries;
        bool incomplete;
    };
    // a: header + 1 block; b: header + 4 blocks; c: header + 1 block.
    for (Cut cut : {Cut{1024, 1, false}, Cut{1024 + 700, 2, true}, Cut{1024 + 2560, 2, false},
                    Cut{1024 + 2560 + 100, 2, true}, Cut{1024 + 2560 + 512, 3, true}}) {
        auto listing = listArchive(ArchiveKind::Tar, data.substr(0, cut.bytes), "t.tar", kLimits);
        EXPECT_EQ(listing.entries.size(), cut.entries) << cut.bytes;
        EXPECT_EQ(listing.incomplete, cut.incomplete) << cut.bytes;
        EXPECT_EQ(listing.message, "") << cut.bytes;
    }
    auto first = data;
    // Changing one bit of the name makes the header's checksum wrong. In the first header this
    // leaves nothing to list, so a message is expected.
    first[0] ^= 1;
    EXPECT_EQ(listArchive(ArchiveKind::Tar, first, "t.tar", kLimits).message, "This is not a readable tar archive.");
    auto third = data;
    // The same damage in c's header, at 3584: a and b were already read, so they stay and the list
    // is marked incomplete.
    third[1024 + 2560 + 10] ^= 1;
    auto damaged = listArchive(ArchiveKind::Tar, third, "t.tar", kLimits);
    EXPECT_EQ(damaged.entries.size(), 2u);
    EXPECT_TRUE(damaged.incomplete);
    EXPECT_EQ(listArchive(ArchiveKind::Tar, std::string(100, 'x'), "t.tar", kLimits).message,
              "This is not a readable tar archive.");
}

// A ustar header block written by hand, for the fields GNU tar will not produce on demand.
std::string tarHeader(const std::string& name, char type, const std::string& sizeField) {
    std::string block(512, '\0');
    block.replace(0, std::min<std::size_t>(name.size(), 100), name.substr(0, 100));
    block.replace(100, 7, "0000644");
    // An octal size has 11 digits and leaves the twelfth byte zero; a base-256 size fills all 12
    // bytes.
    block.replace(124, sizeField.size(), sizeField);
    block[156] = type;
    // The explicit length keeps the zero byte that belongs to the magic.
    block.replace(257, 6, std::string("ustar\0", 6));
    block.replace(263, 2, "00");
    unsigned sum = 0;
    // The checksum covers the whole header with its own eight bytes counted as spaces, so it must
    // be computed after all the other fields are set.
    for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 0x20 : static_cast<unsigned char>(block[i]);
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "%06o", sum);
    block.replace(148, 7, std::string(checksum, 6) + '\0');
    return block;
}

// Eleven octal digits, so 999 gives "00000001747". The largest size that fits is 2^33 - 1; beyond
// that the text would be cut.
std::string octalSize(std::uint64_t size) {
    char field[12];
    std::snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(size));
    return std::string(field, 11);
}

// Fills up to the next multiple of 512, where the next header has to start: 100 bytes become 512,
// while 512 bytes and an empty string stay as they are.
std::string padded(std::string data) {
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}

TEST(ArchiveListing, TarMetadataNamesAndSizesTheNextEntry) {
    // Each pax record starts with its own total length, counting the digits, the blank and the
    // line feed. For the path that is 4 + 5 + 120 + 1 = 130, and for the size 3 + 5 + 18 + 1 = 27.
    // The last record claims 99 bytes but has 14, so its path must not replace the good one.
    std::string longPath = std::string(120, 'p');
    std::string pax = "27 size=123456789012345678\n" + std::to_string(130) + " path=" + longPath + "\n" +
                      "5 x=\n" + "99 path=never\n"; // a record with no key, then one longer than what is left
    // The link claims 999 bytes, yet the next header follows it directly, so a reader that skipped
    // data for it would lose its place. The header named "huge" has size 0, and the pax records
    // before it must override both its name and its size.
    std::string tar = tarHeader("link", '2', octalSize(999)) +
                      tarHeader("././@PaxHeader", 'x', octalSize(pax.size())) + padded(pax) +
                      tarHeader("huge", '0', octalSize(0)) + std::string(1024, '\0');
    auto listing = listArchive(ArchiveKind::Tar, tar, "x.tar", kLimits);
    ASSERT_EQ(listing.entries.size(), 2u) << listing.message;
    EXPECT_EQ(listing.entries[0].size, 0u) << "a symbolic link has no data of its own";
    EXPECT_EQ(listing.entries[1].name, longPath);
    EXPECT_EQ(listing.entries[1].size, 123456789012345678u);
    EXPECT_TRUE(listing.incomplete) << "the data of the last entry is not there";

    // Base-256 size: 2^33 does not fit the octal field; a value wider than 64 bits damages the header it is in.
    auto big = listArchive(ArchiveKind::Tar, tarHeader("big", '0', bytes({0x80, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0})),
                           "x.tar", kLimits);
    ASSERT_EQ(big.entries.size(), 1u);
    // The 2 has four bytes after it, so the value is 2 * 2^32 = 8589934592. The leading 0x80 just
    // marks the field as binary.
    EXPECT_EQ(big.entries[0].size, 8589934592u);
    // The 1 in the second byte has ten bytes after it and is worth 2^80.
    auto wide = listArchive(ArchiveKind::Tar, tarHeader("w", '0', bytes({0x80, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0})),
                            "x.tar", kLimits);
    EXPECT_TRUE(wide.entries.empty());
    EXPECT_TRUE(wide.incomplete);
}

// Each byte that is not part of valid UTF-8 becomes one U+FFFD, so a three-byte surrogate gives
// three. A control character becomes one as a whole, even when it takes two bytes, as C2 85 does.
TEST(ArchiveListing, NamesAreCleanedAndCut) {
    struct NameCase {
        std::string raw;
        std::uint64_t maxBytes;
        std::string expected;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // The cut makes room for a three-byte ellipsis and keeps characters whole. With a limit of 7,
    // "ab" and two euro signs take 8 bytes; 4 are left before the ellipsis, the first euro sign
    // would need 5, so only "ab" stays. "bad\xFF" and "end" are separate literals because the hex
    // escape would swallow the "e".
    const NameCase cases[] = {
        {"caf\xC3\xA9/\xE2\x82\xAC", 300, "caf\xC3\xA9/\xE2\x82\xAC"},
        {"bad\xFF" "end", 300, "bad" + fffd + "end"},
        {"cut\xE2\x82", 300, "cut" + fffd + fffd},
        {"overlong\xC0\xAF", 300, "overlong" + fffd + fffd},
        {"surrogate\xED\xA0\x80", 300, "surrogate" + fffd + fffd + fffd},
        {"tab\there\x7F\xC2\x85", 300, "tab" + fffd + "here" + fffd + fffd},
        {std::string(400, 'x'), 300, std::string(297, 'x') + "\xE2\x80\xA6"},
        {std::string(300, 'x'), 300, std::string(300, 'x')},
        {"ab\xE2\x82\xAC\xE2\x82\xAC", 7, "ab\xE2\x80\xA6"},
    };
    for (const auto& c : cases) {
        std::string tar = tarHeader(c.raw, '0', octalSize(0));
        // The header holds just the first 100 bytes, so the full name goes ahead of it as the data
        // of a GNU long-name entry.
        if (c.raw.size() > 100) tar = tarHeader("././@LongLink", 'L', octalSize(c.raw.size())) + padded(c.raw) + tar;
        auto listing = listArchive(ArchiveKind::Tar, tar, "x.tar", {500, 268435456, c.maxBytes});
        ASSERT_EQ(listing.entries.size(), 1u) << c.expected;
        EXPECT_EQ(listing.entries[0].name, c.expected);
        EXPECT_LE(listing.entries[0].name.size(), c.maxBytes);
    }
}

TEST(ArchiveListing, ZipMatchesUnzipAndKeepsAtMostTheLimit) {
    TempDir dir;
    std::filesystem::create_directories(dir / "z/folder/inner");
    // File number i is i bytes long, so a size paired with the wrong name shows up in the
    // comparison.
    for (int i = 0; i < 597; ++i) writeFile(dir / ("z/folder/f" + std::to_string(i)), std::string(i, 'q'));
    sh("zip -qr z.zip z", dir.path()); // 597 files and 3 folders
    auto data = readFile(dir / "z.zip");
    auto listing = listArchive(ArchiveKind::Zip, data, "z.zip", {1000, 268435456, 300});
    EXPECT_EQ(listing.message, "");
    EXPECT_FALSE(listing.incomplete);
    EXPECT_EQ(listing.totalEntries, 600u);
    EXPECT_EQ(describe(listing.entries), describeUnzipList(shOutput("unzip -l z.zip", dir.path())));

    // The entry limit caps what is kept, not what is counted, so the total still tells how many
    // were left out.
    auto capped = listArchive(ArchiveKind::Zip, data, "z.zip", kLimits);
    EXPECT_EQ(capped.entries.size(), 500u);
    EXPECT_EQ(capped.totalEntries, 600u);

    // A zip ends with its central directory and end record. Without them there is no list to read,
    // so a cut zip gives a message where a cut tar gives its first entries.
    auto cut = listArchive(ArchiveKind::Zip, data.substr(0, data.size() / 2), "z.zip", kLimits);
    EXPECT_EQ(cut.message, "This is not a readable zip archive.");
    EXPECT_TRUE(cut.entries.empty());
    EXPECT_EQ(listArchive(ArchiveKind::Zip, "", "z.zip", kLimits).message, "This is not a readable zip archive.");

    // An end record alone, 4 signature bytes and 18 zeros, is a valid zip with no entries, so it
    // gives no message.
    std::string empty = bytes({'P', 'K', 5, 6}) + std::string(18, '\0');
    auto none = listArchive(archiveKindOf("x", empty), empty, "x", kLimits);
    EXPECT_EQ(none.message, "");
    EXPECT_TRUE(none.entries.empty());
}

TEST(ArchiveListing, ZipFolderByDosAttributeWithoutTrailingSlash) {
    TempDir dir;
    std::filesystem::create_directories(dir / "d");
    // Renames the entry from "d/" to "d" inside the archive, so the folder can no longer be told
    // by its slash, just by its stored attributes.
    sh("zip -q z.zip d && printf '@ d/\\n@=d\\n' | zipnote -w z.zip", dir.path());
    auto listing = listArchive(ArchiveKind::Zip, readFile(dir / "z.zip"), "z.zip", kLimits);
    ASSERT_EQ(listing.entries.size(), 1u) << listing.message;
    EXPECT_EQ(listing.entries[0].name, "d");
    EXPECT_TRUE(listing.entries[0].isDirectory);
}

TEST(ArchiveListing, GzipListsItsOneFile) {
    TempDir dir;
    std::string content(70000, 'n');
    writeFile(dir / "notes.txt", content);
    // The first file stores the name "notes.txt" in its header; -n leaves it out of the second, so
    // that entry's name has to come from the archive's name.
    sh("gzip -k notes.txt && gzip -c -n notes.txt > plain.GZ", dir.path());
    auto named = readFile(dir / "notes.txt.gz");
    auto unnamed = readFile(dir / "plain.GZ");
    auto badCrc = named;
    // The last eight bytes are the CRC and the length, four each, so this flips a bit in the CRC's
    // first byte.
    badCrc[badCrc.size() - 8] ^= 1;
    struct GzCase {
        const char* what;
        std::string data;
        std::string archiveName;
        std::string entryName;
        // True when the compressed stream was read to its end, even if the trailer after it is
        // wrong or absent. When it is false, the size is not compared with the real one.
        bool exact;
        bool incomplete;
    };
    const GzCase cases[] = {
        {"stored name", named, "renamed.gz", "notes.txt", true, false},
        {"name from the file", unnamed, "plain.GZ", "plain", true, false},
        {"bad CRC", badCrc, "notes.txt.gz", "notes.txt", true, true},
        {"no trailer", named.substr(0, named.size() - 8), "notes.txt.gz", "notes.txt", true, true},
        {"cut stream", named.substr(0, named.size() / 2), "notes.txt.gz", "notes.txt", false, true},
    };
    for (const auto& c : cases) {
        auto listing = listArchive(ArchiveKind::Gzip, c.data, c.archiveName, kLimits);
        ASSERT_EQ(listing.entries.size(), 1u) << c.what << ": " << listing.message;
        EXPECT_EQ(listing.kind, static_cast<int>(ArchiveKind::Gzip)) << c.what;
        EXPECT_EQ(listing.entries[0].name, c.entryName) << c.what;
        EXPECT_EQ(listing.entries[0].sizeExact, c.exact) << c.what;
        if (c.exact) {
            EXPECT_EQ(listing.entries[0].size, content.size()) << c.what;
        }
        EXPECT_EQ(listing.incomplete, c.incomplete) << c.what;
    }
    // The fixed gzip header takes 10 bytes, so 9 are too few. With 13, three letters of the stored
    // name are there but not the zero that ends it.
    EXPECT_EQ(listArchive(ArchiveKind::Gzip, named.substr(0, 9), "n.gz", kLimits).message,
              "This is not a readable gzip file.");
    EXPECT_EQ(listArchive(ArchiveKind::Gzip, named.substr(0, 13), "n.gz", kLimits).message,
              "This is not a readable gzip file.") << "the stored name has no end";
    // The header and "notes.txt" with its zero take 20 bytes. The 0xFF after them announces a
    // deflate block type that does not exist, so nothing can be decompressed.
    EXPECT_EQ(listArchive(ArchiveKind::Gzip, named.substr(0, 20) + "\xFF\xFF\xFF", "n.gz", kLimits).message,
              "This is not a readable gzip file.");
}

TEST(ArchiveListing, TarGzMatchesGnuTarAndReportsCuts) {
    TempDir dir;
    makeTree(dir.path());
    sh("tar -czf t.tar.gz tree && tar --format=gnu -cf t.tar tree", dir.path());
    auto data = readFile(dir / "t.tar.gz");
    auto expected = describeTarTv(shOutput("tar tvzf t.tar.gz", dir.path()));
    // Gzip must give the same result as TarGz, with the kind reported as TarGz: the decompressed
    // content shows that it is a tar.
    for (auto kind : {ArchiveKind::TarGz, ArchiveKind::Gzip}) {
        auto listing = listArchive(kind, data, "t.bin", kLimits);
        EXPECT_EQ(listing.kind, static_cast<int>(ArchiveKind::TarGz));
        EXPECT_EQ(listing.message, "");
        EXPECT_FALSE(listing.incomplete);
        EXPECT_EQ(describe(listing.entries), expected);
    }
    // Cut after about 100 bytes of output, then after several entries (the big file's data is compressed last).
    auto tar = readFile(dir / "t.tar");
    writeFile(dir / "short", tar.substr(0, 100));
    sh("gzip -c short > short.gz", dir.path());
    auto shortGz = readFile(dir / "short.gz");
    // Takes off the 8-byte trailer and 2 bytes of the stream. What is left cannot fill a 512-byte
    // tar header, so there is no entry to show.
    auto cutEarly = listArchive(ArchiveKind::TarGz, shortGz.substr(0, shortGz.size() - 10), "s.tar.gz", kLimits);
    EXPECT_EQ(cutEarly.message, "This archive is damaged or cut short.");
    auto cutLate = listArchive(ArchiveKind::TarGz, data.substr(0, data.size() - 30), "t.tar.gz", kLimits);
    EXPECT_EQ(cutLate.message, "");
    EXPECT_TRUE(cutLate.incomplete);
    EXPECT_FALSE(cutLate.entries.empty());

    // Long enough for a header block, but its content is no tar header, which is a different
    // message from the one for a cut.
    writeFile(dir / "text", std::string(2000, 't'));
    sh("gzip -c text > text.gz && : | gzip -c > nothing.gz", dir.path());
    EXPECT_EQ(listArchive(ArchiveKind::TarGz, readFile(dir / "text.gz"), "x.tgz", kLimits).message,
              "This is not a readable tar archive.");
    // A gzip of no bytes at all counts as an archive without entries, not as damage.
    auto nothing = listArchive(ArchiveKind::TarGz, readFile(dir / "nothing.gz"), "x.tgz", kLimits);
    EXPECT_EQ(nothing.message, "");
    EXPECT_TRUE(nothing.entries.empty());
}

// The highest resident memory of the process so far, in KiB on Linux. It does not go down when
// memory is freed.
long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(ArchiveListing, HugeGzipStopsAtTheLimitInBoundedMemory) {
    TempDir dir;
    sh("head -c 300M /dev/zero | gzip > zeros.gz", dir.path());
    auto data = readFile(dir / "zeros.gz");
    // Read after the file is loaded, so the compressed data itself is not counted as growth.
    long before = peakRssKb();
    auto listing = listArchive(ArchiveKind::Gzip, data, "zeros.gz", kLimits);
    long grownKb = peakRssKb() - before;
    ASSERT_EQ(listing.entries.size(), 1u) << listing.message;
    EXPECT_EQ(listing.entries[0].name, "zeros");
    EXPECT_FALSE(listing.entries[0].sizeExact);
    // Between 256 and 300 MiB: reading went past the limit and then stopped before the end, so the
    // size is a lower bound.
    EXPECT_GT(listing.entries[0].size, kLimits.maxInflatedBytes);
    EXPECT_LT(listing.entries[0].size, 300u << 20);
    EXPECT_TRUE(listing.incomplete);
    // 16 MiB is far less than the 256 MiB that were decompressed, so the output cannot have been
    // kept in memory.
    EXPECT_LT(grownKb, 16 * 1024) << "peak RSS grew by " << grownKb << " KiB";
}

TEST(ArchiveListing, RandomBytesGiveASentenceNeverACrash) {
    // A fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 2047, so empty input and input shorter than a tar block both
        // occur.
        std::string data(next() % 2048, '\0');
        for (auto& c : data) c = static_cast<char>(next() >> 24);
        // Valid starts make each reader go further than its first check.
        if (round % 4 == 1 && data.size() >= 4) data.replace(0, 4, bytes({0x1F, 0x8B, 8, 0}));
        if (round % 4 == 2 && data.size() >= 4) data.replace(0, 4, bytes({'P', 'K', 3, 4}));
        for (auto kind : {ArchiveKind::Zip, ArchiveKind::Tar, ArchiveKind::TarGz, ArchiveKind::Gzip}) {
            auto listing = listArchive(kind, data, "r", kLimits);
            if (!listing.message.empty()) {
                // A message and entries exclude each other. Whatever was partly read comes without
                // a message.
                EXPECT_TRUE(listing.entries.empty());
            }
        }
    }
}

} // namespace
} // namespace ovrin
