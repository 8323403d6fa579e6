/*
 * Feeds text in pieces to a line splitter, then fills a stream's queue past its limits and checks
 * what is left. The splitter holds an unfinished line between feed calls until a line feed or
 * flush ends it. The queue is filled through the shared context, under its mutex, and emptied
 * through the handle built on that context.
 */
#include "ssh/LineSplitter.h"
#include "ssh/StreamHandle.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

using Lines = std::vector<std::string>;

TEST(LineSplitterTest, SplitsOnLineFeedsDroppingOneCarriageReturn) {
    LineSplitter s;
    EXPECT_EQ(s.feed("a\r\nb", 4), (Lines{"a"}));
    // The first line feed ends the "b" held from the call before, the second gives an empty line,
    // and "c" loses only one of its two carriage returns.
    EXPECT_EQ(s.feed("\n\nc\r\r\n", 6), (Lines{"b", "", "c\r"}));
    EXPECT_EQ(s.feed("tail\r", 5), Lines{});
    EXPECT_EQ(s.flush(), (Lines{"tail"}));
    EXPECT_EQ(s.flush(), Lines{});
}

TEST(LineSplitterTest, CutsOverlongLinesAndMarksThem) {
    LineSplitter s;
    const std::string line(3000000, 'x');
    auto lines = s.feed(line.data(), line.size());
    auto rest = s.flush();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(1048577, 'x') + "<truncated>");
    EXPECT_EQ(lines[1], std::string(1048577, 'x') + "<truncated>");
    ASSERT_EQ(rest.size(), 1u);
    // Nothing is lost at a cut: 3000000 - 2 * 1048577 = 902846 characters are left for flush.
    EXPECT_EQ(rest[0].size(), 902846u);
}

// A stream's waiting lines are bounded in number and in bytes: the oldest go first, and taking them empties the
// count, so a command that floods while its reader is slow costs bounded memory.
TEST(StreamQueueTest, WaitingLinesKeepTheNewestWithinBothBounds) {
    auto context = std::make_shared<SshStreamContext>("tail -f");
    StreamHandle handle(context);
    {
        std::lock_guard lock(context->mutex);
        for (size_t i = 0; i < SshStreamContext::kMaxQueuedLines + 5; ++i) context->queueLine(std::to_string(i));
    }
    Lines lines = handle.takeLines();
    ASSERT_EQ(lines.size(), SshStreamContext::kMaxQueuedLines);
    // Numbering starts at 0 and five lines too many went in, so 0 to 4 are gone.
    EXPECT_EQ(lines.front(), "5");
    EXPECT_EQ(lines.back(), std::to_string(SshStreamContext::kMaxQueuedLines + 4));

    const std::string big(1024 * 1024, 'x');
    {
        std::lock_guard lock(context->mutex);
        for (int i = 0; i < 20; ++i) context->queueLine(big);
        context->queueLine("last");
    }
    lines = handle.takeLines();
    size_t bytes = 0;
    for (const auto& line : lines) bytes += line.size();
    EXPECT_LE(bytes, SshStreamContext::kMaxQueuedBytes);
    EXPECT_EQ(lines.back(), "last");
    EXPECT_EQ(context->queuedBytes, 0u);
}

} // namespace
} // namespace ovrin
