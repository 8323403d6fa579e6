// The known_hosts matching itself, without a server: a session that never connects only lends libssh2 its
// allocator, and the offered key is given as a blob.
#include "ssh/KnownHosts.h"

#include "ssh/SshSession.h"
#include "ssh/keys/SshWire.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <libssh2.h>
#include <malloc.h>

namespace ovrin::test {
namespace {

// Two ed25519 keys that differ in their last bits.
const std::string kKeyM = "AAAAC3NzaC1lZDI1NTE5AAAAIJtY/b6QiW9w3YOe//e3jF1g9RaWD2va1bB+mIL1wqBM";
const std::string kKeyN = "AAAAC3NzaC1lZDI1NTE5AAAAIJtY/b6QiW9w3YOe//e3jF1g9RaWD2va1bB+mIL1wqBN";

std::string blob(const std::string& base64) { return toString(base64Decode(base64)); }

class KnownHostsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureLibssh2Initialized();
        session = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override {
        if (session) libssh2_session_free(session);
    }
    std::filesystem::path file(const std::string& content) {
        writeFile(dir / "known_hosts", content);
        return dir / "known_hosts";
    }
    TempDir dir{"ovrin-known-hosts"};
    LIBSSH2_SESSION* session = nullptr;
};

using Result = KnownHosts::CheckResult;

// Names of one or two characters were once taken for hashed entries and skipped, so a changed key of a host
// called "db" read as a new host: the connect went on and appended a second line.
TEST_F(KnownHostsFileTest, ShortPlainNamesAreMatchedLikeAnyOther) {
    struct Case { const char* name; std::string line; std::string host; std::string offered; Result expected; };
    const Case cases[] = {
        {"two letters, key changed", "db ssh-ed25519 " + kKeyN, "db", kKeyM, Result::Mismatch},
        {"two letters, same key", "db ssh-ed25519 " + kKeyN, "db", kKeyN, Result::Match},
        {"one letter, key changed", "d ssh-ed25519 " + kKeyN, "d", kKeyM, Result::Mismatch},
        {"three letters, key changed", "abc ssh-ed25519 " + kKeyN, "abc", kKeyM, Result::Mismatch},
        {"two letters in a list", "db,db.example ssh-ed25519 " + kKeyN, "db", kKeyM, Result::Mismatch},
        {"another short host", "db ssh-ed25519 " + kKeyN, "dc", kKeyM, Result::NotFound},
    };
    for (const auto& c : cases) {
        KnownHosts known(session, file(c.line + "\n").string());
        EXPECT_EQ(known.check(c.host, 22, blob(c.offered), LIBSSH2_HOSTKEY_TYPE_ED25519), c.expected) << c.name;
    }
}

TEST_F(KnownHostsFileTest, AShortNameWrittenIsFoundWhenReadBack) {
    const auto path = file("");
    {
        KnownHosts known(session, path.string());
        known.add("le", 22, blob(kKeyN), LIBSSH2_HOSTKEY_TYPE_ED25519);
    }
    EXPECT_EQ(readFile(path), "le ssh-ed25519 " + kKeyN + "\n");
    KnownHosts reread(session, path.string());
    EXPECT_EQ(reread.check("le", 22, blob(kKeyN), LIBSSH2_HOSTKEY_TYPE_ED25519), Result::Match);
    EXPECT_EQ(reread.check("le", 22, blob(kKeyM), LIBSSH2_HOSTKEY_TYPE_ED25519), Result::Mismatch);
}

TEST_F(KnownHostsFileTest, KnownKeysAreListedByTypeAndComeFirstInTheHandshake) {
    const std::string ecdsa = "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBL1sV1Tb0GluGZB6iBXo3twHRLJb16xBb0nb"
                              "jnQSbD2Ez23xGTbvsyn7hL3Lhdo4ek9jfqzE2aijpSRxjocOnvc=";
    KnownHosts known(session, file("other ssh-ed25519 " + kKeyM + "\n[db]:2222 ecdsa-sha2-nistp256 " + ecdsa +
                                   "\n[db]:2222 ssh-ed25519 " + kKeyN + "\n")
                                  .string());
    const auto keys = known.knownKeys("db", 2222);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].type, "ssh-ed25519");
    EXPECT_EQ(keys[0].fingerprint, KnownHosts::fingerprint(blob(kKeyN)));
    EXPECT_EQ(keys[1].type, "ecdsa-sha2-nistp256");
    EXPECT_TRUE(known.knownKeys("db", 22).empty());

    // Both types on file come first, in the library's own order (ECDSA before ed25519); RSA and the rest follow.
    const std::string preference = known.hostKeyPreference("db", 2222);
    EXPECT_EQ(preference.rfind("ecdsa-sha2-nistp256,ssh-ed25519,", 0), 0u) << preference;
    EXPECT_NE(preference.find("rsa-sha2-512"), std::string::npos) << preference;
    EXPECT_EQ(known.hostKeyPreference("db", 22), "");
}

// A hashed line whose hash is not 20 bytes long can match nothing; checking against it once left an HMAC context
// behind each time. A leak of a few hundred bytes per check shows in the heap after thousands of checks.
TEST_F(KnownHostsFileTest, CheckingAgainstAHashedLineOfTheWrongLengthLeavesNothingBehind) {
    KnownHosts known(session, file("|1|c2FsdA==|aGFzaA== ssh-ed25519 " + kKeyN + "\n").string());
    const std::string offered = blob(kKeyN);
    ASSERT_EQ(known.check("example.org", 22, offered, LIBSSH2_HOSTKEY_TYPE_ED25519), Result::NotFound);
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 20000; ++i) known.check("example.org", 22, offered, LIBSSH2_HOSTKEY_TYPE_ED25519);
    const size_t after = mallinfo2().uordblks;
    EXPECT_LT(after, before + 64 * 1024) << "heap grew by " << (after - before) << " bytes over 20000 checks";
}

} // namespace
} // namespace ovrin::test
