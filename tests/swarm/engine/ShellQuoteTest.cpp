/*
 * Checks that shellQuote yields one single-quoted word, where an inner quote closes, escapes and
 * reopens the quoting.
 */
#include "swarm/engine/SwarmCollector.h"

#include <gtest/gtest.h>

namespace ovrin::swarm {
namespace {

TEST(ShellQuote, WrapsInSingleQuotesAndEscapesTheQuote) {
    EXPECT_EQ(shellQuote("web"), "'web'");
    EXPECT_EQ(shellQuote(""), "''");
    EXPECT_EQ(shellQuote("w1;touch M"), "'w1;touch M'");
    EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
}

} // namespace
} // namespace ovrin::swarm
