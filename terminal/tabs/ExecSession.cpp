/*
 * Pairs chosen profiles with open panes by a plain scan, and turns the list of places a command
 * went to into one line of text; both work only on their arguments.
 */
#include "terminal/tabs/ExecSession.h"

namespace ovrin {

std::vector<ProfileSessionMatch> resolveProfileSessions(const std::vector<int>& profileIds,
                                                        const std::vector<ExecSession>& sessions) {
    std::vector<ProfileSessionMatch> matches;
    matches.reserve(profileIds.size());
    for (int profileId : profileIds) {
        ProfileSessionMatch match;
        match.profileId = profileId;
        for (const ExecSession& session : sessions) {
            // A session that is not live is passed over: with pane 3 dead and pane 4 live for
            // profile 7, and no session for 9, the ids {7, 9} give panes 4 and 0.
            if (session.profileId == profileId && session.live) {
                match.paneId = session.paneId;
                break;
            }
        }
        match.missing = match.paneId == 0;
        matches.push_back(match);
    }
    return matches;
}

std::string describeDispatch(const std::vector<DispatchTarget>& targets) {
    if (targets.empty()) return "no connection";
    std::string text;
    for (const DispatchTarget& target : targets) {
        if (!text.empty()) text += "; ";
        text += target.connection + (target.newTab ? " in a new tab \"" : " in tab \"") + target.tab + "\"";
        if (target.background) text += " (in the background)";
    }
    return text;
}

} // namespace ovrin
