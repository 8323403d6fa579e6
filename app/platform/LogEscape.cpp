/*
 * Rewrites text so that control characters and broken UTF-8 show up as visible escapes. Both
 * public escapers run the same scan and differ only in how a backslash is written. ASCII is
 * handled directly; other bytes go to a strict decoder, whose reported length decides between
 * escaping one byte and treating the sequence as a character.
 */
#include "app/platform/LogEscape.h"

#include <cstdint>

namespace ovrin {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void appendByteEscape(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// Four digits are enough because the code points sent here end at U+2069.
void appendCodePointEscape(std::string& out, uint32_t cp) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0x0F];
}

// The code point of the well-formed UTF-8 sequence of `length` bytes at `i`; `length` is 0 when the bytes there are
// no such sequence (overlong forms, surrogates and values above U+10FFFF included).
uint32_t decodeAt(std::string_view s, size_t i, size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    length = 0;
    size_t n = 0;
    uint32_t cp = 0;
    // Narrower limits for the second byte only: after E0 and F0 they shut out overlong forms,
    // after ED surrogates, and after F4 values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
        // Each further byte adds six bits: E2 80 A8 goes from 0x2 to 0x80 to 0x2028.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Set only once every byte has passed, so each early return leaves 0 as the sign of failure.
    length = n;
    return cp;
}

// Characters that are invisible in a log yet break it into lines or reorder what a reader sees.
bool isHiddenControl(uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

enum class Backslash { Double, Keep };

std::string escape(std::string_view text, Backslash backslash) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            switch (byte) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += backslash == Backslash::Double ? "\\\\" : "\\"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) appendByteEscape(out, byte);
                else out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        size_t length = 0;
        const uint32_t cp = decodeAt(text, i, length);
        if (length == 0) {
            // Only one byte is consumed, so the scan resumes right after it: E2 followed by 'A'
            // gives \xE2 and then a plain A.
            appendByteEscape(out, byte);
            ++i;
        } else if (isHiddenControl(cp)) {
            appendCodePointEscape(out, cp);
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

} // namespace

std::string escapeForLog(std::string_view text) { return escape(text, Backslash::Double); }

std::string escapeLogMessage(std::string_view message) { return escape(message, Backslash::Keep); }

bool needsLogEscape(std::string_view message) {
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        // A byte outside printable ASCII is only a hint, since a well-formed 'é' stays as it is;
        // the full comparison decides. Plain ASCII messages never pay for that copy.
        if (byte < 0x20 || byte >= 0x7F) return escapeLogMessage(message) != message;
    }
    return false;
}

} // namespace ovrin
