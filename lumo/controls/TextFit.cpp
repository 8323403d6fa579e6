/*
 * Measures text through the renderer to shorten it, shares a strip's width among tabs, and strips
 * simple inline marks. elideText() and fittingPrefix() use the same search over UTF-8 character
 * ends, so a cut does not split a multi-byte character. fitTabs() is pure arithmetic on widths
 * measured beforehand; shortening the titles to match is left to its caller.
 */
#include "lumo/controls/TextFit.h"

#include "lumo/Renderer.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

namespace lumo {

namespace {

// In UTF-8, bytes whose top two bits are 10 continue a character started earlier.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte offset at which each character of the text ends.
std::vector<size_t> characterEnds(std::string_view text) {
    // "aé" takes three bytes and yields 1 and 3.
    std::vector<size_t> ends;
    for (size_t i = 1; i <= text.size(); ++i)
        if (i == text.size() || !isContinuationByte(text[i])) ends.push_back(i);
    return ends;
}

float widthOf(Renderer& r, float scale, std::string_view text) {
    // Copied because a string_view need not end in the null that a C string requires.
    return r.measureText(scale, std::string(text).c_str()).w;
}

bool isWordChar(char c) { return c != ' ' && c != '\t' && c != '\n'; }

// The byte length of the longest beginning of whole characters no wider than maxWidth (0 when none is).
size_t longestPrefixWithin(Renderer& r, float scale, std::string_view text, float maxWidth) {
    const std::vector<size_t> ends = characterEnds(text);
    // By halving: widths grow with length.
    size_t lo = 0, hi = ends.size();
    while (lo < hi) {
        // `lo` counts characters known to fit. Rounding up keeps `mid` at least 1, so ends[mid -
        // 1] is valid, and makes `lo = mid` advance; rounding down would loop forever once hi is
        // lo + 1.
        const size_t mid = (lo + hi + 1) / 2;
        if (widthOf(r, scale, text.substr(0, ends[mid - 1])) <= maxWidth) lo = mid;
        else hi = mid - 1;
    }
    return lo == 0 ? 0 : ends[lo - 1];
}

} // namespace

size_t fittingPrefix(Renderer& r, float scale, std::string_view text, float maxWidth) {
    if (text.empty()) return 0;
    const size_t n = longestPrefixWithin(r, scale, text, maxWidth);
    // Falls back to one character even if it is too wide, so a caller consuming text piece by
    // piece still advances.
    return n > 0 ? n : characterEnds(text).front();
}

std::string elideText(Renderer& r, float scale, const std::string& text, float maxWidth) {
    if (text.empty() || r.measureText(scale, text.c_str()).w <= maxWidth) return text;
    // The ellipsis is paid for first. When it fits but no character does, the result is the
    // ellipsis alone.
    const float room = maxWidth - r.measureText(scale, kEllipsis).w;
    if (room < 0) return {};
    std::string out = text.substr(0, longestPrefixWithin(r, scale, text, room));
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    return out + kEllipsis;
}

// Text widths 20, 60, 100 with padding 10, minimum 4 and 132 available: padding drops to 4,
// leaving 120 for text. An equal share of 40 exceeds 20, so that text stays whole; the other two
// share 100, making the limit 50. The tabs become 24, 54 and 54, which add up to 132.
TabFit fitTabs(const std::vector<float>& textWidths, float padding, float minPadding, float available) {
    TabFit fit;
    const float n = static_cast<float>(textWidths.size());
    const float text = std::accumulate(textWidths.begin(), textWidths.end(), 0.0f);
    fit.padding = padding;
    if (available > 0 && n > 0 && text + n * padding > available)
        fit.padding = std::max(minPadding, (available - text) / n);
    float limit = std::numeric_limits<float>::max();
    if (available > 0 && n > 0 && text + n * fit.padding > available) {
        // The widest texts give up width first: the largest common limit at which the tabs fit.
        std::vector<float> sorted = textWidths;
        std::sort(sorted.begin(), sorted.end());
        float room = available - n * fit.padding, below = 0;
        limit = 1;
        for (size_t i = 0; i < sorted.size(); ++i) {
            const float rest = static_cast<float>(sorted.size() - i);
            const float candidate = (room - below) / rest;
            // A share larger than this text means it fits whole; its width is then set aside and
            // the wider ones divide what remains.
            if (candidate <= sorted[i]) {
                limit = std::max(1.0f, candidate);
                break;
            }
            below += sorted[i];
        }
    }
    fit.widths.reserve(textWidths.size());
    for (float t : textWidths) fit.widths.push_back(std::min(t, limit) + fit.padding);
    return fit;
}

std::string plainText(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char mark = in[i];
        if (mark != '`' && mark != '*') {
            out.push_back(mark);
            continue;
        }
        // An opening mark touches a word after it, and its partner touches a word before it.
        const size_t close = in.find(mark, i + 1);
        const bool opens = i + 1 < in.size() && isWordChar(in[i + 1]);
        // Only the nearest matching mark is tried as the partner.
        if (!opens || close == std::string_view::npos || close == i + 1 || !isWordChar(in[close - 1])) {
            out.push_back(mark);
            continue;
        }
        // Copied as is, so "`a*b`" gives "a*b" with the star kept.
        out.append(in.substr(i + 1, close - i - 1));
        i = close;
    }
    return out;
}

} // namespace lumo
