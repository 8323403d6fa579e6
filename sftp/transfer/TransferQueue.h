#pragma once

#include "app/CancelToken.h"
#include "sftp/transfer/ITransferTransport.h"
#include "sftp/transfer/TransferTypes.h"
#include "ssh/HopConfig.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrin {

// The one engine that moves files for the whole program. Jobs of every SFTP session and object-storage pane run on
// a few worker threads that start on demand, keep their connection for the next job of the same store, and end
// after a while without work. Directory walks turn a folder into one job per file on threads of their own. Users
// poll: isBusy, stats, walkCount and snapshot are cheap scans under the lock; a job starting or ending rings the
// main loop (transfers source). Every thread is owned and joined: idle workers by the next enqueue, the rest by stop.
class TransferQueue final {
public:
    struct WalkRecord {
        uint32_t ownerId = 0;
        std::shared_ptr<std::atomic<bool>> cancel;
    };

    // One job copied under the lock for display.
    struct JobInfo {
        std::string id;
        TransferDirection direction = TransferDirection::Download;
        std::string localPath;
        std::string remotePath;
        uint64_t totalBytes = 0;
        uint64_t transferredBytes = 0;
        TransferState state = TransferState::Queued;
        std::string error;
        uint32_t attempts = 0;
    };

    // Counts over the jobs of one owner, or of all for owner 0. `total` includes Paused jobs.
    struct Stats {
        int queued = 0;
        int active = 0;
        int done = 0;
        int failed = 0;
        int cancelled = 0;
        int total = 0;
        uint64_t totalBytes = 0;
        uint64_t transferredBytes = 0;
    };

    // Gets a file's remote path; false leaves the file out of an upload walk. Runs on the walk thread.
    using UploadFilter = std::function<bool(const std::string& remotePath)>;

    static constexpr int64_t kIdleTimeoutMs = 30000;

    // Runs at most max(1, maxWorkers) workers. Starts no thread.
    explicit TransferQueue(int maxWorkers);
    // Stops; queued jobs are dropped without running.
    ~TransferQueue();
    TransferQueue(const TransferQueue&) = delete;
    TransferQueue& operator=(const TransferQueue&) = delete;

    // 1, 2, 3, ... for the whole process; any thread.
    static unsigned nextOwnerId();
    // The registered factory's transport for the store description, connected; null (and a log line naming `callerName`) when
    // the kind has no factory or the factory throws. Never throws; blocks while connecting.
    std::unique_ptr<ITransferTransport> makeTransport(const TransportSpec& spec, const std::string& callerName) const;

    // Each returns the new job's id and may be called from any thread. A failure to start a worker thread throws
    // std::system_error (the job stays queued).
    std::string enqueueDownload(const TransportSpec& spec, unsigned ownerId, const std::string& remotePath,
                                const std::string& localPath, uint64_t size, bool preserveMtime, int64_t mtime);
    std::string enqueueDownload(const std::vector<HopConfig>& hops, unsigned ownerId, const std::string& remotePath,
                                const std::string& localPath, uint64_t size, bool preserveMtime, int64_t mtime);
    std::string enqueueUpload(const TransportSpec& spec, unsigned ownerId, const std::string& localPath,
                              const std::string& remotePath, unsigned mode);
    std::string enqueueUpload(const std::vector<HopConfig>& hops, unsigned ownerId, const std::string& localPath,
                              const std::string& remotePath, unsigned mode);

    // Directory walks: return as soon as the walk's thread runs; report through the jobs they add.
    // With `overwrite` false, files whose local target exists are skipped.
    void enqueueDirectoryDownloadVia(const TransportSpec& spec, unsigned ownerId, const std::string& remoteDir,
                                     const std::string& localDir, bool preserveMtime, bool overwrite);
    void enqueueDirectoryDownload(const std::vector<HopConfig>& hops, unsigned ownerId, const std::string& remoteDir,
                                  const std::string& localDir, bool preserveMtime);
    void enqueueDirectoryUploadVia(const TransportSpec& spec, unsigned ownerId, const std::string& localDir,
                                   const std::string& remoteDir, UploadFilter filter);

    // A Queued job becomes Cancelled; an Active one has its flag raised and its worker ends it.
    void cancel(const std::string& id);
    // Stops the owner's walks and cancels its jobs as `cancel` does; returns how many jobs it changed (an active
    // job whose flag was already raised is not counted again).
    int cancelOwner(unsigned ownerId);
    // Only a Failed job is queued again, with its progress and error cleared.
    void retry(const std::string& id);
    // Removes Done, Failed and Cancelled jobs.
    void clearCompleted();
    // Raises every active job's and walk's flag, cuts their connections and joins every thread. Queued jobs stay
    // queued; a later enqueue starts workers again, with connections of their own.
    void stop();

    // The number of Active jobs.
    int isBusy() const;
    unsigned walkCount(unsigned ownerId) const;
    Stats stats(unsigned ownerId) const;
    std::vector<JobInfo> snapshot(unsigned ownerId) const;

    // Tests shorten the wait after which an idle worker ends; workers already waiting keep their deadline.
    void setIdleTimeoutMs(int64_t ms);
    // Worker threads alive or not yet joined.
    int workerCount() const;

private:
    using Abandon = std::shared_ptr<CancelToken>;
    using Work = std::function<void(const std::atomic<bool>& stop, const Abandon& abandon)>;
    struct WorkerConnection;

    std::unique_ptr<ITransferTransport> makeTransport(const TransportSpec& spec, const std::string& callerName,
                                                      const Abandon& abandon) const;

    std::string enqueueDownloadLocked(const TransportSpec& spec, unsigned ownerId, const std::string& remotePath,
                                      const std::string& localPath, uint64_t size, bool preserveMtime, int64_t mtime);
    std::string enqueueUploadLocked(const TransportSpec& spec, unsigned ownerId, const std::string& localPath,
                                    const std::string& remotePath, unsigned mode);
    void addFailedUpload(const TransportSpec& spec, unsigned ownerId, const std::string& localPath,
                         const std::string& remotePath, const std::string& message);
    void addFailedDownload(const TransportSpec& spec, unsigned ownerId, const std::string& remotePath,
                           const std::string& localPath, const std::string& message);
    TransferJob& addJobLocked(const TransportSpec& spec, unsigned ownerId, TransferDirection direction,
                              const std::string& localPath, const std::string& remotePath);
    void spawnWorker();
    void joinExitedWorkers();
    bool pickJobLocked(const std::string& currentKey, TransferJob*& picked) const;
    void workerLoop(int number, const Abandon& abandon);
    void runJob(WorkerConnection& connection, TransferJob& job);
    void finishJob(TransferJob& job, TransferState state, std::string error = {});
    void startWalk(unsigned ownerId, Work work);
    void walkBody(const Work& work, const std::shared_ptr<std::atomic<bool>>& stopFlag, const Abandon& abandon);
    void downloadWalk(const TransportSpec& spec, unsigned ownerId, const std::string& remoteDir,
                      const std::string& localDir, bool preserveMtime, bool overwrite, const std::atomic<bool>& stop,
                      const Abandon& abandon);
    void uploadWalk(const TransportSpec& spec, unsigned ownerId, const std::string& localDir,
                    const std::string& remoteDir, const UploadFilter& filter, const std::atomic<bool>& stop);

    int maxWorkers_;
    std::vector<WalkRecord> walks_;
    int64_t idleTimeoutMs_ = kIdleTimeoutMs;
    mutable std::mutex mutex_;
    std::condition_variable wakeup_;
    std::vector<std::unique_ptr<TransferJob>> jobs_;
    std::map<int, std::thread> workers_;
    std::vector<int> exitedWorkers_;
    // Idle workers taken out of `workers_` under the lock and joined after it is released, since an ending worker
    // still closes its connection.
    std::vector<std::thread> toJoin_;
    std::vector<std::thread> walkThreads_;
    bool running_ = false;
    // Every transport made by the threads started since the last stop is wired to this; stop() cancels it, so no
    // worker or walker waits out a silent peer's time-out before it can be joined, and puts a fresh one in its
    // place for the threads started after it. Each thread keeps the token it was started with.
    Abandon abandon_ = std::make_shared<CancelToken>();
    uint32_t nextJobNumber_ = 1;
    int nextWorkerId_ = 0;
};

} // namespace ovrin
