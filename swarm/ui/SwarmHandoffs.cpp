/*
 * Matches saved connections to cluster nodes and assembles docker command lines.
 * rankProfilesForNode orders all connections by how well they fit, using scoreProfileForNode,
 * while resolveNodeProfile settles on one or none and takes only a remembered id or an exact
 * match. Both lower ASCII letters and strip the port from the node's address before comparing. The
 * command builders return text and run nothing.
 */
#include "swarm/ui/SwarmHandoffs.h"

#include "swarm/engine/SwarmCollector.h"

#include <algorithm>

namespace ovrin {

namespace {

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// min(|a|, |b|) when either holds the other, else 0; nothing overlaps an empty text.
int overlap(const std::string& text, const std::string& other) {
    if (other.empty() || text.empty()) return 0;
    if (text.find(other) == std::string::npos && other.find(text) == std::string::npos) return 0;
    // The shorter text is the shared part: "node1" inside "node1.lan" gives 5.
    return static_cast<int>(std::min(text.size(), other.size()));
}

} // namespace

std::string stripPortSuffix(const std::string& text) {
    const std::size_t first = text.find(':');
    if (first == std::string::npos || first != text.rfind(':')) return text;
    return text.substr(0, first);
}

std::string nodeDisplayAddress(const swarm::SwarmNode& node) {
    std::string address = stripPortSuffix(node.addr);
    return address.empty() ? node.hostname : address;
}

// The caller passes the host and address already lowered, the address without its port; only the
// connection's side is lowered here.
ProfileScore scoreProfileForNode(const std::string& hostLower, const std::string& addressLower,
                                 const swarm::ProfileRef& ref) {
    const std::string name = lowerAscii(ref.name);
    const std::string host = lowerAscii(ref.host);
    // The empty test matters: a blank name or host would otherwise equal a node's missing address
    // and rank as an exact match.
    for (const std::string* text : {&name, &host})
        if (!text->empty() && (*text == hostLower || *text == addressLower))
            return ProfileScore{0, static_cast<int>(text->size())};
    // The name goes first, and any overlap it has is returned without a look at the host. For node
    // "db-1", a connection named "db" scores 2 even if its host is "db-1.lan".
    for (const std::string* text : {&name, &host}) {
        if (text->empty()) continue;
        const int best = std::max(overlap(*text, addressLower), overlap(*text, hostLower));
        if (best > 0) return ProfileScore{1, best};
    }
    return ProfileScore{2, 0};
}

std::vector<swarm::ProfileRef> rankProfilesForNode(const swarm::SwarmNode& node,
                                                   const std::vector<swarm::ProfileRef>& connections) {
    const std::string host = lowerAscii(node.hostname);
    const std::string address = lowerAscii(stripPortSuffix(node.addr));
    struct Ranked {
        swarm::ProfileRef ref;
        ProfileScore score;
        // Lowered once here, so that the comparison does not repeat it each time the sort calls
        // it.
        std::string nameLower;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(connections.size());
    for (const swarm::ProfileRef& ref : connections)
        ranked.push_back(Ranked{ref, scoreProfileForNode(host, address, ref), lowerAscii(ref.name)});
    // Lower tier first, then the longer match, then the name: an exact match of length 3 comes
    // before a partial one of length 9. Full ties keep their input order, and connections that do
    // not match stay in the list, at its end.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.score.tier != b.score.tier) return a.score.tier < b.score.tier;
        if (a.score.length != b.score.length) return a.score.length > b.score.length;
        return a.nameLower < b.nameLower;
    });
    std::vector<swarm::ProfileRef> out;
    out.reserve(ranked.size());
    for (Ranked& each : ranked) out.push_back(std::move(each.ref));
    return out;
}

NodeProfileMatch resolveNodeProfile(const swarm::SwarmNode& node, const std::vector<swarm::ProfileRef>& connections,
                                    int rememberedId) {
    // An id of 0 means nothing is remembered. A remembered one wins over any better textual match.
    if (rememberedId != 0) {
        for (const swarm::ProfileRef& ref : connections)
            if (ref.profileId == rememberedId) return NodeProfileMatch{0, ref.profileId, ref.name};
        // The remembered connection was deleted: no guess takes its place.
        return NodeProfileMatch{};
    }
    const std::string host = lowerAscii(node.hostname);
    const std::string address = lowerAscii(stripPortSuffix(node.addr));
    // The first match in list order wins. The hostname is compared with a connection's host and
    // name, the address with its host alone. The empty tests keep a node without an address from
    // matching a connection without a host.
    for (const swarm::ProfileRef& ref : connections) {
        const std::string refHost = lowerAscii(ref.host);
        const bool matched = (!host.empty() && (host == refHost || host == lowerAscii(ref.name))) ||
                             (!address.empty() && address == refHost);
        if (matched) return NodeProfileMatch{1, ref.profileId, ref.name};
    }
    return NodeProfileMatch{};
}

// The service name and container ids come from the cluster: each is single-quoted for the manager's shell. The
// docker command is the user's own setting and goes in as written (for example "sudo -n docker").
std::string buildLogTailCommand(const std::string& dockerCommand, const std::string& serviceName, int lines) {
    // A count of zero or less asks for 200 lines, so "docker", "web" and 0 give: docker service
    // logs --follow --tail 200 --timestamps 'web'.
    return dockerCommand + " service logs --follow --tail " + std::to_string(lines <= 0 ? 200 : lines) +
           " --timestamps " + swarm::shellQuote(serviceName);
}

std::string buildContainerShellCommand(const std::string& dockerCommand, const std::string& containerId) {
    // The single quotes pass the script whole to the container's sh, so the test for bash runs
    // there and not on the manager. exec replaces that sh, so leaving the shell ends the session;
    // without bash, sh takes over.
    return dockerCommand + " exec -it " + swarm::shellQuote(containerId) +
           " sh -c 'command -v bash >/dev/null && exec bash || exec sh'";
}

std::string buildContainerRemoveCommand(const std::string& dockerCommand, const std::string& containerId) {
    // -f removes a container even while it is running, and nothing here asks first.
    return dockerCommand + " rm -f " + swarm::shellQuote(containerId);
}

} // namespace ovrin
