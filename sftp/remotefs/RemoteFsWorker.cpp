/*
 * Runs blocking file system calls on two background threads, one for slot requests and one for a
 * queue of bulk jobs, and brings their results back to the thread that calls pump. A new slot
 * request replaces the older one of its slot, while bulk jobs run one by one in order of
 * submission. Each lane starts its thread at its first job and creates its file system on that
 * thread. The threads share State with the worker and keep it alive after the worker is destroyed,
 * and a process-wide registry holds the threads until they can be joined.
 */
#include "sftp/remotefs/RemoteFsWorker.h"

#include "app/Mailbox.h"
#include "app/MainLoopWake.h"
#include "app/platform/CrashHandler.h"
#include "app/platform/LogEscape.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ovrin::remotefs {

namespace detail {
// A null error stands for a thrown object that is not a std::exception. The text goes only to the
// log, and the caller gets the generic error.
RemoteError requestThrew(const std::exception* error) {
    if (error)
        spdlog::warn("RemoteFs: a request threw: {}", escapeForLog(error->what()));
    else
        spdlog::warn("RemoteFs: a request threw");
    return remoteErrorUnexpected();
}
} // namespace detail

namespace {

// Owns every worker thread of the process. A worker lets go of its threads when it is destroyed without waiting for
// them; they end once their operation returns, and whoever calls `waitForWorkerThreads` (shut-down) or starts the
// next thread joins the ones that have ended. Never destroyed: a thread still blocked at exit may touch it.
struct Registry {
    struct Owned {
        uint64_t key = 0;
        std::thread thread;
        bool ended = false;
    };
    std::mutex mutex;
    std::condition_variable changed;
    // Changes under the same lock as the ended marks, so at 0 every thread still in the list has
    // ended and can be taken.
    int running = 0;
    uint64_t nextKey = 1;
    std::list<Owned> threads;

    // Under `mutex`: moves out the threads that have ended, to be joined after unlocking.
    std::vector<std::thread> takeEnded() {
        std::vector<std::thread> ended;
        for (auto it = threads.begin(); it != threads.end();) {
            if (it->ended) {
                ended.push_back(std::move(it->thread));
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
        return ended;
    }
};

Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

void joinAll(std::vector<std::thread>& threads) {
    // An ended thread has nothing left to do but return, so these joins are immediate.
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

// The loop that runs a job owns it alone. The cancel flag is shared so that other threads can
// raise it without touching the job, which may be gone by then.
struct Job {
    uint64_t id = 0;
    RemoteFsWorker::JobFn run;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    RemoteFsWorker::ProgressFn onProgress;
    std::function<void(RemoteError)> onError;
};

// One thread with its own file system. Only that thread touches fs, so fs needs no lock; started
// is guarded by the mutex of State.
struct Lane {
    std::condition_variable wakeUp;
    std::unique_ptr<IRemoteFs> fs;
    bool started = false;
};

// What travels to the UI thread: a completion, or the news that a job has a progress report waiting.
struct Delivery {
    uint64_t id = 0;
    int slot = -1;  // the request slot, or -1 for a bulk job
    bool progress = false;
    std::function<void()> run;
};

struct ProgressReport {
    uint64_t jobId = 0;
    RemoteFsWorker::ProgressFn onProgress;
    RemoteFsWorker::Progress progress;
};

} // namespace

struct RemoteFsWorker::State {
    Factory factory;
    std::function<void()> wake;
    // Tells a running pump that one of its callbacks has destroyed the worker.
    std::atomic<bool> alive{true};
    std::mutex mutex;
    bool stopping = false;
    uint64_t nextId = 1;
    // The id of the newest request of each slot, or 0 after a cancel; pump runs a slot's
    // completion only if its id matches.
    uint64_t currentId[kSlotCount] = {};
    std::unique_ptr<Job> pending[kSlotCount];
    std::shared_ptr<std::atomic<bool>> runningCancel[kSlotCount];
    // The id of the job now running for each slot. submit and cancel set it to 0 to disown that
    // job, and slotLoop then discards its result.
    uint64_t runningId[kSlotCount] = {};
    Lane slotLane;
    std::deque<std::unique_ptr<Job>> bulkQueue;
    std::shared_ptr<std::atomic<bool>> bulkRunningCancel;
    uint64_t bulkRunningId = 0;
    Lane bulkLane;
    // Progress is coalesced here per job until pump takes it, so a fast job cannot flood the UI thread; the
    // mailbox carries one notice per report that pump has not yet taken.
    std::vector<ProgressReport> progressReports;
    std::shared_ptr<Mailbox<Delivery>> mailbox;

    IRemoteFs* fileSystem(Lane& lane);
    void startThread(Lane& lane, void (*loop)(const std::shared_ptr<State>&), const std::shared_ptr<State>& self);
    void report(uint64_t jobId, const ProgressFn& onProgress, const Progress& progress);

    static void slotLoop(const std::shared_ptr<State>& self);
    static void bulkLoop(const std::shared_ptr<State>& self);
};

// Runs on the lane's thread without the lock, so a slow factory does not hold up submit. Both
// lanes may call the factory at the same time. After a failure the job is handed a null file
// system, and the next job of the lane tries the factory again.
IRemoteFs* RemoteFsWorker::State::fileSystem(Lane& lane) {
    if (lane.fs || !factory) return lane.fs.get();
    try {
        lane.fs = factory();
    } catch (const std::exception& e) {
        spdlog::warn("RemoteFs: could not create a backend: {}", escapeForLog(e.what()));
    } catch (...) {
        spdlog::warn("RemoteFs: could not create a backend");
    }
    return lane.fs.get();
}

// Called with the mutex of State held, which guards lane.started. The registry mutex is taken
// inside it, so no code may take the two in the opposite order.
void RemoteFsWorker::State::startThread(Lane& lane, void (*loop)(const std::shared_ptr<State>&),
                                        const std::shared_ptr<State>& self) {
    if (lane.started) return;
    lane.started = true;
    Registry& reg = registry();
    std::vector<std::thread> ended;
    {
        std::lock_guard regLock(reg.mutex);
        ended = reg.takeEnded();
        const uint64_t key = reg.nextKey++;
        ++reg.running;
        try {
            auto body = [self = std::shared_ptr<State>(self), &lane, loop, key]() mutable {
                loop(self);
                // lane is a reference into State, so its file system must go before self is
                // released; that release may destroy State, and lane must not be used after it.
                lane.fs.reset();
                self.reset();
                Registry& r = registry();
                {
                    std::lock_guard lock(r.mutex);
                    --r.running;
                    for (auto& owned : r.threads)
                        if (owned.key == key) owned.ended = true;
                }
                r.changed.notify_all();
            };
            // The entry exists before the thread can look for it: the registry mutex is held until then.
            reg.threads.push_back({key, startGuardedThread(std::move(body)), false});
        } catch (const std::system_error& e) {
            // Clearing the mark lets the next submit to this lane try again; the count is taken
            // back so that waitForWorkerThreads does not wait for a thread that never ran.
            lane.started = false;
            --reg.running;
            reg.changed.notify_all();
            spdlog::error("RemoteFs: could not start a worker thread: {}", e.what());
        }
    }
    joinAll(ended);
}

// Runs on the thread of the job. Three reports for job 7 before the next pump leave one entry with
// the values of the third, and only the first of them posts a notice.
void RemoteFsWorker::State::report(uint64_t jobId, const ProgressFn& onProgress, const Progress& progress) {
    std::lock_guard lock(mutex);
    if (stopping) return;
    for (auto& r : progressReports) {
        if (r.jobId == jobId) {
            r.progress = progress;
            return;
        }
    }
    progressReports.push_back({jobId, onProgress, progress});
    mailbox->post({jobId, -1, true, {}});
}

void RemoteFsWorker::State::slotLoop(const std::shared_ptr<State>& self) {
    State& s = *self;
    for (;;) {
        std::unique_ptr<Job> job;
        int slot = -1;
        {
            std::unique_lock lock(s.mutex);
            s.slotLane.wakeUp.wait(lock, [&] {
                return s.stopping || s.pending[0] || s.pending[1] || s.pending[2];
            });
            if (s.stopping) return;
            // Takes the lowest id, so the oldest waiting request goes first whatever its slot:
            // with ids 9, 4 and 6 pending, slot 1 is served.
            for (int i = 0; i < kSlotCount; ++i)
                if (s.pending[i] && (slot < 0 || s.pending[i]->id < s.pending[slot]->id)) slot = i;
            job = std::move(s.pending[slot]);
            s.runningCancel[slot] = job->cancel;
            s.runningId[slot] = job->id;
        }
        IRemoteFs* fs = s.fileSystem(s.slotLane);
        std::function<void()> completion;
        try {
            // Slot requests get an empty progress function; a job must test it before calling it.
            completion = job->run(fs, job->cancel.get(), ProgressFn{});
        } catch (const std::exception& e) {
            spdlog::warn("RemoteFs: a request threw: {}", escapeForLog(e.what()));
        } catch (...) {
            spdlog::warn("RemoteFs: a request threw");
        }
        {
            std::lock_guard lock(s.mutex);
            // False when submit or cancel disowned the job while it ran. The test and the post
            // share one lock, so no request can slip in between them.
            const bool current = s.runningId[slot] == job->id;
            if (current) {
                s.runningId[slot] = 0;
                s.runningCancel[slot].reset();
            }
            if (current && !s.stopping) {
                if (completion)
                    s.mailbox->post({job->id, slot, false, std::move(completion)});
                else
                    s.wake();
            }
        }
    }
}

void RemoteFsWorker::State::bulkLoop(const std::shared_ptr<State>& self) {
    State& s = *self;
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(s.mutex);
            s.bulkLane.wakeUp.wait(lock, [&] { return s.stopping || !s.bulkQueue.empty(); });
            if (s.stopping) return;
            job = std::move(s.bulkQueue.front());
            s.bulkQueue.pop_front();
            s.bulkRunningCancel = job->cancel;
            s.bulkRunningId = job->id;
        }
        ProgressFn progress;
        if (job->onProgress) {
            // A weak reference keeps a copy of the function held by the job from keeping State
            // alive.
            std::weak_ptr<State> weak = self;
            progress = [weak, id = job->id, onProgress = job->onProgress](const Progress& p) {
                if (auto state = weak.lock()) state->report(id, onProgress, p);
            };
        }
        IRemoteFs* fs = s.fileSystem(s.bulkLane);
        std::function<void()> completion;
        try {
            completion = job->run(fs, job->cancel.get(), progress);
        } catch (const std::exception& e) {
            spdlog::warn("RemoteFs: a bulk operation threw: {}", escapeForLog(e.what()));
        } catch (...) {
            spdlog::warn("RemoteFs: a bulk operation threw");
        }
        // A bulk job that throws or returns nothing still ends with a callback, unlike a slot
        // request, so its submitter learns that it is over.
        if (!completion)
            completion = [onError = job->onError]() {
                if (onError) onError(remoteErrorUnexpected());
            };
        {
            std::lock_guard lock(s.mutex);
            s.bulkRunningId = 0;
            s.bulkRunningCancel.reset();
            if (!s.stopping) s.mailbox->post({job->id, -1, false, std::move(completion)});
        }
    }
}

RemoteFsWorker::RemoteFsWorker(Factory factory, std::function<void()> wake) : state_(std::make_shared<State>()) {
    state_->factory = std::move(factory);
    // The wake function must not call back into the worker: slotLoop calls it on its own thread
    // with the mutex held.
    state_->wake = wake ? std::move(wake) : [] { MainLoopWake::request(MainLoopWake::Source::RemoteFs); };
    state_->mailbox = std::make_shared<Mailbox<Delivery>>(state_->wake);
}

// Raises the cancel flags and returns without waiting. Callbacks not yet run are dropped, so none
// is called for work that was still queued.
RemoteFsWorker::~RemoteFsWorker() {
    State& s = *state_;
    s.alive.exchange(false);
    // Declared outside the locked block so that the jobs and their captured callbacks are
    // destroyed after the mutex is released.
    std::unique_ptr<Job> pending[kSlotCount];
    std::deque<std::unique_ptr<Job>> queued;
    std::vector<ProgressReport> reports;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        for (int i = 0; i < kSlotCount; ++i) {
            if (s.runningCancel[i]) s.runningCancel[i]->store(true);
            pending[i] = std::move(s.pending[i]);
        }
        if (s.bulkRunningCancel) s.bulkRunningCancel->store(true);
        queued.swap(s.bulkQueue);
        reports.swap(s.progressReports);
    }
    // Nothing posts once `stopping` is set, so the queued results can be dropped outside the lock, where their
    // callbacks' destructors cannot run into it.
    s.mailbox->close();
    s.slotLane.wakeUp.notify_all();
    s.bulkLane.wakeUp.notify_all();
}

// Returns the id of the request, or 0 when the worker is stopping and nothing was queued. A
// replaced job gets no callback.
uint64_t RemoteFsWorker::submit(Slot slot, JobFn run) {
    State& s = *state_;
    std::unique_ptr<Job> replaced;
    uint64_t id = 0;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) return 0;
        id = s.nextId++;
        auto job = std::make_unique<Job>();
        job->id = id;
        job->run = std::move(run);
        if (s.runningCancel[slot]) s.runningCancel[slot]->store(true);
        // With the id cleared, the result of the running job is discarded even if the job ignores
        // its cancel flag and succeeds.
        s.runningId[slot] = 0;
        s.currentId[slot] = id;
        replaced = std::move(s.pending[slot]);
        s.pending[slot] = std::move(job);
        // Completions of this slot still queued are dropped by pump: their ids are no longer current.
        s.startThread(s.slotLane, &State::slotLoop, state_);
    }
    s.slotLane.wakeUp.notify_one();
    return id;
}

uint64_t RemoteFsWorker::list(Slot slot, std::string path, std::string continuationToken,
                              std::function<void(Result<ListPage>)> done) {
    // The strings move into the closure because the call runs later on another thread, after the
    // parameters are gone.
    return submit(slot, erase<ListPage>(
                            [path = std::move(path), token = std::move(continuationToken)](
                                IRemoteFs& fs, const std::atomic<bool>* cancel) { return fs.list(path, token, cancel); },
                            std::move(done)));
}

uint64_t RemoteFsWorker::stat(Slot slot, std::string path, std::function<void(Result<RemoteEntry>)> done) {
    return submit(slot, erase<RemoteEntry>([path = std::move(path)](IRemoteFs& fs, const std::atomic<bool>* cancel) {
                      return fs.stat(path, cancel);
                  },
                                           std::move(done)));
}

// Bulk jobs never replace one another. Their ids come from the same counter as those of the slots,
// so an id names one job across both lanes.
uint64_t RemoteFsWorker::submitBulk(BulkJob job, ProgressFn onProgress) {
    State& s = *state_;
    uint64_t id = 0;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) return 0;
        id = s.nextId++;
        auto queued = std::make_unique<Job>();
        queued->id = id;
        queued->run = std::move(job.first);
        queued->onError = std::move(job.second);
        queued->onProgress = std::move(onProgress);
        s.bulkQueue.push_back(std::move(queued));
        s.startThread(s.bulkLane, &State::bulkLoop, state_);
    }
    s.bulkLane.wakeUp.notify_one();
    return id;
}

void RemoteFsWorker::cancel(Slot slot) {
    State& s = *state_;
    // Declared before the lock, so it is destroyed after the unlock and the captured callbacks of
    // the job do not die under the mutex.
    std::unique_ptr<Job> dropped;
    std::lock_guard lock(s.mutex);
    if (s.runningCancel[slot]) s.runningCancel[slot]->store(true);
    s.runningId[slot] = 0;
    s.currentId[slot] = 0;
    dropped = std::move(s.pending[slot]);
}

void RemoteFsWorker::cancelBulk(uint64_t id) {
    State& s = *state_;
    std::unique_ptr<Job> dropped;
    std::lock_guard lock(s.mutex);
    // A running job is only flagged and still delivers its own completion. The test for 0 matters
    // because bulkRunningId is 0 while the lane is idle.
    if (id != 0 && id == s.bulkRunningId && s.bulkRunningCancel) {
        s.bulkRunningCancel->store(true);
        return;
    }
    for (auto it = s.bulkQueue.begin(); it != s.bulkQueue.end(); ++it) {
        if ((*it)->id != id) continue;
        dropped = std::move(*it);
        s.bulkQueue.erase(it);
        // A queued job never reaches bulkLoop, so its cancelled error is posted here; it arrives
        // through pump, not inside this call.
        s.mailbox->post({id, -1, false, [onError = dropped->onError]() {
                             if (onError) onError(remoteErrorCancelled());
                         }});
        return;
    }
}

// Runs the waiting callbacks on the calling thread and returns how many it ran. No lock is held
// during a callback, so it may submit, cancel or destroy the worker; keep holds State until the
// loop has seen alive.
uint64_t RemoteFsWorker::pump() {
    std::shared_ptr<State> keep = state_;
    State& s = *keep;
    // The mailbox must be drained before the reports are taken. In the opposite order, a report
    // made in between would be left for the next pump while the completion of its job ran in this
    // one.
    std::vector<Delivery> deliveries = s.mailbox->drain();
    std::vector<ProgressReport> reports;
    {
        std::lock_guard lock(s.mutex);
        reports.swap(s.progressReports);
    }
    uint64_t count = 0;
    for (auto& r : reports) {
        if (!r.onProgress) continue;
        r.onProgress(r.progress);
        ++count;
        if (!s.alive.load()) return count;
    }
    for (auto& d : deliveries) {
        // A notice only serves to wake the caller; its report was taken from progressReports.
        if (d.progress) continue;
        if (d.slot >= 0) {
            std::lock_guard lock(s.mutex);
            // If the completion of job 5 is queued when job 6 is submitted to the same slot, 5 no
            // longer matches and is skipped. Bulk jobs have slot -1 and bypass this test.
            if (s.currentId[d.slot] != d.id) continue;
        }
        if (!d.run) continue;
        d.run();
        ++count;
        if (!s.alive.load()) return count;
    }
    return count;
}

// Returns true if no worker thread is running at the end. Threads that have ended are joined even
// after a timeout; the others stay in the registry for a later call.
bool waitForWorkerThreads(int64_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    Registry& reg = registry();
    std::vector<std::thread> ended;
    bool none = false;
    {
        std::unique_lock lock(reg.mutex);
        const auto now = Clock::now();
        auto deadline = now;
        // Zero or a negative timeout leaves the deadline at now, which makes this a plain check. A
        // huge timeout is capped at the last time point, since adding it to now would overflow the
        // clock.
        if (timeoutMs > 0) {
            const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
            deadline = timeoutMs >= room.count() ? Clock::time_point::max()
                                                 : now + std::chrono::milliseconds(timeoutMs);
        }
        reg.changed.wait_until(lock, deadline, [&] { return reg.running == 0; });
        none = reg.running == 0;
        ended = reg.takeEnded();
    }
    joinAll(ended);
    return none;
}

} // namespace ovrin::remotefs
