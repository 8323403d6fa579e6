/*
 * Checks how results posted by worker threads reach the thread that drains the box, and what
 * closing the box does to queued and late ones. An accepted post runs the wake given at
 * construction and also rings the static MainLoopWake, whose handler and flags outlive a single
 * test. The last test covers a cancel token's registered actions.
 */
#include "app/Mailbox.h"

#include "app/CancelToken.h"
#include "app/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovrin {
namespace {

// A result that notes the thread it was destroyed on.
struct Tracked {
    std::shared_ptr<std::thread::id> destroyedOn;
    Tracked() = default;
    explicit Tracked(std::shared_ptr<std::thread::id> where) : destroyedOn(std::move(where)) {}
    // A defaulted move empties the source's pointer, so moved-from shells record nothing when
    // destroyed and the final holder's thread is the one noted.
    Tracked(Tracked&&) = default;
    Tracked& operator=(Tracked&&) = default;
    ~Tracked() {
        if (destroyedOn) *destroyedOn = std::this_thread::get_id();
    }
};

TEST(Mailbox, ResultsFromManyWorkersArriveWholeAndInOrderPerWorkerWithAWakeEach) {
    std::atomic<int> rings{0};
    auto box = std::make_shared<Mailbox<std::pair<int, int>>>([&rings] { ++rings; });
    {
        // The totals below need every worker finished, so the vector goes out of scope before the
        // drain.
        std::vector<WorkerThread> workers;
        for (int w = 0; w < 4; ++w)
            workers.emplace_back([box, w](const std::shared_ptr<CancelToken>&) {
                for (int i = 0; i < 100; ++i) box->post({w, i});
            });
    }
    std::vector<int> next(4, 0);
    // Workers may interleave, but each one's numbers must rise by one: {2,0}, {0,0}, {2,1} passes,
    // while {2,1} before {2,0} fails.
    for (const auto& [worker, i] : box->drain()) EXPECT_EQ(i, next[static_cast<size_t>(worker)]++);
    EXPECT_EQ(next, std::vector<int>(4, 100));
    EXPECT_EQ(rings, 400);
    EXPECT_TRUE(box->drain().empty());
}

// Whatever wake the owner gave, or none, a post rings the loop for a frame: the hook that drains the box runs in
// a frame, so a result must never wait for the pointer to move.
TEST(Mailbox, APostAlwaysAsksTheLoopForAFrame) {
    std::vector<MainLoopWake::Source> rung;
    MainLoopWake::setHandler([&rung](MainLoopWake::Source s) { rung.push_back(s); });
    Mailbox<int> box;
    EXPECT_TRUE(box.post(1));
    EXPECT_EQ(rung, std::vector<MainLoopWake::Source>{MainLoopWake::Source::Frame});
    // Reading the flags also clears them, so the zero checked further down speaks for the second
    // post alone.
    EXPECT_TRUE(MainLoopWake::wantsFrame(MainLoopWake::resetFlags()));
    box.close();
    EXPECT_FALSE(box.post(2));
    EXPECT_EQ(MainLoopWake::resetFlags(), 0u) << "a dropped result rings nothing";
    // The handler refers to the local vector, so it must not stay installed after this test
    // returns.
    MainLoopWake::setHandler({});
}

TEST(Mailbox, AfterTheOwnerClosedItAPostIsDroppedOnThePostingThreadWithoutAWake) {
    int rings = 0;
    auto box = std::make_shared<Mailbox<Tracked>>([&rings] { ++rings; });
    auto queuedOn = std::make_shared<std::thread::id>();
    box->post(Tracked(queuedOn));
    box->close();
    EXPECT_EQ(*queuedOn, std::this_thread::get_id()) << "what was queued goes with the close";

    auto lateOn = std::make_shared<std::thread::id>();
    std::thread::id poster;
    bool accepted = true;
    // Joining in the same statement makes the poster's writes readable below without a lock.
    std::thread([&] {
        poster = std::this_thread::get_id();
        accepted = box->post(Tracked(lateOn));
    }).join();
    EXPECT_FALSE(accepted);
    EXPECT_EQ(*lateOn, poster);
    EXPECT_EQ(rings, 1);
    EXPECT_TRUE(box->drain().empty());
}

TEST(CancelToken, ActionsRunOnceAndARemovedOneNever) {
    auto token = std::make_shared<CancelToken>();
    int kept = 0, removed = 0;
    auto keep = CancelToken::add(token, [&] { ++kept; });
    {
        // The registration lasts as long as the returned object, so leaving this scope withdraws
        // the action before the cancel.
        auto gone = CancelToken::add(token, [&] { ++removed; });
    }
    token->cancel();
    token->cancel();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(removed, 0);
    int late = 0;
    CancelToken::add(token, [&] { ++late; });
    EXPECT_EQ(late, 1) << "registering on a cancelled token runs the action at once";
}

} // namespace
} // namespace ovrin
