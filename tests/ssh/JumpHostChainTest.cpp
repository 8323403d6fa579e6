/*
 * Checks the parts of a jump chain that need no server: parsing a jump host string, turning linked
 * profiles into an ordered hop list, and refusing hop lists of a bad length. Profiles and secrets
 * come from an in-memory source that the resolver queries by id and by reference. Failures are
 * compared by their exact sentence through errorOf.
 */
#include "ssh/JumpHostChain.h"
#include "ssh/SshSession.h"

#include <gtest/gtest.h>
#include <map>

namespace ovrin {
namespace {

class FakeProfiles final : public JumpProfileSource {
public:
    std::optional<JumpProfile> profile(int id) const override {
        auto it = profiles.find(id);
        if (it == profiles.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> secret(const std::string& ref) const override {
        auto it = secrets.find(ref);
        if (it == secrets.end()) return std::nullopt;
        return it->second;
    }
    // Stores a profile under its id, replacing an earlier one. The returned reference points into
    // the std::map and stays valid while more profiles are added, so a test can keep editing it.
    // The hostname is derived from the name, so an empty name gives ".example".
    JumpProfile& add(int id, const std::string& name, std::optional<int> jump = std::nullopt) {
        JumpProfile p;
        p.id = id;
        p.name = name;
        p.hostname = name + ".example";
        p.username = "u" + std::to_string(id);
        p.jumpHostId = jump;
        return profiles[id] = p;
    }
    std::map<int, JumpProfile> profiles;
    std::map<std::string, std::string> secrets;
};

// Returns the message of what f throws, or an empty string when it throws nothing, so a missing
// exception shows up as a mismatch with the expected sentence.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(ParseJumpHostStringTest, ReadsUserHostAndPort) {
    // Texts without a user part take the name from USER, so it is fixed here to make the result
    // independent of who runs the test.
    setenv("USER", "envuser", 1);
    struct Case { const char* text; const char* user; const char* host; int port; };
    // An empty user before "@" stays empty and does not fall back to USER. Port digits are read up
    // to the first other character, so "22abc" gives 22, and text after the closing bracket that
    // is no port leaves the default 22.
    const Case cases[] = {
        {"bastion", "envuser", "bastion", 22},
        {"admin@[fe80::1]:2222", "admin", "fe80::1", 2222},
        {"ops@host:2200", "ops", "host", 2200},
        {"@host", "", "host", 22},
        {"host:22abc", "envuser", "host", 22},
        {"[::1]junk", "envuser", "::1", 22},
        {"h:1", "envuser", "h", 1},
        {"h:65535", "envuser", "h", 65535},
    };
    for (const auto& c : cases) {
        HopConfig hop = parseJumpHostString(c.text);
        EXPECT_EQ(hop.user, c.user) << c.text;
        EXPECT_EQ(hop.host, c.host) << c.text;
        EXPECT_EQ(hop.port, c.port) << c.text;
    }
}

TEST(ParseJumpHostStringTest, RejectsMalformedTextWithItsSentence) {
    struct Case { const char* text; const char* error; };
    // Ports 0 and 65536 lie just outside the range whose ends, 1 and 65535, are accepted above.
    // 99999999999 does not even fit an int, so it fails in the conversion, before the range check,
    // with another sentence.
    const Case cases[] = {
        {"", "Jump host string is empty"},
        {"u@[fe80::1", "Malformed IPv6 address in jump host: u@[fe80::1"},
        {"host:", "invalid stoi argument"},
        {":22", "Empty hostname in jump host string: :22"},
        {"host:99999999999", "stoi argument out of range"},
        {"host:-1", "The port in jump host string host:-1 is not between 1 and 65535"},
        {"u@[::1]:0", "The port in jump host string u@[::1]:0 is not between 1 and 65535"},
        {"host:65536", "The port in jump host string host:65536 is not between 1 and 65535"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf([&] { parseJumpHostString(c.text); }), c.error) << c.text;
}

TEST(ResolveJumpChainTest, OrdersHopsOutermostFirstWithTheirSecrets) {
    FakeProfiles db;
    // Profile 1 jumps through profile 2, which carries a raw string of its own. The list therefore
    // starts with the raw hop, then "jump", then the target, three hops in all.
    db.add(2, "jump").jumpHostRaw = "admin@[fe80::1]:2222";
    auto& target = db.add(1, "", 2);
    target.credentialRef = "connection:1:t";
    target.authMethod = "password";
    target.jumpHostRaw = "ignored@elsewhere";  // only the last profile of the id chain contributes its raw text
    db.profiles[2].authMethod = "agent";
    db.secrets["connection:1:t"] = "pw1";

    auto hops = resolveJumpChain(db.profiles[1], db);
    ASSERT_EQ(hops.size(), 3u);
    EXPECT_EQ(hops[0].label, "admin@[fe80::1]:2222");
    EXPECT_EQ(hops[0].host, "fe80::1");
    EXPECT_EQ(hops[0].port, 2222);
    EXPECT_EQ(hops[1].label, "jump");
    EXPECT_TRUE(hops[1].useAgent);
    // The target has no name, so its label is built from user and hostname.
    EXPECT_EQ(hops[2].label, "u1@.example");
    EXPECT_EQ(hops[2].password, "pw1");
    EXPECT_EQ(hops[2].authMethod, "password");
}

TEST(ResolveJumpChainTest, ADeletedJumpProfileMeansADirectConnection) {
    FakeProfiles db;
    auto& t = db.add(1, "t", 99);
    // Id 99 is not in the source. The raw text is not used as a substitute, so the target is the
    // only hop.
    t.jumpHostRaw = "raw@host";
    auto hops = resolveJumpChain(t, db);
    ASSERT_EQ(hops.size(), 1u);
    EXPECT_EQ(hops[0].label, "t");
}

TEST(ResolveJumpChainTest, RefusesCyclesAndChainsDeeperThanFive) {
    FakeProfiles db;
    // The walk 1, 2, 1 is stopped when id 1 comes up again, and the sentence names the repeated
    // id. Profile 3 points at itself and is caught one step earlier.
    db.add(1, "a", 2);
    db.add(2, "b", 1);
    db.add(3, "self", 3);
    // Links 10 to 15 in a row, six profiles and so one more than allowed.
    for (int id = 10; id < 16; ++id) db.add(id, "p" + std::to_string(id), id < 15 ? std::optional<int>(id + 1) : std::nullopt);
    EXPECT_EQ(errorOf([&] { resolveJumpChain(db.profiles[1], db); }),
              "Circular jump host reference detected (profile id 1)");
    EXPECT_EQ(errorOf([&] { resolveJumpChain(db.profiles[3], db); }),
              "Circular jump host reference detected (profile id 3)");
    EXPECT_EQ(errorOf([&] { resolveJumpChain(db.profiles[10], db); }), "Jump host chain exceeds maximum depth of 5");
    // Cutting the link behind 11 leaves 10 and 11, so the same start now resolves to two hops.
    db.profiles[11].jumpHostId.reset();
    EXPECT_EQ(resolveJumpChain(db.profiles[10], db).size(), 2u);
}

TEST(JumpHostChainTest, EmptyAndOverlongHopListsConnectNothing) {
    JumpHostChain chain;
    EXPECT_EQ(errorOf([&] { chain.connect({}, {}); }), "Jump host chain is empty");
    // Six hops are one too many. Getting the sentence about the limit, not one about a failed
    // connection, shows that the length is checked first.
    std::vector<HopConfig> six(6);
    for (auto& h : six) h.host = "127.0.0.1";
    EXPECT_EQ(errorOf([&] { chain.connect(six, {}); }), "Jump host chain exceeds maximum of 5 hops");
    EXPECT_EQ(errorOf([&] { chain.lastSession(); }), "JumpHostChain: no hops connected");
    EXPECT_EQ(chain.socket(), INVALID_SOCKET);
}

} // namespace
} // namespace ovrin
