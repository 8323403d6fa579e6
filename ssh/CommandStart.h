#pragma once

#include "ssh/ChannelOpener.h"
#include "ssh/ClosedChannels.h"

#include <memory>
#include <string>
#include <vector>

namespace ovrin {

// A session channel that runs one command: opened through the session's opener, then started with "exec", a step
// at a time. A step does what it can without waiting and says where the start stands, so the network thread serves
// everything else of the session meanwhile. Network thread only.
class CommandStart final {
public:
    enum class State { Opening, Starting, Started, OpenFailed, ExecFailed };

    explicit CommandStart(std::string command) : command_(std::move(command)) {}
    CommandStart(CommandStart&&) noexcept = default;
    CommandStart& operator=(CommandStart&&) noexcept = default;
    CommandStart(const CommandStart&) = delete;
    CommandStart& operator=(const CommandStart&) = delete;

    // A channel whose command could not be started is closed once and put on `closed` to be freed.
    State step(ChannelOpener& opener, std::vector<LIBSSH2_CHANNEL*>& closed);
    State state() const { return state_; }
    // Once Started: the channel, now the caller's.
    LIBSSH2_CHANNEL* takeChannel();
    // Why the open or the start failed, in libssh2's words with its code.
    const std::string& failure() const { return failure_; }
    // Gives up. An open still under way is left to the opener, which closes its channel once it comes; a channel
    // already here is closed once and put on `closed`.
    void abandon(ChannelOpener& opener, std::vector<LIBSSH2_CHANNEL*>& closed);

private:
    std::string command_;
    State state_ = State::Opening;
    std::shared_ptr<ChannelOpener::Ticket> ticket_;
    LIBSSH2_CHANNEL* channel_ = nullptr;
    std::string failure_;
};

} // namespace ovrin
