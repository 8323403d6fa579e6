/*
 * Turns keys, typed text and mouse positions into calls on a TextEditBuffer and paints the result
 * as one scrolled line. caretX maps a byte offset to pixels and indexAtX maps pixels back, both
 * over the displayed form of the text, so masking needs no separate path. paint updates scrollX
 * and caretRect, which later mouse hits and textInputRect read. Composition text stays outside the
 * buffer until onTextInput commits it. Edits from keys and typed text report through onChange,
 * while setText does not.
 */
#include "lumo/text/TextField.h"

#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/InputFrame.h"
#include "lumo/text/EditChords.h"

#include <cmath>
#include <cstdlib>

namespace lumo {

namespace {
constexpr const char* kBullet = "\xE2\x80\xA2";
// Painting, scrolling and hit testing share this inset; if one used another value, clicks would
// land beside the drawn characters.
constexpr float kTextInset = 10;

bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }
} // namespace

TextField::TextField() { focusable = true; }

TextField::TextField(std::string value) : TextField() { buffer.setText(std::move(value)); }

TextField::~TextField() = default;

// inBreak remembers that the current run already gave its space, so "a", CR, LF, LF, "b" becomes
// "a b". A run at either end of s leaves a space too.
std::string TextField::joinLines(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    bool inBreak = false;
    for (char c : s) {
        if (c == '\r' || c == '\n') {
            if (!inBreak) out.push_back(' ');
            inBreak = true;
        } else {
            out.push_back(c);
            inBreak = false;
        }
    }
    return out;
}

// For a password the result has other byte offsets than s: "aé" is 3 bytes but gives two bullets
// of 3 bytes each. Buffer offsets must therefore not index the result; cut s first and convert the
// piece, as caretX does.
std::string TextField::displayText(const std::string& s) const {
    if (!password) return s;
    std::string out;
    for (char c : s)
        if (!isContinuation(static_cast<unsigned char>(c))) out += kBullet;
    return out;
}

float TextField::textWidth(const std::string& s) {
    if (s.empty()) return 0;
    if (!renderer) return scale * 7.8f * static_cast<float>(s.size());
    return renderer->measureText(scale, s.c_str()).w;
}

float TextField::caretX(size_t index) {
    index = std::min(index, buffer.text.size());
    if (index == 0) return 0;
    if (!renderer) return scale * 7.8f * static_cast<float>(index);
    return renderer->measureText(scale, displayText(buffer.text.substr(0, index)).c_str()).w;
}

size_t TextField::indexAtX(float x) {
    const float local = x - (bounds.x + kTextInset) + scrollX;
    if (local <= 0) return 0;
    // The caret may stop at the first byte of a character and at both ends of the text: "aé" gives
    // 0, 1 and 3.
    std::vector<size_t> stops;
    for (size_t i = 0; i <= buffer.text.size(); ++i)
        if (i == 0 || i == buffer.text.size() || !isContinuation(static_cast<unsigned char>(buffer.text[i])))
            stops.push_back(i);
    size_t lo = 0, hi = stops.size() - 1;
    // Finds the last stop at or left of local, relying on caretX not falling as the index grows.
    // mid rounds up because lo = mid would otherwise repeat forever once hi is lo + 1.
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (caretX(stops[mid]) <= local) lo = mid;
        else hi = mid - 1;
    }
    const size_t b = stops[lo];
    // Picks the nearer neighbour: with stops at 10 and 20 pixels, 16 goes to 20, and a tie at 15
    // stays at 10.
    if (lo + 1 < stops.size()) {
        const size_t n = stops[lo + 1];
        if (std::fabs(local - caretX(b)) > std::fabs(caretX(n) - local)) return n;
    }
    return b;
}

Size TextField::measure(Renderer& r, float, float) {
    renderer = &r;
    return Size{width >= 0 ? width : 220.0f, lineHeight(scale) + 20.0f};
}

void TextField::layout(Renderer& r, const Rect& rect) {
    renderer = &r;
    Widget::layout(r, rect);
}

void TextField::update(float dt) {
    Widget::update(dt);
}

void TextField::changed() {
    if (onChange) onChange(buffer.text);
}

bool TextField::onKey(int key, bool shift, bool ctrl, bool alt) {
    blink.restart();
    const bool word = ctrl || alt;
    switch (key) {
    case KeyEnter:
        // A field with nothing of its own to do on Enter leaves it to its dialog, whose default button answers.
        if (!onSubmit) return false;
        onSubmit();
        return true;
    case KeyBackspace: buffer.backspace(); changed(); return true;
    case KeyDelete: buffer.deleteForward(); changed(); return true;
    case KeyLeft: buffer.moveLeft(word, shift); return true;
    case KeyRight: buffer.moveRight(word, shift); return true;
    case KeyHome: buffer.moveHome(shift); return true;
    case KeyEnd: buffer.moveEnd(shift); return true;
    default: break;
    }
    if (!ctrl) return false;
    const ChordResult chord = applyEditChord(buffer, key, shift, password, &joinLines);
    if (chord == ChordResult::Changed) changed();
    return chord != ChordResult::NotAChord;
}

void TextField::onTextInput(const char* utf8) {
    if (!utf8 || !*utf8) return;
    // The committed text replaces the composition; left in place, paint would still draw it beside
    // the inserted text.
    composition.clear();
    buffer.insertText(utf8);
    blink.restart();
    changed();
}

void TextField::onTextEditing(const char* utf8) { composition = utf8 ? utf8 : ""; }

void TextField::onFocusChanged(bool nowFocused) {
    if (!nowFocused) composition.clear();
    blink.restart();
}

bool TextField::onMouseDown(float x, float, int, bool shift, bool) {
    const int clickCount = clicks.press(Context::now(), x, 0);
    blink.restart();
    const size_t index = indexAtX(x);
    if (clickCount >= 3) {
        dragMode = DragAll;
        buffer.selectAll();
    } else if (clickCount == 2) {
        dragMode = DragWords;
        buffer.selectWordAt(index);
        // Keeps the first word as the fixed part of a word drag, since onMouseDrag replaces the
        // selection on each move.
        dragWordStart = buffer.selectionStart();
        dragWordEnd = buffer.selectionEnd();
    } else {
        dragMode = DragCharacters;
        buffer.setCaret(index, shift);
    }
    return true;
}

void TextField::onMouseDrag(float x, float) {
    if (dragMode == DragAll) {
        buffer.selectAll();
    } else if (dragMode == DragWords) {
        // The first word stays selected in both directions because the anchor moves to its far
        // side. In "one two three" with "two" (4 to 7) double-clicked, dragging to "one" sets
        // anchor 7 and caret 0; dragging to "three" sets anchor 4 and caret 13.
        const auto [s, e] = buffer.wordRangeAt(indexAtX(x));
        if (s < dragWordEnd) buffer.setSelection(std::max(dragWordEnd, e), std::min(s, dragWordStart));
        else buffer.setSelection(std::min(s, dragWordStart), std::max(dragWordEnd, e));
    } else {
        buffer.setCaret(indexAtX(x), true);
    }
    blink.restart();
}

void TextField::paintFrame(Renderer& r, const Theme& theme) {
    paintInputFrame(r, theme, bounds, theme.metricOr("radius", 8.0f) * 0.7f, theme.colorOr("surfaceAlt", 0xFF302220),
                    focused, hovered);
}

void TextField::updateScroll(float caretPx, float endPx) {
    const float avail = bounds.w - 2 * kTextInset;
    if (endPx <= avail) {
        scrollX = 0;
        return;
    }
    // In a field 220 wide avail is 200: with the text ending at 300 and the caret at 250, scrollX
    // goes from 0 to 50.
    if (caretPx - scrollX > avail) scrollX = caretPx - avail;
    if (caretPx - scrollX < 0) scrollX = caretPx;
    // After a deletion the old offset can leave a gap at the right edge: with avail 200 and text
    // now ending at 260, an offset of 100 drops to 60.
    if (scrollX > endPx - avail) scrollX = endPx - avail;
    if (scrollX < 0) scrollX = 0;
}

void TextField::paint(Renderer& r, const Theme& theme) {
    renderer = &r;
    paintFrame(r, theme);
    const std::string& value = buffer.text;
    // In a password field the composition is masked too: the secret never shows in clear, committed or not.
    const std::string shownComposition = displayText(composition);
    const float compositionW = textWidth(shownComposition);
    // The composition widens the text at the caret, so its width is added to both positions. The
    // scroll must be settled before textX is derived from it.
    updateScroll(caretX(buffer.caret) + compositionW, caretX(value.size()) + compositionW);

    const float lh = lineHeight(scale);
    const float textY = bounds.y + (bounds.h - lh) / 2;
    const float textX = bounds.x + kTextInset - scrollX;
    r.pushClip(Rect{bounds.x + 2, bounds.y + 2, bounds.w - 4, bounds.h - 4});
    const Color accent = theme.colorOr("accent", 0xFFCD7E60);
    const Color textColor = theme.colorOr("text", 0xFFF2E5E2);
    if (value.empty() && composition.empty() && !placeholder.empty())
        r.drawText(bounds.x + kTextInset, textY, scale, theme.colorOr("textDim", 0xFFA0908C), placeholder.c_str());

    float caretOffset = caretX(buffer.caret);
    if (composition.empty()) {
        if (buffer.hasSelection()) {
            const float sx = textX + caretX(buffer.selectionStart());
            const float ex = textX + caretX(buffer.selectionEnd());
            r.fillRect(sx, textY, ex - sx, lh, withAlpha(accent, focused ? 110 : 70));
        }
        if (!value.empty()) r.drawText(textX, textY, scale, textColor, displayText(value).c_str());
    } else {
        const std::string before = displayText(value.substr(0, buffer.caret));
        const std::string after = displayText(value.substr(buffer.caret));
        const float compX = textX + caretOffset;
        if (!before.empty()) r.drawText(textX, textY, scale, textColor, before.c_str());
        r.drawText(compX, textY, scale, textColor, shownComposition.c_str());
        if (!after.empty()) r.drawText(compX + compositionW, textY, scale, textColor, after.c_str());
        r.fillRect(compX, textY + lh - 3, compositionW, 1.5f, accent);
        caretOffset += compositionW;
    }
    // During composition the caret stays solid, which is why frameDueMs asks for no blink frames
    // then.
    if (focused && (!composition.empty() || blink.shown()))
        r.fillRect(textX + caretOffset, textY + 2, 1.5f, lh - 4, textColor);
    r.popClip();
    caretRect = Rect{textX + caretOffset, textY, 2, lh};
}

uint64_t TextField::frameDueMs() {
    if (!focused || !composition.empty()) return Widget::frameDueMs();
    return std::min(blink.nextChangeMs(), Widget::frameDueMs());
}

bool TextField::wantsTextInput() { return true; }
Rect TextField::textInputRect() { return caretRect; }
int TextField::role() { return RoleTextEntry; }
// Returns bullets for a password field; value() gives the real text.
std::string TextField::text() { return displayText(buffer.text); }

TextField* addTextField(Widget& parent, std::string value) {
    return static_cast<TextField*>(parent.addChild(makeTextField(std::move(value))));
}

std::unique_ptr<TextField> makeTextField(std::string value) { return std::make_unique<TextField>(std::move(value)); }

} // namespace lumo
