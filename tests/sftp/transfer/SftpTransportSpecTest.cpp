/*
 * Checks how a hop chain turns into a transport spec. Parameterized cases pin the exact key text,
 * one line per hop in chain order, and a last test takes a chain through makeSftpTransportSpec and
 * back out with sftpHops, by way of copies, an empty chain and a foreign kind.
 */
#include "sftp/transfer/SftpTransportSpec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrin {
namespace {

// Port, user and key path are fixed, so the expected keys vary by host, agent flag and fingerprint
// alone.
HopConfig hop(const std::string& host, bool agent = false, const std::string& fingerprint = "",
              const std::string& password = "") {
    HopConfig h;
    h.host = host;
    h.port = 22;
    h.user = "u";
    h.keyPath = "k";
    h.useAgent = agent;
    h.agentIdentityFingerprint = fingerprint;
    h.password = password;
    return h;
}

struct KeyCase {
    const char* name;
    std::vector<HopConfig> hops;
    std::string expected;
};

class SftpTransportKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SftpTransportKeyTest, NamesEachHopOnALine) {
    EXPECT_EQ(sftpTransportKey(GetParam().hops), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(SftpTransportSpec, SftpTransportKeyTest,
                         ::testing::Values(KeyCase{"key file", {hop("h")}, "h:22@u|k|noagent|\n"},
                                           KeyCase{"agent", {hop("h", true, "f")}, "h:22@u|k|agent|f\n"},
                                           KeyCase{"password left out", {hop("h", false, "", "secret")},
                                                   "h:22@u|k|noagent|\n"},
                                           KeyCase{"chain", {hop("j"), hop("h")},
                                                   "j:22@u|k|noagent|\nh:22@u|k|noagent|\n"},
                                           KeyCase{"none", {}, ""}));

TEST(SftpTransportSpecTest, ASpecSharesACopyOfTheChainAndAnEmptyChainHasNoTransport) {
    const std::vector<HopConfig> hops{hop("j"), hop("h", false, "", "pw")};
    const TransportSpec spec = makeSftpTransportSpec(hops);
    EXPECT_EQ(spec.kind, "sftp");
    EXPECT_EQ(spec.key, sftpTransportKey(hops));
    ASSERT_NE(sftpHops(spec), nullptr);
    EXPECT_EQ(sftpHops(spec)->size(), 2u);
    // The key leaves the password out, so the config is what has to carry it.
    EXPECT_EQ((*sftpHops(spec))[1].password, "pw");
    const TransportSpec copy = spec;
    // Compares pointers, not contents: copying a spec must not clone the chain.
    EXPECT_EQ(sftpHops(copy), sftpHops(spec));
    EXPECT_NE(sftpTransportKey({hop("h", true)}), sftpTransportKey({hop("h", false)}));

    const TransportSpec empty = makeSftpTransportSpec({});
    EXPECT_EQ(empty.kind, "");
    EXPECT_EQ(empty.key, "");
    EXPECT_EQ(empty.config, nullptr);
    EXPECT_EQ(sftpHops(empty), nullptr);
    // Key and config stay in place here, so the null result shows that sftpHops goes by the kind
    // as well.
    TransportSpec other = spec;
    other.kind = "s3";
    EXPECT_EQ(sftpHops(other), nullptr);
}

} // namespace
} // namespace ovrin
