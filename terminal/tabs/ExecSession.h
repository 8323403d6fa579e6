#pragma once

#include <vector>

namespace ovrin {

// One terminal pane of an open terminal tab, as seen when choosing where to run a command.
struct ExecSession {
    int paneId = 0;
    int profileId = 0;
    // Connected, with a transport to write to.
    bool live = false;
};

// One chosen connection matched to the open sessions.
struct ProfileSessionMatch {
    int profileId = 0;
    int paneId = 0;  // 0: no live session
    bool missing = true;
};

// One match per id, in order, repeated ids included: the first live session of that profile in `sessions`.
std::vector<ProfileSessionMatch> resolveProfileSessions(const std::vector<int>& profileIds,
                                                        const std::vector<ExecSession>& sessions);

} // namespace ovrin
