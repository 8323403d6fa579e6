/*
 * Logs in to a real sshd with RSA and encrypted key files and checks which work, how often a key
 * is offered and what the user is told when one fails. ssh-keygen makes the keys in various
 * formats, sizes and ciphers, and a test authorizes a key on the server when the login should
 * depend on the file alone. The error text shows the client's side, and sshd's log shows what was
 * offered and accepted. The last test chains two servers, each with its own key.
 */
#include "ssh/JumpHostChain.h"
#include "ssh/SshChannel.h"
#include "ssh/SshSession.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/TempDir.h"

#include "tests/ssh/SshTestUtil.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <libssh2.h>

namespace ovrin::test {
namespace {

// An RSA key made by ssh-keygen in one of its file formats ("" = openssh-key-v1, "PEM", "PKCS8").
std::filesystem::path makeRsaKey(const std::filesystem::path& dir, const std::string& name, int bits,
                                 const std::string& format, const std::string& passphrase) {
    // The path must not exist yet, since ssh-keygen asks before it overwrites a file. The public
    // half lands beside it with ".pub" added. A failed command is recorded here but the path is
    // returned all the same, so the caller's next step may fail as well.
    auto path = dir / name;
    std::vector<std::string> args{"ssh-keygen", "-q", "-t", "rsa", "-b", std::to_string(bits), "-N", passphrase,
                                  "-C", name, "-f", path.string()};
    if (!format.empty()) args.insert(args.end(), {"-m", format});
    EXPECT_EQ(runCommand(args), 0) << name;
    return path;
}

// Gives the fingerprint in the form sshd logs it, or an empty string when ssh-keygen printed none.
std::string sha256Fingerprint(const std::filesystem::path& publicKey) {
    std::string out;
    runCommand({"ssh-keygen", "-l", "-E", "sha256", "-f", publicKey.string()}, &out);
    auto at = out.find("SHA256:");
    return at == std::string::npos ? "" : out.substr(at, out.find(' ', at) - at);
}

// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa". An empty needle matches at every position, so callers must not pass one.
int countOccurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class RsaKeyAuthTest : public SshdTest {
protected:
    ScopedHome home;
};

TEST_F(RsaKeyAuthTest, RsaKeyFilesLogInWithSha2Signatures) {
    // The cases cross the three file formats with and without a passphrase. Where dropPublic is
    // set, the public key has to come from the private file.
    struct Case { std::string name; int bits; std::string format; std::string passphrase; bool dropPublic; };
    const Case cases[] = {
        {"openssh_2048", 2048, "", "", false},
        {"openssh_3072_passphrase", 3072, "", "pass phrase", false},
        {"pem_2048_passphrase", 2048, "PEM", "pem secret", false},
        {"pem_3072", 3072, "PEM", "", false},
        {"pkcs8_2048_no_pub", 2048, "PKCS8", "", true},
        {"pkcs8_3072_passphrase", 3072, "PKCS8", "p8 secret", false},
        {"openssh_2048_passphrase_no_pub", 2048, "", "other pass", true},
    };
    for (const auto& c : cases) {
        auto key = makeRsaKey(server->dir(), c.name, c.bits, c.format, c.passphrase);
        // The public file has to be read before the next line may remove it.
        server->authorize(readFile(key.string() + ".pub"));
        if (c.dropPublic) std::filesystem::remove(key.string() + ".pub");
        SshConfig cfg = keyHop(*server);
        cfg.keyPath = key.string();
        cfg.authMethod = c.passphrase.empty() ? "key" : "key_passphrase";
        cfg.password = c.passphrase;
        SshSession s(cfg);
        // An assertion that fails here ends the whole test, so the later cases do not run.
        ASSERT_NO_THROW(s.connect()) << c.name;
        EXPECT_EQ(runEcho(s), "ok\n") << c.name;
    }
    // The first algorithm tried is the one that logs in: nothing fell back to SHA-1.
    const std::string log = readFile(server->logFile());
    EXPECT_EQ(countOccurrences(log, "not in PubkeyAcceptedAlgorithms"), 0) << log;
}

TEST_F(RsaKeyAuthTest, AnUnknownRsaKeyIsRefusedWithTheDeploymentSentenceInAtMostThreeTries) {
    // This key is never passed to authorize, so the server has to refuse it.
    auto key = makeRsaKey(server->dir(), "stranger_rsa", 2048, "", "");
    SshConfig cfg = keyHop(*server);
    cfg.keyPath = key.string();
    const std::string error = connectError(cfg);
    EXPECT_EQ(error, "Authentication failed for user '" + server->user() +
                         "'. The server rejected the key. Check that the correct key is deployed on the server's "
                         "authorized_keys.");
    const std::string fingerprint = sha256Fingerprint(key.string() + ".pub");
    // An empty fingerprint would match at every position of the log and make the count below
    // meaningless.
    ASSERT_FALSE(fingerprint.empty());
    server->stop();
    const std::string log = readFile(server->logFile());
    // sshd names the key in each refused SHA-2 offer; the plain ssh-rsa one is refused by name before that.
    const int tries = countOccurrences(log, fingerprint) + countOccurrences(log, "not in PubkeyAcceptedAlgorithms");
    EXPECT_GE(tries, 1) << log;
    // The limit is one offer each for rsa-sha2-512, rsa-sha2-256 and ssh-rsa. More would use up
    // the tries sshd allows per connection.
    EXPECT_LE(tries, 3) << log;
}

TEST_F(RsaKeyAuthTest, AnRsaKeyWithAWrongPassphraseNamesTheKeyNotTheServer) {
    for (const char* format : {"PEM", "PKCS8"}) {
        auto key = makeRsaKey(server->dir(), std::string("locked_rsa_") + format, 2048, format, "right");
        // With the key authorized, the server has no reason to refuse it, so the error can only
        // come from opening the file.
        server->authorize(readFile(key.string() + ".pub"));
        SshConfig cfg = keyHop(*server);
        cfg.keyPath = key.string();
        cfg.authMethod = "key_passphrase";
        cfg.password = "wrong";
        // The text is a fixed prefix followed by the key's path, which tells a wrong passphrase
        // from the missing one below.
        EXPECT_EQ(connectError(cfg), "PASSPHRASE_REJECTED:" + key.string()) << format;
        // Without any passphrase the user is asked for one before the library is tried.
        cfg.password.clear();
        EXPECT_EQ(connectError(cfg), "NEEDS_PASSPHRASE:" + key.string()) << format;
    }
}

// ssh-keygen encrypts new OpenSSH key files with aes256-ctr; -Z picks another cipher. The library decrypts the AES
// ones; a chacha20-poly1305 one gets a sentence that says how to re-encrypt it.
TEST_F(RsaKeyAuthTest, EncryptedOpenSshKeyFilesByCipher) {
    struct Case { const char* type; const char* cipher; bool logsIn; };
    const Case cases[] = {
        {"rsa", "aes256-ctr", true},
        {"ed25519", "aes256-ctr", true},
        {"rsa", "aes256-gcm@openssh.com", true},
        {"ed25519", "aes256-gcm@openssh.com", true},
        {"rsa", "chacha20-poly1305@openssh.com", false},
        {"ed25519", "chacha20-poly1305@openssh.com", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each key its own file, key0 to key5, because types and ciphers repeat
        // among the cases.
        const auto path = server->dir() / ("key" + std::to_string(n++));
        std::vector<std::string> args{"ssh-keygen", "-q", "-t", c.type, "-N", "pass phrase", "-Z", c.cipher,
                                      "-f", path.string()};
        ASSERT_EQ(runCommand(args), 0) << c.cipher;
        server->authorize(readFile(path.string() + ".pub"));
        SshConfig cfg = keyHop(*server);
        cfg.keyPath = path.string();
        cfg.authMethod = "key_passphrase";
        cfg.password = "pass phrase";
        const std::string error = connectError(cfg);
        if (c.logsIn) {
            EXPECT_EQ(error, "") << c.type << " " << c.cipher;
        } else {
            // The passphrase is right and the key is authorized, so the cipher alone causes this
            // error. The sentence holds the complete command, with this file's path in it.
            EXPECT_EQ(error, "The key file " + path.string() + " is encrypted with " + c.cipher +
                                 ", which this program cannot decrypt. Re-encrypt it with: ssh-keygen -p -Z "
                                 "aes256-ctr -f " + path.string())
                << c.type;
        }
    }
}

// A key file whose bcrypt derivation asks for 2^32 - 1 rounds would hold the library for days: the session refuses
// it before the library reads it, and says why.
TEST_F(RsaKeyAuthTest, AKeyFileAskingForEndlessBcryptRoundsIsRefusedAtOnce) {
    SshConfig cfg = keyHop(*server);
    // OVRIN_SOURCE_DIR must be set when the test runs, since a std::string cannot be built from
    // the null pointer getenv gives otherwise.
    cfg.keyPath = std::string(std::getenv("OVRIN_SOURCE_DIR")) + "/tests/ssh/keys/fixtures/bcrypt-rounds-max.key";
    cfg.authMethod = "key_passphrase";
    cfg.password = "pass phrase";
    const auto start = std::chrono::steady_clock::now();
    const std::string error = connectError(cfg);
    // The bound is far above what a refusal takes and far below what the rounds would need. It is
    // checked only once connectError has returned.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_NE(error.find("The key file asks for 4294967295 bcrypt rounds; Ovrin refuses more than 1024"),
              std::string::npos)
        << error;
}

// The jump host takes only the RSA key; the target, reachable only through it, takes the ed25519 key.
TEST_F(RsaKeyAuthTest, AJumpChainWhoseFirstHopUsesAnRsaKeyReachesTheTarget) {
    std::string error;
    auto target = SshdServer::start({.extraConfig = "", .listenAddress = "127.0.0.2"}, error);
    ASSERT_TRUE(target) << error;
    target->authorize(readFile(server->userKey().string() + ".pub"));
    auto rsa = makeRsaKey(server->dir(), "jump_rsa", 3072, "", "");
    server->authorize(readFile(rsa.string() + ".pub"));

    HopConfig jump = keyHop(*server, "jump");
    // Each hop names its own key file, so a chain that used one hop's key for the other would fail
    // to log in.
    jump.keyPath = rsa.string();
    HopConfig last = keyHop(*target, "target");
    last.keyPath = server->userKey().string();
    JumpHostChain chain;
    ASSERT_NO_THROW(chain.connect({jump, last}, {}));
    // The sessions are closed before the servers stop, and the logs are read only after that, when
    // both are complete.
    chain.disconnectAll();
    target->stop();
    server->stop();
    // Reaching the target does not show which servers were used, so both logs must record an
    // accepted key.
    EXPECT_NE(readFile(server->logFile()).find("Accepted publickey for " + server->user() + " from 127.0.0.1 port"),
              std::string::npos);
    EXPECT_NE(readFile(target->logFile()).find("Accepted publickey for " + server->user()), std::string::npos);
}

} // namespace
} // namespace ovrin::test
