/*
 * Runs one echo test twice, over plain HTTP and over TLS, with curl as a client independent of the
 * library. Each run starts its own peer and ends it when `server` goes out of scope.
 */
#include "tests/support/HttpServer.h"

#include <gtest/gtest.h>

namespace ovrin::test {
namespace {

struct Case { const char* name; HttpServer::Tls tls; };

class HttpServerTest : public ::testing::TestWithParam<Case> {};

// curl (the library's own command-line front end) reaches the echo route; with TLS it trusts only our bundle.
TEST_P(HttpServerTest, EchoAnswersOverLoopback) {
    std::string error;
    auto server = HttpServer::start(GetParam().tls, error);
    ASSERT_TRUE(server) << error;
    // Without --noproxy, a proxy set in the environment could receive this loopback request.
    std::vector<std::string> argv{"curl", "-sS", "--noproxy", "*", "--max-time", "30", "-X", "POST", "-d", "hello"};
    if (GetParam().tls == HttpServer::Tls::On) argv.insert(argv.end(), {"--cacert", server->caBundle().string()});
    argv.push_back(server->baseUrl() + "/echo/x");
    std::string out;
    ASSERT_EQ(runCommand(argv, &out), 0) << out;
    // The match is on literal text, so the space after the colon matters too.
    EXPECT_NE(out.find("\"method\": \"POST\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"body\": \"hello\""), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Fixture, HttpServerTest,
                         ::testing::Values(Case{"plain", HttpServer::Tls::Off}, Case{"tls", HttpServer::Tls::On}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ovrin::test
