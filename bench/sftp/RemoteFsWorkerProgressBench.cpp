// How often the main loop wakes while a bulk job reports progress: the UI thread waits for the wake, resets the
// flags and pumps, as the real loop does once per iteration, with and without the time a painted frame takes.
// Reports one line per pacing of the job.
#include "app/MainLoopWake.h"
#include "sftp/remotefs/RemoteFsWorker.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace ovrin;
using namespace ovrin::remotefs;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex gMutex;
std::condition_variable gPosted;
int gPostedEvents = 0;

void runOnce(std::chrono::microseconds gap, std::chrono::milliseconds frame, int reports) {
    {
        std::lock_guard lock(gMutex);
        gPostedEvents = 0;
    }
    uint64_t callbacks = 0;
    bool finished = false;
    auto job = RemoteFsWorker::eraseBulk<bool>(
        [gap, reports](IRemoteFs&, const std::atomic<bool>*, const RemoteFsWorker::ProgressFn& progress) {
            for (int i = 1; i <= reports; ++i) {
                progress({uint64_t(i), uint64_t(reports), {}});
                if (gap.count() > 0) std::this_thread::sleep_for(gap);
            }
            return Result<bool>(true);
        },
        [&finished](Result<bool>) { finished = true; });
    // A job runs only with a file system; with none it fails before it reports.
    RemoteFsWorker real([] {
        struct Null final : IRemoteFs {
            Capabilities capabilities() override { return {}; }
            Result<ListPage> list(const std::string&, const std::string&, const std::atomic<bool>*) override {
                return ListPage{};
            }
            Result<RemoteEntry> stat(const std::string&, const std::atomic<bool>*) override { return RemoteEntry{}; }
            Result<std::string> read(const std::string&, uint64_t, const std::atomic<bool>*) override {
                return std::string();
            }
            Result<bool> remove(const std::string&, const std::atomic<bool>*) override { return true; }
            Result<bool> rename(const std::string&, const std::string&, const std::atomic<bool>*) override {
                return true;
            }
            Result<bool> makeDirectory(const std::string&, const std::atomic<bool>*) override { return true; }
        };
        return std::make_unique<Null>();
    });
    const auto start = Clock::now();
    real.submitBulk(std::move(job), [&callbacks](const RemoteFsWorker::Progress&) { ++callbacks; });
    int iterations = 0;
    while (!finished) {
        {
            std::unique_lock lock(gMutex);
            gPosted.wait_for(lock, std::chrono::milliseconds(100), [] { return gPostedEvents > 0; });
            if (gPostedEvents > 0) --gPostedEvents;
        }
        MainLoopWake::resetFlags();
        real.pump();
        ++iterations;
        if (frame.count() > 0) std::this_thread::sleep_for(frame);  // the frame the loop would paint
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("gap %6lld us, frame %2lld ms: %d reports, %llu progress callbacks, %d loop wake-ups in %.3f s (%.0f per second)\n",
                static_cast<long long>(gap.count()), static_cast<long long>(frame.count()), reports, static_cast<unsigned long long>(callbacks), iterations,
                seconds, iterations / seconds);
}

} // namespace

int main() {
    MainLoopWake::setHandler([](MainLoopWake::Source) {
        std::lock_guard lock(gMutex);
        ++gPostedEvents;
        gPosted.notify_one();
    });
    for (auto frame : {std::chrono::milliseconds(0), std::chrono::milliseconds(16)})
        for (auto gap : {std::chrono::microseconds(0), std::chrono::microseconds(100), std::chrono::microseconds(1000)})
            runOnce(gap, frame, 1000);
    waitForWorkerThreads(3000);
    return 0;
}
