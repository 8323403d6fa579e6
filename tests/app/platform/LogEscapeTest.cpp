// Texts from outside as they reach a log line: nothing in them can start a line of its own or hide what follows.
#include "app/platform/LogEscape.h"

#include "app/platform/RingBufferSink.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>

namespace ovrin {
namespace {

struct EscapeCase {
    const char* name;
    std::string text;
    std::string expected;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class LogEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(LogEscapeTest, KeepsTheTextOnOneLineAndReadable) {
    const EscapeCase& c = GetParam();
    const std::string escaped = escapeForLog(c.text);
    EXPECT_EQ(escaped, c.expected) << c.name;
    EXPECT_EQ(escaped.find_first_of(std::string("\n\r\0", 3)), std::string::npos) << c.name;
}

INSTANTIATE_TEST_SUITE_P(LogEscape, LogEscapeTest, ::testing::Values(
    EscapeCase{"a forged line", "a\nSSH: Connected to root@evil", "a\\nSSH: Connected to root@evil"},
    EscapeCase{"carriage return and tab", "x\r\ty", "x\\r\\ty"},
    EscapeCase{"other C0 bytes and DEL", std::string("\0\x01\x1b[31m\x7f", 8), "\\x00\\x01\\x1B[31m\\x7F"},
    EscapeCase{"a backslash stays unambiguous", "C:\\n", "C:\\\\n"},
    EscapeCase{"C1 controls written as UTF-8", "a\xC2\x85" "b\xC2\x9B", "a\\u0085b\\u009B"},
    EscapeCase{"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
    EscapeCase{"bidirectional override and isolate", "x\xE2\x80\xAEy\xE2\x81\xA6", "x\\u202Ey\\u2066"},
    EscapeCase{"valid UTF-8 is kept", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
    EscapeCase{"ill-formed UTF-8 bytes", "a\xC3(\xFF\xED\xA0\x80", "a\\xC3(\\xFF\\xED\\xA0\\x80"},
    EscapeCase{"a cut sequence at the end", "ok\xE2\x80", "ok\\xE2\\x80"},
    EscapeCase{"plain text", "/srv/www/index.html", "/srv/www/index.html"},
    EscapeCase{"empty", "", ""}));

// The activity log's doorbell: one ring per arming, on the thread that logged, and none once it is taken away.
TEST(RingBufferSinkWake, RingsOncePerArmingAndNotAfterItWasRemoved) {
    auto sink = std::make_shared<detail::RingBufferSink>();
    spdlog::logger logger("ring-wake", sink);
    std::atomic<int> rings{0};
    sink->setWake([&rings] { ++rings; });
    logger.info("before arming");
    EXPECT_EQ(rings, 0);
    sink->armWake();
    logger.info("one");
    logger.info("two");
    EXPECT_EQ(rings, 1);
    EXPECT_FALSE(sink->wakeArmed());
    sink->armWake();
    logger.info("three");
    EXPECT_EQ(rings, 2);
    sink->armWake();
    sink->setWake({});
    logger.info("four");
    EXPECT_EQ(rings, 2);
    EXPECT_EQ(sink->snapshot().size(), 5u);
}

// A view that hides a level is not woken by its lines; the next shown line rings, and every line is kept.
TEST(RingBufferSinkWake, OnlyTheLevelsAskedForRing) {
    auto sink = std::make_shared<detail::RingBufferSink>();
    spdlog::logger logger("ring-levels", sink);
    logger.set_level(spdlog::level::trace);
    std::atomic<int> rings{0};
    sink->setWake([&rings] { ++rings; });
    sink->setWakeLevels(1u << spdlog::level::info | 1u << spdlog::level::err);
    sink->armWake();
    logger.debug("hidden");
    logger.warn("hidden too");
    EXPECT_EQ(rings, 0);
    EXPECT_TRUE(sink->wakeArmed());
    logger.error("shown");
    EXPECT_EQ(rings, 1);
    EXPECT_EQ(sink->snapshot().size(), 3u);
}

} // namespace
} // namespace ovrin
