// The text-edit buffer under a sequence of edits: the text stays valid UTF-8, and caret and anchor stay inside it
// on character boundaries.
// Input: records of an operation byte, an argument byte, and for insert and paste a length byte and the text
// (made valid UTF-8 first: the buffer is handed valid text by the toolkit). Select all, copy and two pastes double
// the text, so a few hundred bytes of input could ask for gigabytes; an insertion that would take the text past
// kMaxText is left out, which keeps each input's work linear in its length.
// run-all: -max_len=4096 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "lumo/text/Clipboard.h"
#include "lumo/text/TextEditBuffer.h"

#include <string>

using namespace lumo;

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0.
size_t sequenceLength(const std::string& s, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(at);
    if (c < 0x80) return 1;
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || at + n > s.size()) return 0;
    for (size_t i = 1; i < n; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    const unsigned char second = byte(at + 1);
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second > 0x8F))
        return 0;
    return n;
}

std::string validUtf8(const std::string& s) {
    std::string out;
    for (size_t at = 0; at < s.size();) {
        const size_t n = sequenceLength(s, at);
        out += n ? s.substr(at, n) : "?";
        at += n ? n : 1;
    }
    return out;
}

bool isValidUtf8(const std::string& s) {
    for (size_t at = 0; at < s.size();) {
        const size_t n = sequenceLength(s, at);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

bool onBoundary(const std::string& s, size_t at) {
    return at == s.size() || (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80);
}

void check(const TextEditBuffer& b, int op) {
    const std::string where = " after operation " + std::to_string(op) + ": caret " + std::to_string(b.caret) +
                              ", anchor " + std::to_string(b.anchor) + ", text of " + std::to_string(b.text.size());
    if (!isValidUtf8(b.text)) ovrin::fuzz::fail("text not valid UTF-8" + where);
    if (b.caret > b.text.size() || b.anchor > b.text.size()) ovrin::fuzz::fail("outside the text" + where);
    if (!onBoundary(b.text, b.caret) || !onBoundary(b.text, b.anchor))
        ovrin::fuzz::fail("inside a character" + where);
}

constexpr size_t kMaxText = 64 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string clipboard;
    setClipboardHandlers([] { return clipboard; }, [](const std::string& t) { clipboard = t; });
    clipboard = "clip\xC3\xA9";
    TextEditBuffer b;
    size_t at = 0;
    const auto next = [&] { return at < size ? data[at++] : uint8_t{0}; };
    const auto text = [&] {
        const size_t n = std::min<size_t>(next(), size - at);
        std::string s(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return validUtf8(s);
    };
    while (at < size) {
        const uint8_t op = next() % 22;
        const size_t arg = next();
        const bool flag = arg & 1;
        // Positions come from the caller as byte offsets, possibly stale: past the end or inside a character.
        const size_t pos = b.text.empty() ? arg : arg % (b.text.size() + 3);
        switch (op) {
        case 0: b.setText(text()); break;
        case 1: {
            const std::string s = text();
            if (b.text.size() + s.size() <= kMaxText) b.insertText(s);
            break;
        }
        case 2: {
            const std::string s = text();
            if (b.text.size() + s.size() <= kMaxText) b.pasteText(s);
            break;
        }
        case 3:
            if (b.text.size() + clipboard.size() <= kMaxText) b.paste();
            break;
        case 4: b.backspace(); break;
        case 5: b.deleteForward(); break;
        case 6: b.deleteSelection(); break;
        case 7: b.copy(); break;
        case 8: b.cut(); break;
        case 9: b.selectAll(); break;
        case 10: b.moveHome(flag); break;
        case 11: b.moveEnd(flag); break;
        case 12: b.moveLeft(arg & 2, flag); break;
        case 13: b.moveRight(arg & 2, flag); break;
        case 14: b.setCaret(pos, flag); break;
        case 15: b.setSelection(pos, b.text.empty() ? 0 : (arg * 7) % (b.text.size() + 1)); break;
        case 16: b.selectWordAt(pos); break;
        case 17: b.wordRangeAt(pos); break;
        case 18: b.undo(); break;
        case 19: b.redo(); break;
        case 20: b.pushUndo(flag); break;
        default: b.selectedText(); break;
        }
        check(b, op);
    }
    return 0;
}
