/*
 * Checks how an EventLog merges, orders and bounds its lines. Each test appends ChangeEvents and
 * then reads the public items list, whose newest line is at the back, and the appended counter,
 * which counts calls and not the lines kept.
 */
#include "swarm/engine/EventLog.h"

#include <gtest/gtest.h>

namespace ovrin::swarm {
namespace {

ChangeEvent event(int32_t kind, const std::string& subject, const std::string& text, int64_t atMs) {
    ChangeEvent e;
    e.kind = kind;
    e.subject = subject;
    e.text = text;
    e.atMs = atMs;
    return e;
}

TEST(EventLog, FoldsAnImmediateRepeatIntoTheNewestLine) {
    EventLog log;
    log.append(event(12, "prod", "reachable again", 100));
    // Only the time differs, so no second line is made: the first goes to count 2 and takes the
    // later time, 200.
    log.append(event(12, "prod", "reachable again", 200));
    ASSERT_EQ(log.items.size(), 1u);
    EXPECT_EQ(log.items.back().count, 2);
    EXPECT_EQ(log.items.back().atMs, 200);
    EXPECT_EQ(log.appended, 2);
}

TEST(EventLog, KeepsLinesThatDifferInKindSubjectOrText) {
    EventLog log;
    log.append(event(12, "prod", "reachable again", 1));
    log.append(event(7, "prod", "reachable again", 2));
    log.append(event(7, "other", "reachable again", 3));
    log.append(event(7, "other", "node other joined", 4));
    // A repeat of an older line is not folded: only the newest counts.
    log.append(event(12, "prod", "reachable again", 5));
    EXPECT_EQ(log.items.size(), 5u);
    for (const auto& e : log.items) EXPECT_EQ(e.count, 1);
}

TEST(EventLog, DropsTheOldestBeyondFiveHundred) {
    EventLog log;
    for (int i = 0; i < 501; ++i) log.append(event(0, "web", "line " + std::to_string(i), i));
    ASSERT_EQ(log.items.size(), 500u);
    EXPECT_EQ(log.items.front().text, "line 1");
    EXPECT_EQ(log.items.back().text, "line 500");
    EXPECT_EQ(log.appended, 501);
}

TEST(EventLog, KeepsTheCountAnEventCarries) {
    EventLog log;
    ChangeEvent e = event(5, "api", "api.1 failed", 1);
    e.count = 4;
    log.append(e);
    EXPECT_EQ(log.items.back().count, 4);
}

} // namespace
} // namespace ovrin::swarm
