#include "tests/support/SshdServer.h"

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <signal.h>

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

// A command a session left running in the background (as the swarm tests' stand-in event streams do) ends with the
// server, though its session had already gone.
TEST(SshdServerLeftoversTest, WhatASessionLeftRunningEndsWithTheServer) {
    std::string error;
    auto server = SshdServer::start(error);
    ASSERT_NE(server, nullptr) << error;
    TempDir dir("ovrin-sshd-leftover");
    const auto pidFile = dir.path() / "pid";
    std::string out;
    const int rc = runCommand({"ssh", "-F", "/dev/null", "-i", server->userKey().string(), "-p",
                               std::to_string(server->port()), "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes",
                               "-o", "UserKnownHostsFile=" + server->knownHosts().string(), "-o", "IdentitiesOnly=yes",
                               server->user() + "@" + server->host(),
                               "setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $! > " + pidFile.string()},
                              &out);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_TRUE(waitUntil([&] { return !readFile(pidFile).empty(); })) << out;
    const pid_t pid = static_cast<pid_t>(std::stol(readFile(pidFile)));
    ASSERT_EQ(kill(pid, 0), 0) << "the background command runs after its session ended";
    server.reset();
    // Killed, then reaped by whoever adopted it.
    EXPECT_TRUE(waitUntil([&] {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        return stat.empty() || stat.find(") Z ") != std::string::npos;
    }));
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
