#pragma once

#include "tests/support/HttpServer.h"

#include <gtest/gtest.h>

#include <string>

namespace ovrin::test {

// One local HTTP or HTTPS peer for a whole test suite, started before its first test and stopped after its last.
// A fixture derives from WithTlsServer<its base> (or WithHttpServer<its base, HttpServer::Tls::Off>) and reaches
// the peer through `server_`.
template <class Base = ::testing::Test, HttpServer::Tls kTls = HttpServer::Tls::On>
class WithHttpServer : public Base {
protected:
    static void SetUpTestSuite() {
        std::string error;
        server_ = HttpServer::start(kTls, error).release();
        ASSERT_TRUE(server_) << error;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    static inline HttpServer* server_ = nullptr;
};

template <class Base = ::testing::Test>
using WithTlsServer = WithHttpServer<Base, HttpServer::Tls::On>;

} // namespace ovrin::test
