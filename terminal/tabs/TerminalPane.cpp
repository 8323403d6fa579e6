#include "terminal/tabs/TerminalPane.h"

#include "ssh/JumpHostChain.h"
#include "ssh/SshChannel.h"
#include "ssh/SshTransport.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalKeyInput.h"

namespace ovrin {

TerminalPane::TerminalPane()
    : statusBarData(std::make_unique<PaneStatusBarData>()), pluginViewData(std::make_unique<PanePluginViewData>()) {}

TerminalPane::~TerminalPane() {
    // The transport's network thread uses the channel and the chain: it stops before they are released. The tab
    // manager hands sessions to its closer first; this is for a pane that never went through it.
    if (transport) transport->stop(SshTransport::InFlight::Abandon);
    transport.reset();
    channel.reset();
    chain.reset();
}

} // namespace ovrin
