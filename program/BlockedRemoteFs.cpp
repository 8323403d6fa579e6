/*
 * Gives a UI test a worker thread that is stuck inside a file-system call. The start function
 * checks the environment, hands the worker a factory for the blocking file system and queues one
 * listing. That listing reaches block and stays there, while the caller gets the worker and owns
 * it.
 */
#include "program/BlockedRemoteFs.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace ovrin {

namespace {

// Every call waits on a condition nobody signals; the process ends around it.
class BlockedFs final : public remotefs::IRemoteFs {
public:
    remotefs::Capabilities capabilities() override { return {}; }
    remotefs::Result<remotefs::ListPage> list(const std::string&, const std::string&,
                                              const std::atomic<bool>*) override {
        // The return below is never reached; it only satisfies the signature.
        block();
        return remotefs::remoteErrorUnexpected();
    }
    remotefs::Result<remotefs::RemoteEntry> stat(const std::string&, const std::atomic<bool>*) override {
        block();
        return remotefs::remoteErrorUnexpected();
    }
    remotefs::Result<std::string> read(const std::string&, uint64_t, const std::atomic<bool>*) override {
        block();
        return remotefs::remoteErrorUnexpected();
    }
    // Unlike list, stat and read, the three changing calls do not block: they answer false at
    // once.
    remotefs::Result<bool> remove(const std::string&, const std::atomic<bool>*) override { return false; }
    remotefs::Result<bool> rename(const std::string&, const std::string&, const std::atomic<bool>*) override {
        return false;
    }
    remotefs::Result<bool> makeDirectory(const std::string&, const std::atomic<bool>*) override { return false; }

private:
    static void block() {
        static std::mutex mutex;
        static std::condition_variable never;
        std::unique_lock lock(mutex);
        // The predicate is always false, so even a spurious wake-up goes back to waiting. The wait
        // releases the mutex, so further callers can block here too.
        never.wait(lock, [] { return false; });
    }
};

} // namespace

std::unique_ptr<remotefs::RemoteFsWorker> startBlockedRemoteFsForUiTest() {
    // Both variables must be present; their values are not looked at.
    if (!std::getenv("OVRIN_UITEST") || !std::getenv("OVRIN_UITEST_BLOCKED_REMOTEFS")) return nullptr;
    auto worker = std::make_unique<remotefs::RemoteFsWorker>([] { return std::make_unique<BlockedFs>(); });
    worker->list(remotefs::RemoteFsWorker::Listing, "/", "", {});
    spdlog::info("AppUiTest: started a remote file-system request that never returns");
    return worker;
}

} // namespace ovrin
