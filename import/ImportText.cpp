/*
 * Reads files chosen for import under a size limit and turns their bytes into UTF-8 text. Reading
 * and decoding are separate steps: readImportFile returns raw bytes, and the caller picks the
 * decoder. decodeUnicodeText goes by the byte order mark and passes text without a UTF-16 or
 * UTF-32 mark on unchecked, while utf8OrWindows1252 and sanitizeUtf8 look at the bytes themselves.
 * What cannot be decoded becomes U+FFFD instead of an error, and no state is kept between calls.
 */
#include "import/ImportText.h"

#include "app/platform/RegularFile.h"
#include "app/platform/TextUtil.h"

#include <cstdint>
#include <cstring>

namespace ovrin {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The length of the well-formed sequence at `i` as a positive number, or the length of its maximal ill-formed
// subpart (at least 1) as a negative number.
int sequenceAt(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII; like stray
    // continuation bytes, they end in the -1 branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        // The narrowed second byte rules out overlong forms after E0 and F0, surrogates after ED
        // (ED A0 80 would be U+D800) and values above U+10FFFF after F4.
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        // The k bytes accepted so far form the bad part, and the byte that broke the sequence is
        // not counted. For E2 82 41 the result is -2, so the next call starts at 41 and the "A"
        // survives.
        if (i + k >= s.size()) return -k;
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi) return -k;
    }
    return length;
}

// Windows-1252's characters for 0x80..0x9F; zero marks the five bytes the code page leaves undefined.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Uses a larger unit only when it divides evenly, so the limit is never rounded: 2097152 gives "2
// MiB", but 1536 stays "1536 bytes".
std::string describeSize(std::size_t bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

} // namespace

// On success `error` is empty; on refusal the result is nullopt and `error` holds a full sentence
// for the user. The system's reason is added only where opening or reading failed.
std::optional<std::string> readImportFile(const std::string& path, std::size_t maxBytes, std::string& error) {
    error.clear();
    std::string bytes;
    int systemError = 0;
    switch (readRegularFile(path, maxBytes, bytes, systemError)) {
        case FileRefusal::None: return bytes;
        case FileRefusal::CannotOpen:
            error = "Could not open " + path + ": " + std::strerror(systemError) + ".";
            break;
        case FileRefusal::ReadFailed:
            error = "Could not read " + path + ": " + std::strerror(systemError) + ".";
            break;
        case FileRefusal::NotRegular: error = path + " is not a regular file, so it was not read."; break;
        case FileRefusal::TooLarge:
            error = path + " is larger than " + describeSize(maxBytes) + ", so it was not read.";
            break;
    }
    return std::nullopt;
}

std::string stripUtf8Bom(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return std::string(bytes);
}

namespace {

enum class ByteOrder { Little, Big };

// Puts the most significant byte first: the bytes AC 20 read as Little give 0x20AC. The caller
// must make sure that `width` bytes are there from `at` on.
uint32_t unitAt(std::string_view bytes, std::size_t at, std::size_t width, ByteOrder order) {
    uint32_t value = 0;
    for (std::size_t k = 0; k < width; ++k) {
        const auto b = static_cast<unsigned char>(bytes[at + (order == ByteOrder::Little ? width - 1 - k : k)]);
        value = (value << 8) | b;
    }
    return value;
}

std::string decodeUtf16(std::string_view bytes, ByteOrder order) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    for (; i + 2 <= bytes.size(); i += 2) {
        const uint32_t unit = unitAt(bytes, i, 2, order);
        // A high surrogate counts only with a low one right after it: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = U+1F600. Otherwise it alone is replaced, and the following unit is
        // decoded on its own.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 4 <= bytes.size()) {
            const uint32_t low = unitAt(bytes, i + 2, 2, order);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                // Skips the low surrogate; the loop's own step skips the high one.
                i += 2;
                continue;
            }
        }
        appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
    }
    // An odd byte left at the end becomes one replacement character, so truncation stays visible.
    if (i < bytes.size()) appendUtf8(out, kReplacement);
    return out;
}

std::string decodeUtf32(std::string_view bytes, ByteOrder order) {
    std::string out;
    out.reserve(bytes.size() / 2);
    std::size_t i = 0;
    for (; i + 4 <= bytes.size(); i += 4) {
        const uint32_t cp = unitAt(bytes, i, 4, order);
        const bool character = cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        appendUtf8(out, character ? cp : kReplacement);
    }
    if (i < bytes.size()) appendUtf8(out, kReplacement);
    return out;
}

// substr() shortens to what is there, so a text shorter than the mark simply compares unequal.
bool startsWith(std::string_view bytes, std::string_view mark) { return bytes.substr(0, mark.size()) == mark; }

} // namespace

std::string decodeUnicodeText(std::string_view bytes) {
    using namespace std::string_view_literals;
    // UTF-32 first: its little-endian mark begins with UTF-16's.
    if (startsWith(bytes, "\xFF\xFE\x00\x00"sv)) return decodeUtf32(bytes.substr(4), ByteOrder::Little);
    // The sv suffix keeps the zero bytes in the mark. As a plain C string this one would end at
    // once, and an empty mark matches every text.
    if (startsWith(bytes, "\x00\x00\xFE\xFF"sv)) return decodeUtf32(bytes.substr(4), ByteOrder::Big);
    if (startsWith(bytes, "\xFF\xFE"sv)) return decodeUtf16(bytes.substr(2), ByteOrder::Little);
    if (startsWith(bytes, "\xFE\xFF"sv)) return decodeUtf16(bytes.substr(2), ByteOrder::Big);
    return stripUtf8Bom(bytes);
}

// One ill-formed sequence makes the whole text Windows-1252, its valid multi-byte parts included.
// A lone E9 then becomes U+00E9, written as C3 A9.
std::string utf8OrWindows1252(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else if (b < 0xA0) {
            const char16_t cp = kWindows1252High[b - 0x80];
            appendUtf8(out, cp ? cp : kReplacement);
        } else {
            // From A0 up, Windows-1252 bytes equal their Unicode code points, so no table is
            // needed.
            appendUtf8(out, b);
        }
    }
    return out;
}

std::string sanitizeUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        // Never zero, so each pass moves forward. Well-formed sequences are copied unchanged, and
        // each ill-formed part gives one replacement character.
        const int n = sequenceAt(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            appendUtf8(out, kReplacement);
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

std::string dropCarriageReturns(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a carriage return directly before a line feed is dropped; a lone one stays, and
        // "\r\r\n" becomes "\r\n".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

} // namespace ovrin
