#pragma once

#include <string>

#include <sys/types.h>

namespace ovrin {

// The mark a running program keeps in its configuration folder ("ovrin.running"), so that the next start can tell
// a run that ended without its clean shut-down. The crash handler leaves a crash file for the faults it sees; a run
// that ended without one (a stack overflow on a thread the program did not create, such as the OpenGL driver's,
// which has no alternate signal stack to run the handler on; a kill) is recorded by the next start as a crash file
// of its own kind: a header saying it ended unexpectedly and no frames. The crash reporter offers it as any other.
//
// Every step is safe to cut short: the record of the last run is written under a name of its own before this
// run's mark replaces that run's, so a start killed in between records the same end again, under the same name.
class RunMarker final {
public:
    static constexpr const char* kFileName = "ovrin.running";

    // Marks nothing (the configuration folder could not be locked: another program may own the mark).
    RunMarker() = default;
    // Under the configuration folder's lock, before logging starts (the log's size then ends the last run's lines):
    // records the last run's end when it left its mark and no crash file after it, then marks this run. Failures
    // are said on standard error; the program runs on.
    static RunMarker begin(const std::string& configDir);

    // Everything is saved and every worker joined: this run ended cleanly and leaves no mark.
    void endCleanly();
    // Whether begin() recorded an unexpected end of the run before this one.
    bool recordedUnexpectedEnd() const { return recorded_; }

    // The mark of the program `pid` goes: its watcher ended it on purpose (a release that never said it had
    // started), which is no unexpected end.
    static void forgetRunOf(const std::string& configDir, pid_t pid);

private:
    std::string path_;
    bool recorded_ = false;
};

} // namespace ovrin
