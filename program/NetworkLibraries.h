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

// The HTTP and SSH libraries' global set-up; false (logged) when the HTTP library refuses.
bool initNetwork(NetworkGuard& guard);

} // namespace ovrin
