// The write path with the scrollback on: lines scrolled off and back (on resizes) agree whole and in pieces.
// run-all: -max_len=8192 -timeout=10
#include "fuzz/terminal/TerminalFuzzScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return ovrin::fuzz::runTerminalScript(data, size, true);
}
