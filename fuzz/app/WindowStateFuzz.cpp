// The window-state file: load, save, load again gives the same state, and a second save the same file.
// run-all: -max_len=8192 -timeout=10
#include "app/WindowState.h"
#include "fuzz/FuzzSupport.h"

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz::writeScratchFile("window-state.json", fuzz::asText(data, size));
    const std::string output = fuzz::scratchFolder() + "/saved.json";
    const auto first = loadWindowState(input);
    // Input that the loader rejects has no state to round-trip, so the run ends quietly.
    if (!first) return 0;
    if (!saveWindowState(output, *first)) fuzz::fail("save failed");
    // Kept in memory because the second save overwrites the same file.
    const std::string saved = fuzz::readScratchFile(output);
    const auto second = loadWindowState(output);
    if (!second) fuzz::fail("a saved state does not load:\n" + saved);
    // Compares the tab count, active tab, width and maximized flag directly; a change elsewhere in
    // the state shows only if the two saved files differ below.
    if (second->tabs.size() != first->tabs.size() || second->activeTabIndex != first->activeTabIndex ||
        second->width != first->width || second->maximized != first->maximized)
        fuzz::fail("the state differs after a save:\n" + saved);
    if (!saveWindowState(output, *second)) fuzz::fail("second save failed");
    if (fuzz::readScratchFile(output) != saved) fuzz::fail("a second save writes another file");
    return 0;
}
