// The emulator's write path: bytes written whole and in pieces, with resizes between writes, give one screen.
// run-all: -max_len=8192 -timeout=10
#include "fuzz/terminal/TerminalFuzzScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return ovrin::fuzz::runTerminalScript(data, size, false);
}
