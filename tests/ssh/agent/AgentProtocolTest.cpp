/*
 * Checks the client side of the SSH agent protocol against a real OpenSSH agent and against
 * scripted replies. With the real agent, listed keys are compared with ssh-add's own output and
 * returned signatures are verified by OpenSSL. With the scripted one, a fixed reply is sent and
 * both the client's result and the request bytes it produced are checked. The first body byte is
 * the message type: 11 asks for the key list and 12 answers it, 13 asks for a signature and 14
 * carries it, and 5 reports failure.
 */
#include "ssh/agent/AgentProtocol.h"

#include "ssh/agent/SshAgentIdentityCache.h"
#include "tests/ssh/agent/AgentPeers.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ovrin {
namespace {

using test::RealAgent;
using test::ScriptedAgent;
using test::TempDir;

// The && chain exits with zero only if all three tools are found.
bool haveOpenSshAgent() {
    return test::runCommand({"/bin/sh", "-c", "command -v ssh-agent && command -v ssh-add && command -v ssh-keygen"}) == 0;
}

// The name serves as both file name and key comment, which the listing test relies on. Names must
// differ within one directory, since ssh-keygen asks before it overwrites a file. The empty
// passphrase spares ssh-add a prompt.
std::filesystem::path makeKey(const TempDir& dir, const std::string& type, const std::string& name) {
    auto path = dir / name;
    std::vector<std::string> args = {"ssh-keygen", "-q", "-t", type, "-N", "", "-C", name, "-f", path.string()};
    if (type == "rsa") args.insert(args.end(), {"-b", "2048"});
    EXPECT_EQ(test::runCommand(args), 0);
    return path;
}

std::string fingerprintOf(const Bytes& blob) { return agentKeyFingerprint(blob.data(), blob.size()); }

class RealAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test sees the null agent_.
        if (!haveOpenSshAgent()) GTEST_SKIP() << "OpenSSH agent tools missing";
        agent_ = std::make_unique<RealAgent>(dir_ / "agent.sock");
        ASSERT_TRUE(agent_->started());
    }
    // Declared before agent_, so the agent is stopped while its socket directory still exists.
    TempDir dir_{"ovrin-agent"};
    std::unique_ptr<RealAgent> agent_;
};

TEST_F(RealAgentTest, ListsWhatSshAddListsWithTheSameFingerprints) {
    // An agent without keys is a success with an empty list, not a missing agent.
    auto empty = AgentProtocol::listIdentities(agent_->path());
    EXPECT_EQ(empty.status, AgentListResult::Ok);
    EXPECT_TRUE(empty.keys.empty());

    for (auto [type, name] : {std::pair{"ed25519", "first"}, {"ed25519", "second"}, {"ecdsa", "third"}})
        ASSERT_TRUE(agent_->add(makeKey(dir_, type, name)));
    auto listed = AgentProtocol::listIdentities(agent_->path());
    ASSERT_EQ(listed.status, AgentListResult::Ok);
    ASSERT_EQ(listed.keys.size(), 3u);
    std::vector<std::string> ours;
    for (const auto& key : listed.keys) ours.push_back(fingerprintOf(key.blob));
    // Comparing the vectors checks the order as well as the fingerprints.
    EXPECT_EQ(ours, agent_->listedFingerprints());
    EXPECT_NE(ours[0], ours[1]) << "two keys of one type must be told apart";
    EXPECT_EQ(listed.keys[0].comment, "first");
    EXPECT_EQ(listed.keys[2].comment, "third");

    // The first cache lookup for this socket comes after the three adds; one made earlier would
    // have pinned the empty list.
    auto cached = SshAgentIdentityCache::instance().get(agent_->path());
    ASSERT_EQ(cached->size(), 3u);
    EXPECT_EQ((*cached)[1].fingerprint, ours[1]);
    EXPECT_EQ((*cached)[1].keyType, "ssh-ed25519");
    EXPECT_EQ((*cached)[2].keyType, "ecdsa-sha2-nistp256");
    EXPECT_EQ((*cached)[2].comment, "third");
}

// Parses the SSH signature encoding: algorithm name and signature bytes.
std::pair<std::string, Bytes> splitSignature(const Bytes& signature) {
    // Each readSshString moves pos past what it read: "ssh-ed25519" takes 4 + 11 bytes, so the
    // signature's length starts at offset 15.
    std::size_t pos = 0;
    std::string algorithm = toString(readSshString(signature, pos));
    return {algorithm, readSshString(signature, pos)};
}

// Takes ownership of `key` and frees it, so every call needs a new one. A null digest is right for
// Ed25519, which does its own hashing and is verified in one call rather than by updates.
bool verifyWithOpenSsl(EVP_PKEY* key, const EVP_MD* digest, const Bytes& signature, const std::string& data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, digest, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

EVP_PKEY* rsaPublicKey(const Bytes& blob) {
    std::size_t pos = 0;
    // Skips the key type name; only the move of pos matters.
    readSshString(blob, pos);
    // The blob stores the exponent before the modulus, and the two declarators are evaluated left
    // to right, so their order here must stay.
    Bytes e = readSshString(blob, pos), n = readSshString(blob, pos);
    BIGNUM* bnE = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
    BIGNUM* bnN = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, bnN);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, bnE);
    // The builder only refers to the two numbers until this call, so they must not be freed
    // earlier.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(bnE);
    BN_free(bnN);
    // The caller owns the key; verifyWithOpenSsl frees it.
    return key;
}

TEST_F(RealAgentTest, SignsDataThatVerifiesWithThePublicKey) {
    ASSERT_TRUE(agent_->add(makeKey(dir_, "ed25519", "ed")));
    ASSERT_TRUE(agent_->add(makeKey(dir_, "rsa", "rsa")));
    auto listed = AgentProtocol::listIdentities(agent_->path());
    ASSERT_EQ(listed.keys.size(), 2u);
    const std::string data = "session id and user auth request";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());

    const Bytes& edBlob = listed.keys[0].blob;
    auto edSignature = AgentProtocol::sign(agent_->path(), edBlob, bytes, data.size(), 0);
    ASSERT_TRUE(edSignature);
    auto [edAlgorithm, edRaw] = splitSignature(*edSignature);
    EXPECT_EQ(edAlgorithm, "ssh-ed25519");
    std::size_t pos = 0;
    // Steps over the type name. The whole blob is 4 + 11 + 4 + 32 = 51 bytes, and the last 32 are
    // the raw public key.
    readSshString(edBlob, pos);
    Bytes edPublic = readSshString(edBlob, pos);
    EXPECT_TRUE(verifyWithOpenSsl(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, edPublic.data(), 32),
                                  nullptr, edRaw, data));
    // One extra character must break the signature, which shows that the check above depends on
    // the data.
    EXPECT_FALSE(verifyWithOpenSsl(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, edPublic.data(), 32),
                                   nullptr, edRaw, data + "!"));

    // Flags reach the agent: 2 asks for an RSA signature over SHA-256.
    auto rsaSignature = AgentProtocol::sign(agent_->path(), listed.keys[1].blob, bytes, data.size(), 2);
    ASSERT_TRUE(rsaSignature);
    auto [rsaAlgorithm, rsaRaw] = splitSignature(*rsaSignature);
    EXPECT_EQ(rsaAlgorithm, "rsa-sha2-256");
    EXPECT_TRUE(verifyWithOpenSsl(rsaPublicKey(listed.keys[1].blob), EVP_sha256(), rsaRaw, data));

    // A key the agent does not hold: the agent refuses, the caller gets nothing.
    Bytes otherBlob = edBlob;
    // Flipping one bit of the public key keeps every length in the blob valid, so it is still well
    // formed but names a key the agent was never given.
    otherBlob.back() ^= 1;
    EXPECT_FALSE(AgentProtocol::sign(agent_->path(), otherBlob, bytes, data.size(), 0));
}

TEST(AgentProtocolTest, NoAgentAtThePath) {
    TempDir dir("ovrin-noagent");
    EXPECT_EQ(AgentProtocol::listIdentities("").status, AgentListResult::NoAgent);
    EXPECT_EQ(AgentProtocol::listIdentities((dir / "missing.sock").string()).status, AgentListResult::NoAgent);
    // A socket file left behind by an agent that is gone.
    auto stale = dir / "stale.sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", stale.c_str());
    // bind creates the socket file and closing the descriptor does not remove it, so a later
    // connect finds a file with nobody listening.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    EXPECT_EQ(AgentProtocol::listIdentities(stale.string()).status, AgentListResult::NoAgent);
    EXPECT_FALSE(AgentProtocol::sign(stale.string(), {1}, nullptr, 0, 0));
    // 200 characters do not fit in a Unix socket address, whose path field has 108 bytes on Linux;
    // this is reported as NoReply, unlike a missing file.
    EXPECT_EQ(AgentProtocol::listIdentities(std::string(200, 'x')).status, AgentListResult::NoReply);
}

// Builds the body of a key list whose announced count need not match the entries in it: (3, 2)
// says three and holds two. Each blob is the type name "k" followed by a digit, so `present`
// should stay below 10 to keep that a digit.
Bytes identitiesBody(std::uint32_t announced, int present) {
    Bytes body{12};
    putUint32BE(body, announced);
    for (int i = 0; i < present; ++i) {
        putSshString(body, Bytes{0, 0, 0, 1, 'k', static_cast<std::uint8_t>('0' + i)});
        putSshString(body, "key " + std::to_string(i));
    }
    return body;
}

struct ListCase {
    const char* name;
    Bytes reply;  // as sent, length prefix included
    // 0 is a complete list. 2 stands for a frame that is empty, too long or cut short, and 3 for
    // one that arrived whole but whose body has the wrong type or too little in it.
    std::int32_t status;
    std::size_t keys;
};

// GoogleTest finds this by argument type and prints the case name; otherwise it would dump the raw
// bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ScriptedListTest : public ::testing::TestWithParam<ListCase> {};

// Keys read before the list breaks off are kept: the case with three announced and two sent
// expects status 3 together with two keys.
TEST_P(ScriptedListTest, ReportsTheReplyAsThePartialOrFailedResultItIs) {
    const auto& c = GetParam();
    TempDir dir("ovrin-scripted");
    ScriptedAgent agent(dir / "a.sock", ScriptedAgent::Mode::Reply, c.reply);
    auto result = AgentProtocol::listIdentities(agent.path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.keys.size(), c.keys);
    // The list request is the type byte alone, whatever the reply turns out to be.
    EXPECT_EQ(agent.lastRequest(), Bytes{11});
}

Bytes withTrailer(Bytes body) {
    body.insert(body.end(), {9, 9, 9});
    return body;
}

// Some replies are written out byte by byte because frame() would give them a correct length.
// 0x10, 0, 0, 1 announces 268435457 bytes, beyond the limit; 0, 0, 0, 9 announces nine and sends
// two before the agent closes. In count_missing one byte follows the type where the count needs
// four.
INSTANTIATE_TEST_SUITE_P(
    AgentReplies, ScriptedListTest,
    ::testing::Values(ListCase{"three_announced_two_sent", ScriptedAgent::frame(identitiesBody(3, 2)), 3, 2},
                      ListCase{"bytes_after_the_last_key_ignored",
                               ScriptedAgent::frame(withTrailer(identitiesBody(2, 2))), 0, 2},
                      ListCase{"no_keys", ScriptedAgent::frame(identitiesBody(0, 0)), 0, 0},
                      ListCase{"count_missing", ScriptedAgent::frame(Bytes{12, 0}), 3, 0},
                      ListCase{"unexpected_type", ScriptedAgent::frame(Bytes{5}), 3, 0},
                      ListCase{"empty_body", Bytes{0, 0, 0, 0}, 2, 0},
                      ListCase{"length_beyond_limit", Bytes{0x10, 0, 0, 1, 12}, 2, 0},
                      ListCase{"reply_shorter_than_announced", Bytes{0, 0, 0, 9, 12, 0}, 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AgentProtocolTest, SignRepliesOtherThanASignatureGiveNothing) {
    Bytes goodBody{14};
    putSshString(goodBody, Bytes{'s', 'i', 'g'});
    struct Case { const char* name; Bytes reply; bool gives; };
    // The reply that runs past its end is whole as a frame, but its inner string announces 9 bytes
    // and holds 1.
    for (const auto& c : {Case{"signature", ScriptedAgent::frame(goodBody), true},
                          Case{"agent failure", ScriptedAgent::frame(Bytes{5}), false},
                          Case{"unexpected type", ScriptedAgent::frame(Bytes{12, 0, 0, 0, 0}), false},
                          Case{"signature runs past the end", ScriptedAgent::frame(Bytes{14, 0, 0, 0, 9, 1}), false},
                          Case{"empty body", Bytes{0, 0, 0, 0}, false}}) {
        TempDir dir("ovrin-scripted");
        ScriptedAgent agent(dir / "a.sock", ScriptedAgent::Mode::Reply, c.reply);
        const std::uint8_t data[] = {'d'};
        // The flags value 7 only has to travel through unchanged; it shows up as the last four
        // bytes of the request below.
        auto signature = AgentProtocol::sign(agent.path(), Bytes{'k'}, data, 1, 7);
        EXPECT_EQ(signature.has_value(), c.gives) << c.name;
        if (c.gives) {
            // The caller gets the content of the signature string without its length prefix.
            EXPECT_EQ(*signature, (Bytes{'s', 'i', 'g'}));
        }
        // Type 13, then the key blob and the data, each behind a four-byte length, then the flags
        // as a big-endian number: 1 + 5 + 5 + 4 = 15 bytes.
        Bytes expectedRequest{13, 0, 0, 0, 1, 'k', 0, 0, 0, 1, 'd', 0, 0, 0, 7};
        EXPECT_EQ(agent.lastRequest(), expectedRequest) << c.name;
    }
}

Bytes encodedSignature(std::string_view algorithm, const Bytes& raw) {
    Bytes out;
    putSshString(out, algorithm);
    putSshString(out, raw);
    return out;
}

// An empty expected name accepts any algorithm. Otherwise the name inside the signature must
// match, so an "ssh-rsa" answer to a request for "rsa-sha2-512" gives nothing, as does an empty
// signature under the right name.
TEST(AgentProtocolTest, SignaturesAreUnwrappedOnlyUnderTheAskedAlgorithm) {
    const Bytes raw{1, 2, 3};
    struct Case { const char* name; Bytes encoded; std::string expected; bool gives; };
    const Case cases[] = {
        {"asked algorithm", encodedSignature("rsa-sha2-512", raw), "rsa-sha2-512", true},
        {"agent ignored the flags", encodedSignature("ssh-rsa", raw), "rsa-sha2-512", false},
        {"any algorithm", encodedSignature("ssh-ed25519", raw), "", true},
        {"empty signature", encodedSignature("rsa-sha2-256", {}), "rsa-sha2-256", false},
        {"truncated", Bytes{0, 0, 0, 7, 's'}, "", false},
    };
    for (const auto& c : cases) {
        auto got = AgentProtocol::unwrapSignature(c.encoded, c.expected);
        EXPECT_EQ(got.has_value(), c.gives) << c.name;
        if (got) {
            EXPECT_EQ(*got, raw) << c.name;
        }
    }
    // The flags choose the hash for RSA keys, 4 for SHA-512 and 2 for SHA-256; other algorithm
    // names need none.
    EXPECT_EQ(AgentProtocol::signFlagsFor("rsa-sha2-512"), 4u);
    EXPECT_EQ(AgentProtocol::signFlagsFor("rsa-sha2-256"), 2u);
    EXPECT_EQ(AgentProtocol::signFlagsFor("ssh-rsa"), 0u);
    EXPECT_EQ(AgentProtocol::signFlagsFor("ssh-ed25519"), 0u);
}

TEST(AgentProtocolTest, AnAgentThatHangsUpGivesNoReply) {
    TempDir dir("ovrin-scripted");
    ScriptedAgent agent(dir / "a.sock", ScriptedAgent::Mode::Hangup);
    EXPECT_EQ(AgentProtocol::listIdentities(agent.path()).status, AgentListResult::NoReply);
}

TEST(AgentProtocolTest, ASilentAgentTimesOutAfterFiveSeconds) {
    TempDir dir("ovrin-silent");
    // A silent agent accepts and holds the connection open, so neither data nor a close can end
    // the wait, only the client's own time-out.
    ScriptedAgent agent(dir / "a.sock", ScriptedAgent::Mode::Silent);
    auto started = std::chrono::steady_clock::now();
    auto result = AgentProtocol::listIdentities(agent.path());
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.status, AgentListResult::NoReply);
    // The bounds allow a timer that fires up to 100 ms early and 3 seconds of delay on a busy
    // machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
    EXPECT_LT(elapsed, std::chrono::seconds(8));
}

} // namespace
} // namespace ovrin
