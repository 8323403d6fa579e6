#pragma once

#include "terminal/TerminalEmulator.h"

#include <string>
#include <utility>
#include <vector>

namespace ovrin::test {

// Code points of one screen cell as the screen holds them (base and combining marks).
std::vector<uint32_t> cellChars(const TerminalEmulator& emu, int row, int col);
// Every cell of the screen with all its code points, attributes and colours, for comparing two screens.
std::string screenDump(const TerminalEmulator& emu);
// Collects what the emulator sends to the host.
struct OutputCapture {
    std::string bytes;
    void attach(TerminalEmulator& emu) {
        emu.setOutputCallback([this](const char* s, size_t n) { bytes.append(s, n); });
    }
    std::string take() { return std::exchange(bytes, {}); }
};

} // namespace ovrin::test
