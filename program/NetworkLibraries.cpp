#include "program/NetworkLibraries.h"

#include "app/platform/CurlLibrary.h"

#include <libssh2.h>

#include <mutex>

namespace ovrin {

void NetworkGuard::release() {
    if (ssh) libssh2_exit();
    if (http) http::releaseCurl();
    ssh = http = false;
}

bool initNetwork(NetworkGuard& guard) {
    // The HTTP library is loaded and set up by the first request (see CurlLibrary.h): most starts make none before
    // the first frame, and loading it with its dependencies was a tenth of the time to that frame.
    guard.http = true;
    static std::once_flag sshOnce;
    std::call_once(sshOnce, [] { libssh2_init(0); });
    guard.ssh = true;
    return true;
}

} // namespace ovrin
