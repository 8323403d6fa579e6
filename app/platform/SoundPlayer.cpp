/*
 * Runs audio cues through one worker thread fed by a job queue, so back-end calls happen away from
 * the callers' threads. play and playNow queue a cue and resetDevice queues a close request; run
 * takes the jobs in order and finish records the outcomes. Jobs carry rising tickets, and playNow
 * waits until the finished ticket reaches its own. One mutex guards the queue and the outcome
 * fields, and it is released while the back end works.
 */
#include "app/platform/SoundPlayer.h"

#include "app/platform/CrashHandler.h"
#include "app/platform/SdlAudioBackend.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace ovrin {
namespace {

int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

SoundPlayer::SoundPlayer(AssetResolver resolveAsset) : SoundPlayer(std::move(resolveAsset), {}, {}) {
    // Both functions share one back end, because std::function needs copyable contents and
    // SdlAudioBackend cannot be copied. They are assigned without the lock since the worker starts
    // only with the first enqueue.
    auto backend = std::make_shared<SdlAudioBackend>();
    playFn_ = [backend](const std::string& path, std::string& error) { return backend->play(path, error); };
    closeFn_ = [backend] { backend->close(); };
}

SoundPlayer::SoundPlayer(AssetResolver resolveAsset, PlayFn playFn, CloseFn closeFn)
    : resolveAsset_(std::move(resolveAsset)), playFn_(std::move(playFn)), closeFn_(std::move(closeFn)) {
    if (std::getenv("OVRIN_UITEST") != nullptr) {
        available_ = false;
        unavailableReason_ = "Audio is disabled in UI-test mode.";
    }
}

SoundPlayer::~SoundPlayer() {
    {
        // The flag is set under the mutex so that a thread between testing its predicate and going
        // to sleep cannot miss the wake-up. The join below waits for a cue the back end is still
        // handling.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    workSignal_.notify_all();
    doneSignal_.notify_all();
    if (worker_.joinable()) worker_.join();
}

bool SoundPlayer::workerStarted() const {
    std::lock_guard lock(mutex_);
    return workerStarted_;
}

DeliveryResult SoundPlayer::unavailable() const {
    return {false, false, unavailableReason_};
}

DeliveryResult SoundPlayer::play(const std::string& path, int64_t nowNs) {
    if (!available_) return unavailable();
    {
        std::lock_guard lock(mutex_);
        if (failed_) return {false, false, lastError_};
        // 0 means no cue has been accepted yet. A refusal leaves lastPlayNs_ alone: after a cue at
        // 5.0 s, one at 6.5 s is refused and one at 7.0 s goes through.
        if (lastPlayNs_ != 0 && nowNs - lastPlayNs_ < kMinGapNs)
            return {false, false, "Skipped: too soon after the last sound."};
        lastPlayNs_ = nowNs;
    }
    enqueue({path, false, 0});
    return {true, true, "Queued."};
}

DeliveryResult SoundPlayer::playNow(const std::string& path, int64_t timeoutMs) {
    if (!available_) return unavailable();
    {
        std::lock_guard lock(mutex_);
        failed_ = false;
        lastError_.clear();
        // The gap is not checked here, but the time is recorded, so a play that follows too soon
        // is still refused.
        lastPlayNs_ = steadyNowNs();
    }
    const uint64_t ticket = enqueue({path, false, 0});

    std::unique_lock lock(mutex_);
    auto deadline = std::chrono::steady_clock::now();
    if (timeoutMs > 0) {
        const auto maxWait = std::chrono::steady_clock::time_point::max() - deadline;
        const auto wait = std::chrono::milliseconds(timeoutMs);
        deadline += wait < maxWait ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait) : maxWait;
    }
    const bool done = doneSignal_.wait_until(lock, deadline, [&] { return doneTicket_ >= ticket || stop_; });
    if (!done) return {true, false, "The audio device did not respond in time."};
    if (lastOk_) return {true, true, "Sound played."};
    return {true, false, lastError_.empty() ? "Audio failed." : lastError_};
}

void SoundPlayer::resetDevice() {
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        failed_ = false;
        lastError_.clear();
        started = workerStarted_;
    }
    // Without a worker nothing was ever opened.
    if (started) enqueue({"", true, 0});
}

uint64_t SoundPlayer::enqueue(SoundJob job) {
    uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        if (!workerStarted_) {
            worker_ = startGuardedThread([this] { run(); });
            workerStarted_ = true;
        }
        // Numbering and pushing under one lock makes tickets rise in queue order, so a doneTicket_
        // of 5 means jobs 1 to 5 are finished.
        job.ticket = ticket = nextTicket_++;
        queue_.push_back(std::move(job));
        ++pending_;
    }
    workSignal_.notify_one();
    return ticket;
}

std::string SoundPlayer::resolve(const std::string& path) const {
    if (std::filesystem::path(path).is_absolute() || !resolveAsset_) return path;
    return resolveAsset_(path);
}

void SoundPlayer::run() {
    pthread_setname_np(pthread_self(), "ovrin:sound");
    std::unique_lock lock(mutex_);
    for (;;) {
        workSignal_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;  // queued cues are dropped
        SoundJob job = std::move(queue_.front());
        queue_.pop_front();
        PlayFn play = playFn_;
        CloseFn close = closeFn_;
        // The job and both functions are local by now, so callers can queue more cues while the
        // back end is busy.
        lock.unlock();

        bool ok = true;
        std::string error;
        if (job.closeDevice) {
            if (close) close();
        } else if (play) {
            ok = play(resolve(job.path), error);
        } else {
            ok = false;
            error = "No audio backend is configured.";
        }

        lock.lock();
        finish(job, ok, error);
        lock.unlock();
        doneSignal_.notify_all();
        lock.lock();
    }
}

void SoundPlayer::finish(const SoundJob& job, bool ok, const std::string& error) {
    // A close request advances the ticket but leaves the last cue's outcome as it was. The caller
    // must hold the mutex.
    if (!job.closeDevice) {
        lastOk_ = ok;
        if (!ok) {
            lastError_ = error;
            failed_ = true;
            spdlog::warn("sound: {}", error);
        }
    }
    doneTicket_ = job.ticket;
    --pending_;
}

} // namespace ovrin
