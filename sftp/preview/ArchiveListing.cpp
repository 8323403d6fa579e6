/*
 * Lists what a zip, tar, gzipped tar or single gzip file held in memory contains, without
 * unpacking anything to disk. archiveKindOf picks a kind from the name first and the leading bytes
 * second; listArchive hands the data to the lister for that kind. Zip goes through libzip, while
 * tar headers are parsed here by TarReader, which is fed either the whole buffer or the pieces
 * GzipScan inflates. Listers add rows through addEntry, which cleans names and caps the rows, and
 * report trouble in two ways: a message when nothing can be shown, or the incomplete flag when the
 * rows found so far are still worth showing.
 */
#include "sftp/preview/ArchiveListing.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

namespace ovrin {

namespace {

constexpr std::string_view kNotAnArchive = "This is not an archive.";
constexpr std::string_view kBadZip = "This is not a readable zip archive.";
constexpr std::string_view kBadTar = "This is not a readable tar archive.";
constexpr std::string_view kBadGzip = "This is not a readable gzip file.";
constexpr std::string_view kCutShort = "This archive is damaged or cut short.";

constexpr std::size_t kBlock = 512;
// Upper bound on the bytes kept of one long name or pax block, since its declared size comes from
// the archive; the excess is skipped, not stored.
constexpr std::uint64_t kMaxCollected = 65536;
constexpr std::size_t kInflateWindow = 32 * 1024;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded to lower case, so `suffix` must be passed in lower case.
bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    auto tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (lowerAscii(tail[i]) != suffix[i]) return false;
    return true;
}

auto byteAt(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Length of the well-formed UTF-8 sequence at `pos` and its code point, or nothing for a bad or cut sequence.
std::optional<std::pair<std::size_t, char32_t>> utf8At(std::string_view s, std::size_t pos) {
    unsigned char b = byteAt(s, pos);
    if (b < 0x80) return std::pair<std::size_t, char32_t>{1, b};
    std::size_t len = 0;
    char32_t cp = 0, min = 0;
    // `min` is the smallest code point that needs this many bytes; it lets the final test refuse
    // overlong forms. C0 80 decodes to 0, which is below 0x80, so it is rejected.
    if ((b & 0xE0) == 0xC0) { len = 2; cp = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; cp = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; cp = b & 0x07; min = 0x10000; }
    else return std::nullopt;
    if (pos + len > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char c = byteAt(s, pos + i);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return std::pair<std::size_t, char32_t>{len, cp};
}

// Covers the C1 range 0x80 to 0x9F as well as ASCII controls; it needs decoded code points,
// because those values are also ordinary continuation bytes in raw UTF-8.
bool isControl(char32_t cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F); }

// Names come from remote bytes: keep them printable, valid UTF-8 and short enough for one row.
std::string cleanName(std::string_view raw, std::uint64_t maxBytes) {
    std::string out;
    std::size_t lastFit = 0; // longest prefix (on a piece boundary) that still leaves room for the ellipsis
    std::size_t pos = 0;
    while (pos < raw.size()) {
        std::string_view piece = kReplacement;
        // A bad byte advances by one only, so a valid character right after it is still
        // recognised. A control character is skipped whole and becomes a single replacement mark.
        std::size_t advance = 1;
        if (auto seq = utf8At(raw, pos)) {
            advance = seq->first;
            if (!isControl(seq->second)) piece = raw.substr(pos, seq->first);
        }
        // Cutting starts only once a piece really does not fit, so a name of exactly maxBytes
        // stays whole. With maxBytes 8, "abcdefghij" fills up to "abcdefgh", falls back to the
        // five bytes at lastFit and gains the three-byte ellipsis. A limit below three leaves no
        // room for the ellipsis and yields an empty string.
        if (out.size() + piece.size() > maxBytes) {
            out.resize(lastFit);
            if (out.size() + kEllipsis.size() <= maxBytes) out += kEllipsis;
            return out;
        }
        out += piece;
        if (out.size() + kEllipsis.size() <= maxBytes) lastFit = out.size();
        pos += advance;
    }
    return out;
}

void addEntry(ArchiveListing& listing, const ArchiveLimits& limits, std::string_view rawName, std::uint64_t size,
              bool isDirectory, bool sizeExact) {
    // Counted before the cap is tested, so the total keeps growing after the rows stop and shows
    // how many entries were left out.
    ++listing.totalEntries;
    if (listing.entries.size() >= limits.maxEntries) return;
    // The braces fill the fields by position, with the exactness flag before the directory flag,
    // the reverse of this function's parameter order.
    listing.entries.push_back({cleanName(rawName, limits.maxNameBytes), size, sizeExact, isDirectory});
}

bool isOctal(unsigned char c) { return c >= '0' && c <= '7'; }

// Octal tar numbers: leading blanks and zeros, then digits up to the first other byte.
std::optional<std::uint64_t> parseOctal(std::string_view field) {
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '0')) ++i;
    std::uint64_t value = 0;
    for (; i < field.size() && isOctal(byteAt(field, i)); ++i) {
        // The next shift would push bits out of the top, so an oversized number is refused rather
        // than wrapped. A field without digits gives 0, not a failure.
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 3)) return std::nullopt;
        value = (value << 3) | static_cast<std::uint64_t>(field[i] - '0');
    }
    return value;
}

// Takes at most eight significant bytes; higher ones would be shifted out silently, so callers
// limit the field or check its upper bytes first.
std::uint64_t bigEndian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) value = (value << 8) | byteAt(bytes, i);
    return value;
}

// Expects a full 512-byte block. Besides guarding against damage, this is how GzipScan recognises
// a tar by its contents.
bool tarChecksumValid(std::string_view block) {
    std::uint64_t stored = 0;
    // A set high bit in the first byte marks a binary number instead of octal digits.
    if (byteAt(block, 148) & 0x80) {
        stored = bigEndian(block.substr(149, 7));
    } else {
        auto octal = parseOctal(block.substr(148, 8));
        if (!octal) return false;
        stored = *octal;
    }
    std::uint64_t sum = 0;
    // The checksum field itself, bytes 148 to 155, counts as eight spaces. An all-zero block
    // therefore sums to 256 against a stored 0 and fails, which is why callers test for zero
    // blocks separately.
    for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? 0x20 : byteAt(block, i);
    return stored == sum;
}

std::string_view untilZero(std::string_view field) {
    auto end = field.find('\0');
    return end == std::string_view::npos ? field : field.substr(0, end);
}

// Strict, unlike parseOctal: an empty text, a stray character or an overflow gives nothing.
std::optional<std::uint64_t> parseDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Reads tar headers from data that arrives in pieces of any size, keeping one block and the metadata it needs.
class TarReader final {
public:
    // Both references are kept, so the listing and the limits must outlive the reader.
    TarReader(ArchiveListing& listing, const ArchiveLimits& limits) : listing_(listing), limits_(limits) {}

    // False once the reader has seen the end marker or a damaged header and wants no more data.
    bool feed(std::string_view data) {
        while (!data.empty() && !ended_ && !failed_) {
            // Two states alternate: with nothing to skip, bytes fill the next header block;
            // otherwise they belong to the current entry's data and padding. Either can stop at
            // the end of a piece and resume in the next call.
            if (skipRemaining_ == 0) {
                std::size_t take = std::min(data.size(), kBlock - blockFill_);
                std::memcpy(block_.data() + blockFill_, data.data(), take);
                blockFill_ += take;
                data.remove_prefix(take);
                if (blockFill_ == kBlock) {
                    // Reset before the step, so that a reader which ends or fails on this header
                    // does not also look as if it stopped inside a block.
                    blockFill_ = 0;
                    headerStep();
                }
                continue;
            }
            auto take = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), skipRemaining_));
            // Only the declared size is collected; the padding that follows is skipped with the
            // rest.
            if (collecting_ && collectRemaining_ > 0) {
                auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(take, collectRemaining_));
                collected_.append(data.data(), keep);
                collectRemaining_ -= keep;
            }
            skipRemaining_ -= take;
            data.remove_prefix(take);
            if (skipRemaining_ == 0 && collecting_) collectedDataStep();
        }
        return !ended_ && !failed_;
    }

    // The end marker alone counts, so an empty tar is a valid archive with no rows.
    bool sawArchive() const { return headersSeen_ > 0 || ended_; }
    bool ended() const { return ended_; }
    // Data that stops exactly between entries is accepted even without an end marker; stopping
    // inside a header or an entry's data is not.
    bool cutOrDamaged() const { return failed_ || blockFill_ > 0 || skipRemaining_ > 0; }

private:
    void headerStep() {
        std::string_view block(block_.data(), kBlock);
        // Must come before the checksum test, which a zero block would fail. One such block is
        // enough to end the reading.
        if (std::all_of(block.begin(), block.end(), [](char c) { return c == 0; })) {
            ended_ = true;
            return;
        }
        if (!tarChecksumValid(block)) {
            failed_ = true;
            return;
        }
        ++headersSeen_;
        auto size = entrySize(block);
        if (!size) {
            failed_ = true;
            return;
        }
        char type = block[156];
        bool metadata = type == 'K' || type == 'L' || type == 'g' || type == 'x';
        // A pax size replaces the header's for the next real entry and is then used up. Metadata
        // headers in between leave it pending, so a long-name block does not consume it.
        if (paxSizeSet_ && !metadata) {
            size = paxSize_;
            paxSizeSet_ = false;
        }
        // Keeps the rounding below from wrapping around to a small number, which would put the
        // reader at the wrong place for the next header.
        if (*size > std::numeric_limits<std::uint64_t>::max() - (kBlock - 1)) {
            failed_ = true;
            return;
        }
        // Data occupies whole blocks: 0 stays 0, 512 stays 512, and 1000 becomes 1024.
        std::uint64_t padded = (*size + kBlock - 1) / kBlock * kBlock;
        // Long link targets and global pax records affect no row here, so their data is passed
        // over unread.
        if (type == 'K' || type == 'g') {
            skipRemaining_ = padded;
        } else if (type == 'L' || type == 'x') {
            collecting_ = true;
            collectType_ = type == 'L' ? 1 : 2;
            collected_.clear();
            collectRemaining_ = std::min(*size, kMaxCollected);
            skipRemaining_ = padded;
            // With no data to skip, feed would not reach the step that ends collecting, and the
            // flag would carry over into the next entry's data.
            if (padded == 0) collectedDataStep();
        } else {
            entryStep(block, type, *size, padded);
        }
    }

    static std::optional<std::uint64_t> entrySize(std::string_view block) {
        auto field = block.substr(124, 12);
        if (byteAt(field, 0) & 0x80) {
            // A binary size has eleven bytes after the marker. The first three must be zero so
            // that the other eight fit in 64 bits.
            if (field[1] != 0 || field[2] != 0 || field[3] != 0) return std::nullopt;
            return bigEndian(field.substr(1, 11));
        }
        return parseOctal(field);
    }

    void entryStep(std::string_view block, char type, std::uint64_t size, std::uint64_t padded) {
        std::string name;
        // A name from a preceding long-name or pax block wins over the header's 100-byte field and
        // serves one entry only; an empty one falls back to the header.
        if (!longName_.empty()) {
            name = std::move(longName_);
            longName_.clear();
        } else {
            name = untilZero(block.substr(0, 100));
            // The prefix field is read only when the magic is present: prefix "a/b" and name
            // "c.txt" give "a/b/c.txt".
            if (block.substr(257, 5) == "ustar") {
                auto prefix = untilZero(block.substr(345, 155));
                if (!prefix.empty()) name = std::string(prefix) + "/" + name;
            }
        }
        bool isDirectory = type == '5' || (!name.empty() && name.back() == '/');
        // Links, devices and FIFOs have no data blocks, whatever size their header states.
        // Skipping by that size would swallow the headers that follow.
        bool special = type >= '1' && type <= '6' && type != '5';
        if (special) {
            size = 0;
            padded = 0;
        }
        skipRemaining_ = padded;
        addEntry(listing_, limits_, name, isDirectory ? 0 : size, isDirectory, true);
    }

    void collectedDataStep() {
        collecting_ = false;
        if (collectType_ == 1) {
            longName_ = std::string(untilZero(collected_));
        } else {
            parsePaxRecords(collected_);
        }
        collected_.clear();
    }

    void parsePaxRecords(std::string_view text) {
        while (!text.empty()) {
            std::size_t digits = 0;
            while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
            if (digits == 0 || digits >= text.size() || text[digits] != ' ') return;
            auto length = parseDecimal(text.substr(0, digits));
            // Requiring more than the digits and the space keeps the subtraction below from
            // wrapping and makes each pass consume something. A record longer than the remaining
            // text, as after the collecting cap, ends the parsing but keeps the earlier values.
            if (!length || *length <= digits + 1 || *length > text.size()) return;
            // The length counts the whole record, its own digits included. For "12 path=a/b\n",
            // two digits and the space leave nine bytes, "path=a/b" and the newline.
            auto record = text.substr(digits + 1, static_cast<std::size_t>(*length) - digits - 1);
            text.remove_prefix(static_cast<std::size_t>(*length));
            if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
            auto eq = record.find('=');
            if (eq == std::string_view::npos) continue;
            auto key = record.substr(0, eq);
            auto value = record.substr(eq + 1);
            if (key == "path") {
                longName_ = std::string(value);
            } else if (key == "size") {
                // An unreadable value is ignored, and the size in the entry's own header stands.
                if (auto parsed = parseDecimal(value)) {
                    paxSize_ = *parsed;
                    paxSizeSet_ = true;
                }
            }
        }
    }

    ArchiveListing& listing_;
    const ArchiveLimits& limits_;
    std::array<char, kBlock> block_{};
    std::size_t blockFill_ = 0;
    // Bytes left of the current entry's data, padding included; 0 means a header comes next.
    std::uint64_t skipRemaining_ = 0;
    std::uint64_t headersSeen_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    bool collecting_ = false;
    // 1 for a long-name block, 2 for pax records.
    int collectType_ = 0;
    std::string collected_;
    std::uint64_t collectRemaining_ = 0;
    std::string longName_;
    std::uint64_t paxSize_ = 0;
    // A separate flag because 0 is a legitimate pax size.
    bool paxSizeSet_ = false;
};

void listZip(std::string_view data, const ArchiveLimits& limits, ArchiveListing& listing) {
    // The shortest zip is its end-of-directory record; an empty buffer would otherwise open as a new, empty archive.
    if (data.size() < 22) {
        listing.message = kBadZip;
        return;
    }
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, so it still belongs to the caller and must stay
    // valid until the archive is discarded.
    zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        // A successful open takes over the source; after a failed one it is still ours to free.
        if (source) zip_source_free(source);
        listing.message = kBadZip;
        return;
    }
    auto count = static_cast<std::uint64_t>(std::max<zip_int64_t>(0, zip_get_num_entries(archive, 0)));
    bool statFailed = false;
    for (std::uint64_t i = 0; i < count && i < limits.maxEntries; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // Raw names are requested so that libzip does not convert them; cleanName deals with bytes
        // that are not UTF-8.
        if (zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
            statFailed = true;
            break;
        }
        std::string_view name = stat.name;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, i, 0, &opsys, &attributes);
        // A directory is recognised by a trailing slash or by its attribute bit, as an entry may
        // carry just one of the two.
        bool isDirectory = (!name.empty() && name.back() == '/') || (attributes & 0x10) != 0;
        std::uint64_t size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
        addEntry(listing, limits, name, size, isDirectory, true);
    }
    if (statFailed) {
        listing.incomplete = true;
    } else {
        // The loop stops at maxEntries, so the real count replaces what addEntry tallied. After a
        // failed entry the tally stays, covering just the rows that were read.
        listing.totalEntries = count;
    }
    // Frees the archive and its source without writing anything.
    zip_discard(archive);
}

struct GzipHeader {
    std::size_t end = 0;
    std::string_view storedName;
};

// Finds where the compressed data starts. `storedName` is a view into `data`, not a copy.
std::optional<GzipHeader> parseGzipHeader(std::string_view data) {
    if (data.size() < 10 || byteAt(data, 0) != 0x1F || byteAt(data, 1) != 0x8B || byteAt(data, 2) != 0x08)
        return std::nullopt;
    unsigned char flags = byteAt(data, 3);
    GzipHeader header;
    std::size_t pos = 10;
    if (flags & 0x04) {
        if (data.size() < 12) return std::nullopt;
        // Two length bytes, low byte first, then that many bytes: 05 00 moves pos from 10 to 17.
        // The result may lie past the end, which the later checks catch.
        pos += 2 + (byteAt(data, 10) | (static_cast<std::size_t>(byteAt(data, 11)) << 8));
    }
    auto skipZeroTerminated = [&](std::string_view* text) {
        if (pos > data.size()) return false;
        auto zero = data.find('\0', pos);
        if (zero == std::string_view::npos) return false;
        if (text) *text = data.substr(pos, zero - pos);
        pos = zero + 1;
        return true;
    };
    // The optional fields have a fixed order, name before comment, so each step relies on pos as
    // the previous one left it.
    if ((flags & 0x08) && !skipZeroTerminated(&header.storedName)) return std::nullopt;
    if ((flags & 0x10) && !skipZeroTerminated(nullptr)) return std::nullopt;
    if (flags & 0x02) pos += 2;
    if (pos > data.size()) return std::nullopt;
    header.end = pos;
    return header;
}

enum class InflateEnd { Done, Stopped, OverLimit, Error };

// Streams a gzip body through one window-sized buffer: it is counted and checksummed, and its first block decides
// whether a tar reader sees the rest.
class GzipScan final {
public:
    GzipScan(bool tarExpected, const ArchiveLimits& limits, ArchiveListing& listing)
        : tarExpected_(tarExpected), limits_(limits), tar_(listing, limits) {}

    InflateEnd run(std::string_view body) {
        z_stream stream{};
        // Negative window bits select raw deflate: the header is already parsed, and the trailer
        // stays unread in the input for trailerMatches.
        if (inflateInit2(&stream, -15) != Z_OK) return InflateEnd::Error;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
        stream.avail_in = static_cast<uInt>(std::min<std::size_t>(body.size(), std::numeric_limits<uInt>::max()));
        std::vector<char> window(kInflateWindow);
        InflateEnd end = InflateEnd::Error;
        for (;;) {
            stream.next_out = reinterpret_cast<Bytef*>(window.data());
            stream.avail_out = static_cast<uInt>(window.size());
            int status = inflate(&stream, Z_NO_FLUSH);
            std::size_t produced = window.size() - stream.avail_out;
            bool wantsMore = consume(std::string_view(window.data(), produced));
            // The order of these tests matters: a stream that finishes counts as Done even if its
            // last piece also passed the limit or satisfied the tar reader.
            if (status == Z_STREAM_END) { end = InflateEnd::Done; break; }
            if (!wantsMore) { end = InflateEnd::Stopped; break; }
            // Tested after the piece is counted, so the scan may overshoot by up to one window.
            // With a limit of 100000 and full windows it stops at 131072.
            if (count_ > limits_.maxInflatedBytes) { end = InflateEnd::OverLimit; break; }
            // Input that runs out early also lands here, because inflate reports that it can make
            // no progress.
            if (status != Z_OK) { end = InflateEnd::Error; break; }
        }
        trailing_ = body.substr(body.size() - stream.avail_in);
        inflateEnd(&stream);
        return end;
    }

    bool isTar() const { return isTar_; }
    std::uint64_t count() const { return count_; }
    TarReader& tar() { return tar_; }

    // Meaningful only after run has set `trailing_`, a view into the body passed to it.
    bool trailerMatches() const {
        if (trailing_.size() < 8) return false;
        auto littleEndian = [&](std::size_t at) {
            std::uint32_t value = 0;
            for (int i = 3; i >= 0; --i) value = (value << 8) | byteAt(trailing_, at + static_cast<std::size_t>(i));
            return value;
        };
        // The trailer stores the length modulo 2^32, hence the cast: 4294967301 bytes are recorded
        // as 5.
        return littleEndian(0) == crc_ && littleEndian(4) == static_cast<std::uint32_t>(count_);
    }

private:
    // Returns false only when the tar reader wants no more; a plain gzip file is read on, because
    // its size is the thing being measured.
    bool consume(std::string_view piece) {
        count_ += piece.size();
        crc_ = static_cast<std::uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(piece.data()),
                                                static_cast<uInt>(piece.size())));
        if (!decided_) {
            std::size_t take = std::min(piece.size(), kBlock - head_.size());
            head_.append(piece.data(), take);
            piece.remove_prefix(take);
            // A stream shorter than one block never gets past this point and so is not treated as
            // a tar.
            if (head_.size() < kBlock) return true;
            decided_ = true;
            bool allZero = std::all_of(head_.begin(), head_.end(), [](char c) { return c == 0; });
            // An all-zero block is an empty tar only if the name promised one; otherwise it is
            // plain content.
            isTar_ = tarChecksumValid(head_) || (tarExpected_ && allZero);
            // The held-back block goes to the reader first, then the rest of the piece, so the
            // reader sees the stream unbroken from its first byte.
            if (isTar_ && !tar_.feed(head_)) return false;
        }
        if (isTar_) return tar_.feed(piece);
        return true;
    }

    bool tarExpected_;
    const ArchiveLimits& limits_;
    TarReader tar_;
    std::string head_;
    bool decided_ = false;
    bool isTar_ = false;
    std::uint64_t count_ = 0;
    std::uint32_t crc_ = 0;
    std::string_view trailing_;
};

std::string singleFileName(std::string_view stored, std::string_view archiveName) {
    if (!stored.empty()) return std::string(stored);
    // The length test keeps a file called just ".gz" from ending up with an empty name;
    // "notes.txt.gz" becomes "notes.txt".
    if (archiveName.size() > 3 && endsWithNoCase(archiveName, ".gz"))
        return std::string(archiveName.substr(0, archiveName.size() - 3));
    return std::string(archiveName);
}

void listGzip(std::string_view data, std::string_view name, bool tarExpected, const ArchiveLimits& limits,
              ArchiveListing& listing) {
    auto header = parseGzipHeader(data);
    if (!header) {
        listing.message = kBadGzip;
        return;
    }
    GzipScan scan(tarExpected, limits, listing);
    InflateEnd end = scan.run(data.substr(header->end));
    if (scan.isTar()) {
        // Contents decide here: a file taken for plain gzip is reported as a gzipped tar when its
        // first block is a tar header.
        listing.kind = static_cast<int>(ArchiveKind::TarGz);
        TarReader& tar = scan.tar();
        if (!tar.sawArchive()) {
            listing.message = kBadTar;
            return;
        }
        // Catches a stream that broke off exactly between two entries, which the reader alone
        // accepts. Once the end marker was seen, whatever follows no longer matters.
        bool streamCut = (end == InflateEnd::OverLimit || end == InflateEnd::Error) && !tar.ended();
        listing.incomplete = tar.cutOrDamaged() || streamCut;
        return;
    }
    if (tarExpected) {
        // A complete stream with no bytes in it is shown as an empty archive, without a message.
        if (end == InflateEnd::Done && scan.count() == 0) return;
        // Less than one block came out before the error, too little to judge whether it was a tar,
        // so the damage is reported instead.
        if (end == InflateEnd::Error && scan.count() < kBlock) {
            listing.message = kCutShort;
        } else {
            listing.message = kBadTar;
        }
        return;
    }
    if (end == InflateEnd::Error && scan.count() == 0) {
        listing.message = kBadGzip;
        return;
    }
    listing.kind = static_cast<int>(ArchiveKind::Gzip);
    bool done = end == InflateEnd::Done;
    // If inflating stopped early, the count is only what was reached, so the size is marked as not
    // exact.
    addEntry(listing, limits, singleFileName(header->storedName, name), scan.count(), false, done);
    listing.incomplete = !(done && scan.trailerMatches());
}

void listTar(std::string_view data, const ArchiveLimits& limits, ArchiveListing& listing) {
    TarReader tar(listing, limits);
    tar.feed(data);
    if (!tar.sawArchive()) {
        listing.message = kBadTar;
        return;
    }
    listing.incomplete = tar.cutOrDamaged();
}

} // namespace

ArchiveKind archiveKindOf(std::string_view name, std::string_view head) {
    // Tested before the ".gz" suffix, which would also match "x.tar.gz". Any known suffix outranks
    // the leading bytes.
    if (endsWithNoCase(name, ".tar.gz") || endsWithNoCase(name, ".tgz")) return ArchiveKind::TarGz;
    if (endsWithNoCase(name, ".zip") || endsWithNoCase(name, ".jar")) return ArchiveKind::Zip;
    if (endsWithNoCase(name, ".tar")) return ArchiveKind::Tar;
    if (endsWithNoCase(name, ".gz")) return ArchiveKind::Gzip;
    // The second signature is the end record, which is what an empty zip starts with.
    if (head.size() >= 4 && head.substr(0, 2) == "PK" &&
        ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6)))
        return ArchiveKind::Zip;
    if (head.size() >= 3 && byteAt(head, 0) == 0x1F && byteAt(head, 1) == 0x8B && byteAt(head, 2) == 0x08)
        return ArchiveKind::Gzip;
    // The magic occupies bytes 257 to 261, so a shorter head cannot be recognised. A tar without
    // it is found by its name only.
    if (head.size() >= 262 && head.substr(257, 5) == "ustar") return ArchiveKind::Tar;
    return ArchiveKind::None;
}

ArchiveListing listArchive(ArchiveKind kind, std::string_view data, std::string_view name,
                           const ArchiveLimits& limits) {
    ArchiveListing listing;
    listing.kind = static_cast<int>(kind);
    switch (kind) {
    case ArchiveKind::None: listing.message = kNotAnArchive; break;
    case ArchiveKind::Zip: listZip(data, limits, listing); break;
    case ArchiveKind::Tar: listTar(data, limits, listing); break;
    case ArchiveKind::TarGz: listGzip(data, name, true, limits, listing); break;
    case ArchiveKind::Gzip: listGzip(data, name, false, limits, listing); break;
    }
    // A message means nothing can be shown, so rows, total and flag are reset, and callers never
    // get a message together with a partial listing.
    if (!listing.message.empty()) {
        listing.entries.clear();
        listing.totalEntries = 0;
        listing.incomplete = false;
    }
    return listing;
}

} // namespace ovrin
