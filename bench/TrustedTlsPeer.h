#pragma once

#include "tests/support/HttpServer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace ovrin::bench {

// A loopback HTTPS peer for the catalogue's benches, trusted the way the UI tests trust theirs (OVRIN_UITEST and its
// CA variable), with the temporary folder moved to `tmp`. Null, with the reason printed, when it does not start.
inline std::unique_ptr<test::HttpServer> startTrustedTlsPeer(const std::filesystem::path& tmp) {
    std::string error;
    auto server = test::HttpServer::start(test::HttpServer::Tls::On, error);
    if (!server) {
        std::fprintf(stderr, "server: %s\n", error.c_str());
        return nullptr;
    }
    setenv("OVRIN_UITEST", "1", 1);
    setenv("OVRIN_UITEST_CA_BUNDLE", server->caBundle().string().c_str(), 1);
    std::filesystem::create_directories(tmp);
    setenv("TMPDIR", tmp.string().c_str(), 1);
    return server;
}

} // namespace ovrin::bench
