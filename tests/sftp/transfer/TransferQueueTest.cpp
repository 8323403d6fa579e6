/*
 * Runs TransferQueue's worker threads against a fake store and checks scheduling, cancelling,
 * retrying, failure texts and stopping. A job's remote path steers the fake: a "hold:" path blocks
 * until the test releases it, and other prefixes make the job fail. Tests enqueue, wait until the
 * store or the queue shows the expected state, then release or cancel and compare states, log
 * lines and connection counts. Workers touch the store from their own threads, so its fields are
 * read under store.mutex or inside waitFor.
 */
#include "sftp/transfer/TransferQueue.h"

#include "sftp/transfer/SftpTransportSpec.h"
#include "sftp/transfer/TransportRegistry.h"
#include "tests/sftp/transfer/FakeTransport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ovrin {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;
using test::FakeStore;

// Searches the jobs of all owners, which is what owner 0 selects. An unknown id records a failure
// without ending the test and yields a default JobInfo, so a caller's next comparison may fail as
// well.
TransferQueue::JobInfo info(const TransferQueue& queue, const std::string& id) {
    for (auto& job : queue.snapshot(0))
        if (job.id == id) return job;
    ADD_FAILURE() << "no job " << id;
    return {};
}

TransferState stateOf(const TransferQueue& queue, const std::string& id) { return info(queue, id).state; }

bool reaches(const TransferQueue& queue, const std::string& id, TransferState state) {
    return waitUntil([&] { return stateOf(queue, id) == state; });
}

class TransferQueueTest : public ::testing::Test {
protected:
    test::CapturedLog log;
    FakeStore store;
    test::TempDir dir{"ovrin-xfer"};

    std::string local(const std::string& name) const { return (dir / name).string(); }
    // Each call takes a fresh local file, f1, f2 and so on, so jobs running side by side do not
    // write to the same one. The job is declared as 4 bytes with no modification time to keep.
    std::string download(TransferQueue& queue, const std::string& key, const std::string& remote,
                         unsigned owner = 1) {
        return queue.enqueueDownload(FakeStore::spec(key), owner, remote, local("f" + std::to_string(++files_)), 4,
                                     false, 0);
    }

private:
    int files_ = 0;
};

struct LimitCase {
    int limit;
    int expectedWorkers;
};

class TransferQueueLimitTest : public TransferQueueTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(TransferQueueLimitTest, RunsNoMoreWorkersThanTheLimitAndConnectsOncePerWorker) {
    const int limit = GetParam().limit;
    const int expected = GetParam().expectedWorkers;
    TransferQueue queue(limit);
    // A worker starts only when more jobs wait than workers live, and busy workers hold one job each, so jobs
    // beyond twice the limit are sure to reach it however fast the workers pick.
    constexpr int kJobs = 10;
    std::vector<std::string> ids;
    for (int i = 0; i < kJobs; ++i) ids.push_back(download(queue, "A", "hold:" + std::to_string(i)));
    // Checked without waiting: the workers have to be spawned by the enqueue calls themselves.
    EXPECT_EQ(queue.workerCount(), expected);
    ASSERT_TRUE(store.waitFor([&] { return store.running == expected; }));
    // isBusy gives the number of busy workers, not a yes or no.
    EXPECT_EQ(queue.isBusy(), expected);
    // Each freed worker takes the next job in queue order.
    for (int i = 0; i < kJobs; ++i) {
        store.release("hold:" + std::to_string(i));
        ASSERT_TRUE(reaches(queue, ids[static_cast<size_t>(i)], TransferState::Done));
        // With a limit of 4, jobs 0 to 3 run first; releasing job 0 lets job 4 start, so five have
        // started. From job 6 on, next is 10 or more and no job is left to start.
        const int next = i + expected;
        if (next < kJobs) {
            ASSERT_TRUE(store.waitFor([&] { return static_cast<int>(store.started.size()) == next + 1; }));
            std::lock_guard lock(store.mutex);
            EXPECT_EQ(store.started.back(), "hold:" + std::to_string(next));
        }
    }
    // A worker logs its job's end just after the job turns Done.
    EXPECT_TRUE(waitUntil([&] { return log.count(spdlog::level::info, "finished job") == kJobs; }));
    std::lock_guard lock(store.mutex);
    EXPECT_EQ(store.maxRunning, expected);
    EXPECT_EQ(static_cast<int>(store.connects.size()), expected);
}

// Limits below one still give one worker, so 0 and -3 both expect 1.
INSTANTIATE_TEST_SUITE_P(TransferQueue, TransferQueueLimitTest,
                         ::testing::Values(LimitCase{0, 1}, LimitCase{-3, 1}, LimitCase{2, 2}, LimitCase{4, 4}));

TEST_F(TransferQueueTest, AWorkerStartsOnlyWhenMoreJobsWaitThanWorkersLive) {
    TransferQueue queue(2);
    download(queue, "A", "hold:long");
    ASSERT_TRUE(store.waitFor([&] { return store.running == 1; }));
    // One job waits and one worker lives, which is not more, so the count stays at 1. The third
    // job makes two waiting against one worker and brings in the second.
    download(queue, "A", "hold:second");
    EXPECT_EQ(queue.workerCount(), 1);
    download(queue, "A", "hold:third");
    EXPECT_EQ(queue.workerCount(), 2);
    ASSERT_TRUE(store.waitFor([&] { return store.running == 2; }));
    // The held jobs are not released, so stop has to cancel them for the workers to end.
    queue.stop();
}

// The worker is held on a1 while b2 and then a3 join the queue. Once free it takes a3 ahead of the
// older b2, because a3 fits the connection it already has. That makes two connects, A and B, where
// plain queue order would need A, B, A.
TEST_F(TransferQueueTest, OneWorkerRunsTheJobsOfItsConnectionFirst) {
    TransferQueue queue(1);
    const auto a1 = download(queue, "A", "hold:a1");
    ASSERT_TRUE(store.waitFor([&] { return store.running == 1; }));
    const auto b2 = download(queue, "B", "b2");
    const auto a3 = download(queue, "A", "a3");
    store.release("hold:a1");
    ASSERT_TRUE(reaches(queue, b2, TransferState::Done));
    EXPECT_EQ(stateOf(queue, a3), TransferState::Done);
    std::lock_guard lock(store.mutex);
    EXPECT_EQ(store.started, (std::vector<std::string>{"hold:a1", "a3", "b2"}));
    EXPECT_EQ(store.connects, (std::vector<std::string>{"A", "B"}));
    // The worker let go of A's connection before making B's.
    EXPECT_EQ(store.maxLive, 1);
}

TEST_F(TransferQueueTest, CancelOwnerCountsEachJobOnceAndSparesOtherOwners) {
    TransferQueue queue(1);
    const auto active = download(queue, "A", "hold:x", 7);
    ASSERT_TRUE(store.waitFor([&] { return store.running == 1; }));
    const auto q1 = download(queue, "A", "q1", 7);
    const auto q2 = download(queue, "A", "q2", 7);
    const auto other = download(queue, "A", "other", 8);
    EXPECT_EQ(queue.stats(7).queued, 2);
    EXPECT_EQ(queue.stats(7).active, 1);

    // One active job and two queued ones make 3. The second call gives 0 even if the active job is
    // still winding down, since a job already flagged is not counted again.
    EXPECT_EQ(queue.cancelOwner(7), 3);
    EXPECT_EQ(queue.cancelOwner(7), 0);
    EXPECT_EQ(stateOf(queue, q1), TransferState::Cancelled);
    EXPECT_EQ(stateOf(queue, q2), TransferState::Cancelled);
    // The queued jobs end inside cancelOwner, while the active one ends when its worker notices
    // the flag, hence the wait.
    ASSERT_TRUE(reaches(queue, active, TransferState::Cancelled));
    ASSERT_TRUE(reaches(queue, other, TransferState::Done));
    const auto s = queue.stats(7);
    EXPECT_EQ(s.cancelled, 3);
    EXPECT_EQ(s.total, 3);
    EXPECT_EQ(queue.snapshot(8).size(), 1u);
    EXPECT_EQ(queue.stats(0).total, 4);
    // Three jobs were cancelled but one such line is logged, as the queued two never reached a
    // worker.
    EXPECT_EQ(log.count(spdlog::level::info, "(cancelled)"), 1);
}

TEST_F(TransferQueueTest, CancelEndsAQueuedJobAtOnceAndOnlyFlagsAnActiveOne) {
    TransferQueue queue(1);
    const auto done = download(queue, "A", "quick");
    ASSERT_TRUE(reaches(queue, done, TransferState::Done));
    const auto active = download(queue, "A", "hold:a");
    ASSERT_TRUE(store.waitFor([&] { return store.running == 1; }));
    const auto queued = download(queue, "A", "hold:q");

    queue.cancel(queued);
    EXPECT_EQ(stateOf(queue, queued), TransferState::Cancelled);
    // Cancelling a finished job or an unknown id must change nothing.
    queue.cancel(done);
    queue.cancel("xfer-999");
    EXPECT_EQ(stateOf(queue, done), TransferState::Done);
    queue.cancel(active);
    ASSERT_TRUE(reaches(queue, active, TransferState::Cancelled));
    std::lock_guard lock(store.mutex);
    // The two are "quick" and "hold:a"; the job cancelled in the queue never reached the store.
    EXPECT_EQ(store.started.size(), 2u);
}

TEST_F(TransferQueueTest, RetryRequeuesOnlyAFailedJobAndStartsAWorkerWhenNoneIsLeft) {
    TransferQueue queue(1);
    // A short idle time makes the worker leave by itself, so that the retry below has to start a
    // new one.
    queue.setIdleTimeoutMs(50);
    const auto flaky = download(queue, "A", "flaky:f");
    ASSERT_TRUE(reaches(queue, flaky, TransferState::Failed));
    EXPECT_EQ(info(queue, flaky).error, "disk full");
    const auto done = download(queue, "A", "ok");
    ASSERT_TRUE(reaches(queue, done, TransferState::Done));
    // The log line is needed as well, because isBusy is also 0 while an idle worker is still
    // waiting for work.
    ASSERT_TRUE(waitUntil([&] { return queue.isBusy() == 0 && log.count(spdlog::level::debug, "idle for 50ms, exiting") >= 1; }));

    queue.retry(done);
    EXPECT_EQ(stateOf(queue, done), TransferState::Done);
    queue.retry(flaky);
    ASSERT_TRUE(reaches(queue, flaky, TransferState::Done));
    const auto job = info(queue, flaky);
    // The job ran twice but attempts is 1, so it is not a plain count of runs.
    EXPECT_EQ(job.attempts, 1u);
    EXPECT_EQ(job.error, "");
    EXPECT_EQ(job.transferredBytes, 4u);
    // Idle workers were joined, and each start took a new number.
    EXPECT_EQ(log.count(spdlog::level::debug, "Worker 0 stopped"), 1);
    EXPECT_GE(log.count(spdlog::level::debug, "spawned worker"), 2);
}

// One way for a job to fail: kind chooses the transport, remotePath what the fake does with the
// job, error is the text kept on the job and logLine the text in the log.
struct FailureCase {
    const char* name;
    const char* kind;
    const char* remotePath;
    const char* error;
    const char* logLine;
};

class TransferQueueFailureTest : public TransferQueueTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TransferQueueFailureTest, EndsTheJobFailedWithASentence) {
    const auto& c = GetParam();
    // Whatever transports the program registers, "sftp" here is a chain that cannot be reached.
    registerTransportFactory("sftp", [](const TransportSpec&, const std::shared_ptr<CancelToken>&) -> std::unique_ptr<ITransferTransport> {
        throw std::runtime_error("Failed to connect to 'h:22'");
    });
    TransferQueue queue(1);
    TransportSpec spec = FakeStore::spec("A");
    spec.kind = c.kind;
    const auto id = queue.enqueueDownload(spec, 1, c.remotePath, local("out"), 4, false, 0);
    ASSERT_TRUE(reaches(queue, id, TransferState::Failed)) << c.name;
    EXPECT_EQ(info(queue, id).error, c.error) << c.name;
    EXPECT_EQ(log.count(spdlog::level::err, c.logLine), 1) << c.name << "\n" << log.text();
    // The worker is still there for the next job, connecting again when it has to.
    const auto next = queue.enqueueDownload(FakeStore::spec("A"), 1, "ok", local("next"), 4, false, 0);
    EXPECT_TRUE(reaches(queue, next, TransferState::Done)) << c.name;
    // The registration outlives the queue and the fixture, so the throwing factory is replaced by
    // an empty one for later tests.
    registerTransportFactory("sftp", {});
}

// Kinds are matched exactly, so "SFTP" and "fake " find no transport. Every case has a queue of
// its own, which is why the log lines all name worker 0 and, where they name a job, xfer-1.
INSTANTIATE_TEST_SUITE_P(
    TransferQueue, TransferQueueFailureTest,
    ::testing::Values(
        FailureCase{"kind in capitals", "SFTP", "x", "Could not connect to the server",
                    "TransferQueue: Worker 0 has no transport for 'SFTP'"},
        FailureCase{"kind with a blank", "fake ", "x", "Could not connect to the server",
                    "TransferQueue: Worker 0 has no transport for 'fake '"},
        FailureCase{"sftp chain unreachable", "sftp", "x", "Failed to establish SSH connection",
                    "TransferQueue: Worker 0 connection failed: Failed to connect to 'h:22'"},
        FailureCase{"transport throws", "fake", "throw:x", "disk full", "TransferQueue: Worker 0 job xfer-1 failed: disk full"},
        FailureCase{"connection dropped", "fake", "drop:x", "Connection lost: socket closed",
                    "TransferQueue: Worker 0 job xfer-1 failed: socket closed"},
        FailureCase{"unknown exception", "fake", "odd:x", "The transfer failed unexpectedly",
                    "TransferQueue: Worker 0 job xfer-1 failed with an unknown exception"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "kind in capitals" becomes
        // "kind_in_capitals". The cast matters because isalnum is undefined for negative char
        // values.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(TransferQueueTest, AnUnreachableServerIsTriedAgainForItsNextJob) {
    {
        std::lock_guard lock(store.mutex);
        store.refuse.insert("A");
    }
    TransferQueue queue(1);
    const auto first = download(queue, "A", "x");
    ASSERT_TRUE(reaches(queue, first, TransferState::Failed));
    EXPECT_EQ(info(queue, first).error, "Could not connect to the server");
    {
        std::lock_guard lock(store.mutex);
        store.refuse.clear();
    }
    // Same queue and same key as before: the earlier refusal must not be remembered.
    const auto second = download(queue, "A", "y");
    ASSERT_TRUE(reaches(queue, second, TransferState::Done));
    EXPECT_EQ(log.count(spdlog::level::err, "TransferQueue: Worker 0 connection failed: host unreachable"), 1);
}

// An empty chain converts to a spec with an empty kind. Such a job is left Queued and does not
// count as work that would start a worker, yet it can still be cancelled.
TEST_F(TransferQueueTest, AJobWithoutATransportKindWaitsAndStartsNoWorker) {
    TransferQueue queue(2);
    const auto id = queue.enqueueDownload(std::vector<HopConfig>{}, 1, "/x", local("x"), 4, false, 0);
    EXPECT_EQ(queue.workerCount(), 0);
    EXPECT_EQ(stateOf(queue, id), TransferState::Queued);
    queue.cancel(id);
    EXPECT_EQ(stateOf(queue, id), TransferState::Cancelled);
}

TEST_F(TransferQueueTest, ClearCompletedKeepsTheJobsInFlightInOrder) {
    TransferQueue queue(2);
    // A spec without a kind is picked up by no worker, which gives jobs that stay Queued for as
    // long as the test needs.
    const TransportSpec none;
    const auto done = download(queue, "A", "ok");
    ASSERT_TRUE(reaches(queue, done, TransferState::Done));
    const auto queued = queue.enqueueDownload(none, 1, "/q", local("q"), 0, false, 0);
    const auto failed = download(queue, "A", "throw:f");
    ASSERT_TRUE(reaches(queue, failed, TransferState::Failed));
    const auto active = download(queue, "A", "hold:a");
    ASSERT_TRUE(reaches(queue, active, TransferState::Active));
    const auto cancelled = queue.enqueueDownload(none, 1, "/c", local("c"), 0, false, 0);
    queue.cancel(cancelled);

    queue.clearCompleted();
    const auto left = queue.snapshot(0);
    // The done, failed and cancelled jobs are gone, and the two left keep the order they were
    // enqueued in.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, queued);
    EXPECT_EQ(left[1].id, active);
    EXPECT_EQ(queue.stats(0).total, 2);
    queue.stop();
}

TEST_F(TransferQueueTest, JobsTakeNumberedIdsSizesAndTimes) {
    TransferQueue queue(1);
    test::writeFile(dir / "up.txt", "0123456789");
    const auto up = queue.enqueueUpload(FakeStore::spec("A"), 1, local("up.txt"), "/r/up.txt", 0600);
    const auto missing = queue.enqueueUpload(FakeStore::spec("A"), 1, local("absent"), "/r/absent", 0644);
    const auto down = queue.enqueueDownload(FakeStore::spec("A"), 1, "/r/d", local("d"), 77, true, 1000000000);
    EXPECT_EQ(up, "xfer-1");
    EXPECT_EQ(missing, "xfer-2");
    EXPECT_EQ(down, "xfer-3");
    // An upload takes its size from the local file, 10 bytes here and 0 for the absent one,
    // whereas a download keeps the 77 it was told.
    EXPECT_EQ(info(queue, up).totalBytes, 10u);
    EXPECT_EQ(info(queue, missing).totalBytes, 0u);
    EXPECT_EQ(info(queue, down).totalBytes, 77u);
    ASSERT_TRUE(reaches(queue, up, TransferState::Done));
    ASSERT_TRUE(reaches(queue, missing, TransferState::Failed));
    ASSERT_TRUE(reaches(queue, down, TransferState::Done));
    struct stat st {};
    ASSERT_EQ(::stat(local("d").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    const auto s = queue.stats(1);
    // The declared sizes add up as 10 + 0 + 77. The 14 bytes moved are 10 uploaded and 4 from the
    // fake download, so progress follows the real bytes and not the declared 77.
    EXPECT_EQ(s.totalBytes, 87u);
    EXPECT_EQ(s.transferredBytes, 14u);
    EXPECT_EQ(s.done, 2);
    EXPECT_EQ(s.failed, 1);
}

TEST_F(TransferQueueTest, StopCancelsActiveJobsJoinsTheWorkersAndIsNotFinal) {
    {
        // With no worker ever started there is nothing to join, and stop leaves no line in the
        // log.
        TransferQueue idle(2);
        idle.stop();
        EXPECT_EQ(log.count(spdlog::level::info, "TransferQueue: Stopped"), 0);
    }
    TransferQueue queue(2);
    const auto a = download(queue, "A", "hold:a");
    ASSERT_TRUE(store.waitFor([&] { return store.running == 1; }));
    // Two jobs waiting behind one busy worker start the second.
    const auto b = download(queue, "A", "hold:b");
    const auto waiting = download(queue, "A", "later");
    ASSERT_TRUE(store.waitFor([&] { return store.running == 2; }));
    queue.stop();
    EXPECT_EQ(queue.workerCount(), 0);
    EXPECT_EQ(stateOf(queue, a), TransferState::Cancelled);
    EXPECT_EQ(stateOf(queue, b), TransferState::Cancelled);
    // A job that no worker had taken is kept for later rather than cancelled.
    EXPECT_EQ(stateOf(queue, waiting), TransferState::Queued);
    EXPECT_EQ(log.count(spdlog::level::info, "TransferQueue: Stopped"), 1);
    {
        std::lock_guard lock(store.mutex);
        EXPECT_EQ(store.live, 0);
    }
    // A later enqueue starts workers again, and the waiting job runs with it.
    const auto again = download(queue, "A", "again");
    EXPECT_TRUE(reaches(queue, again, TransferState::Done));
    EXPECT_TRUE(reaches(queue, waiting, TransferState::Done));
}

// Owner 0 stands for all owners in snapshot and stats, so a real owner must not get it. The first
// value depends on what ran earlier in the process, so the second is compared with it and not with
// a fixed number.
TEST(TransferQueueOwnerTest, OwnerIdsAreNeverZeroAndNeverRepeat) {
    const unsigned first = TransferQueue::nextOwnerId();
    const unsigned second = TransferQueue::nextOwnerId();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(second, first + 1);
}

} // namespace
} // namespace ovrin
