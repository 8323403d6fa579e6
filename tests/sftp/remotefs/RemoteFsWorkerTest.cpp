/*
 * Runs the real worker, with its threads, over fake file systems and checks what gets delivered,
 * in which order, and what is dropped. The path chooses how a fake call behaves: one starting with
 * "wait:" blocks until the test releases it or the cancel flag is raised, and "throw" makes a
 * listing throw. Results reach the test only while it calls pump, and the harness writes them down
 * as text, so a scenario can hold calls and completions at a chosen point and then compare the
 * whole list of events.
 */
#include "sftp/remotefs/RemoteFsWorker.h"

#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ovrin::remotefs {
namespace {

using namespace std::chrono_literals;
using Worker = RemoteFsWorker;

// What the fake file systems of one test share with the test: which calls began, which were cancelled, and the
// gates that hold calls on paths starting with "wait:" until the test opens them.
struct Backend {
    // Guards the two lists and the set, which worker threads and the test thread both use.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> entered;
    std::vector<std::string> cancelled;
    std::set<std::string> open;

    void enter(const std::string& path) {
        std::lock_guard lock(mutex);
        // The fakes call this before hold, so a test that sees the path here knows the call has
        // started, even if it is now blocked.
        entered.push_back(path);
        changed.notify_all();
    }
    // False when the cancel flag stopped the wait.
    bool hold(const std::string& path, const std::atomic<bool>* cancel) {
        // rfind with position 0 is a test for the prefix. Other paths pass straight through.
        if (path.rfind("wait:", 0) != 0) return true;
        std::unique_lock lock(mutex);
        // A released path stays in the set, so a gate opened before the call arrives lets it
        // through as well.
        while (!open.count(path)) {
            if (cancel && cancel->load()) {
                cancelled.push_back(path);
                return false;
            }
            // The cancel flag is a plain atomic and raising it wakes nobody, so the loop looks
            // again each millisecond. The mutex is free during the wait, which lets enter and
            // release proceed.
            changed.wait_for(lock, 1ms);
        }
        return true;
    }
    void release(const std::string& path) {
        std::lock_guard lock(mutex);
        open.insert(path);
        changed.notify_all();
    }
    // Looks once without waiting, for checking that a call never began; waitEntered is for calls
    // that are expected.
    bool hasEntered(const std::string& path) {
        std::lock_guard lock(mutex);
        return std::find(entered.begin(), entered.end(), path) != entered.end();
    }
    bool waitEntered(const std::string& path) {
        std::unique_lock lock(mutex);
        // The time limit turns a lost call into a failed assertion rather than a hanging test.
        return changed.wait_for(lock, 10s, [&] {
            return std::find(entered.begin(), entered.end(), path) != entered.end();
        });
    }
};

class FakeFs final : public IRemoteFs {
public:
    // Each fake shares ownership of the Backend, so a thread still blocked in hold keeps it alive
    // after the test has let go of its harness.
    explicit FakeFs(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}
    Capabilities capabilities() override { return {}; }
    Result<ListPage> list(const std::string& path, const std::string&, const std::atomic<bool>* cancel) override {
        backend_->enter(path);
        // Comes after enter, so the call is on record before the exception leaves for the worker.
        if (path == "throw") throw std::runtime_error("disk on fire");
        if (!backend_->hold(path, cancel)) return remoteErrorCancelled();
        ListPage page;
        // The single entry carries the requested path, so an event tells which request it answers.
        page.entries.push_back(entry(path));
        return page;
    }
    Result<RemoteEntry> stat(const std::string& path, const std::atomic<bool>* cancel) override {
        backend_->enter(path);
        if (!backend_->hold(path, cancel)) return remoteErrorCancelled();
        return entry(path);
    }
    Result<std::string> read(const std::string&, uint64_t, const std::atomic<bool>*) override { return unsupported(); }
    Result<bool> remove(const std::string& path, const std::atomic<bool>* cancel) override {
        backend_->enter(path);
        if (!backend_->hold(path, cancel)) return remoteErrorCancelled();
        return true;
    }
    Result<bool> rename(const std::string&, const std::string&, const std::atomic<bool>*) override {
        return unsupported();
    }
    Result<bool> makeDirectory(const std::string&, const std::atomic<bool>*) override { return unsupported(); }

private:
    static RemoteEntry entry(const std::string& name) {
        RemoteEntry e;
        e.name = name;
        return e;
    }
    static RemoteError unsupported() { return {Unsupported, "Not offered here.", {}}; }
    std::shared_ptr<Backend> backend_;
};

const char* slotName(Worker::Slot slot) {
    switch (slot) {
    case Worker::Listing: return "Listing";
    case Worker::Details: return "Details";
    case Worker::Preview: return "Preview";
    }
    return "?";
}

// A worker over fake file systems, recording what reaches the UI thread as lines of text.
struct Harness {
    std::shared_ptr<Backend> backend = std::make_shared<Backend>();
    // Counts wake calls without pumping, so a test can tell that a completion is queued while it
    // is still undelivered.
    std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<Worker> worker;
    std::vector<std::string> events;

    Harness() {
        // Both callbacks hold their own shared pointers rather than the harness, so they stay
        // valid on a thread that outlives it.
        worker = std::make_unique<Worker>([b = backend] { return std::make_unique<FakeFs>(b); },
                                          [w = wakes] { ++*w; });
    }

    uint64_t list(Worker::Slot slot, const std::string& path, std::function<void()> after = {}) {
        return worker->list(slot, path, "", [this, slot, after](Result<ListPage> r) {
            events.push_back(std::string(slotName(slot)) + " " +
                             (r.value ? r.value->entries.at(0).name : "error " + r.error.message));
            // Runs inside pump, after the event has been noted. It may cancel other slots or even
            // destroy the worker.
            if (after) after();
        });
    }
    uint64_t stat(Worker::Slot slot, const std::string& path) {
        return worker->stat(slot, path, [this, slot](Result<RemoteEntry> r) {
            events.push_back(std::string(slotName(slot)) + " " +
                             (r.value ? r.value->name : "error " + r.error.message));
        });
    }
    uint64_t bulkRemove(const std::string& path, Worker::ProgressFn onProgress = {}) {
        // The first function does the work on the worker's thread and so captures only the path.
        // The second delivers the result during pump and may therefore touch the harness.
        auto job = Worker::eraseBulk<bool>(
            [path](IRemoteFs& fs, const std::atomic<bool>* cancel, const Worker::ProgressFn& progress) {
                // The reports all come before the remove call, so once the path has entered the
                // Backend the thousandth report has been made. The progress test relies on that
                // order.
                if (progress)
                    for (uint64_t i = 1; i <= 1000; ++i) progress({i, 1000, "item " + std::to_string(i)});
                return fs.remove(path, cancel);
            },
            [this, path](Result<bool> r) {
                events.push_back("bulk " + path + " " + (r.value ? "done" : "error " + r.error.message));
            });
        return worker->submitBulk(std::move(job), std::move(onProgress));
    }
    // Pumps until the wanted number of events arrived (or a generous deadline passed).
    void pumpUntil(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // worker is tested on each round because a completion may have reset it. When the deadline
        // passes the loop simply ends, and the comparison of events reports what is missing.
        while (events.size() < count && worker && std::chrono::steady_clock::now() < deadline) {
            worker->pump();
            std::this_thread::sleep_for(1ms);
        }
    }
    // Waits without pumping, which leaves finished results in the queue for the test to cancel or
    // to deliver in one pass.
    void waitWakes(int count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (*wakes < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
};

struct OrderingCase {
    const char* name;
    std::function<void(Harness&)> run;
    std::vector<std::string> expected;
};

TEST(RemoteFsWorker, DeliversOnlyWhatIsStillCurrentInOrder) {
    const std::vector<OrderingCase> cases = {
        {"a running listing is superseded: its flag is raised and only the newer one delivers",
         [](Harness& h) {
             // Waiting for the call to enter makes sure it is running, not just pending, when the
             // second listing replaces it. The raised flag then ends its wait, and no event
             // appears for it.
             h.list(Worker::Listing, "wait:first");
             ASSERT_TRUE(h.backend->waitEntered("wait:first"));
             h.list(Worker::Listing, "second");
             h.pumpUntil(1);
             // A later request on the lane cannot start before the superseded one has finished its delivery step.
             h.stat(Worker::Details, "sentinel");
             h.pumpUntil(2);
             EXPECT_EQ(h.backend->cancelled, std::vector<std::string>{"wait:first"});
         },
         {"Listing second", "Details sentinel"}},
        {"a pending listing is replaced before it starts and never runs",
         [](Harness& h) {
             // The blocked details call keeps the lane busy, so both listings are still pending
             // when the second replaces the first.
             h.stat(Worker::Details, "wait:busy");
             ASSERT_TRUE(h.backend->waitEntered("wait:busy"));
             h.list(Worker::Listing, "first");
             h.list(Worker::Listing, "second");
             h.backend->release("wait:busy");
             h.pumpUntil(2);
             EXPECT_FALSE(h.backend->hasEntered("first"));
         },
         {"Details wait:busy", "Listing second"}},
        {"pending requests of different slots run oldest first",
         [](Harness& h) {
             // Slots share one lane and the age of the request decides: Details was asked for
             // before Listing and runs first.
             h.list(Worker::Preview, "wait:busy");
             ASSERT_TRUE(h.backend->waitEntered("wait:busy"));
             h.stat(Worker::Details, "older");
             h.list(Worker::Listing, "newer");
             h.backend->release("wait:busy");
             h.pumpUntil(3);
         },
         {"Preview wait:busy", "Details older", "Listing newer"}},
        {"a cancel after the completion was queued drops it",
         [](Harness& h) {
             h.list(Worker::Preview, "preview");
             // The wake shows that the result is already queued, so the cancel has to remove a
             // finished completion rather than stop a call. The listing after it gives pumpUntil
             // something to wait for.
             h.waitWakes(1);
             h.worker->cancel(Worker::Preview);
             h.list(Worker::Listing, "after");
             h.pumpUntil(1);
         },
         {"Listing after"}},
        {"a completion that cancels another slot skips that slot's queued completion in the same pass",
         [](Harness& h) {
             // Both completions are queued before the single pump. The first one's callback
             // cancels the second, so pump returns 1 for the one it delivered.
             h.list(Worker::Listing, "listing", [&h] { h.worker->cancel(Worker::Preview); });
             h.waitWakes(1);
             h.list(Worker::Preview, "preview");
             h.waitWakes(2);
             EXPECT_EQ(h.worker->pump(), 1u);
         },
         {"Listing listing"}},
        {"a completion that destroys the worker stops pump",
         [](Harness& h) {
             // The worker is destroyed by a callback while its own pump is still running. pump
             // must then return without going on to the queued Details completion, and it reports
             // the one delivery made.
             h.list(Worker::Listing, "listing", [&h] { h.worker.reset(); });
             h.waitWakes(1);
             h.stat(Worker::Details, "details");
             h.waitWakes(2);
             EXPECT_EQ(h.worker->pump(), 1u);
         },
         {"Listing listing"}},
        {"cancelling a queued bulk job delivers Cancelled; the running one still completes",
         [](Harness& h) {
             h.bulkRemove("wait:running");
             ASSERT_TRUE(h.backend->waitEntered("wait:running"));
             // The running job holds the bulk lane, so this one can only queue. Unlike a replaced
             // listing, a cancelled bulk job still answers its requester, and here it does so
             // before the running job has finished.
             const uint64_t queued = h.bulkRemove("queued");
             h.worker->cancelBulk(queued);
             h.pumpUntil(1);
             h.backend->release("wait:running");
             h.pumpUntil(2);
             h.worker->cancelBulk(queued);  // finished: nothing more
             h.pumpUntil(2);
             EXPECT_FALSE(h.backend->hasEntered("queued"));
         },
         {"bulk queued error Cancelled", "bulk wait:running done"}},
        {"cancelling the running bulk job raises its flag and it delivers its own result",
         [](Harness& h) {
             // The flag makes hold return false, so remove itself returns Cancelled and the job
             // delivers that as its result.
             const uint64_t id = h.bulkRemove("wait:running");
             ASSERT_TRUE(h.backend->waitEntered("wait:running"));
             h.worker->cancelBulk(id);
             h.pumpUntil(1);
         },
         {"bulk wait:running error Cancelled"}},
        {"progress reports between two pumps reach the UI once, with the latest values",
         [](Harness& h) {
             std::vector<uint64_t> seen;
             h.bulkRemove("wait:job", [&seen](const Worker::Progress& p) { seen.push_back(p.done); });
             ASSERT_TRUE(h.backend->waitEntered("wait:job"));
             // The 1000 reports were made before this one pump, so the callback runs once, with
             // done at 1000.
             h.worker->pump();
             EXPECT_EQ(seen, std::vector<uint64_t>{1000});
             h.backend->release("wait:job");
             h.pumpUntil(1);
         },
         {"bulk wait:job done"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // A failed ASSERT inside run leaves only that function, so the comparison and the releases
        // below still take place.
        c.run(h);
        EXPECT_EQ(h.events, c.expected);
        // Opens the gates whether or not the case used them, so that no thread stays blocked and
        // the wait after the loop can succeed.
        for (const auto& path : {"wait:first", "wait:busy", "wait:running", "wait:job"}) h.backend->release(path);
    }
    // Ten seconds, given in milliseconds, for the threads of all the cases to end.
    EXPECT_TRUE(waitForWorkerThreads(10000));
}

TEST(RemoteFsWorker, FailuresStillReachTheRequester) {
    test::CapturedLog log;
    {
        Harness h;
        h.list(Worker::Listing, "throw");
        // Built by hand instead of through eraseBulk, to throw from the work function itself. The
        // second member receives the error in place of a result.
        h.worker->submitBulk({[](IRemoteFs*, const std::atomic<bool>*, const Worker::ProgressFn&)
                                  -> std::function<void()> { throw std::runtime_error("bulk on fire"); },
                              [&h](RemoteError e) { h.events.push_back("bulk error " + e.message); }},
                             {});
        h.pumpUntil(2);
        // The listing and the bulk job run on separate lanes and may finish in either order, so
        // the events are sorted before they are compared.
        std::sort(h.events.begin(), h.events.end());
        EXPECT_EQ(h.events, (std::vector<std::string>{"Listing error The operation failed unexpectedly",
                                                      "bulk error The operation failed unexpectedly"}));
        // The exception's own text goes to the log, while the requester gets only the general
        // message checked above.
        EXPECT_EQ(log.count(spdlog::level::warn, "RemoteFs: a request threw: disk on fire"), 1);
        EXPECT_EQ(log.count(spdlog::level::warn, "RemoteFs: a bulk operation threw: bulk on fire"), 1);
    }
    struct FactoryCase {
        const char* name;
        // Both factories lead to the same error for the requester. Only the throwing one has a
        // message to log, once for the request lane and once for the bulk lane, which makes two.
        Worker::Factory factory;
        int backendLogs;
    };
    const std::vector<FactoryCase> factories = {
        {"null", [] { return std::unique_ptr<IRemoteFs>(); }, 0},
        {"throwing", []() -> std::unique_ptr<IRemoteFs> { throw std::runtime_error("no route"); }, 2},
    };
    for (const auto& f : factories) {
        SCOPED_TRACE(f.name);
        test::CapturedLog factoryLog;
        std::vector<RemoteError> errors;
        Worker worker(f.factory, [] {});
        worker.list(Worker::Listing, "a", "", [&](Result<ListPage> r) {
            EXPECT_FALSE(r.value);
            errors.push_back(r.error);
        });
        auto bulk = Worker::eraseBulk<bool>(
            [](IRemoteFs& fs, const std::atomic<bool>* c, const Worker::ProgressFn&) { return fs.remove("x", c); },
            [&](Result<bool> r) { errors.push_back(r.error); });
        worker.submitBulk(std::move(bulk));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Pumps by hand because Harness always uses a working factory. The deadline keeps a lost
        // error from hanging the test.
        while (errors.size() < 2 && std::chrono::steady_clock::now() < deadline) {
            worker.pump();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(errors.size(), 2u);
        for (const auto& e : errors) {
            // The request and the bulk job must fail with the same kind and message, so the order
            // in which they arrive does not matter.
            EXPECT_EQ(e.kind, Failed);
            EXPECT_EQ(e.message, "The connection could not be set up");
        }
        // A failed creation is retried by the lane's next job, so each lane logs once per job.
        EXPECT_EQ(factoryLog.count(spdlog::level::warn, "RemoteFs: could not create a backend: no route"),
                  f.backendLogs);
    }
}

TEST(RemoteFsWorker, ResultsAndTheWorkersOwnErrors) {
    struct ErrorCase {
        RemoteError error;
        int kind;
        const char* message;
    };
    for (const auto& c : std::vector<ErrorCase>{{remoteErrorConnectionFailed(), Failed, "The connection could not be set up"},
                                                {remoteErrorUnexpected(), Failed, "The operation failed unexpectedly"},
                                                {remoteErrorCancelled(), Cancelled, "Cancelled"}}) {
        EXPECT_EQ(c.error.kind, c.kind);
        EXPECT_EQ(c.error.message, c.message);
        EXPECT_TRUE(c.error.detail.empty());
    }
    Result<bool> no(false);
    // A result holding false is still a success: value is set and the error kind is None. Callers
    // have to tell a missing value from a false one.
    ASSERT_TRUE(no.value);
    EXPECT_FALSE(*no.value);
    EXPECT_EQ(no.error.kind, None);
    Result<bool> failed(RemoteError{NotFound, "The object does not exist.", "NoSuchKey"});
    EXPECT_FALSE(failed.value);
    EXPECT_EQ(failed.error.kind, NotFound);
}

TEST(RemoteFsWorker, ShutDownWaitsForBlockedThreadsOnlyUntilTheDeadlineAndJoinsThemAfter) {
    // The count of worker threads spans the process, so threads left by earlier tests must be gone
    // or the checks below would see them.
    ASSERT_TRUE(waitForWorkerThreads(10000));
    auto backend = std::make_shared<Backend>();
    auto worker = std::make_unique<Worker>([backend] { return std::make_unique<FakeFs>(backend); }, [] {});
    // A bulk job that ignores its cancel flag, like a call stuck in the network.
    worker->submitBulk({[backend](IRemoteFs*, const std::atomic<bool>*, const Worker::ProgressFn&) {
                            // The job records its own entry because hold does not, and the gate
                            // has a different name from that entry.
                            backend->enter("stuck");
                            // Without a flag to look at, only release can end this wait.
                            backend->hold("wait:stuck", nullptr);
                            // An empty function: the worker is gone by the time the job returns,
                            // so there is nothing left to deliver.
                            return std::function<void()>();
                        },
                        {}});
    ASSERT_TRUE(backend->waitEntered("stuck"));
    worker.reset();  // returns at once although the thread is blocked
    // A timeout of zero just asks whether a thread is still there. The blocked one is.
    EXPECT_FALSE(waitForWorkerThreads(0));
    const auto start = std::chrono::steady_clock::now();
    // Must use up the full 200 ms before giving up, which the elapsed time confirms.
    EXPECT_FALSE(waitForWorkerThreads(200));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    // The job can now return, and the last wait succeeds once its thread has ended.
    backend->release("wait:stuck");
    EXPECT_TRUE(waitForWorkerThreads(10000));
}

} // namespace
} // namespace ovrin::remotefs
