#pragma once

#include <string>

namespace ovrin {

// After a normal quit that put a new release in place (or put the previous one back): starts `executable` with
// this process's arguments and watches its start. A release that ends, crashes or cannot be started before it
// reports that it has started is swapped back out at once, and the previous release, whose program this process
// still is, takes over this process. Returns the exit status of this process: 0 once the release has started (it
// runs on), or has neither started nor ended within a minute (its own next start settles it).
int handOverToRelease(const std::string& executable, char* argv[]);

} // namespace ovrin
