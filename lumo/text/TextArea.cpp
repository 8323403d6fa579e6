/*
 * Edits multi-line text held in buffer and shown as wrapped lines. Input handlers change the
 * buffer, caret or scroll position and set scrollToCaret; paint then wraps the text afresh, brings
 * the caret into view and draws the visible lines. Hit testing and vertical movement read the
 * ranges from the last wrap, and measuring uses the renderer stored by the last measure or wrap.
 * Text being composed stays outside the buffer until it is committed.
 */
#include "lumo/text/TextArea.h"

#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/InputFrame.h"
#include "lumo/text/EditChords.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumo {

namespace {
constexpr float kInset = 8;
// Width at the right edge kept free of text for the scrollbar; a press there grabs the bar when
// there is something to scroll.
constexpr float kLane = 12;
constexpr float kMinThumb = 24;
constexpr size_t kNone = std::numeric_limits<size_t>::max();
} // namespace

TextArea::TextArea(std::string value) {
    focusable = true;
    hitTestable = true;
    buffer.setText(std::move(value));
}

TextArea::~TextArea() = default;

// Turns each CR LF pair and each lone CR into one LF, the only break wrap looks for; "a\r\nb\rc"
// becomes "a\nb\nc".
std::string TextArea::normalizeLineBreaks(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

float TextArea::measureRange(size_t from, size_t to) const {
    if (!renderer || to <= from) return 0;
    return renderer->measureText(scale, buffer.text.substr(from, to - from).c_str()).w;
}

// A negative width means none was set. The added 16 is the inset above and below the text.
Size TextArea::measure(Renderer& r, float, float) {
    renderer = &r;
    return Size{width >= 0 ? width : 260.0f, static_cast<float>(std::max(rows, 1)) * lineH() + 16};
}

void TextArea::layout(Renderer& r, const Rect& rect) {
    Widget::layout(r, rect);
    wrap(r);
}

uint64_t TextArea::frameDueMs() {
    // Without focus, or while composing, the caret does not blink, so no frame is requested for
    // it.
    if (!focused || !composition.empty()) return Widget::frameDueMs();
    return std::min(blink.nextChangeMs(), Widget::frameDueMs());
}

void TextArea::update(float dt) {
    Widget::update(dt);
}

// Splits the text into ranges of byte offsets that leave out the line break itself. Empty text
// still yields one empty line.
void TextArea::wrap(Renderer& r) {
    renderer = &r;
    lines.clear();
    const std::string& t = buffer.text;
    const float wrapW = bounds.w - 2 * kInset - kLane;
    size_t pos = 0;
    while (true) {
        const size_t nl = t.find('\n', pos);
        const size_t paraEnd = nl == std::string::npos ? t.size() : nl;
        size_t lineStart = pos, cand = kNone, off = pos;
        while (off < paraEnd) {
            const size_t next = std::min(buffer.nextBoundary(off), paraEnd);
            // The first test lets each line take at least one character, so the loop advances even
            // when the width is too small for it or negative.
            if (off > lineStart && measureRange(lineStart, next) > wrapW) {
                // Breaks after the last space if the line has one, otherwise before the character
                // that does not fit. With room for four characters, "aa bb" overflows at offset 4
                // and splits into 0-3 and 3-5, the space staying on the first line.
                const size_t brk = cand != kNone && cand > lineStart ? cand : off;
                lines.push_back({lineStart, brk});
                lineStart = off = brk;
                cand = kNone;
                continue;
            }
            if (t[off] == ' ') cand = next;
            off = next;
        }
        lines.push_back({lineStart, paraEnd});
        if (nl == std::string::npos) break;
        pos = nl + 1;
        // Text ending in a break gets an empty last line for the caret: "a\n" gives the ranges 0-1
        // and 2-2.
        if (pos == t.size()) {
            lines.push_back({pos, pos});
            break;
        }
    }
}

float TextArea::xInLine(const LineRange& line, size_t pos) const {
    if (!renderer || pos <= line.start) return 0;
    return measureRange(line.start, std::min(line.end, pos));
}

// At a soft wrap one offset is both the end of a line and the start of the next, and the later
// line wins: with ranges 0-3 and 3-5, offset 3 is on the second.
size_t TextArea::lineOf(size_t pos) const {
    size_t found = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].start > pos) break;
        if (pos <= lines[i].end) found = i;
    }
    return found;
}

// Tries each character boundary and keeps the one nearest to x; on a tie the earlier one stays.
size_t TextArea::indexInLine(const LineRange& line, float x) const {
    if (!renderer || x <= 0 || line.start > line.end) return line.start;
    size_t best = line.start;
    float bestDist = std::fabs(x);
    for (size_t b = line.start; b < line.end;) {
        b = std::min(buffer.nextBoundary(b), line.end);
        const float d = std::fabs(xInLine(line, b) - x);
        if (d < bestDist) {
            best = b;
            bestDist = d;
        }
    }
    return best;
}

size_t TextArea::indexAt(float x, float y) const {
    if (lines.empty()) return 0;
    // With bounds.y 100, line height 20 and scrollY 30, a y of 150 gives 72 / 20 = 3.6, so row 3.
    // Points above the text or below it fall on the first or last line.
    const float rowF = std::floor((y - (bounds.y + kInset) + scrollY) / lineH());
    const size_t row = rowF <= 0 ? 0 : std::min(static_cast<size_t>(rowF), lines.size() - 1);
    return indexInLine(lines[row], x - (bounds.x + kInset));
}

void TextArea::moveVertical(int dir, bool extend) {
    if (lines.empty()) return;
    const size_t c = lineOf(buffer.caret);
    // The column is taken once and kept through a series of vertical moves, so crossing a short
    // line does not lose it; a negative goalX means unset.
    if (goalX < 0) goalX = xInLine(lines[c], buffer.caret);
    size_t pos;
    if (dir < 0 && c == 0) pos = 0;
    else if (dir > 0 && c + 1 >= lines.size()) pos = buffer.text.size();
    else pos = indexInLine(lines[dir < 0 ? c - 1 : c + 1], goalX);
    buffer.setCaret(pos, extend);
}

// Puts the thumb's centre under the pointer. With a track of 200 and content of 800 the thumb is
// 50; a pointer 100 below the inset gives (100 - 25) / 150 = 0.5, and half the range of 600 is
// scrollY 300.
void TextArea::dragScrollbarTo(float y) {
    const float track = viewportHeight();
    const float content = contentHeight();
    const float thumb = std::max(track * track / std::max(content, 1.0f), kMinThumb);
    const float t = track - thumb > 0 ? (y - (bounds.y + kInset) - thumb / 2) / (track - thumb) : 0.0f;
    const float range = std::max(content - track, 0.0f);
    scrollY = std::clamp(range * t, 0.0f, range);
}

void TextArea::changed() {
    if (onChange) onChange(buffer.text);
}

bool TextArea::onKey(int key, bool shift, bool ctrl, bool alt) {
    blink.restart();
    scrollToCaret = true;
    // Any other key ends the vertical series, so the next one starts from the caret's new column.
    if (key != KeyUp && key != KeyDown) goalX = -1;
    const bool word = ctrl || alt;
    switch (key) {
    case KeyEnter: buffer.insertText("\n"); changed(); return true;
    case KeyBackspace: buffer.backspace(); changed(); return true;
    case KeyDelete: buffer.deleteForward(); changed(); return true;
    case KeyLeft: buffer.moveLeft(word, shift); return true;
    case KeyRight: buffer.moveRight(word, shift); return true;
    case KeyUp: moveVertical(-1, shift); return true;
    case KeyDown: moveVertical(1, shift); return true;
    case KeyHome:
    case KeyEnd:
        // There are no lines before the first layout or paint.
        if (!lines.empty()) {
            const LineRange& line = lines[lineOf(buffer.caret)];
            buffer.setCaret(key == KeyHome ? line.start : line.end, shift);
        }
        return true;
    default: break;
    }
    if (!ctrl) return false;
    const ChordResult chord = applyEditChord(buffer, key, shift, false, &normalizeLineBreaks);
    if (chord == ChordResult::Changed) changed();
    return chord != ChordResult::NotAChord;
}

void TextArea::onTextInput(const char* utf8) {
    if (!utf8 || !*utf8) return;
    // Committed text takes the place of the composition, which would otherwise still be drawn
    // beside it.
    composition.clear();
    buffer.insertText(utf8);
    goalX = -1;
    blink.restart();
    scrollToCaret = true;
    changed();
}

void TextArea::onTextEditing(const char* utf8) { composition = utf8 ? utf8 : ""; }

void TextArea::onFocusChanged(bool nowFocused) {
    if (!nowFocused) composition.clear();
    blink.restart();
}

bool TextArea::onMouseDown(float x, float y, int, bool shift, bool) {
    // Uses the same half-pixel tolerance as paintScrollbar, so the lane reacts only while the bar
    // is drawn.
    if (contentHeight() > viewportHeight() + 0.5f && x >= bounds.x + bounds.w - kLane) {
        draggingScrollbar = true;
        dragScrollbarTo(y);
        return true;
    }
    const int clickCount = clicks.press(Context::now(), x, y);
    blink.restart();
    goalX = -1;
    scrollToCaret = true;
    const size_t index = indexAt(x, y);
    // Selects the wrapped line under the pointer, not the whole paragraph.
    if (clickCount >= 3 && !lines.empty()) {
        const LineRange& line = lines[lineOf(index)];
        buffer.setSelection(line.start, line.end);
    } else if (clickCount == 2) {
        buffer.selectWordAt(index);
    } else {
        buffer.setCaret(index, shift);
    }
    return true;
}

bool TextArea::onMouseUp(float, float, int) {
    draggingScrollbar = false;
    return false;
}

void TextArea::onMouseDrag(float x, float y) {
    if (draggingScrollbar) {
        dragScrollbarTo(y);
        return;
    }
    // Extends the selection, so the end set by the press stays where it is.
    buffer.setCaret(indexAt(x, y), true);
    goalX = -1;
    blink.restart();
    scrollToCaret = true;
}

bool TextArea::onWheel(float, float dy) {
    const float range = std::max(contentHeight() - viewportHeight(), 0.0f);
    // When all the text fits, the wheel is reported as not handled.
    if (range <= 0) return false;
    scrollY = std::clamp(scrollY - 2 * lineH() * dy, 0.0f, range);
    return true;
}

void TextArea::paintFrame(Renderer& r, const Theme& theme) {
    paintInputFrame(r, theme, bounds, theme.metricOr("radius", 8.0f) * 0.7f, theme.colorOr("surfaceAlt", 0xFF302220),
                    focused, hovered);
}

void TextArea::keepCaretInView() {
    const float lh = lineH(), viewH = viewportHeight();
    const float range = std::max(contentHeight() - viewH, 0.0f);
    // The text may have shrunk since the last paint, so the old position is brought into range
    // even when the caret is not followed.
    scrollY = std::clamp(scrollY, 0.0f, range);
    if (!scrollToCaret || lines.empty()) return;
    const float top = static_cast<float>(lineOf(buffer.caret)) * lh;
    if (top - scrollY < 0) scrollY = top;
    if (top + lh - scrollY > viewH) scrollY = top + lh - viewH;
    scrollY = std::clamp(scrollY, 0.0f, range);
    // Following the caret happens once per request; otherwise the wheel could not scroll away from
    // it.
    scrollToCaret = false;
}

void TextArea::paintLine(Renderer& r, const Theme& theme, size_t i, float lineY) {
    const LineRange& line = lines[i];
    const std::string& t = buffer.text;
    const float lh = lineH(), textX = bounds.x + kInset;
    const Color textColor = theme.colorOr("text", 0xFFF2E5E2);
    const Color accent = theme.colorOr("accent", 0xFFCD7E60);
    const size_t caret = buffer.caret;
    const size_t selMin = buffer.selectionStart(), selMax = buffer.selectionEnd();
    // The end is included so that a selection starting right at the line break still marks this
    // line.
    if (selMin != selMax && line.start < selMax && selMin <= line.end) {
        const size_t s = std::max(selMin, line.start), e = std::min(line.end, selMax);
        const float sx = textX + xInLine(line, s);
        // A selection that runs on past the line's end shows the break it covers.
        const float ex = textX + xInLine(line, e) + (selMax > line.end ? 5.0f : 0.0f);
        r.fillRect(sx, lineY, ex - sx, lh, withAlpha(accent, focused ? 110 : 70));
    }
    auto drawPiece = [&](float px, size_t from, size_t to) {
        if (to > from) r.drawText(px, lineY, scale, textColor, t.substr(from, to - from).c_str());
    };
    const bool isCaretLine = i == lineOf(caret);
    if (isCaretLine && !composition.empty()) {
        // Composed text is drawn between the two halves of the caret's line, and the second half
        // moves right by its width without being wrapped again.
        const size_t split = std::clamp(caret, line.start, line.end);
        const float compX = textX + xInLine(line, caret);
        const float compW = r.measureText(scale, composition.c_str()).w;
        drawPiece(textX, line.start, split);
        r.drawText(compX, lineY, scale, textColor, composition.c_str());
        drawPiece(compX + compW, split, line.end);
        r.fillRect(compX, lineY + lh - 2, compW, 1.5f, accent);
        // Stored even without focus, for textInputRect to return; it changes only when the caret's
        // line is painted.
        caretRect = Rect{compX + compW, lineY, 2, lh};
        if (focused) r.fillRect(compX + compW, lineY + 1, 1.5f, lh - 2, textColor);
        return;
    }
    drawPiece(textX, line.start, line.end);
    if (!isCaretLine) return;
    const float caretX = textX + xInLine(line, caret);
    caretRect = Rect{caretX, lineY, 2, lh};
    if (focused && blink.shown()) r.fillRect(caretX, lineY + 1, 1.5f, lh - 2, textColor);
}

void TextArea::paintScrollbar(Renderer& r, const Theme& theme) {
    const float viewH = viewportHeight(), content = contentHeight();
    if (content <= viewH + 0.5f) return;
    const float x = bounds.x, y = bounds.y, w = bounds.w;
    const Color dim = theme.colorOr("textDim", 0xFFA0908C);
    const float thumb = std::max(viewH * viewH / content, kMinThumb);
    const Color track = withAlpha(dim, 40);
    // Here y is the bar's middle while x is its left edge, hence the added half heights.
    r.fillRoundedRect(x + w - 6, y + kInset + viewH / 2, 6, viewH, 3, track, track);
    const Color tc = (draggingScrollbar || hovered) ? theme.colorOr("accent", 0xFFCD7E60) : dim;
    // The inverse of dragScrollbarTo: with a view of 200 and content of 800, scrollY 300 puts the
    // thumb's centre 100 below the inset.
    const float thumbY = y + kInset + (viewH - thumb) * scrollY / (content - viewH) + thumb / 2;
    r.fillRoundedRect(x + w - 6, thumbY, 6, thumb, 3, tc, tc);
}

void TextArea::paint(Renderer& r, const Theme& theme) {
    // Must come first, because the scroll range, the caret's line and the drawing all depend on
    // the new ranges.
    wrap(r);
    paintFrame(r, theme);
    keepCaretInView();
    const float x = bounds.x, y = bounds.y, w = bounds.w, h = bounds.h, lh = lineH();
    r.pushClip(Rect{x + 2, y + 2, w - 4, h - 4});
    if (buffer.text.empty() && composition.empty() && !placeholder.empty())
        r.drawText(x + kInset, y + kInset, scale, theme.colorOr("textDim", 0xFFA0908C), placeholder.c_str());
    for (size_t i = 0; i < lines.size(); ++i) {
        const float lineY = y + kInset + static_cast<float>(i) * lh - scrollY;
        if (lineY + lh >= y && lineY <= y + h) paintLine(r, theme, i, lineY);
    }
    // The clip ends before the scrollbar, which reaches the right edge that the clip cuts by two
    // pixels.
    r.popClip();
    paintScrollbar(r, theme);
}

bool TextArea::wantsTextInput() { return true; }
Rect TextArea::textInputRect() { return caretRect; }
int TextArea::role() { return RoleTextEntry; }
std::string TextArea::text() { return buffer.text; }

} // namespace lumo
