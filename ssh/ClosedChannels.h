#pragma once

#include "ssh/SshSocket.h"

#include <cstddef>
#include <vector>

typedef struct _LIBSSH2_CHANNEL LIBSSH2_CHANNEL;

namespace ovrin {

// Channels nobody reads any more end without the network thread waiting for the server: each is closed once and
// kept on a list that later passes free, once the server's close has come.

// Closes `channel` once (its result does not matter) and puts it on `closed`; nothing for a null channel.
void closeWithoutWaiting(LIBSSH2_CHANNEL* channel, std::vector<LIBSSH2_CHANNEL*>& closed);

// Frees closed channels; those whose free would block stay for a later pass.
void freeClosedChannels(std::vector<LIBSSH2_CHANNEL*>& closedChannels);

// The end of a list's owner: up to 50 rounds of freeing with short waits on the session socket. Returns how many
// channels could not be freed (they are forgotten).
size_t drainClosedChannels(std::vector<LIBSSH2_CHANNEL*>& closedChannels, SOCKET sessionSocket);

} // namespace ovrin
