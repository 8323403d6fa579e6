#pragma once

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <memory>
#include <string>

namespace ovrin::test {

// A local HTTP or HTTPS peer (tests/support/http_server.py) on a free loopback port.
// With TLS it uses a fresh self-signed certificate for 127.0.0.1 and localhost; caBundle() trusts it.
class HttpServer final {
public:
    enum class Tls { Off, On };
    static std::unique_ptr<HttpServer> start(Tls tls, std::string& error);
    ~HttpServer() = default;
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"
    std::string baseUrl() const;
    std::filesystem::path caBundle() const { return dir_ / "cert.pem"; }
    // Folder served under /files/.
    const std::filesystem::path& root() const { return dir_.path(); }

private:
    HttpServer() : dir_("ovrin-http") {}
    TempDir dir_;
    Tls tls_ = Tls::Off;
    int port_ = 0;
    std::unique_ptr<Subprocess> process_;
};

} // namespace ovrin::test
