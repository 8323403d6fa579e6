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

} // namespace ovrin
