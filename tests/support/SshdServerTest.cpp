#include "tests/support/SshdServer.h"

#include <gtest/gtest.h>

namespace ovrin::test {
namespace {

class SshdServerTest : public SshdTest {};

// The system ssh client logs in with the generated key, checks the generated host key, and runs a command.
TEST_F(SshdServerTest, SystemClientLogsInWithGeneratedKeyAndRunsEcho) {
    std::string out;
    int rc = runCommand({"ssh", "-F", "/dev/null", "-i", server->userKey().string(), "-p", std::to_string(server->port()),
                         "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o",
                         "UserKnownHostsFile=" + server->knownHosts().string(), "-o", "IdentitiesOnly=yes",
                         server->user() + "@" + server->host(), "echo", "ovrin-ok"},
                        &out);
    EXPECT_EQ(rc, 0) << out << "\n--- sshd log ---\n" << readFile(server->logFile());
    EXPECT_NE(out.find("ovrin-ok"), std::string::npos) << out;
}

TEST_F(SshdServerTest, UnknownKeyIsRefused) {
    auto stranger = server->generateKey("ed25519", "stranger", false);
    std::string out;
    int rc = runCommand({"ssh", "-F", "/dev/null", "-i", stranger.string(), "-p", std::to_string(server->port()), "-o",
                         "BatchMode=yes", "-o", "UserKnownHostsFile=" + server->knownHosts().string(), "-o",
                         "IdentitiesOnly=yes", server->user() + "@" + server->host(), "true"},
                        &out);
    EXPECT_NE(rc, 0) << out;
}

} // namespace
} // namespace ovrin::test
