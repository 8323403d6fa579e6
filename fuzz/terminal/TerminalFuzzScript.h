#pragma once

// The input of the terminal targets and their oracle: the same bytes written whole to one emulator and in pieces to
// another, with the same resizes between writes, must leave the same screen (and scrollback).
//
// Input: byte 0 rows, byte 1 columns, then records. A record starts with a tag byte: tag % 4 == 3 is a resize (two
// bytes: rows, columns); otherwise it is a write: two bytes of length (little-endian, at most 4096), the bytes,
// then a count byte and that many split bytes (each a point in the write, as a fraction of its length / 256).

#include "fuzz/FuzzSupport.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"

#include <vterm.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace ovrin::fuzz {

// libvterm before 0.3 has faults that crash or hang on inputs any run finds within minutes (kept in
// fuzz/known-crashes/terminal/); the guards below keep such inputs away so the targets look for new faults. Each
// guard names its fault. With a newer libvterm every guard is off and the oracle is strict.
// OVRIN_FUZZ_UNGUARDED=1 turns them off on the old library too, to see the known crashes happen.
#if VTERM_VERSION_MAJOR == 0 && VTERM_VERSION_MINOR < 3
inline const bool kOldLibvterm = [] {
    const char* unguarded = std::getenv("OVRIN_FUZZ_UNGUARDED");
    return !unguarded || std::string(unguarded) != "1";
}();
#else
inline const bool kOldLibvterm = false;
#endif

struct TerminalStep {
    bool resize = false;
    int rows = 0;
    int cols = 0;
    std::string bytes;
    std::vector<size_t> splits;  // ascending, inside (0, bytes.size())
};

struct TerminalScript {
    int rows = 24;
    int cols = 80;
    std::vector<TerminalStep> steps;
};

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    std::string take(size_t n) {
        n = std::min(n, size_ - at_);
        std::string out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

inline bool isAscii(char c) { return static_cast<uint8_t>(c) < 0x80; }

inline TerminalScript readTerminalScript(const uint8_t* data, size_t size, bool growOnlyColumns) {
    ByteReader in(data, size);
    TerminalScript script;
    // Fault (0.1.4): a one-column screen dereferences a null cell for wide characters and double-width lines.
    const int minCols = kOldLibvterm ? 2 : 1;
    script.rows = 1 + in.next() % 60;
    script.cols = std::max(minCols, 1 + in.next() % 160);
    int rows = script.rows, cols = script.cols;
    while (!in.empty()) {
        TerminalStep step;
        const uint8_t tag = in.next();
        if (tag % 4 == 3) {
            step.resize = true;
            step.rows = 1 + in.next() % 60;
            step.cols = std::max(minCols, 1 + in.next() % 160);
            // Fault (0.1.4): a screen that loses rows under a scroll region, or with lines in the scrollback,
            // moves a negative length (state.c, screen.c).
            if (kOldLibvterm) step.rows = std::max(step.rows, rows);
            // Fault (0.1.4): wide characters popped back from the scrollback after a narrowing are written past
            // the row.
            if (kOldLibvterm && growOnlyColumns) step.cols = std::max(step.cols, cols);
            rows = step.rows;
            cols = step.cols;
        } else {
            const size_t length = (in.next() | size_t{in.next()} << 8) % 4096 + 1;
            step.bytes = in.take(length);
            const int count = in.next() % 8;
            for (int i = 0; i < count; ++i) {
                size_t at = in.next() * step.bytes.size() / 256;
                // Fault (0.1.4, the oracle): a character split across writes is read as two bad ones, and a bad
                // byte that starts or ends a write is dropped instead of shown as a bad character. Splits are moved
                // back to lie between two ASCII bytes.
                if (kOldLibvterm)
                    while (at > 0 && at < step.bytes.size() &&
                           (!isAscii(step.bytes[at]) || !isAscii(step.bytes[at - 1])))
                        --at;
                if (at > 0 && at < step.bytes.size()) step.splits.push_back(at);
            }
            std::sort(step.splits.begin(), step.splits.end());
            step.splits.erase(std::unique(step.splits.begin(), step.splits.end()), step.splits.end());
        }
        script.steps.push_back(std::move(step));
    }
    return script;
}

// Faults (0.1.4) in the byte stream itself: 17 or more CSI parameters write past the parameter array, REP loops
// for ever, and OSC/DCS/APC/PM/SOS strings (split, holding ESC or NUL, or a DECRQSS) pass a length of -1 to
// strncpy. Inputs holding any of these are skipped on that library.
inline bool holdsKnownStreamFault(const std::string& bytes) {
    enum class In { Text, Escape, Csi } state = In::Text;
    int separators = 0;
    for (unsigned char c : bytes) {
        switch (state) {
        case In::Text:
            if (c == 0x1b) state = In::Escape;
            break;
        case In::Escape:
            if (c == '[') {
                state = In::Csi;
                separators = 0;
            } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
                return true;
            } else if (c != 0x1b && c >= 0x20) {
                state = In::Text;
            }
            break;
        case In::Csi:
            if (c == 0x1b) {
                state = In::Escape;
            } else if (c == ';' || c == ':') {
                if (++separators >= 15) return true;
            } else if (c >= 0x40 && c <= 0x7e) {
                if (c == 'b') return true;
                state = In::Text;
            }
            break;
        }
    }
    return false;
}

inline bool holdsKnownStreamFault(const TerminalScript& script) {
    std::string all;
    for (const auto& step : script.steps) all += step.bytes;
    return holdsKnownStreamFault(all);
}

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
inline bool isValidUtf8(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
        const uint8_t c = byte(at);
        const size_t n = c < 0x80                ? 1
                         : c >= 0xC2 && c <= 0xDF ? 2
                         : c >= 0xE0 && c <= 0xEF ? 3
                         : c >= 0xF0 && c <= 0xF4 ? 4
                                                  : 0;
        if (n == 0 || at + n > bytes.size()) return false;
        for (size_t i = 1; i < n; ++i)
            if ((byte(at + i) & 0xC0) != 0x80) return false;
        if (n > 1) {
            const uint8_t second = byte(at + 1);
            if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
                (c == 0xF4 && second > 0x8F))
                return false;
        }
        at += n;
    }
    return true;
}

inline std::string cellsText(const Scrollback::Line& line) {
    std::string out;
    for (const auto& cell : line) out += std::to_string(cell.codepoint) + ",";
    return out;
}

// The screen as text, the cursor, and the scrollback's lines when there is one.
inline std::string terminalState(const TerminalEmulator& term) {
    std::string out;
    for (int row = 0; row < term.rows(); ++row) out += term.rowText(row) + "\n";
    out += "cursor " + std::to_string(term.cursorRow()) + "," + std::to_string(term.cursorCol()) + "\n";
    if (const Scrollback* scrollback = term.scrollback()) {
        out += "scrollback " + std::to_string(scrollback->size()) + "\n";
        for (int i = 0; i < scrollback->size(); ++i) out += cellsText(scrollback->line(i)) + "\n";
    }
    return out;
}

inline void writeInPieces(TerminalEmulator& term, const TerminalStep& step) {
    size_t from = 0;
    for (size_t at : step.splits) {
        term.write(step.bytes.data() + from, at - from);
        from = at;
    }
    term.write(step.bytes.data() + from, step.bytes.size() - from);
}

inline int runTerminalScript(const uint8_t* data, size_t size, bool withScrollback) {
    const TerminalScript script = readTerminalScript(data, size, withScrollback);
    if (kOldLibvterm && holdsKnownStreamFault(script)) return -1;
    TerminalEmulator whole(script.rows, script.cols);
    TerminalEmulator pieces(script.rows, script.cols);
    std::unique_ptr<Scrollback> wholeLines, pieceLines;
    if (withScrollback) {
        wholeLines = std::make_unique<Scrollback>(200);
        pieceLines = std::make_unique<Scrollback>(200);
        whole.setScrollback(wholeLines.get());
        pieces.setScrollback(pieceLines.get());
    }
    std::string replies[2];
    whole.setOutputCallback([&](const char* s, size_t n) { replies[0].append(s, n); });
    pieces.setOutputCallback([&](const char* s, size_t n) { replies[1].append(s, n); });
    for (const auto& step : script.steps) {
        if (step.resize) {
            whole.resize(step.rows, step.cols);
            pieces.resize(step.rows, step.cols);
        } else {
            whole.write(step.bytes);
            writeInPieces(pieces, step);
        }
        // Drawing reads the damage and the cells after every write.
        whole.takeDamage();
        pieces.takeDamage();
    }
    // Fault (0.1.4 or the input filter working around it, the oracle): around bad UTF-8 (a stray lead or
    // continuation byte) the screen depends on where the writes ended even when every split lies between two ASCII
    // bytes, mostly beside wide characters at the margin. The writes above still ran (a crash counts); only the
    // comparison is skipped.
    if (kOldLibvterm) {
        std::string all;
        for (const auto& step : script.steps) all += step.bytes;
        if (!isValidUtf8(all)) return 0;
    }
    const std::string expected = terminalState(whole);
    const std::string actual = terminalState(pieces);
    if (expected != actual) fail("written whole:\n" + expected + "written in pieces:\n" + actual);
    if (replies[0] != replies[1]) fail("the replies to the host differ");
    return 0;
}

} // namespace ovrin::fuzz
