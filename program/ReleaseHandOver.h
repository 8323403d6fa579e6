#pragma once

#include <string>

namespace ovrin {

// After a normal quit that put a new release in place: starts `executable` with this process's arguments and
// watches its start. A release that ends, crashes or cannot be started before it reports that it has started is
// swapped back out at once, and the previous release, whose program this process still is, takes over this
// process; so is one that has not reported within the start deadline (a minute), which is ended first. Returns the
// exit status of this process: 0 once the release has started (it runs on).
int handOverToRelease(const std::string& executable, char* argv[], const std::string& configDir);

// The program on disk is not the one running (an interrupted update was rolled back under it, or a failed release
// was swapped back out): it takes over this process, with this process's arguments and its start report channel.
// Returns only when it could not be started: the exit status.
int continueAsInstalledProgram(const std::string& executable, char* argv[]);

} // namespace ovrin
