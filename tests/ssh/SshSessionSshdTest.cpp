/*
 * Exercises SSH logins against a running sshd that the SshdTest base supplies as server. Each test
 * builds a config for that server, varies the key, method or secret, and then either connects and
 * runs an echo over the session or compares the text connect() threw with the expected marker or
 * sentence. One fixture raises the server's log level so the handshake can be checked from both
 * ends; another turns password logins on and skips when the account for them can't be had.
 */
#include "ssh/SshChannel.h"
#include "ssh/SshSession.h"
#include "tests/support/SshTestHome.h"

#include "tests/ssh/SshTestUtil.h"

#include <gtest/gtest.h>
#include <libssh2.h>

namespace ovrin::test {
namespace {

class SshAuthTest : public SshdTest {
protected:
    // Googletest makes a new fixture object for each test, so this is in place before SetUp and
    // outlives TearDown.
    ScopedHome home;
};

TEST_F(SshAuthTest, KeyFilesOfEachSupportedKindLogIn) {
    struct Case { const char* name; std::string keyPath; std::string method; std::string secret; };
    const Case cases[] = {
        {"ed25519", server->userKey().string(), "key", ""},
        {"ecdsa", server->generateKey("ecdsa", "id_ecdsa", true).string(), "key", ""},
        {"ed25519 with passphrase", server->generateKey("ed25519", "id_locked", true, "s3cret pass").string(),
         "key_passphrase", "s3cret pass"},
        // A stored password never reaches password auth when the method says "key".
        {"key method with a stored password", server->userKey().string(), "key", "not-the-password"},
    };
    for (const auto& c : cases) {
        SshConfig cfg = keyHop(*server);
        cfg.keyPath = c.keyPath;
        cfg.authMethod = c.method;
        cfg.password = c.secret;
        SshSession s(cfg);
        // A throw ends the whole test here, so the echo is not tried on a session that failed to
        // log in.
        ASSERT_NO_THROW(s.connect()) << c.name;
        EXPECT_EQ(runEcho(s), "ok\n") << c.name;
    }
}

TEST_F(SshAuthTest, RefusalsCarryTheirMarkersAndSentences) {
    // The two keys fail at different stages: the server refuses the stranger, while the locked one
    // can't be used until its passphrase is right.
    const auto stranger = server->generateKey("ed25519", "stranger", false).string();
    const auto locked = server->generateKey("ed25519", "id_locked2", true, "pw").string();
    const std::string user = server->user();
    struct Case { const char* name; std::string keyPath; std::string method; std::string password; std::string expected; bool exact; };
    // The text after a marker's colon names what to ask about: user@host for a password, the key's
    // path for a passphrase. The last two cases share one key, so only the stored secret decides
    // between NEEDS_PASSPHRASE (none) and PASSPHRASE_REJECTED ("not-pw").
    const Case cases[] = {
        {"password method without password", "", "password", "", "NEEDS_PASSWORD:" + user + "@127.0.0.1", true},
        {"PuTTY key in any case", "/keys/Work.PpK", "key", "", "PPK_FORMAT:/keys/Work.PpK", true},
        {"missing key file", "/nonexistent/id", "key", "", "SSH: Private key file not found: /nonexistent/id", true},
        {"key not authorized", stranger, "key", "",
         "Authentication failed for user '" + user + "'. The server rejected the key. Check that the correct key is "
         "deployed on the server's authorized_keys.", true},
        {"passphrase key without its passphrase", locked, "key", "", "NEEDS_PASSPHRASE:" + locked, true},
        {"passphrase key with a wrong stored passphrase", locked, "key_passphrase", "not-pw",
         "PASSPHRASE_REJECTED:" + locked, true},
    };
    for (const auto& c : cases) {
        SshConfig cfg = keyHop(*server);
        cfg.keyPath = c.keyPath;
        cfg.authMethod = c.method;
        cfg.password = c.password;
        // An unexpected login gives an empty string here, which matches no case and so fails too.
        const std::string err = connectError(cfg);
        if (c.exact)
            EXPECT_EQ(err, c.expected) << c.name;
        else
            EXPECT_NE(err.find(c.expected), std::string::npos) << c.name << ": " << err;
    }
}

// A passphrase typed for one connect unlocks the key whatever the method says, and goes before a stored one; a
// wrong one is named as the key's, so the user is asked again rather than told the server refused.
TEST_F(SshAuthTest, ATypedKeyPassphraseUnlocksTheKeyForThatConnect) {
    const auto locked = server->generateKey("ed25519", "id_typed", true, "typed pass").string();
    struct Case { const char* name; std::string method; std::string stored; std::string typed; std::string error; };
    // An empty error stands for a login. In the second case "stale" can't open a key locked with
    // "typed pass", so logging in shows that the typed one was used.
    const Case cases[] = {
        {"key method", "key", "", "typed pass", ""},
        {"before a wrong stored one", "key_passphrase", "stale", "typed pass", ""},
        {"wrong typed one", "key", "", "nope", "PASSPHRASE_REJECTED:" + locked},
    };
    for (const auto& c : cases) {
        SshConfig cfg = keyHop(*server);
        cfg.keyPath = locked;
        cfg.authMethod = c.method;
        cfg.password = c.stored;
        cfg.keyPassphrase = c.typed;
        EXPECT_EQ(connectError(cfg), c.error) << c.name;
    }
}

constexpr const char* kPasswordUser = test::SshdServer::kPasswordUser;
constexpr const char* kPassword = test::SshdServer::kPassword;

// What the system's client would list with -Q and show with -v, checked on the handshake the library made: a key
// exchange with strict ordering (the Terrapin counter-measure: sshd announces it only when the client asked for
// it) and an authenticated cipher.
class NegotiationTest : public SshdTest {
protected:
    // The lines searched for in the log are debug messages, which sshd leaves out at its default
    // level.
    SshdServer::Options options() const override { return {.logLevel = "DEBUG3"}; }
    ScopedHome home;
};

TEST_F(NegotiationTest, TheKeyExchangeIsStrictAndTheCipherAuthenticated) {
    SshSession s(keyHop(*server));
    ASSERT_NO_THROW(s.connect());
    // The library has no method names to give before the handshake and returns null, from which a
    // std::string must not be built; the assertion above keeps that from happening.
    const std::string cipher = libssh2_session_methods(s.rawSession(), LIBSSH2_METHOD_CRYPT_CS);
    EXPECT_TRUE(cipher == "chacha20-poly1305@openssh.com" || cipher.rfind("aes256-gcm", 0) == 0 ||
                cipher.rfind("aes128-gcm", 0) == 0)
        << cipher;
    // SSH negotiates each direction separately, so the server-to-client cipher needs its own
    // check.
    EXPECT_EQ(std::string(libssh2_session_methods(s.rawSession(), LIBSSH2_METHOD_CRYPT_SC)), cipher);
    EXPECT_EQ(runEcho(s), "ok\n");
    // The session ends and the server is stopped before the log is read, so the search covers the
    // whole connection.
    s.disconnect();
    server->stop();
    const std::string log = readFile(server->logFile());
    EXPECT_NE(log.find("will use strict KEX ordering"), std::string::npos) << log;
    EXPECT_NE(log.find("kex: client->server cipher: " + cipher), std::string::npos) << log;
}

class SshPasswordTest : public SshdTest {
protected:
    SshdServer::Options options() const override {
        SshdServer::Options o;
        o.passwordAuth = true;
        return o;
    }
    // The account is checked before the base SetUp. GTEST_SKIP returns at once, so on a skip the
    // base SetUp and the test body don't run, though googletest still calls TearDown.
    void SetUp() override {
        std::string error;
        if (!SshdServer::ensurePasswordUser(kPasswordUser, kPassword, error))
            GTEST_SKIP() << "password logins need a local account with a known password: " << error;
        SshdTest::SetUp();
    }
    // Leaves keyPath unset, so a session with an empty method or "key" falls back to the default
    // key under HOME. Reads the server's address, so it can be called only after SetUp has got
    // past the skip.
    SshConfig hop(const std::string& password, const std::string& method) const {
        SshConfig cfg;
        cfg.host = server->host();
        cfg.port = server->port();
        cfg.user = kPasswordUser;
        cfg.password = password;
        cfg.authMethod = method;
        return cfg;
    }
    ScopedHome home;
};

TEST_F(SshPasswordTest, PasswordLogsInAndAWrongOneIsRejectedWithItsCause) {
    {
        // The inner scope destroys this session before the wrong password is tried on a new one.
        SshSession s(hop(kPassword, "password"));
        ASSERT_NO_THROW(s.connect());
        EXPECT_EQ(runEcho(s), "ok\n");
    }
    EXPECT_EQ(connectError(hop("wrong", "password")), std::string("PASSWORD_REJECTED:") + kPasswordUser + "@127.0.0.1");
}

TEST_F(SshPasswordTest, MissingKeyWithoutMethodAsksForAPasswordWhenTheServerOffersOne) {
    // No key at HOME/.ssh/id_ed25519, no stored password, empty method: the UI should prompt.
    EXPECT_EQ(connectError(hop("", "")), std::string("NEEDS_PASSWORD:") + kPasswordUser + "@127.0.0.1");
    // With the method "key" the same server gives the key's own error instead.
    EXPECT_EQ(connectError(hop("", "key")).rfind("SSH: Private key file not found: ", 0), 0u);
}

} // namespace
} // namespace ovrin::test
