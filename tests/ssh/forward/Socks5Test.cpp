#include "ssh/forward/DynamicForward.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

struct RequestCase {
    const char* name;
    std::string input;
    socks5::Parse result;
    std::string host;
    uint16_t port;
    uint8_t replyCode;
    std::string left;  // early payload left behind the request
};

class Socks5RequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(Socks5RequestTest, ReadsTheConnectRequest) {
    const auto& c = GetParam();
    std::string in = c.input;
    socks5::Request r;
    ASSERT_EQ(socks5::readRequest(in, r), c.result) << c.name;
    EXPECT_EQ(r.replyCode, c.replyCode) << c.name;
    if (c.result != socks5::Parse::Done) return;
    EXPECT_EQ(r.host, c.host) << c.name;
    EXPECT_EQ(r.port, c.port) << c.name;
    EXPECT_EQ(in, c.left) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Socks5, Socks5RequestTest, ::testing::Values(
    RequestCase{"ipv4", bytes({5, 1, 0, 1, 10, 0, 0, 7, 0x1f, 0x90}), socks5::Parse::Done, "10.0.0.7", 8080, 0, ""},
    RequestCase{"ipv6 loopback", bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}),
                socks5::Parse::Done, "::1", 80, 0, ""},
    RequestCase{"name with payload behind", bytes({5, 1, 0, 3, 4, 'h', 'o', 's', 't', 1, 0}) + "GET",
                socks5::Parse::Done, "host", 256, 0, "GET"},
    RequestCase{"name cut short", bytes({5, 1, 0, 3, 4, 'h', 'o'}), socks5::Parse::NeedMore, "", 0, 0, ""},
    RequestCase{"ipv4 without port", bytes({5, 1, 0, 1, 1, 2, 3, 4}), socks5::Parse::NeedMore, "", 0, 0, ""},
    RequestCase{"wrong version", bytes({4, 1, 0, 1, 1}), socks5::Parse::Refused, "", 0, 1, ""},
    RequestCase{"UDP associate", bytes({5, 3, 0, 1, 1}), socks5::Parse::Refused, "", 0, 7, ""},
    RequestCase{"unknown address type", bytes({5, 1, 0, 2, 1}), socks5::Parse::Refused, "", 0, 8, ""},
    RequestCase{"port 0", bytes({5, 1, 0, 1, 10, 0, 0, 7, 0, 0}), socks5::Parse::Refused, "", 0, 4, ""},
    RequestCase{"empty name", bytes({5, 1, 0, 3, 0, 0, 80}), socks5::Parse::Refused, "", 0, 4, ""},
    RequestCase{"name cut by a zero byte", bytes({5, 1, 0, 3, 3, 'a', 0, 'b', 0, 80}), socks5::Parse::Refused, "", 0, 4,
                ""}));

TEST(Socks5Greeting, AnswersNoAuthenticationOnlyWhenOfferedAndKeepsWhatFollows) {
    struct Case { std::string in; socks5::Parse result; bool accepted; std::string left; };
    const Case cases[] = {
        {bytes({5, 2, 2, 0}) + "next", socks5::Parse::Done, true, "next"},
        {bytes({5, 1, 2}), socks5::Parse::Done, false, ""},
        {bytes({5, 3, 0}), socks5::Parse::NeedMore, false, ""},
        {bytes({4, 1}), socks5::Parse::Refused, false, ""},
    };
    for (const auto& c : cases) {
        std::string in = c.in, reply;
        bool accepted = false;
        uint8_t version = 0;
        ASSERT_EQ(socks5::readGreeting(in, reply, accepted, version), c.result);
        if (c.result != socks5::Parse::Done) continue;
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(reply, accepted ? bytes({5, 0}) : bytes({5, 0xff}));
        EXPECT_EQ(in, c.left);
    }
}

} // namespace
} // namespace ovrin
