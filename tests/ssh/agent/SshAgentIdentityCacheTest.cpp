/*
 * Checks that the identity cache asks an agent once, keeps the answer, even an empty one, until
 * that path is invalidated, and derives type and fingerprint from each key blob. The cache is one
 * instance for the whole process, keyed by socket path, so each test uses a socket in its own
 * temporary directory. Scripted agents count their connections, which shows when the cache really
 * asked.
 */
#include "ssh/agent/SshAgentIdentityCache.h"

#include "tests/ssh/agent/AgentPeers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

using test::ScriptedAgent;
using test::TempDir;

Bytes answerWith(const std::vector<Bytes>& blobs) {
    Bytes body{12};
    putUint32BE(body, static_cast<std::uint32_t>(blobs.size()));
    for (const auto& blob : blobs) {
        putSshString(body, blob);
        putSshString(body, "comment");
    }
    return ScriptedAgent::frame(body);
}

// Different fill bytes give different keys of the same type and length.
Bytes ed25519Blob(std::uint8_t fill) {
    Bytes blob;
    putSshString(blob, "ssh-ed25519");
    putSshString(blob, Bytes(32, fill));
    return blob;
}

TEST(SshAgentIdentityCacheTest, AsksEachAgentOnceUntilInvalidated) {
    TempDir dir("ovrin-cache");
    ScriptedAgent agent(dir / "a.sock", ScriptedAgent::Mode::Reply, answerWith({ed25519Blob(1)}));
    auto& cache = SshAgentIdentityCache::instance();
    auto first = cache.get(agent.path());
    auto again = cache.get(agent.path());
    // Compares the pointers: both callers share one list.
    EXPECT_EQ(first, again);
    EXPECT_EQ(agent.connections(), 1);

    cache.invalidate(agent.path());
    auto fresh = cache.get(agent.path());
    EXPECT_EQ(agent.connections(), 2);
    // The agent sends the same bytes each time, so only a new list object can make these differ.
    EXPECT_NE(fresh, first);
    ASSERT_EQ(first->size(), 1u);  // the earlier holder's list is untouched
    EXPECT_EQ((*first)[0].comment, "comment");
}

TEST(SshAgentIdentityCacheTest, AnUnreachableAgentStaysEmptyUntilInvalidated) {
    TempDir dir("ovrin-cache");
    auto path = (dir / "later.sock").string();
    auto& cache = SshAgentIdentityCache::instance();
    // This lookup runs before any socket exists and stores the empty result that the next lookup
    // gets back without connecting.
    EXPECT_TRUE(cache.get(path)->empty());
    ScriptedAgent agent(path, ScriptedAgent::Mode::Reply, answerWith({ed25519Blob(1)}));
    EXPECT_TRUE(cache.get(path)->empty());
    EXPECT_EQ(agent.connections(), 0);
    cache.invalidate(path);
    EXPECT_EQ(cache.get(path)->size(), 1u);
}

TEST(SshAgentIdentityCacheTest, FingerprintsTellKeysOfOneTypeApart) {
    TempDir dir("ovrin-cache");
    // Announces a 40-byte type name but only three bytes follow.
    Bytes shortBlob = {0, 0, 0, 40, 's', 's', 'h'};
    ScriptedAgent agent(dir / "a.sock", ScriptedAgent::Mode::Reply,
                        answerWith({ed25519Blob(1), ed25519Blob(2), shortBlob, Bytes{}}));
    auto list = SshAgentIdentityCache::instance().get(agent.path());
    ASSERT_EQ(list->size(), 4u);
    const auto& a = (*list)[0];
    const auto& b = (*list)[1];
    EXPECT_EQ(a.keyType, "ssh-ed25519");
    EXPECT_NE(a.fingerprint, b.fingerprint);
    EXPECT_EQ(a.fingerprint.rfind("SHA256:", 0), 0u);
    // Ten groups of three bytes give 40 characters and the last two bytes give 3, hence 43 after
    // the 7 of "SHA256:".
    EXPECT_EQ(a.fingerprint.size(), 7u + 43u);  // 32 digest bytes in unpadded Base64
    EXPECT_EQ(a.fingerprint, agentKeyFingerprint(a.blob.data(), a.blob.size()));
    EXPECT_EQ((*list)[2].keyType, "") << "a type name that runs past the blob";
    EXPECT_FALSE((*list)[2].fingerprint.empty());
    EXPECT_EQ((*list)[3].keyType, "");
    // An empty blob keeps its place in the list but has no fingerprint.
    EXPECT_EQ((*list)[3].fingerprint, "");
}

} // namespace
} // namespace ovrin
