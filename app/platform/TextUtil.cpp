/*
 * Offers stateless helpers for percent-encoding, version comparison and UTF-8. Both encoders share
 * one routine that works byte by byte, and the decoder copies broken escapes through unchanged.
 * Version text that cannot be read counts as 0.0.0.
 */
#include "app/platform/TextUtil.h"

#include <cstdio>
#include <tuple>

namespace ovrin {
namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string encode(std::string_view text, bool keepSlash) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Without the cast, bytes above 0x7F could be negative and index outside kHex. The bytes
        // C3 A9 become "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || (keepSlash && c == '/')) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::tuple<int, int, int> parseVersion(const std::string& text) {
    int major = 0, minor = 0, patch = 0;
    // At least two numbers must be read: "1.4" gives 1, 4, 0 and "1.4.2-rc" gives 1, 4, 2, while
    // "7" and "v1.4" give 0, 0, 0.
    if (std::sscanf(text.c_str(), "%d.%d.%d", &major, &minor, &patch) < 2) return {0, 0, 0};
    return {major, minor, patch};
}

} // namespace

std::string percentEncode(std::string_view text) { return encode(text, false); }

std::string percentEncodePath(std::string_view text) { return encode(text, true); }

std::string percentDecode(std::string_view text, bool plusAsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // A decoded byte skips the plus rule below, so "%2B" gives '+' even when
                // plusAsSpace is set.
                out.push_back(static_cast<char>((hi << 4) | lo));
                i += 2;
                continue;
            }
        }
        out.push_back(c == '+' && plusAsSpace ? ' ' : c);
    }
    return out;
}

// Numbers are compared from major to patch, so "1.9.0" is less than "1.10.0", which a plain text
// comparison would order the other way.
bool versionLess(const std::string& a, const std::string& b) { return parseVersion(a) < parseVersion(b); }

// The first byte's high bits give the sequence length and each later byte carries six bits: 0x20AC
// becomes E2 82 AC. Values from 0x110000 up append nothing.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x110000) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        uint32_t code = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and its followers must all fit: with two bytes left, a lead that needs two
        // more fails, which keeps p[i] inside the text.
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        // Refuses values whose bit patterns fit but are not allowed: overlong forms (C0 80 decodes
        // to 0, below 0x80), surrogates, and anything above 0x10FFFF.
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

// Counts the bytes that are not continuation bytes, so C3 A9 counts as one. Nothing is validated,
// so the result is a code point count only for valid UTF-8.
size_t codepointCount(std::string_view text) {
    size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

} // namespace ovrin
