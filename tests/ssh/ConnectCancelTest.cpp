// Abandoning a connect that a silent peer keeps waiting, through the cancel handle the owner shares with its
// worker: the session in the TCP connect or the handshake, and the connection editor's test. No sshd needed.
#include "app/CancelToken.h"
#include "ssh/JumpHostChain.h"
#include "ssh/SshSession.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/SilentPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ovrin::test {
namespace {

using Clock = std::chrono::steady_clock;

HopConfig silentHop(const SilentPeer& peer) {
    HopConfig hop;
    hop.host = "127.0.0.1";
    hop.port = peer.port();
    hop.user = "nobody";
    hop.password = "pw";
    hop.authMethod = "password";
    return hop;
}

// Six chains at once: the backlog takes four, which wait in the handshake; the other two wait in the TCP connect.
// One cancel per chain ends every wait at once with a sentence.
TEST(ConnectCancel, CancelEndsConnectsWaitingInTheTcpConnectAndInTheHandshake) {
    ScopedHome home;
    CapturedLog log;
    SilentPeer peer;
    constexpr int kChains = 6;
    std::vector<std::shared_ptr<CancelToken>> tokens;
    std::vector<std::string> errors(kChains);
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kChains; ++i) {
        tokens.push_back(std::make_shared<CancelToken>());
        workers.emplace_back([&, i, token = tokens.back()] {
            JumpHostChain chain;
            try {
                chain.connect({silentHop(peer)}, {}, token);
            } catch (const std::exception& e) {
                errors[static_cast<size_t>(i)] = e.what();
            }
            ++finished;
        });
    }
    ASSERT_TRUE(connectedAtLeast(log, 4)) << "the backlog takes four";
    EXPECT_EQ(finished, 0) << "a silent peer keeps every connect waiting";

    const auto start = Clock::now();
    for (auto& token : tokens) token->cancel();
    for (auto& worker : workers) worker.join();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    for (const auto& error : errors) EXPECT_FALSE(error.empty());
}

TEST(ConnectCancel, ACancelBeforeTheConnectStartsEndsItAtOnce) {
    ScopedHome home;
    SilentPeer peer;
    auto token = std::make_shared<CancelToken>();
    token->cancel();
    JumpHostChain chain;
    const auto start = Clock::now();
    EXPECT_THROW(chain.connect({silentHop(peer)}, {}, token), std::runtime_error);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

} // namespace
} // namespace ovrin::test
