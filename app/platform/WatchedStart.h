#pragma once

#include <string>

#include <sys/types.h>

namespace ovrin {

// How a program started by startAndWatch came through its start.
struct WatchedStart {
    enum class Outcome {
        Started,        // it said so; it runs on, no longer watched
        Exited,         // it ended by itself first; `code` is its exit status
        Signalled,      // a signal ended it first; `code` is the signal's number
        StillStarting,  // neither within the time given; it runs on, no longer watched
        NotStarted,     // the system could not start it (missing, not executable, not a program); see `error`
    };
    Outcome outcome = Outcome::NotStarted;
    int code = 0;
    pid_t pid = -1;
    std::string error;
};

// The variable that names, in a watched program, the descriptor it reports its start on.
inline constexpr const char* kStartReportVariable = "OVRIN_START_REPORT_FD";

// Starts the program at `path` (`argv` ends with a null pointer) as a child of this process, with this process's
// environment and one more descriptor, named in kStartReportVariable, and waits until the child reports that it has
// started, ends, or `timeoutMs` pass. The child is reaped when it ended; otherwise it is left running. Returns
// within the time given plus a tenth of a second.
WatchedStart startAndWatch(const std::string& path, char* const argv[], int timeoutMs);

// A sentence for the log on how a watched start went wrong ("exit status 3", "killed by signal 11 (Segmentation
// fault)", the system's reason it did not start); empty for Started and StillStarting.
std::string watchedStartFailure(const WatchedStart& start);

// In a program that may have been started by startAndWatch, before it starts any thread or child: takes the report
// descriptor out of the environment and keeps it from every child of its own. Nothing when there is none.
void takeStartReportChannel();
// Tells the watching parent, if any, that this program has started; later calls do nothing. Never raises SIGPIPE
// when the parent is gone.
void reportStarted();
// Right before this process replaces its program (exec): the report descriptor, when there is one not yet used,
// is handed to the program that goes on, so the watching parent hears from it.
void passStartReportChannelOn();

} // namespace ovrin
