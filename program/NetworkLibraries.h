#pragma once

namespace ovrin {

// Initialised network libraries, released last (and only when initialised). Every thread that uses them is owned
// by a service of the program's run, which joins it as it goes (an abandoned connect has its socket shut, so it
// ends at once): when the run returns, no thread is left inside the libraries.
struct NetworkGuard {
    bool http = false;
    bool ssh = false;
    void release();
};

// The SSH library's global set-up; the HTTP library sets itself up at its first request (CurlLibrary.h) and is
// released here only when that happened. Always true: nothing left here can fail.
bool initNetwork(NetworkGuard& guard);

} // namespace ovrin
