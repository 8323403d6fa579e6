#include "ssh/KnownHosts.h"

#include "ssh/SshSession.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <libssh2.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <filesystem>

#include <string>
#include <vector>

namespace ovrin::test {
namespace {

// Two ed25519 host keys that differ in their last byte, as base64 lines and raw blobs.
const std::string kKeyA = "AAAAC3NzaC1lZDI1NTE5AAAAIJtY/b6QiW9w3YOe//e3jF1g9RaWD2va1bB+mIL1wqBM";
const std::string kKeyB = "AAAAC3NzaC1lZDI1NTE5AAAAIJtY/b6QiW9w3YOe//e3jF1g9RaWD2va1bB+mIL1wqBN";

std::string raw(const std::string& base64) {
    std::string out(base64.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(base64.data()),
                                  static_cast<int>(base64.size()));
    out.resize(static_cast<size_t>(n));
    return out;  // no padding in these keys: 51 bytes of blob, 68 characters
}

using Result = KnownHosts::CheckResult;

struct KnownHostsCase {
    const char* name;
    std::string file;
    std::string host;
    Result first;  // the check against the file as it is
    Result again;  // the check after adding the key when the first was NotFound, from a fresh reading
};

void PrintTo(const KnownHostsCase& c, std::ostream* os) { *os << c.name; }

class KnownHostsFileTest : public ::testing::TestWithParam<KnownHostsCase> {
protected:
    TempDir dir{"ovrin-known-hosts"};
    LIBSSH2_SESSION* session = libssh2_session_init();
    ~KnownHostsFileTest() override { libssh2_session_free(session); }
};

// The offered key is always A; the round trip (check, add, read again) must give what the first check promised.
TEST_P(KnownHostsFileTest, ChecksAddsAndReadsBackTheSameAnswer) {
    const auto& c = GetParam();
    const auto path = (dir / "known_hosts").string();
    writeFile(path, c.file);
    const std::string key = raw(kKeyA);
    {
        KnownHosts known(session, path);
        ASSERT_EQ(known.check(c.host, 22, key, LIBSSH2_HOSTKEY_TYPE_ED25519), c.first) << c.name;
        if (c.first == Result::NotFound) known.add(c.host, 22, key, LIBSSH2_HOSTKEY_TYPE_ED25519);
    }
    KnownHosts again(session, path);
    EXPECT_EQ(again.check(c.host, 22, key, LIBSSH2_HOSTKEY_TYPE_ED25519), c.again) << c.name;
    const std::string after = readFile(path);
    if (c.first == Result::NotFound) {
        EXPECT_EQ(after, c.file + c.host + " ssh-ed25519 " + kKeyA + "\n") << c.name;
    } else {
        EXPECT_EQ(after, c.file) << c.name;  // nothing is written unless the host was new
    }
}

INSTANTIATE_TEST_SUITE_P(KnownHosts, KnownHostsFileTest, ::testing::Values(
    // The packaged libssh2 (1.10) drops lines whose name has one or two characters; a changed key must still
    // be a mismatch, not a new host.
    KnownHostsCase{"two-letter name, changed key", "db ssh-ed25519 " + kKeyB + "\n", "db", Result::Mismatch,
                   Result::Mismatch},
    KnownHostsCase{"one-letter name, same key", "x ssh-ed25519 " + kKeyA + " a comment\n", "x", Result::Match,
                   Result::Match},
    KnownHostsCase{"three-letter name, changed key", "abc ssh-ed25519 " + kKeyB + "\n", "abc", Result::Mismatch,
                   Result::Mismatch},
    KnownHostsCase{"new two-letter name", "", "le", Result::NotFound, Result::Match},
    // A hashed name whose hash is not 20 bytes can never match (the library leaks on each check against one).
    KnownHostsCase{"hash of the wrong length", "|1|c2FsdA==|aGFzaA== ssh-ed25519 " + kKeyA + "\n", "example.org",
                   Result::NotFound, Result::Match},
    KnownHostsCase{"hash padded in the middle", "|1|c2FsdA==|AAAA=AAAAAAAAAAAAAAAAAAAAAA= ssh-ed25519 " + kKeyA + "\n",
                   "example.org", Result::NotFound, Result::Match},
    // A salt cut short was read past its end by the library.
    KnownHostsCase{"salt of three characters", "|1|c2F|AAAAAAAAAAAAAAAAAAAAAAAAAAA= ssh-ed25519 " + kKeyA + "\n",
                   "example.org", Result::NotFound, Result::Match},
    KnownHostsCase{"longest name read back", "", std::string(254, 'h'), Result::NotFound, Result::Match}));

// Names that a known_hosts line would read as a list, a pattern, a port or a comment: the system's ssh client shares
// the file, so such a name is neither checked nor written.
TEST(KnownHostsTest, NamesTheFileCannotHoldAreRefusedAndNeverWritten) {
    TempDir dir("ovrin-known-hosts");
    LIBSSH2_SESSION* session = libssh2_session_init();
    const auto path = (dir / "known_hosts").string();
    writeFile(path, "");
    {
        KnownHosts known(session, path);
        const std::vector<std::string> hosts = {"a,b", "*", "host?", "!host", "[x", "x]", "a b", "a#b", "|1|x",
                                                "@revoked", "", std::string(255, 'h')};
        for (const auto& host : hosts) {
            EXPECT_EQ(known.check(host, 22, raw(kKeyA), LIBSSH2_HOSTKEY_TYPE_ED25519), Result::Failure) << host;
            known.add(host, 22, raw(kKeyA), LIBSSH2_HOSTKEY_TYPE_ED25519);
        }
    }
    EXPECT_EQ(readFile(path), "");
    libssh2_session_free(session);
}

// A fresh home has no known_hosts yet: every connect reads it (twice on the first), and the log says once, at info,
// where the first accepted key will go.
TEST(KnownHostsTest, AMissingFileIsMentionedOnceAtInfoNamingIt) {
    TempDir dir("ovrin-known-hosts");
    LIBSSH2_SESSION* session = libssh2_session_init();
    const auto path = (dir / "fresh" / ".ssh" / "known_hosts").string();
    CapturedLog log;
    for (int i = 0; i < 3; ++i) KnownHosts known(session, path);
    EXPECT_EQ(log.count(spdlog::level::info, "'" + path + "' will be created"), 1) << log.text();
    EXPECT_EQ(log.count(spdlog::level::warn, "known_hosts"), 0) << log.text();

    // The file as the first accepted key leaves it: read, not mentioned as missing.
    KnownHosts(session, path).add("db1", 22, raw(kKeyA), LIBSSH2_HOSTKEY_TYPE_ED25519);
    KnownHosts(session, path);
    EXPECT_EQ(log.count(spdlog::level::info, "Loaded 1 known host entries"), 1) << log.text();

    // Something in its place that reads no lines is not called missing.
    const auto folder = (dir / "folder").string();
    std::filesystem::create_directories(folder);
    KnownHosts(session, folder);
    EXPECT_EQ(log.count(spdlog::level::info, "will be created"), 1) << log.text();
    libssh2_session_free(session);
}

class KnownHostsTypesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureLibssh2Initialized();
        session = libssh2_session_init();
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override {
        if (session) libssh2_session_free(session);
    }
    std::string file(const std::string& content) {
        writeFile(dir / "known_hosts", content);
        return (dir / "known_hosts").string();
    }
    TempDir dir{"ovrin-known-hosts"};
    LIBSSH2_SESSION* session = nullptr;
};

TEST_F(KnownHostsTypesTest, KnownKeysAreListedByTypeAndComeFirstInTheHandshake) {
    const std::string ecdsa = "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBL1sV1Tb0GluGZB6iBXo3twHRLJb16xBb0nb"
                              "jnQSbD2Ez23xGTbvsyn7hL3Lhdo4ek9jfqzE2aijpSRxjocOnvc=";
    KnownHosts known(session, file("other ssh-ed25519 " + kKeyA + "\n[db]:2222 ecdsa-sha2-nistp256 " + ecdsa +
                                   "\n[db]:2222 ssh-ed25519 " + kKeyB + "\n"));
    const auto keys = known.knownKeys("db", 2222);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].type, "ssh-ed25519");
    EXPECT_EQ(keys[0].fingerprint, KnownHosts::fingerprint(raw(kKeyB)));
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
TEST_F(KnownHostsTypesTest, CheckingAgainstAHashedLineOfTheWrongLengthLeavesNothingBehind) {
    KnownHosts known(session, file("|1|c2FsdA==|aGFzaA== ssh-ed25519 " + kKeyB + "\n"));
    const std::string offered = raw(kKeyB);
    ASSERT_EQ(known.check("example.org", 22, offered, LIBSSH2_HOSTKEY_TYPE_ED25519), Result::NotFound);
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 20000; ++i) known.check("example.org", 22, offered, LIBSSH2_HOSTKEY_TYPE_ED25519);
    const size_t after = mallinfo2().uordblks;
    EXPECT_LT(after, before + 64 * 1024) << "heap grew by " << (after - before) << " bytes over 20000 checks";
}

} // namespace
} // namespace ovrin::test
