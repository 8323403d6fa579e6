/*
 * Starts a Python HTTP peer as a child process and builds its URL. start() fills a private object
 * step by step: certificate files first when TLS is on, then the process, which sets port_.
 * Callers get the object only once that has worked, so baseUrl() has a port to name.
 */
#include "tests/support/HttpServer.h"

namespace ovrin::test {

std::unique_ptr<HttpServer> HttpServer::start(Tls tls, std::string& error) {
    std::unique_ptr<HttpServer> s(new HttpServer());
    s->tls_ = tls;
    std::vector<std::string> argv{"python3", std::string(OVRIN_TEST_SUPPORT_DIR) + "/http_server.py", "--root",
                                  s->dir_.path().string()};
    if (tls == Tls::On) {
        auto cert = s->dir_ / "cert.pem";
        auto key = s->dir_ / "key.pem";
        std::string out;
        if (runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key.string(), "-out", cert.string()},
                       &out) != 0) {
            error = "openssl could not make a test certificate: " + out;
            return nullptr;
        }
        argv.insert(argv.end(), {"--cert", cert.string(), "--key", key.string()});
    }
    s->process_ = startPortAnnouncingPeer(argv, "the HTTP test server", 30000, s->port_, error);
    if (!s->process_) return nullptr;
    return s;
}

std::string HttpServer::baseUrl() const {
    return std::string(tls_ == Tls::On ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

} // namespace ovrin::test
