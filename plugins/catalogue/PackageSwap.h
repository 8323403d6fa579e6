#pragma once

#include <functional>
#include <string>

namespace ovrin {

// The points of a package swap at which the process may die; each is reached after the step it names is done.
enum class SwapStep {
    Staged,           // the new folder is complete in the staging folder; nothing installed has moved
    JournalWritten,   // the journal of a two-rename swap names the three folders
    OldMovedAside,    // two-rename swap: the installed folder is in the staging folder
    Swapped,          // the new folder is in place (exchanged, or renamed in when nothing was installed)
    JournalRemoved,   // two-rename swap: the journal is gone; the old folder is still in the staging folder
    OldRemoved,       // the old folder is deleted
};

// Test seams of the swap: `onStep` runs after each step (a test stops the process there and kills it), and
// `twoRenames` takes the journal path a file system without an atomic exchange takes.
struct SwapHooks {
    std::function<void(SwapStep)> onStep;
    bool twoRenames = false;
};
void setSwapHooks(SwapHooks hooks);

// Puts the folder `fresh` in the place of `dest` (both on one file system, `fresh` below `stagingRoot`). An
// installed folder is exchanged with the new one in one step where the file system can (Linux renameat2 with
// RENAME_EXCHANGE), so a process killed at any instant leaves one of the two in place; elsewhere a journal in
// `stagingRoot` names the folders before the first rename, and `recoverInterruptedSwaps` completes or undoes the
// swap at the next start. The old folder is deleted once the new one is in place. Returns the empty text on
// success, else one sentence (`fresh` is then still where it was, and `dest` as it was).
// `noun` ("plugin", "screensaver") names the package in the sentence.
std::string swapIntoPlace(const std::string& fresh, const std::string& dest, const std::string& stagingRoot,
                          const std::string& noun);

// At start, before packages are loaded: every journal in `stagingRoot` is settled (a new folder in place is kept,
// else the old one is put back), and what killed installs left in the staging folder is deleted. Returns how many
// swaps were settled.
int recoverInterruptedSwaps(const std::string& stagingRoot);

} // namespace ovrin
