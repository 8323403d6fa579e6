#include "keys/KeyDeployer.h"

#include "connections/ConnectionDb.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace ovrin {
namespace {

const std::string kType = "ssh-ed25519";
const std::string kBlob = "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
const std::string kOtherBlob = "AAAAC3NzaC1lZDI1NTE5AAAAIBL/e0V7eDRvbmpxN9Aa3hNIOdjo9TpVrZHDEbngfz5n";
const std::string kKey = kType + " " + kBlob + " me@host";

TEST(AuthorizedKeysLines, FindTheKeyAndSkipCommentsAndOptions) {
    struct Case {
        std::string line;
        bool key;  // holds kType + kBlob
    };
    const Case cases[] = {
        {kType + " " + kBlob, true},
        {kType + " " + kBlob + " other comment", true},
        {"  \t" + kType + "\t" + kBlob + "\r", true},
        {R"(no-pty,command="echo \"a b\" # x" )" + kType + " " + kBlob, true},
        {R"(from="10.0.0.1",environment="X=a b" )" + kType + " " + kBlob + " c", true},
        {"restrict " + kType + " " + kBlob, true},
        {"# " + kType + " " + kBlob, false},
        {"#" + kType + " " + kBlob, false},
        {"   # " + kType + " " + kBlob, false},
        {kType + " " + kOtherBlob + " " + kType + " " + kBlob, false},  // only in the comment
        {"ssh-rsa " + kBlob, false},                                     // the blob names another type
        {kType + " " + kBlob.substr(0, 40), false},                      // cut short
        {"", false},
        {"garbage", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const AuthorizedKeyEntry entry = parseAuthorizedKeyLine(c.line);
        // Type and blob must both match: in the row where kOtherBlob comes first the type agrees
        // but the blob does not, so the key inside its comment does not count.
        EXPECT_EQ(entry.type == kType && entry.blob == kBlob, c.key);
        // The neighbouring lines, a comment and a different key of the same type, show that the
        // search goes line by line and that neither of them passes for kKey.
        EXPECT_EQ(authorizedKeysContain("# first\n" + c.line + "\nssh-ed25519 " + kOtherBlob + "\n", kKey), c.key);
    }
    // The comment of the key being looked for does not matter, nor a missing one.
    EXPECT_TRUE(authorizedKeysContain(kType + " " + kBlob + " x\n", kType + " " + kBlob));
    EXPECT_FALSE(authorizedKeysContain("", kKey));
    EXPECT_FALSE(authorizedKeysContain(kKey + "\n", "not a key"));
}

TEST(KeyDeployerStart, RefusesAtOnceWithoutAThread) {
    test::TempDir dir("ovrin-deployer");
    ConnectionDb db((dir / "connections.db").string());
    ConnectionProfile p;
    p.name = "p";
    p.hostname = "127.0.0.1";
    p.port = 1;
    p.username = "u";
    const int id = db.createProfile(p);
    KeyDeployer deployer(db, nullptr);
    EXPECT_EQ(deployer.state(), KeyDeployer::State::Idle);
    struct Case {
        int profile;
        std::string key;
        std::string error;
    };
    const Case cases[] = {
        {id + 100, kKey, "Profile not found"},
        {id, "", "No public key to deploy"},
        {id, " \n", "No public key to deploy"},
        {id, kKey + "\nssh-ed25519 " + kOtherBlob, "The public key must be a single line"},
        {id, kType + " " + kBlob + " a\rb", "The public key must be a single line"},
        {id, "restrict " + kKey, "Not an OpenSSH public key: expected the key type, the Base64 key and an optional comment"},
        {id, "ssh-ed25519 !!!", "Not an OpenSSH public key: expected the key type, the Base64 key and an optional comment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        deployer.start(c.profile, c.key, "");
        // Read straight after start with no waiting, so a refusal must be settled before start
        // returns.
        EXPECT_EQ(deployer.state(), KeyDeployer::State::Failed);
        EXPECT_EQ(deployer.error(), c.error);
        EXPECT_EQ(deployer.status(), "Resolving connection...");
    }
    // A key line as read from a file, CR LF included, is accepted: the run starts (and fails to connect).
    deployer.start(id, kKey + "\r\n", "");
    // Only the refusal can be ruled out here: the run is live, so the error may be empty or
    // already tell of a failed connection.
    EXPECT_NE(deployer.error(), "The public key must be a single line");
    deployer.cancel();
    EXPECT_EQ(deployer.state(), KeyDeployer::State::Idle);
}

TEST(KeyDeployerPaths, ExpandHomePathUsesHomeOnly) {
    test::ScopedEnv profile("USERPROFILE", "/p");
    {
        test::ScopedEnv home("HOME", "/home/a");
        EXPECT_EQ(expandHomePath("~/.ssh/id_ed25519"), "/home/a/.ssh/id_ed25519");
        // The tilde alone is replaced, with no lookup of a user called x: /home/a followed by x
        // gives /home/ax.
        EXPECT_EQ(expandHomePath("~x"), "/home/ax");
        EXPECT_EQ(expandHomePath("/abs/~"), "/abs/~");
        EXPECT_EQ(expandHomePath(""), "");
    }
    // USERPROFILE is still /p here, so the unchanged path shows that it does not stand in for a
    // missing HOME.
    test::ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(expandHomePath("~/.ssh/id_ed25519"), "~/.ssh/id_ed25519");
}

} // namespace
} // namespace ovrin
