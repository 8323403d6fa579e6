#pragma once

#include <cstdint>
#include <string>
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

// Where a multi-execute sent its command, so the user can be told where to look for the output.
struct DispatchTarget {
    std::string connection;  // the profile's name
    std::string tab;         // the tab's title as its tab shows it ("web (2)")
    bool newTab = false;     // queued on a tab opened for it, sent once it connects
    bool background = false; // not the tab in front when the command went out
};

// One sentence naming every connection and tab a command went to, for the user and the log: "web in tab
// \"web\" (in the background)", "db in a new tab \"db\"", joined by "; ". "no connection" when the list is empty.
std::string describeDispatch(const std::vector<DispatchTarget>& targets);

} // namespace ovrin
