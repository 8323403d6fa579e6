#include "ssh/ClosedChannels.h"

#include <libssh2.h>

namespace ovrin {

void closeWithoutWaiting(LIBSSH2_CHANNEL* channel, std::vector<LIBSSH2_CHANNEL*>& closed) {
    if (!channel) return;
    libssh2_channel_close(channel);
    closed.push_back(channel);
}

void freeClosedChannels(std::vector<LIBSSH2_CHANNEL*>& closedChannels) {
    std::erase_if(closedChannels, [](LIBSSH2_CHANNEL* ch) { return libssh2_channel_free(ch) != LIBSSH2_ERROR_EAGAIN; });
}

size_t drainClosedChannels(std::vector<LIBSSH2_CHANNEL*>& closedChannels, SOCKET sessionSocket) {
    for (int round = 0; round < 50; ++round) {
        freeClosedChannels(closedChannels);
        if (closedChannels.empty()) return 0;
        // What the frees wait for is the server's close, so wait for data: the socket is nearly always writable,
        // and waiting for that too would spend the rounds in no time at all.
        sshsock::PollEntry p{sessionSocket, sshsock::kReadable, 0};
        sshsock::poll(&p, 1, 4);
    }
    const size_t left = closedChannels.size();
    closedChannels.clear();
    return left;
}

} // namespace ovrin
