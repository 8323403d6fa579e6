#include "lumo/ColorText.h"

#include "lumo/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lumo {

namespace {

constexpr unsigned kUnreached = 0x80;

int hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Reads up to `count` two-digit pairs from `s` the way a "%02x" scan does: the scan stops at the first pair that
// does not start with a hex digit; a pair whose second character is not a digit is read as one digit and the next
// pair starts there. Pairs not reached keep their value.
void scanPairs(const char* s, unsigned* out, int count) {
    for (int i = 0; i < count; ++i) {
        const int hi = hexDigit(*s);
        if (hi < 0) return;
        ++s;
        const int lo = hexDigit(*s);
        if (lo < 0) {
            out[i] = static_cast<unsigned>(hi);
        } else {
            out[i] = static_cast<unsigned>(hi * 16 + lo);
            ++s;
        }
    }
}

} // namespace

std::optional<Color> parseRgbText(const std::string& text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    Color rgb[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const int hi = hexDigit(text[static_cast<size_t>(1 + 2 * i)]);
        const int lo = hexDigit(text[static_cast<size_t>(2 + 2 * i)]);
        if (hi < 0 || lo < 0) return std::nullopt;
        rgb[i] = static_cast<Color>(hi * 16 + lo);
    }
    return 0xff000000u | rgb[2] << 16 | rgb[1] << 8 | rgb[0];
}

Color parseHexColor(const std::string& text) {
    if (text.size() < 7 || text[0] != '#') return 0xFF808080u;
    const char* digits = text.c_str() + 1;
    if (text.size() == 9) {
        unsigned ch[4] = {kUnreached, kUnreached, kUnreached, kUnreached};
        scanPairs(digits, ch, 4);
        return rgba(static_cast<uint8_t>(ch[1]), static_cast<uint8_t>(ch[2]), static_cast<uint8_t>(ch[3]));
    }
    unsigned ch[3] = {kUnreached, kUnreached, kUnreached};
    scanPairs(digits, ch, 3);
    return rgba(static_cast<uint8_t>(ch[0]), static_cast<uint8_t>(ch[1]), static_cast<uint8_t>(ch[2]));
}

std::string colorToHex(Color c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", red(c), green(c), blue(c));
    return buf;
}

Color hsvToColor(float h, float s, float v) {
    // A slider or a stored value may hand over NaN (0/0 on an empty range); converting it to an integer is
    // undefined, so it gets the parser's visible fallback instead.
    if (!std::isfinite(h) || std::isnan(s) || std::isnan(v)) return 0xFF808080u;
    s = std::clamp(s, 0.0f, 1.0f);
    v = std::clamp(v, 0.0f, 1.0f);
    float r = v, g = v, b = v;
    if (s > 0.0f) {
        const float h6 = (h - std::floor(h)) * 6.0f;
        const int i = static_cast<int>(h6);
        const float f = h6 - static_cast<float>(i);
        const float p = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s);
        switch (i % 6) {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        default: r = v, g = p, b = q; break;
        }
    }
    auto byte = [](float x) { return static_cast<uint8_t>(static_cast<int>(x * 255.0f + 0.5f)); };
    return rgba(byte(r), byte(g), byte(b));
}

Color statusValueColor(const Theme& theme, const std::string& text) {
    if (text == "green") return theme.colorOr("success", 0xff50c850);
    if (text == "yellow") return theme.colorOr("warning", 0xff32b4e6);
    if (text == "red") return theme.colorOr("error", 0xff5050dc);
    if (text == "blue") return theme.colorOr("accent", 0xffdc8246);
    if (text == "cyan") return 0xffdcc850;
    if (text == "magenta") return 0xffc850c8;
    unsigned r = 0, g = 0, b = 0;
    if (text.size() == 7 && text[0] == '#' && std::sscanf(text.c_str(), "#%02x%02x%02x", &r, &g, &b) == 3)
        return rgba(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
    return theme.colorOr("textDim", 0xffa0a0a0);
}

} // namespace lumo
