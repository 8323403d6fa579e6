#include "terminal/VtermAdapter.h"

#include <vterm.h>

#include <cstring>
#include <iterator>
#include <string_view>

namespace ovrin {
namespace {

constexpr char kEsc = 0x1b;

struct Sequence {
    bool complete = false;
    size_t end = 0;             // one past the sequence when complete
    bool eraseSavedLines = false;
};

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// A CSI starting at e (ESC '['). Controls inside it are executed by the parser and do not end it; ESC, CAN and SUB
// abort it.
Sequence scanCsi(const char* p, size_t n, size_t e) {
    for (size_t j = e + 2; j < n; ++j) {
        const auto b = static_cast<unsigned char>(p[j]);
        if (b >= 0x40 && b <= 0x7E) {
            const std::string_view params(p + e + 2, j - e - 2);
            return {true, j + 1, b == 'J' && (params == "3" || params == "?3")};
        }
        if (b == 0x1b || b == 0x18 || b == 0x1a) return {true, j, false};
    }
    return {};
}

// An OSC starting at e (ESC ']'), ended by BEL or ST (ESC '\'); CAN and SUB abort it.
Sequence scanOsc(const char* p, size_t n, size_t e) {
    for (size_t j = e + 2; j < n; ++j) {
        const char b = p[j];
        if (b == 0x07) return {true, j + 1, false};
        if (b == 0x18 || b == 0x1a) return {true, j + 1, false};
        if (b == kEsc) {
            if (j + 1 == n) return {};
            return {true, p[j + 1] == '\\' ? j + 2 : j, false};
        }
    }
    return {};
}

Sequence scanSequence(const char* p, size_t n, size_t e) {
    if (e + 1 >= n) return {};
    if (p[e + 1] == '[') return scanCsi(p, n, e);
    if (p[e + 1] == ']') return scanOsc(p, n, e);
    // ESC, intermediates 0x20..0x2F, one final byte.
    size_t j = e + 1;
    while (j < n && static_cast<unsigned char>(p[j]) >= 0x20 && static_cast<unsigned char>(p[j]) <= 0x2F) ++j;
    if (j == n) return {};
    return {true, j + 1, false};
}

// Start of an unfinished UTF-8 sequence at the end of [from, n), or n when the text ends whole.
size_t incompleteUtf8Start(const char* p, size_t n, size_t from) {
    const size_t lowest = n >= from + 3 ? n - 3 : from;
    for (size_t i = n; i > lowest;) {
        --i;
        const auto b = static_cast<unsigned char>(p[i]);
        if (isContinuation(b)) continue;
        size_t need = 1;
        if ((b & 0xE0) == 0xC0) need = 2;
        else if ((b & 0xF0) == 0xE0) need = 3;
        else if ((b & 0xF8) == 0xF0) need = 4;
        return n - i < need ? i : n;
    }
    return n;
}

// Decodes the complete code point at i; 0 length when the bytes end first or do not form one.
uint32_t decodeAt(const char* p, size_t n, size_t i, size_t& length) {
    const auto b = static_cast<unsigned char>(p[i]);
    size_t need = 1;
    uint32_t cp = b;
    if ((b & 0xE0) == 0xC0) need = 2, cp = b & 0x1F;
    else if ((b & 0xF0) == 0xE0) need = 3, cp = b & 0x0F;
    else if ((b & 0xF8) == 0xF0) need = 4, cp = b & 0x07;
    else if (b >= 0x80) need = 0;
    if (need == 0 || i + need > n) {
        length = 0;
        return 0;
    }
    for (size_t k = 1; k < need; ++k) {
        const auto c = static_cast<unsigned char>(p[i + k]);
        if (!isContinuation(c)) {
            length = 0;
            return 0;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    length = need;
    return cp;
}

struct Range {
    uint32_t first, last;
};

// The non-spacing and enclosing marks and the zero-width format characters, as libvterm's width table has them.
constexpr Range kCombining[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0600, 0x0603}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06E4},
    {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x070F, 0x070F}, {0x0711, 0x0711}, {0x0730, 0x074A}, {0x07A6, 0x07B0},
    {0x07EB, 0x07F3}, {0x0816, 0x082D}, {0x0859, 0x085B}, {0x08D3, 0x0902}, {0x093A, 0x093A}, {0x093C, 0x093C},
    {0x0941, 0x0948}, {0x094D, 0x094D}, {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0981, 0x0981}, {0x09BC, 0x09BC},
    {0x09C1, 0x09C4}, {0x09CD, 0x09CD}, {0x09E2, 0x09E3}, {0x0A01, 0x0A02}, {0x0A3C, 0x0A3C}, {0x0A41, 0x0A51},
    {0x0A70, 0x0A71}, {0x0A75, 0x0A75}, {0x0A81, 0x0A82}, {0x0ABC, 0x0ABC}, {0x0AC1, 0x0AC8}, {0x0ACD, 0x0ACD},
    {0x0AE2, 0x0AE3}, {0x0B01, 0x0B01}, {0x0B3C, 0x0B3C}, {0x0B3F, 0x0B3F}, {0x0B41, 0x0B44}, {0x0B4D, 0x0B4D},
    {0x0B56, 0x0B56}, {0x0B62, 0x0B63}, {0x0B82, 0x0B82}, {0x0BC0, 0x0BC0}, {0x0BCD, 0x0BCD}, {0x0C00, 0x0C00},
    {0x0C3E, 0x0C40}, {0x0C46, 0x0C56}, {0x0C62, 0x0C63}, {0x0CBC, 0x0CBC}, {0x0CCC, 0x0CCD}, {0x0D00, 0x0D01},
    {0x0D41, 0x0D44}, {0x0D4D, 0x0D4D}, {0x0DCA, 0x0DCA}, {0x0DD2, 0x0DD6}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC}, {0x0EC8, 0x0ECD}, {0x0F18, 0x0F19}, {0x0F35, 0x0F35},
    {0x0F37, 0x0F37}, {0x0F39, 0x0F39}, {0x0F71, 0x0F7E}, {0x0F80, 0x0F84}, {0x0F86, 0x0F87}, {0x0F8D, 0x0FBC},
    {0x0FC6, 0x0FC6}, {0x102D, 0x1030}, {0x1032, 0x1037}, {0x1039, 0x103A}, {0x103D, 0x103E}, {0x1058, 0x1059},
    {0x105E, 0x1060}, {0x1071, 0x1074}, {0x1082, 0x1082}, {0x1085, 0x1086}, {0x108D, 0x108D}, {0x109D, 0x109D},
    {0x1160, 0x11FF}, {0x135D, 0x135F}, {0x1712, 0x1714}, {0x1732, 0x1734}, {0x1752, 0x1753}, {0x1772, 0x1773},
    {0x17B4, 0x17B5}, {0x17B7, 0x17BD}, {0x17C6, 0x17C6}, {0x17C9, 0x17D3}, {0x17DD, 0x17DD}, {0x180B, 0x180D},
    {0x18A9, 0x18A9}, {0x1920, 0x1922}, {0x1927, 0x1928}, {0x1932, 0x1932}, {0x1939, 0x193B}, {0x1A17, 0x1A18},
    {0x1A1B, 0x1A1B}, {0x1A56, 0x1A56}, {0x1A58, 0x1A60}, {0x1A62, 0x1A62}, {0x1A65, 0x1A6C}, {0x1A73, 0x1A7F},
    {0x1AB0, 0x1AFF}, {0x1B00, 0x1B03}, {0x1B34, 0x1B34}, {0x1B36, 0x1B3A}, {0x1B3C, 0x1B3C}, {0x1B42, 0x1B42},
    {0x1B6B, 0x1B73}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2063}, {0x206A, 0x206F},
    {0x20D0, 0x20F0}, {0x2CEF, 0x2CF1}, {0x2DE0, 0x2DFF}, {0x302A, 0x302D}, {0x3099, 0x309A}, {0xA66F, 0xA672},
    {0xA674, 0xA67D}, {0xA69E, 0xA69F}, {0xA6F0, 0xA6F1}, {0xA802, 0xA802}, {0xA806, 0xA806}, {0xA80B, 0xA80B},
    {0xA825, 0xA826}, {0xA8C4, 0xA8C5}, {0xA8E0, 0xA8F1}, {0xFB1E, 0xFB1E}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x1D167, 0x1D169}, {0x1D173, 0x1D182}, {0x1D185, 0x1D18B},
    {0x1D1AA, 0x1D1AD}, {0x1F3FB, 0x1F3FF}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

bool isPrintableBase(uint32_t cp) {
    return cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0) && !isCombiningMark(cp);
}

} // namespace

bool isCombiningMark(uint32_t cp) {
    size_t lo = 0, hi = std::size(kCombining);
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (cp < kCombining[mid].first) hi = mid;
        else if (cp > kCombining[mid].last) lo = mid + 1;
        else return true;
    }
    return false;
}

std::string VtermInputFilter::marginRepair(const char* p, size_t n) {
    size_t length = 0;
    const uint32_t first = decodeAt(p, n, 0, length);
    if (length == 0 && incompleteUtf8Start(p, n, 0) == 0) return {};  // still cut: decide with the next write
    const bool mark = length > 0 && isCombiningMark(first);
    const int col = marginCol_;
    marginCol_ = -1;
    if (!mark) return {};
    // Put the cursor back on the base cell (this also ends the wrap wait) and write the base again with the same
    // pen, so the mark that follows in the same libvterm write joins it; the wrap wait then returns as before.
    return "\x1b[" + std::to_string(col + 1) + "G" + marginBase_;
}

namespace {

// Start of the code point that ends just before `end`, not before `from`.
size_t previousCodepoint(const char* p, size_t from, size_t end) {
    size_t start = end;
    while (start > from && isContinuation(static_cast<unsigned char>(p[start - 1]))) --start;
    return start > from ? start - 1 : from;
}

} // namespace

void VtermInputFilter::feedText(const char* p, size_t from, size_t to, Target& target) {
    // The last character with the marks that follow it; when it is a printable base, feed it on its own to see
    // whether it filled the row.
    constexpr int kMaxMarks = 16;
    size_t start = previousCodepoint(p, from, to);
    size_t length = 0;
    uint32_t cp = decodeAt(p, to, start, length);
    for (int marks = 0; length > 0 && isCombiningMark(cp) && start > from && marks < kMaxMarks; ++marks) {
        start = previousCodepoint(p, from, start);
        cp = decodeAt(p, to, start, length);
    }
    if (length == 0 || !isPrintableBase(cp)) {
        if (to > from) target.feed(p + from, to - from);
        marginCol_ = -1;
        return;
    }
    if (start > from) target.feed(p + from, start - from);
    const VTermPos before = target.cursorPosition();
    target.feed(p + start, to - start);
    const VTermPos after = target.cursorPosition();
    if (after.row == before.row && after.col == before.col) {
        marginBase_.assign(p + start, to - start);
        marginCol_ = before.col;
    } else {
        marginCol_ = -1;
    }
}

void VtermInputFilter::write(const char* bytes, size_t length, Target& target) {
    if (length == 0) return;
    if (held_.empty() && marginCol_ < 0) {
        process(bytes, length, target);
        return;
    }
    scratch_.assign(held_);
    scratch_.append(bytes, length);
    held_.clear();
    if (marginCol_ >= 0) {
        scratch_.insert(0, marginRepair(scratch_.data(), scratch_.size()));
    }
    process(scratch_.data(), scratch_.size(), target);
}

void VtermInputFilter::process(const char* p, size_t n, Target& target) {
    if (n == 0) return;
    size_t fed = 0;
    size_t textStart = 0;
    size_t i = 0;
    while (i < n) {
        const void* found = std::memchr(p + i, kEsc, n - i);
        if (!found) break;
        const size_t e = static_cast<const char*>(found) - p;
        const Sequence s = scanSequence(p, n, e);
        if (!s.complete) {
            const bool isString = e + 1 < n && p[e + 1] == ']';
            if (n - e <= (isString ? kMaxHeldString : kMaxHeldSequence)) {
                if (e > fed) target.feed(p + fed, e - fed);
                held_.assign(p + e, n - e);
                marginCol_ = -1;
                return;
            }
            // Too long to hold: libvterm gets it as it comes.
            textStart = n;
            break;
        }
        if (s.eraseSavedLines) {
            target.feed(p + fed, s.end - fed);
            fed = s.end;
            target.eraseSavedLines();
        }
        i = s.end;
        textStart = s.end;
    }
    const size_t keep = textStart < n ? incompleteUtf8Start(p, n, textStart) : n;
    if (textStart < n && keep > fed) {
        feedText(p, fed, keep, target);
    } else if (keep > fed || textStart == n) {
        if (keep > fed) target.feed(p + fed, keep - fed);
        marginCol_ = -1;
    }
    if (keep < n) held_.assign(p + keep, n - keep);
}

void vtermEnableReflow(VTermScreen*) {
    // 0.1.x cannot reflow: lines keep their breaks when the width changes.
}

std::string vtermTitleText(const VTermValue* value) {
    return value && value->string ? std::string(value->string) : std::string();
}

void vtermPasteStart(VTerm* vt) { vterm_keyboard_start_paste(vt); }

void vtermPasteEnd(VTerm* vt) { vterm_keyboard_end_paste(vt); }

} // namespace ovrin
