/*
 * Pins down how a swarm node or container is handed over to the rest of the app: which address is
 * shown for it, which saved connection it belongs to, and which shell command opens it. The node
 * and connection lists are built in memory and the results compared as values, so no cluster or
 * SSH session is involved. Matching and ranking are checked separately, because a match must be
 * certain while a ranking merely orders suggestions.
 */
#include "swarm/ui/SwarmHandoffs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrin {
namespace {

swarm::SwarmNode node(const std::string& hostname, const std::string& addr = "") {
    swarm::SwarmNode n;
    n.id = "id-" + hostname;
    n.hostname = hostname;
    n.addr = addr;
    return n;
}

std::vector<std::string> names(const std::vector<swarm::ProfileRef>& refs) {
    std::vector<std::string> out;
    for (const swarm::ProfileRef& r : refs) out.push_back(r.name);
    return out;
}

TEST(SwarmHandoffs, PortsAreStrippedOnlyFromASingleColon) {
    EXPECT_EQ(stripPortSuffix("10.0.0.5:2377"), "10.0.0.5");
    EXPECT_EQ(stripPortSuffix("10.0.0.5"), "10.0.0.5");
    EXPECT_EQ(stripPortSuffix("fe80::1"), "fe80::1");
    EXPECT_EQ(nodeDisplayAddress(node("w1", "10.0.0.5:2377")), "10.0.0.5");
    EXPECT_EQ(nodeDisplayAddress(node("w1")), "w1");
}

TEST(SwarmHandoffs, ResolveRemembersThenMatchesHostNameOrAddressIgnoringCase) {
    const std::vector<swarm::ProfileRef> connections = {
        {1, "db", "db.internal"}, {2, "worker-1", "198.51.100.7"}, {3, "edge", "10.0.0.5"}, {4, "v6", "fe80::1"}};
    // kind tells how the profile was found: 0 from the remembered id, 1 by name or host, 2 not at
    // all, in which case profileId is 0. A remembered value of 0 means no choice is stored, so
    // matching runs.
    struct Case {
        swarm::SwarmNode node;
        int remembered;
        int kind;
        int profileId;
    };
    const std::vector<Case> cases = {
        {node("Worker-1"), 0, 1, 2},                   // name, case ignored
        {node("db.INTERNAL"), 0, 1, 1},                // host
        {node("other", "10.0.0.5:2377"), 0, 1, 3},     // address without its port
        {node("other", "fe80::1"), 0, 1, 4},           // an IPv6 address is compared whole
        {node("other", "10.0.0.9:2377"), 0, 2, 0},     // nothing
        {node("worker-1"), 3, 0, 3},                   // a remembered choice wins over a name match
        {node("worker-1"), 99, 2, 0},                  // its connection was deleted: no guess
    };
    for (const Case& c : cases) {
        const NodeProfileMatch match = resolveNodeProfile(c.node, connections, c.remembered);
        EXPECT_EQ(match.kind, c.kind) << c.node.hostname << " " << c.node.addr;
        EXPECT_EQ(match.profileId, c.profileId) << c.node.hostname << " " << c.node.addr;
    }
    EXPECT_EQ(resolveNodeProfile(node("worker-1"), connections, 0).name, "worker-1");
}

TEST(SwarmHandoffs, RankingPutsExactThenLongestPartialThenTheRestByName) {
    const std::vector<swarm::ProfileRef> connections = {
        {1, "db", "192.0.2.1"}, {2, "web-1-old", ""}, {3, "Web-1", ""}, {4, "alpha", "web-1"}, {5, "web", ""},
        {6, "Cache", ""}};
    // Sorting is by lower-cased name: bytewise "Web-1" would come before "alpha". alpha is exact
    // through its host, not its name.
    const std::vector<swarm::ProfileRef> ranked = rankProfilesForNode(node("web-1", "10.1.1.1:2377"), connections);
    // alpha and Web-1 are exact (length 5), ordered by lower-cased name; web-1-old overlaps 5, web 3; the rest
    // keep no match and sort by name.
    EXPECT_EQ(names(ranked), (std::vector<std::string>{"alpha", "Web-1", "web-1-old", "web", "Cache", "db"}));

    // Tier 0 is an exact match, 1 a partial one and 2 none, so lower ranks first; length breaks
    // ties among partial matches.
    EXPECT_EQ(scoreProfileForNode("web-1", "", {0, "web-1-old", ""}).tier, 1);
    EXPECT_EQ(scoreProfileForNode("web-1", "", {0, "web-1-old", ""}).length, 5);
    EXPECT_EQ(scoreProfileForNode("web-1", "", {0, "db", ""}).tier, 2);
    EXPECT_EQ(scoreProfileForNode("web-1", "10.0.0.5", {0, "x", "10.0.0.5"}).tier, 0);
}

// Names, service names and container ids come from the cluster; a hostile one stays one quoted word.
TEST(SwarmHandoffs, CommandsQuoteWhatTheClusterNamesAndKeepTheDockerCommandAsTyped) {
    // The docker command goes in unquoted, since "sudo -n docker" has to remain three words.
    EXPECT_EQ(buildLogTailCommand("docker", "web_api", 200),
              "docker service logs --follow --tail 200 --timestamps 'web_api'");
    // A tail of 0 falls back to 200. The quote inside the name becomes '\'': close the quoted
    // word, add an escaped quote, open it again.
    EXPECT_EQ(buildLogTailCommand("sudo -n docker", "a'b;rm -rf ~", 0),
              "sudo -n docker service logs --follow --tail 200 --timestamps 'a'\\''b;rm -rf ~'");
    // Single quotes stop the outer shell from expanding $(id). Inside the container bash is
    // preferred, with sh as the fallback.
    EXPECT_EQ(buildContainerShellCommand("docker", "abc$(id)"),
              "docker exec -it 'abc$(id)' sh -c 'command -v bash >/dev/null && exec bash || exec sh'");
    EXPECT_EQ(buildContainerRemoveCommand("sudo -n docker", "c0ffee;touch x"), "sudo -n docker rm -f 'c0ffee;touch x'");
}

} // namespace
} // namespace ovrin
