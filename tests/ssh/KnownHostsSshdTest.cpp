#include "ssh/ConnectFailure.h"
#include "ssh/SshSession.h"
#include "tests/support/SshTestHome.h"
#include "tests/ssh/SshTestUtil.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>
#include <libssh2.h>

namespace ovrin::test {
namespace {

class KnownHostsTest : public SshdTest {
protected:
    std::string connectError() { return test::connectError(keyHop(*server)); }
    std::string entryPrefix() const { return "[127.0.0.1]:" + std::to_string(server->port()) + " "; }
    // "SHA256:..." of a public key file, as the system's ssh-keygen prints it.
    static std::string fingerprintOf(const std::filesystem::path& pub) {
        std::string out;
        runCommand({"ssh-keygen", "-l", "-E", "sha256", "-f", pub.string()}, &out);
        auto at = out.find("SHA256:");
        return at == std::string::npos ? out : out.substr(at, out.find(' ', at) - at);
    }
    ScopedHome home;
};

TEST_F(KnownHostsTest, FirstConnectRecordsOneBracketedLineAndTheSecondMatchesIt) {
    ASSERT_EQ(connectError(), "");
    const std::string first = readFile(home.knownHosts());
    EXPECT_EQ(countLines(first), 1);
    EXPECT_EQ(first.rfind(entryPrefix() + "ssh-ed25519 ", 0), 0u) << first;

    ASSERT_EQ(connectError(), "");
    EXPECT_EQ(readFile(home.knownHosts()), first);
}

TEST_F(KnownHostsTest, AChangedHostKeyIsRefusedBeforeAnyLoginAttempt) {
    auto impostorKey = server->generateKey("ed25519", "other_host_key", false);
    std::string pub = readFile(impostorKey.string() + ".pub");
    pub = pub.substr(0, pub.find(' ', pub.find(' ') + 1));
    std::filesystem::create_directories(home.path() / ".ssh");
    const std::string stored = "# another host first\nother.example " + pub + "\n" + entryPrefix() + pub + "\n";
    writeFile(home.knownHosts(), stored);

    const ConnectFailure failure = ConnectFailure::parse(connectError());
    ASSERT_EQ(failure.cause, ConnectFailure::Cause::HostKeyMismatch) << failure.text;
    const auto facts = failure.hostKeyFacts();
    ASSERT_TRUE(facts) << failure.text;
    EXPECT_EQ(facts->entry, "[127.0.0.1]:" + std::to_string(server->port()));
    EXPECT_EQ(facts->knownFingerprint, fingerprintOf(impostorKey.string() + ".pub"));
    EXPECT_EQ(facts->offeredFingerprint, fingerprintOf(server->hostPublicKey()));
    EXPECT_EQ(facts->knownHostsPath, home.knownHosts().string());
    EXPECT_EQ(facts->line, 3);
    EXPECT_EQ(readFile(home.knownHosts()), stored);
    const std::string log = readFile(server->logFile());
    EXPECT_EQ(log.find("Accepted "), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed "), std::string::npos) << log;
    EXPECT_EQ(log.find("authenticating user"), std::string::npos) << log;
}

TEST_F(KnownHostsTest, ForeignLinesSurviveByteForByteAndOnlyOneLineIsAppended) {
    // A hashed entry of another host, made by the system's ssh-keygen.
    const auto hashedFile = home.path() / "hashed";
    writeFile(hashedFile, "otherhost.example " + readFile(server->hostPublicKey()));
    runCommand({"ssh-keygen", "-H", "-f", hashedFile.string()});
    const std::string hashed = readFile(hashedFile);
    ASSERT_EQ(hashed.rfind("|1|", 0), 0u) << hashed;

    const std::string original = "# kept comment\r\n" + hashed +
                                 "this line is not a known_hosts entry at all\n" +
                                 "@cert-authority *.example ssh-ed25519 AAAAnotbase64!!\n" +
                                 "longhost " + std::string(9000, 'x') + "\n" + "\n";
    std::filesystem::create_directories(home.path() / ".ssh");
    writeFile(home.knownHosts(), original);

    ASSERT_EQ(connectError(), "");
    const std::string after = readFile(home.knownHosts());
    ASSERT_EQ(after.substr(0, original.size()), original);
    const std::string added = after.substr(original.size());
    EXPECT_EQ(countLines(added), 1) << added;
    EXPECT_EQ(added.rfind(entryPrefix(), 0), 0u) << added;

    // The new entry sits after lines that cannot be parsed, and is still found.
    ASSERT_EQ(connectError(), "");
    EXPECT_EQ(readFile(home.knownHosts()), after);
}

TEST_F(KnownHostsTest, AnEntryHashedByTheSystemClientIsRecognised) {
    std::filesystem::create_directories(home.path() / ".ssh");
    writeFile(home.knownHosts(), server->knownHostsLine() + "\n");
    runCommand({"ssh-keygen", "-H", "-f", home.knownHosts().string()});
    const std::string hashed = readFile(home.knownHosts());
    ASSERT_EQ(hashed.rfind("|1|", 0), 0u) << hashed;
    ASSERT_EQ(connectError(), "");
    EXPECT_EQ(readFile(home.knownHosts()), hashed);
}

TEST_F(KnownHostsTest, AFileWithoutFinalLineFeedGetsOneBeforeTheNewLine) {
    std::filesystem::create_directories(home.path() / ".ssh");
    writeFile(home.knownHosts(), "# no newline at the end");
    ASSERT_EQ(connectError(), "");
    const std::string after = readFile(home.knownHosts());
    EXPECT_EQ(after.rfind("# no newline at the end\n" + entryPrefix(), 0), 0u) << after;
}

// "type base64" of a public key file, without its comment.
std::string keyOf(const std::filesystem::path& pub) {
    std::string line = readFile(pub);
    return line.substr(0, line.find(' ', line.find(' ') + 1));
}

// A server with an ECDSA and an ed25519 host key, offering ECDSA first (which is also libssh2's own first choice).
class HostKeyTypesTest : public KnownHostsTest {
protected:
    SshdServer::Options options() const override { return {.hostKeyTypes = {"ecdsa", "ed25519"}}; }
    // Connects and returns the host-key method the handshake settled on ("" after a failure, with `error` set).
    std::string negotiatedHostKey(std::string& error) {
        try {
            SshSession s(keyHop(*server));
            s.connect();
            const char* method = libssh2_session_methods(s.rawSession(), LIBSSH2_METHOD_HOSTKEY);
            return method ? method : "";
        } catch (const std::exception& e) {
            error = e.what();
        }
        return "";
    }
};

TEST_F(HostKeyTypesTest, TheKeyTypeOnFileIsAskedForFirst) {
    std::string error;
    // Nothing on file: the library's order stands, and the key it got is recorded.
    EXPECT_EQ(negotiatedHostKey(error), "ecdsa-sha2-nistp256") << error;
    EXPECT_EQ(readFile(home.knownHosts()), entryPrefix() + keyOf(server->hostPublicKey("ecdsa")) + "\n");

    // Only the ed25519 key on file: the handshake asks for ed25519 and nothing is appended.
    const std::string stored = "# first\n" + entryPrefix() + keyOf(server->hostPublicKey("ed25519")) + "\n";
    writeFile(home.knownHosts(), stored);
    EXPECT_EQ(negotiatedHostKey(error), "ssh-ed25519") << error;
    EXPECT_EQ(readFile(home.knownHosts()), stored);

    // Hashed by the system's client, the entry still names its type.
    runCommand({"ssh-keygen", "-H", "-f", home.knownHosts().string()});
    const std::string hashed = readFile(home.knownHosts());
    ASSERT_NE(hashed.find("|1|"), std::string::npos) << hashed;
    EXPECT_EQ(negotiatedHostKey(error), "ssh-ed25519") << error;
    EXPECT_EQ(readFile(home.knownHosts()), hashed);
}

class NewKeyTypeTest : public KnownHostsTest {
protected:
    SshdServer::Options options() const override { return {.hostKeyTypes = {"ecdsa"}}; }
};

// The server lost the ed25519 key on file and now shows only an ECDSA key: that is a changed key, not a new host.
TEST_F(NewKeyTypeTest, AServerWithOnlyAKeyOfAnotherTypeIsRefused) {
    auto oldKey = server->generateKey("ed25519", "old_host_key", false);
    std::filesystem::create_directories(home.path() / ".ssh");
    const std::string stored = entryPrefix() + keyOf(oldKey.string() + ".pub") + "\n";
    writeFile(home.knownHosts(), stored);

    const std::string err = connectError();
    EXPECT_EQ(err.rfind("HOSTKEY_MISMATCH:", 0), 0u) << err;
    EXPECT_NE(err.find("ssh-ed25519 " + fingerprintOf(oldKey.string() + ".pub")), std::string::npos) << err;
    EXPECT_NE(err.find("ecdsa-sha2-nistp256 " + fingerprintOf(server->hostPublicKey())), std::string::npos) << err;
    EXPECT_EQ(readFile(home.knownHosts()), stored);
    server->stop();
    const std::string log = readFile(server->logFile());
    EXPECT_EQ(log.find("Accepted "), std::string::npos) << log;
    EXPECT_EQ(log.find("authenticating user"), std::string::npos) << log;
}

} // namespace
} // namespace ovrin::test
