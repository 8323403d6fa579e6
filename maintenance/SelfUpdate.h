#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace ovrin::SelfUpdate {

// How the running program is installed. Only a portable folder ("ovrin" beside "assets/", all of it writable by
// this account) is updated in place; a packaged install (the system's layout, ../share/ovrin/assets, or a folder
// this account cannot change) is left to its package manager.
enum class InstallKind : int32_t { Unsupported = 0, Portable = 1, Packaged = 2 };

struct InstallInfo {
    std::string exePath;      // the running executable
    std::string installDir;   // the folder holding it, without a trailing "/"
    std::string archivePath;  // the verified release archive; filled in by the caller
    InstallKind kind = InstallKind::Unsupported;
};

// The running program (/proc/self/exe).
InstallInfo detectInstall();
// The same for the executable at `exePath`.
InstallInfo describeInstall(const std::string& exePath);

// Why an install that is not portable is not updated in place: a sentence for the user ("Ovrin is installed in
// {dir}, which this account cannot change. ..." for a packaged install).
std::string cannotUpdateText(const InstallInfo& install);

struct StageResult {
    std::string stagingDir;  // a private ".ovrin-update-XXXXXX" folder inside the install folder
    std::string error;       // empty on success: a sentence for the user otherwise, and nothing is left behind
};

// Unpacks the archive (the release's "ovrin" at its top level or inside its one top folder) into a new staging
// folder beside the installed files, refusing entries that would land outside it, and syncs it to disk. Files keep
// the executable bits their entries give them ("ovrin" is always executable). `archiveSha256`, when given, is the
// digest (64 lower-case hexadecimal digits) the archive was verified with: it is hashed again from the descriptor it
// is unpacked from, so the bytes installed are the bytes verified, and refused when they differ. The installed
// program is not touched. `cancel`, when it reads true, stops the unpacking.
StageResult stageUpdate(const InstallInfo& install, const std::atomic<bool>* cancel = nullptr,
                        const std::string& archiveSha256 = {});

// Exchanges each top-level entry of the staged release with the installed one ("assets" first, "ovrin" last),
// recording every step in a journal in the staging folder; a failing step exchanges the finished ones back.
// Entries the release lacks stay; afterwards the staging folder holds the old release, which is kept until the new
// one has started and marked itself good (markRunningReleaseGood). Empty on success, else a sentence for the user
// with the install as it was.
std::string applyPortableUpdate(const InstallInfo& install, const std::string& stagingDir);

// Removes a staging folder and everything in it; failures are logged.
void discardStaging(const std::string& stagingDir);

enum class Recovery : int32_t {
    Nothing = 0,             // no update was waiting to be tried
    TryingNewRelease = 1,    // this is the first start of a release just put in place: it must mark itself good
    ReturnedToPrevious = 2,  // the new release's start failed before it marked itself good: the previous release is
                             // back in place, and the program on disk is no longer the one running
    Restored = 3,            // a swap cut short was rolled back: the previous release's files are whole again, and
                             // the program on disk may no longer be the one running (the swap had exchanged it)
};

// At start-up, before any file of the install is read. A swap cut short is rolled back so the old release is whole
// again. A finished swap whose release has not marked itself good is this start's trial of it, or, when an earlier
// start already tried it, swapped back: the previous release returns. Staging folders left over are removed.
Recovery recoverInterruptedUpdate(const std::string& installDir);

// The release a finished swap put in place failed its first start (it ended, or could not be started, before it
// marked itself good): the previous release kept for it is put back now, with the note for the user, rather than
// at a start of the failed release, whose own code may never run. ReturnedToPrevious when it was.
Recovery returnToPreviousRelease(const std::string& installDir);

// The running release passed its trial (it ran for a while, or quit cleanly): the previous release kept for it is
// removed.
void markRunningReleaseGood(const std::string& installDir);

// What the user is told after their previous release was put back, once: empty when nothing was.
std::string takeReturnedToPreviousNote(const std::string& installDir);

// Tests only. What one unpacking may cost (0 restores the defaults: 1 GiB and 20,000 entries).
void setUnpackLimitsForTesting(uint64_t maxBytes, uint64_t maxEntries);
// Tests only. Step `step` (1 = the first exchange or rename) of the next swaps fails as the system call would; 0
// turns it off.
void failSwapStepForTesting(int step);
// Tests only. The next swaps stop after `steps` steps as if the process had been killed there: the journal stays
// and nothing is undone; 0 turns it off.
void interruptSwapAfterForTesting(int steps);

} // namespace ovrin::SelfUpdate
