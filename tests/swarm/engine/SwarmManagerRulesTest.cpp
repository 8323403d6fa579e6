/*
 * Calls the manager's static decision functions directly, with no session, thread or store behind
 * them. A table drives the choice between staying on a candidate and switching away from it, and
 * the later tests cover candidate order, the hosts of healthy managers and the managers no
 * candidate stands for. Small builders fill in just the fields these functions look at, so each
 * expected value can be worked out from the test body.
 */
#include "swarm/engine/SwarmManager.h"

#include <gtest/gtest.h>

namespace ovrin::swarm {
namespace {

using Step = SwarmManager::FailoverStep;

// failuresBefore counts the failures ahead of the one being judged, so a 2 here stands for the
// third failure in a row.
struct FailoverCase {
    const char* name;
    PollFailureKind kind;
    std::size_t candidates;
    int32_t failuresBefore;
    Step expected;
};

class FailoverStepTest : public ::testing::TestWithParam<FailoverCase> {};

TEST_P(FailoverStepTest, DecidesByKindCountAndCandidates) {
    const auto& c = GetParam();
    EXPECT_EQ(SwarmManager::failoverStep(c.kind, c.candidates, c.failuresBefore), c.expected) << c.name;
}

// Neighbouring counts pin the threshold: with a dead transport, 1 earlier failure stays and 2
// switches. NotAManager switches at 0, yet a lone candidate stays even at 10.
INSTANTIATE_TEST_SUITE_P(SwarmManager, FailoverStepTest, ::testing::Values(
    FailoverCase{"one candidate never switches", PollFailureKind::NotAManager, 1, 10, Step::Stay},
    FailoverCase{"not a manager at once", PollFailureKind::NotAManager, 2, 0, Step::Switch},
    FailoverCase{"transport dead, second failure", PollFailureKind::TransportDead, 3, 1, Step::Stay},
    FailoverCase{"transport dead, third failure", PollFailureKind::TransportDead, 3, 2, Step::Switch},
    FailoverCase{"not in a swarm, third failure", PollFailureKind::NotInASwarm, 2, 2, Step::Switch},
    FailoverCase{"not in a swarm, first failure", PollFailureKind::NotInASwarm, 2, 0, Step::Stay},
    FailoverCase{"docker missing stays", PollFailureKind::DockerMissing, 3, 9, Step::Stay},
    FailoverCase{"quorum lost stays", PollFailureKind::QuorumLost, 3, 9, Step::Stay}));

SwarmManager::Candidate candidate(const std::string& id, const std::string& name, const std::string& host) {
    SwarmManager::Candidate c;
    c.profileId = id;
    c.name = name;
    c.host = host;
    return c;
}

SwarmNode manager(const std::string& id, const std::string& host, NodeState state = NodeState::Ready,
                  NodeReachability reach = NodeReachability::Reachable) {
    SwarmNode n;
    n.id = id;
    n.hostname = host;
    n.isManager = true;
    n.state = state;
    n.reachability = reach;
    return n;
}

std::vector<std::string> ids(const std::vector<SwarmManager::Candidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& c : candidates) out.push_back(c.profileId);
    return out;
}

TEST(SwarmManagerCandidates, LastGoodFirstThenHealthyThenConfiguredOrder) {
    std::vector<SwarmManager::Candidate> candidates{candidate("1", "a", "a.lan"), candidate("2", "b", "b.lan"),
                                                    candidate("3", "c", "c.lan"), candidate("4", "D", "d.lan")};
    int64_t current = 1;  // "2"
    // The last good "3" goes first, then "2", healthy by its host b.lan, and "4", healthy because
    // its name D matches "d" regardless of case. "1" matches nothing and drops to the end.
    SwarmManager::orderCandidates(candidates, current, "3", {"d", "b.lan"});
    EXPECT_EQ(ids(candidates), (std::vector<std::string>{"3", "2", "4", "1"}));
    // Candidate "2" was at index 1 and lands there again, as "3" moved in ahead of it and "1"
    // moved behind.
    EXPECT_EQ(current, 1) << "the index follows the candidate in use";
}

TEST(SwarmManagerCandidates, StoredLastGoodMovesToTheFrontAndTheRestKeepTheirOrder) {
    std::vector<SwarmManager::Candidate> candidates{candidate("10", "a", "a"), candidate("11", "b", "b"),
                                                    candidate("12", "c", "c")};
    int64_t current = 0;
    SwarmManager::orderCandidates(candidates, current, "12", {});
    EXPECT_EQ(ids(candidates), (std::vector<std::string>{"12", "10", "11"}));
}

TEST(SwarmManagerCandidates, HealthyManagersAreUpReachableAndNamed) {
    SwarmSnapshot s;
    // Apart from Alpha, each node breaks one condition: beta is down, gamma is unreachable, delta
    // has an empty id and eps is disconnected. The worker added below is sound but no manager.
    s.nodes = {manager("n1", "Alpha"), manager("n2", "beta", NodeState::Down), manager("n3", "gamma",
               NodeState::Ready, NodeReachability::Unreachable), manager("", "delta"), manager("n5", "eps",
               NodeState::Disconnected)};
    SwarmNode worker = manager("n6", "worker");
    worker.isManager = false;
    s.nodes.push_back(worker);
    EXPECT_EQ(SwarmManager::healthyManagerHosts(s), (std::set<std::string>{"alpha"}));
}

TEST(SwarmManagerCandidates, UnlistedManagersAreThoseNoCandidateCovers) {
    SwarmSnapshot s;
    s.nodes = {manager("n1", "Alpha"), manager("n2", "beta"), manager("n3", "gamma"), manager("n4", "")};
    const std::vector<SwarmManager::Candidate> candidates{candidate("1", "ALPHA", ""), candidate("2", "", "Beta")};
    // Alpha is covered by a candidate's name and beta by a candidate's host, both in another case.
    // The manager without a hostname is left out, which leaves gamma.
    EXPECT_EQ(SwarmManager::unlistedManagerHosts(s, candidates), (std::vector<std::string>{"gamma"}));
}

} // namespace
} // namespace ovrin::swarm
