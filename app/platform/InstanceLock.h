#pragma once

#include "app/platform/UniqueFd.h"

#include <string>

namespace ovrin {

// One running program per configuration folder. A second one would share the log, the settings file and the
// databases with the first: it starts a new log over the first one's, and whichever quits last writes its settings
// over the other's. The lock is an advisory lock on a file in the folder, so it goes with the process however that
// ends.
struct InstanceLock {
    enum class State {
        Held,        // this process holds the folder
        Busy,        // another running program holds it
        Unavailable  // the lock file could not be made (a read-only folder): the program runs without it
    };
    State state = State::Unavailable;
    UniqueFd fd;
    // Busy: the other program's process id, when it wrote one; Unavailable: the reason.
    std::string detail;
};

InstanceLock lockConfigFolder(const std::string& configDir);

// The sentence a second start shows.
std::string instanceBusyMessage(const std::string& configDir, const InstanceLock& lock);

// Shows a message in a window of its own before the program's window exists (stderr too); returns when it is closed.
void showStartupError(const std::string& title, const std::string& message);

} // namespace ovrin
