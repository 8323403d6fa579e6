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
#include <memory>
#include <string>
#include <vector>

namespace ovrin::fuzz {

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

inline TerminalScript readTerminalScript(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    TerminalScript script;
    script.rows = 1 + in.next() % 60;
    script.cols = 1 + in.next() % 160;
    while (!in.empty()) {
        TerminalStep step;
        const uint8_t tag = in.next();
        if (tag % 4 == 3) {
            step.resize = true;
            step.rows = 1 + in.next() % 60;
            step.cols = 1 + in.next() % 160;
        } else {
            const size_t length = (in.next() | size_t{in.next()} << 8) % 4096 + 1;
            step.bytes = in.take(length);
            const int count = in.next() % 8;
            for (int i = 0; i < count; ++i) {
                size_t at = in.next() * step.bytes.size() / 256;
                if (at > 0 && at < step.bytes.size()) step.splits.push_back(at);
            }
            std::sort(step.splits.begin(), step.splits.end());
            step.splits.erase(std::unique(step.splits.begin(), step.splits.end()), step.splits.end());
        }
        script.steps.push_back(std::move(step));
    }
    return script;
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
    const TerminalScript script = readTerminalScript(data, size);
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
    const std::string expected = terminalState(whole);
    const std::string actual = terminalState(pieces);
    if (expected != actual) fail("written whole:\n" + expected + "written in pieces:\n" + actual);
    if (replies[0] != replies[1]) fail("the replies to the host differ");
    return 0;
}

} // namespace ovrin::fuzz
