#include "terminal/tabs/TerminalPane.h"

#include "ssh/JumpHostChain.h"
#include "ssh/SshChannel.h"
#include "ssh/SshTransport.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalKeyInput.h"

namespace ovrin {

TerminalPane::TerminalPane() = default;

TerminalPane::~TerminalPane() {
    releaseConnectThread();
    // The transport's network thread uses the channel and the chain: it stops before they are released.
    if (transport) transport->stop();
    transport.reset();
    pendingChannel.reset();
    pendingChain.reset();
    channel.reset();
    chain.reset();
}

void TerminalPane::releaseConnectThread() {
    if (!connectThread.joinable()) return;
    if (connectAttempt && !connectDone.load(std::memory_order_acquire)) {
        {
            std::lock_guard lock(connectAttempt->lock);
            connectAttempt->abandoned = true;
        }
        // The worker may have delivered between the test above and the lock: then it has finished writing and
        // only its last steps remain, so joining is short. Otherwise it runs on alone and drops its result.
        if (connectDone.load(std::memory_order_acquire)) {
            connectThread.join();
        } else {
            connectThread.detach();
        }
        return;
    }
    connectThread.join();
}

} // namespace ovrin
