#pragma once

// A session to the test server with an interactive shell behind a started transport, as a terminal pane has.
#include "ssh/JumpHostChain.h"
#include "ssh/SshChannel.h"
#include "ssh/SshSession.h"
#include "ssh/SshTransport.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"

#include <gtest/gtest.h>

#include <memory>

namespace ovrin::test {

// Logs `chain` in to the server with its key, opens `shell` with a pseudo-terminal on the last session, makes every
// session non-blocking and returns a started transport over that shell.
inline std::unique_ptr<SshTransport> startShellTransport(const SshdServer& server, JumpHostChain& chain,
                                                         std::unique_ptr<SshChannel>& shell) {
    chain.connect({keyHop(server)}, {});
    shell = chain.lastSession().openChannel();
    shell->requestPtyAndShell("xterm-256color", 80, 24);
    chain.setAllNonBlocking();
    auto transport = std::make_unique<SshTransport>(&chain.lastSession(), shell.get(), chain.socket());
    transport->start();
    return transport;
}

// Each test gets a running server, a private HOME and a shell on the server behind a started transport. A fixture
// that must stop the transport its own way does so in its TearDown before calling this one.
class ShellSshdTest : public SshdTest {
protected:
    void SetUp() override {
        SshdTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        transport = startShellTransport(*server, chain, shell);
    }
    void TearDown() override {
        transport.reset();
        shell.reset();
        chain.disconnectAll();
        SshdTest::TearDown();
    }

    ScopedHome home;
    JumpHostChain chain;
    std::unique_ptr<SshChannel> shell;
    std::unique_ptr<SshTransport> transport;
};

} // namespace ovrin::test
