/*
 * Runs file transfers from one mutex-guarded job list on a bounded set of worker threads. An
 * enqueue or a retry leaves a job Queued, has spawnWorker top up the threads and wakes one waiting
 * worker. That worker picks a job, marks it Active, releases the lock while it connects and moves
 * the file, and records the end through finishJob. The job list, thread containers and running_
 * are shared under mutex_, whereas a connection belongs to one worker. Blocking work such as
 * connecting, transferring and joining happens with the mutex released.
 */
#include "sftp/transfer/TransferQueue.h"

#include "app/MainLoopWake.h"
#include "app/platform/CrashHandler.h"
#include "app/platform/LogEscape.h"
#include "sftp/transfer/SftpTransportSpec.h"
#include "sftp/transfer/TransportRegistry.h"
#include "ssh/ConnectFailure.h"

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

namespace ovrin {
namespace {

// Starts at 1 because ownedBy takes owner 0 to mean every owner.
std::atomic<unsigned> ownerCounter{1};

void wakeUi() { MainLoopWake::request(MainLoopWake::Source::Transfers); }

// The steady clock is unaffected by changes to the system time, so differences between two values
// are durations, but one value alone is not a date.
int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A failure only leaves the file with the time of the download.
void setLocalMtime(const std::string& path, int64_t mtime) {
    // The first entry is the access time, which UTIME_OMIT leaves as it is; the second sets the
    // modification time in whole seconds.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A transfer allocates and frees a buffer for every packet it moves (some 30 KB each); with glibc's default
// threshold of 128 KiB the heap is given back to the system and taken again on nearly every one, at the cost of a
// page fault for each page touched. Freed memory up to 16 MiB is kept instead, for the whole process.
void keepFreedMemoryForTransfers() {
#ifdef __GLIBC__
    // Workers may start at the same moment and the setting is process-wide, so it is made by the
    // first one only.
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_TRIM_THRESHOLD, 16 << 20); });
#endif
}

// A file that cannot be examined counts as 0 bytes; the upload is still queued, and opening the
// file is left to the transport.
uint64_t localFileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

// Used by the queries only. cancelOwner compares ids exactly, so owner 0 does not cancel
// everybody's jobs there.
bool ownedBy(unsigned jobOwner, unsigned ownerId) { return ownerId == 0 || jobOwner == ownerId; }

} // namespace

TransferQueue::TransferQueue(int maxWorkers) : maxWorkers_(std::max(1, maxWorkers)) {}

TransferQueue::~TransferQueue() {
    // stop returns early when the queue is not running and has no workers or walk threads, without
    // looking at toJoin_. The second call joins what is left there, since destroying a joinable
    // std::thread ends the program.
    stop();
    joinExitedWorkers();
}

unsigned TransferQueue::nextOwnerId() { return ownerCounter.fetch_add(1); }

std::unique_ptr<ITransferTransport> TransferQueue::makeTransport(const TransportSpec& spec,
                                                                 const std::string& callerName) const {
    Abandon abandon;
    {
        // stop replaces abandon_, so the pointer is copied under the lock. The connection is then
        // made without it, and other callers are not held up by a slow server.
        std::lock_guard lock(mutex_);
        abandon = abandon_;
    }
    return makeTransport(spec, callerName, abandon);
}

std::unique_ptr<ITransferTransport> TransferQueue::makeTransport(const TransportSpec& spec,
                                                                 const std::string& callerName,
                                                                 const Abandon& abandon) const {
    // An empty kind is not looked up at all and ends in the same error as a kind without a
    // factory.
    const TransportFactory factory = spec.kind.empty() ? TransportFactory{} : transportFactory(spec.kind);
    if (!factory) {
        spdlog::error("TransferQueue: {} has no transport for '{}'", callerName, spec.kind);
        return nullptr;
    }
    // A null from the factory, a standard exception and any other exception all become a logged
    // null, so callers have a single failure to test for.
    try {
        if (auto transport = factory(spec, abandon)) return transport;
        spdlog::error("TransferQueue: {} connection failed", callerName);
    } catch (const std::exception& e) {
        // The sentence, never the SSH layer's marker ("NEEDS_PASSWORD:...").
        spdlog::error("TransferQueue: {} connection failed: {}", callerName,
                      escapeForLog(ConnectFailure::parse(ConnectFailure::describe(e)).sentence()));
    } catch (...) {
        spdlog::error("TransferQueue: {} connection failed", callerName);
    }
    return nullptr;
}

// ---- Enqueueing -----------------------------------------------------------------------------------------------

TransferJob& TransferQueue::addJobLocked(const TransportSpec& spec, unsigned ownerId, TransferDirection direction,
                                         const std::string& localPath, const std::string& remotePath) {
    // The caller holds mutex_. The list stores pointers, so the returned reference and those held
    // by workers survive growth of the vector; only removing the job ends them.
    auto job = std::make_unique<TransferJob>();
    job->id = "xfer-" + std::to_string(nextJobNumber_++);
    job->spec = spec;
    job->ownerId = ownerId;
    job->direction = direction;
    job->localPath = localPath;
    job->remotePath = remotePath;
    jobs_.push_back(std::move(job));
    return *jobs_.back();
}

std::string TransferQueue::enqueueDownloadLocked(const TransportSpec& spec, unsigned ownerId,
                                                 const std::string& remotePath, const std::string& localPath,
                                                 uint64_t size, bool preserveMtime, int64_t mtime) {
    // The job is already in the list while its fields are being filled in. That works because the
    // caller holds mutex_ until the id is returned, so no worker can pick it half set up.
    TransferJob& job = addJobLocked(spec, ownerId, TransferDirection::Download, localPath, remotePath);
    job.totalBytes = size;
    job.preserveMtime = preserveMtime;
    job.mtime = mtime;
    spdlog::info("TransferQueue: Enqueued download '{}' -> '{}'", escapeForLog(remotePath), escapeForLog(localPath));
    std::string id = job.id;
    spawnWorker();
    wakeup_.notify_one();
    return id;
}

std::string TransferQueue::enqueueUploadLocked(const TransportSpec& spec, unsigned ownerId,
                                               const std::string& localPath, const std::string& remotePath,
                                               unsigned mode) {
    TransferJob& job = addJobLocked(spec, ownerId, TransferDirection::Upload, localPath, remotePath);
    job.mode = mode;
    // The size is taken once, at enqueue time, and serves as the total for progress; a file that
    // grows later does not change it.
    job.totalBytes = localFileSize(localPath);
    spdlog::info("TransferQueue: Enqueued upload '{}' -> '{}'", escapeForLog(localPath), escapeForLog(remotePath));
    std::string id = job.id;
    spawnWorker();
    wakeup_.notify_one();
    return id;
}

void TransferQueue::addFailedUpload(const TransportSpec& spec, unsigned ownerId, const std::string& localPath,
                                    const std::string& remotePath, const std::string& message) {
    TransferJob& job = addJobLocked(spec, ownerId, TransferDirection::Upload, localPath, remotePath);
    // The job enters the list already Failed, so no worker picks it up, yet it shows in snapshot
    // and can be queued again by retry.
    job.state = TransferState::Failed;
    job.error = message;
    spdlog::warn("TransferQueue: '{}' could not be uploaded: {}", escapeForLog(localPath), escapeForLog(message));
    wakeUi();
}

void TransferQueue::addFailedDownload(const TransportSpec& spec, unsigned ownerId, const std::string& remotePath,
                                      const std::string& localPath, const std::string& message) {
    TransferJob& job = addJobLocked(spec, ownerId, TransferDirection::Download, localPath, remotePath);
    // As with a failed upload, the entry exists to report the error. totalBytes stays 0, so it
    // adds nothing to the byte totals.
    job.state = TransferState::Failed;
    job.error = message;
    spdlog::warn("TransferQueue: '{}' could not be downloaded: {}", escapeForLog(remotePath), escapeForLog(message));
    wakeUi();
}

std::string TransferQueue::enqueueDownload(const TransportSpec& spec, unsigned ownerId, const std::string& remotePath,
                                           const std::string& localPath, uint64_t size, bool preserveMtime,
                                           int64_t mtime) {
    std::string id;
    {
        std::lock_guard lock(mutex_);
        id = enqueueDownloadLocked(spec, ownerId, remotePath, localPath, size, preserveMtime, mtime);
    }
    joinExitedWorkers();
    return id;
}

std::string TransferQueue::enqueueDownload(const std::vector<HopConfig>& hops, unsigned ownerId,
                                           const std::string& remotePath, const std::string& localPath, uint64_t size,
                                           bool preserveMtime, int64_t mtime) {
    return enqueueDownload(makeSftpTransportSpec(hops), ownerId, remotePath, localPath, size, preserveMtime, mtime);
}

std::string TransferQueue::enqueueUpload(const TransportSpec& spec, unsigned ownerId, const std::string& localPath,
                                         const std::string& remotePath, unsigned mode) {
    std::string id;
    {
        std::lock_guard lock(mutex_);
        id = enqueueUploadLocked(spec, ownerId, localPath, remotePath, mode);
    }
    joinExitedWorkers();
    return id;
}

std::string TransferQueue::enqueueUpload(const std::vector<HopConfig>& hops, unsigned ownerId,
                                         const std::string& localPath, const std::string& remotePath, unsigned mode) {
    return enqueueUpload(makeSftpTransportSpec(hops), ownerId, localPath, remotePath, mode);
}

// ---- Control and queries ----------------------------------------------------------------------------------------

void TransferQueue::cancel(const std::string& id) {
    std::lock_guard lock(mutex_);
    for (auto& job : jobs_) {
        if (job->id != id) continue;
        // No worker has touched a Queued job, so it can be settled here. An Active one is in use
        // by a worker, which sets the final state itself once the transport comes back. Finished
        // jobs are left alone.
        if (job->state == TransferState::Queued)
            job->state = TransferState::Cancelled;
        else if (job->state == TransferState::Active)
            job->cancel.store(true);
        return;
    }
}

int TransferQueue::cancelOwner(unsigned ownerId) {
    std::lock_guard lock(mutex_);
    for (auto& walk : walks_)
        if (walk.ownerId == ownerId) walk.cancel->store(true);
    int changed = 0;
    for (auto& job : jobs_) {
        if (job->ownerId != ownerId) continue;
        // The exchange returns the former flag, so an active job is counted once. With two queued
        // jobs and one active, the first call returns 3; a second call while the active one is
        // still ending returns 0.
        if (job->state == TransferState::Queued) {
            job->state = TransferState::Cancelled;
            ++changed;
        } else if (job->state == TransferState::Active && !job->cancel.exchange(true)) {
            ++changed;
        }
    }
    return changed;
}

void TransferQueue::retry(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& job) { return job->id == id; });
        // An unknown id and a job in any other state are ignored, so a second retry of the same
        // job does nothing.
        if (it == jobs_.end() || (*it)->state != TransferState::Failed) return;
        TransferJob& job = **it;
        job.state = TransferState::Queued;
        job.error.clear();
        job.transferredBytes.store(0);
        // The flag may still be up from a cancel that arrived before the failure. Left raised, it
        // would make runJob report the new attempt as Cancelled. The job keeps its old place in
        // the list and so comes before jobs added after it.
        job.cancel.store(false);
        ++job.attempts;
        spawnWorker();
        wakeup_.notify_one();
    }
    joinExitedWorkers();
}

void TransferQueue::clearCompleted() {
    std::lock_guard lock(mutex_);
    // Erasing frees the job. Active jobs must stay, because a worker holds a reference to them
    // without the lock.
    std::erase_if(jobs_, [](const auto& job) { return isFinished(job->state); });
}

int TransferQueue::isBusy() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(),
                                          [](const auto& job) { return job->state == TransferState::Active; }));
}

unsigned TransferQueue::walkCount(unsigned ownerId) const {
    std::lock_guard lock(mutex_);
    return static_cast<unsigned>(std::count_if(walks_.begin(), walks_.end(),
                                               [&](const WalkRecord& w) { return ownedBy(w.ownerId, ownerId); }));
}

TransferQueue::Stats TransferQueue::stats(unsigned ownerId) const {
    std::lock_guard lock(mutex_);
    Stats s;
    for (const auto& job : jobs_) {
        if (!ownedBy(job->ownerId, ownerId)) continue;
        ++s.total;
        switch (job->state) {
        case TransferState::Queued: ++s.queued; break;
        case TransferState::Active: ++s.active; break;
        case TransferState::Done: ++s.done; break;
        case TransferState::Failed: ++s.failed; break;
        case TransferState::Cancelled: ++s.cancelled; break;
        case TransferState::Paused: break;
        }
        s.totalBytes += job->totalBytes;
        // Workers advance this counter without the lock. Relaxed order is enough for a progress
        // figure, as no other data is read on the strength of it.
        s.transferredBytes += job->transferredBytes.load(std::memory_order_relaxed);
    }
    return s;
}

std::vector<TransferQueue::JobInfo> TransferQueue::snapshot(unsigned ownerId) const {
    std::lock_guard lock(mutex_);
    std::vector<JobInfo> out;
    // Reserves for the whole list even when one owner is asked for; the result keeps the order in
    // which jobs were added.
    out.reserve(jobs_.size());
    for (const auto& job : jobs_) {
        if (!ownedBy(job->ownerId, ownerId)) continue;
        out.push_back(JobInfo{job->id, job->direction, job->localPath, job->remotePath, job->totalBytes,
                              job->transferredBytes.load(std::memory_order_relaxed), job->state, job->error,
                              job->attempts});
    }
    return out;
}

void TransferQueue::setIdleTimeoutMs(int64_t ms) {
    std::lock_guard lock(mutex_);
    idleTimeoutMs_ = ms;
}

int TransferQueue::workerCount() const {
    std::lock_guard lock(mutex_);
    // A worker that ended idle stays in workers_ until spawnWorker moves it to toJoin_, so both
    // containers are counted.
    return static_cast<int>(workers_.size() + toJoin_.size());
}

// ---- Workers ----------------------------------------------------------------------------------------------------

void TransferQueue::spawnWorker() {
    // The caller holds mutex_. Ended workers leave the map first; otherwise they would count as
    // live below and a new job could be left with nobody to run it.
    for (int number : exitedWorkers_) {
        const auto it = workers_.find(number);
        // A number without an entry belongs to a thread that stop has already taken over to join.
        if (it == workers_.end()) continue;
        toJoin_.push_back(std::move(it->second));
        workers_.erase(it);
    }
    exitedWorkers_.clear();
    // Restarts a stopped queue. It must be set before the lock is released, because workers leave
    // as soon as they find it false.
    running_ = true;
    const auto pending = std::count_if(jobs_.begin(), jobs_.end(), [](const auto& job) {
        return job->state == TransferState::Queued && !job->spec.kind.empty();
    });
    // The target is the smaller of the runnable queued jobs and the limit. With no live workers
    // and a limit of 3, five queued jobs start three threads and two jobs start two.
    const size_t target = static_cast<size_t>(std::min<int64_t>(pending, maxWorkers_));
    while (workers_.size() < target) {
        const int number = nextWorkerId_++;
        // The thread gets its own copy of the current token, so a later stop cancels exactly the
        // token it connects with. It cannot pick a job until the caller releases mutex_.
        workers_.emplace(number,
                         startGuardedThread([this, number, abandon = abandon_] { workerLoop(number, abandon); }));
        spdlog::debug("TransferQueue: spawned worker {} ({} live)", number, workers_.size());
    }
}

void TransferQueue::joinExitedWorkers() {
    std::vector<std::thread> ending;
    {
        std::lock_guard lock(mutex_);
        // Swapping hands each thread to one caller only, so two enqueues at the same time never
        // join the same thread.
        ending.swap(toJoin_);
    }
    for (auto& thread : ending)
        if (thread.joinable()) thread.join();
}

// Wait predicate, called with mutex_ held; true means the worker has a reason to wake. A job for
// the store it is connected to wins over older ones, which saves a reconnect: connected to B with
// A1, B1, A2 queued, it picks B1, while an unconnected worker picks A1.
bool TransferQueue::pickJobLocked(const std::string& currentKey, TransferJob*& picked) const {
    picked = nullptr;
    // Ends the wait with no job picked, so the caller has to check running_ before it looks at the
    // job.
    if (!running_) return true;
    TransferJob* first = nullptr;
    for (const auto& job : jobs_) {
        // Jobs with an empty kind have no transport to run on; they are passed over and stay
        // Queued.
        if (job->state != TransferState::Queued || job->spec.kind.empty()) continue;
        if (!currentKey.empty() && job->spec.key == currentKey) {
            picked = job.get();
            return true;
        }
        if (!first) first = job.get();
    }
    picked = first;
    return picked != nullptr;
}

void TransferQueue::finishJob(TransferJob& job, TransferState state, std::string error) {
    {
        // State and error change together under the lock, so snapshot never shows a Failed job
        // without its message. From here on the job may be cleared by another thread, and the
        // worker must not touch it again.
        std::lock_guard lock(mutex_);
        job.state = state;
        job.error = std::move(error);
    }
    wakeUi();
}

// A worker's connection: kept between jobs of the same key, used only by its thread.
struct TransferQueue::WorkerConnection {
    int number = 0;
    std::string name;  // "Worker " + number, in log lines
    Abandon abandon;   // the queue's token when the worker started
    std::unique_ptr<ITransferTransport> transport;
    std::string key;

    // Key and transport go together: an empty key tells pickJobLocked that the worker has no store
    // to prefer.
    void drop() {
        transport.reset();
        key.clear();
    }
    // On failure the transport is null and the key empty.
    bool connect(const TransferQueue& queue, const TransferJob& job) {
        transport = queue.makeTransport(job.spec, name, abandon);
        if (!transport) {
            key.clear();
            return false;
        }
        key = job.spec.key;
        spdlog::info("TransferQueue: Worker {} connected", number);
        return true;
    }
};

void TransferQueue::workerLoop(int number, const Abandon& abandon) {
    const std::string threadName = "ovrin:xfer" + std::to_string(number);
    // Linux refuses thread names longer than 15 characters instead of cutting them. The prefix
    // takes 10, which leaves room for five digits.
    pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
    keepFreedMemoryForTransfers();
    spdlog::debug("TransferQueue: Worker {} started", number);
    WorkerConnection connection{number, "Worker " + std::to_string(number), abandon, nullptr, {}};

    std::unique_lock lock(mutex_);
    while (true) {
        TransferJob* job = nullptr;
        // Worked out anew each round, so finishing a job restarts the idle time. As a fixed point
        // in time it is not pushed back by wake-ups that bring no job.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(idleTimeoutMs_);
        // The predicate runs before the first sleep and once more at the deadline. Work already
        // queued is therefore taken without a notification, and a null job afterwards means
        // nothing was runnable.
        wakeup_.wait_until(lock, deadline, [&] { return pickJobLocked(connection.key, job); });
        // Tested before the idle case: on a stop the worker does not report its number, because
        // stop takes the thread out of workers_ itself.
        if (!running_) break;
        if (!job) {
            spdlog::debug("TransferQueue: Worker {} idle for {}ms, exiting", number, idleTimeoutMs_);
            // Recorded under the same lock as the failed pick, so the next enqueue already sees
            // this worker as gone and starts another.
            exitedWorkers_.push_back(number);
            break;
        }
        // Set before the lock is released, so no other worker can pick the same job and a cancel
        // from now on raises the flag instead of changing the state.
        job->state = TransferState::Active;
        job->startedAt = steadyNowNs();
        lock.unlock();
        wakeUi();
        runJob(connection, *job);
        lock.lock();
    }
    lock.unlock();
    connection.drop();
    spdlog::debug("TransferQueue: Worker {} stopped", number);
}

// Runs one job to a finished state without holding mutex_; each path through it ends in exactly
// one finishJob. The connection is left open after a success so that the next job with the same
// key can use it.
void TransferQueue::runJob(WorkerConnection& connection, TransferJob& job) {
    // Once finished, the job may be cleared by the UI thread before this worker logs its end.
    const std::string jobId = job.id;
    const int number = connection.number;
    // All three must hold: there is a transport, its link is still up and it leads to this job's
    // store.
    const bool reuse = connection.transport && connection.transport->isConnected() && job.spec.key == connection.key;
    if (!reuse) {
        // A connection to another store is closed before the new one is opened. A dead one with
        // the right key is simply replaced by connect.
        if (job.spec.key != connection.key) connection.drop();
        if (!connection.connect(*this, job)) {
            finishJob(job, TransferState::Failed,
                      job.spec.kind == "sftp" ? "Failed to establish SSH connection" : "Could not connect to the server");
            return;
        }
    }
    try {
        if (job.direction == TransferDirection::Download)
            connection.transport->download(job);
        else
            connection.transport->upload(job);
        // Read once, so the time stamp, the final state and the log line agree even if a cancel
        // arrives in between. A cancel that comes before this read counts, even when all the data
        // has been moved.
        const bool cancelled = job.cancel.load();
        if (!cancelled && job.direction == TransferDirection::Download && job.preserveMtime && job.mtime != 0)
            setLocalMtime(job.localPath, job.mtime);
        // Must follow the time stamp, which still reads the job's path and time.
        finishJob(job, cancelled ? TransferState::Cancelled : TransferState::Done);
        spdlog::info("TransferQueue: Worker {} finished job {} ({})", number, jobId,
                     cancelled ? "cancelled" : "completed");
    } catch (const std::exception& e) {
        spdlog::error("TransferQueue: Worker {} job {} failed: {}", number, jobId, escapeForLog(e.what()));
        // A dropped connection is made again at once, so the sentence can tell a lost link from a refused file.
        bool reconnected = false;
        // An error with the link still up concerns the file, so the connection is kept for the
        // next job. The file itself is not tried again here; that takes a retry.
        if (!connection.transport || !connection.transport->isConnected()) {
            connection.drop();
            reconnected = connection.connect(*this, job);
        }
        std::string error = e.what();
        // For example, "read failed" becomes "Connection lost: read failed" when the link was down
        // and could be made again. If reconnecting fails, the message stays as it was.
        if (reconnected && !job.cancel.load()) error = "Connection lost: " + error;
        finishJob(job, TransferState::Failed, std::move(error));
    } catch (...) {
        spdlog::error("TransferQueue: Worker {} job {} failed with an unknown exception", number, jobId);
        // An unknown exception says nothing about the state of the link, so the next job starts
        // with a new one.
        connection.drop();
        finishJob(job, TransferState::Failed, "The transfer failed unexpectedly");
    }
}

void TransferQueue::stop() {
    std::vector<std::thread> walkers;
    std::map<int, std::thread> workers;
    std::vector<std::thread> ending;
    Abandon abandoned;
    {
        std::lock_guard lock(mutex_);
        // Makes a repeated stop, or one on a queue that never started, return at once.
        if (!running_ && workers_.empty() && walkThreads_.empty()) return;
        running_ = false;
        for (auto& walk : walks_) walk.cancel->store(true);
        for (auto& job : jobs_)
            if (job->state == TransferState::Active) job->cancel.store(true);
        walkers.swap(walkThreads_);
        // The queue is not done for good: what starts after this stop connects under a token not yet cancelled.
        abandoned = std::exchange(abandon_, std::make_shared<CancelToken>());
    }
    // A worker blocked on a peer that stopped answering sees no cancel flag until its read times out.
    abandoned->cancel();
    // Wakes workers that are waiting for a job, which would otherwise sleep until their idle
    // deadline.
    wakeup_.notify_all();
    for (auto& thread : walkers)
        if (thread.joinable()) thread.join();
    {
        // The threads are moved out and joined after the lock is released. A worker needs mutex_
        // to record its job and leave its loop, so joining it under the lock would never end.
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
        exitedWorkers_.clear();
        ending.swap(toJoin_);
    }
    for (auto& thread : ending)
        if (thread.joinable()) thread.join();
    for (auto& [number, thread] : workers)
        if (thread.joinable()) thread.join();
    spdlog::info("TransferQueue: Stopped");
}

} // namespace ovrin
