#include "program/NetworkLibraries.h"

#include <curl/curl.h>
#include <libssh2.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>

namespace ovrin {

void NetworkGuard::release() {
    if (ssh) libssh2_exit();
    if (http) curl_global_cleanup();
    ssh = http = false;
}

bool initNetwork(NetworkGuard& guard) {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        std::fprintf(stderr, "curl_global_init failed\n");
        spdlog::critical("curl_global_init failed");
        return false;
    }
    guard.http = true;
    static std::once_flag sshOnce;
    std::call_once(sshOnce, [] { libssh2_init(0); });
    guard.ssh = true;
    return true;
}

} // namespace ovrin
