/*
 * Each step moves the start on from where it stands: the opener's ticket becomes a channel, the
 * exec request is repeated while libssh2 answers EAGAIN, and takeChannel then hands the channel
 * out.
 */
#include "ssh/CommandStart.h"

#include <libssh2.h>
#include <utility>

namespace ovrin {

CommandStart::State CommandStart::step(ChannelOpener& opener, std::vector<LIBSSH2_CHANNEL*>& closed) {
    if (state_ == State::Opening) {
        if (!ticket_) ticket_ = opener.requestSession();
        opener.drive();
        if (!ticket_->done) return state_;
        // Moving the ticket out empties ticket_, so a later abandon does not give up an open that
        // has already ended.
        const auto ticket = std::move(ticket_);
        if (!ticket->channel) {
            failure_ = ticket->error;
            return state_ = State::OpenFailed;
        }
        channel_ = ticket->channel;
        state_ = State::Starting;
    }
    if (state_ == State::Starting) {
        const int rc = libssh2_channel_process_startup(channel_, "exec", 4, command_.c_str(),
                                                       static_cast<unsigned>(command_.size()));
        if (rc == 0) {
            state_ = State::Started;
        } else if (rc != LIBSSH2_ERROR_EAGAIN) {
            // The error text is read first, because closing the channel can replace the session's
            // last error.
            failure_ = opener.lastErrorText();
            closeWithoutWaiting(std::exchange(channel_, nullptr), closed);
            state_ = State::ExecFailed;
        }
    }
    return state_;
}

LIBSSH2_CHANNEL* CommandStart::takeChannel() { return state_ == State::Started ? std::exchange(channel_, nullptr) : nullptr; }

void CommandStart::abandon(ChannelOpener& opener, std::vector<LIBSSH2_CHANNEL*>& closed) {
    if (ticket_) opener.abandon(ticket_);
    ticket_.reset();
    closeWithoutWaiting(std::exchange(channel_, nullptr), closed);
}

} // namespace ovrin
