#include "ssh/KnownHosts.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <libssh2.h>
#include <openssl/evp.h>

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

} // namespace
} // namespace ovrin::test
