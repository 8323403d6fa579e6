#pragma once

#include "tests/support/HttpServer.h"

#include <gtest/gtest.h>

#include <string>

namespace ovrin::test {

// One local HTTPS peer for a whole test suite, started before its first test and stopped after its last. A fixture
// derives from WithTlsServer<its base> and reaches the peer through `server_`.
template <class Base = ::testing::Test>
class WithTlsServer : public Base {
protected:
    static void SetUpTestSuite() {
        std::string error;
        server_ = HttpServer::start(HttpServer::Tls::On, error).release();
        ASSERT_TRUE(server_) << error;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    static inline HttpServer* server_ = nullptr;
};

} // namespace ovrin::test
