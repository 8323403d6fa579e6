#pragma once

#include "app/platform/DeliveryResult.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ovrin {

// Plays alert cues on a worker thread so no caller ever waits on audio. Cues are spaced at least 2 s apart; a
// failed cue silences the player until playNow or resetDevice; under OVRIN_UITEST it refuses everything.
class SoundPlayer final {
public:
    using PlayFn = std::function<bool(const std::string& path, std::string& error)>;
    using CloseFn = std::function<void()>;
    // Maps a relative asset path such as "sounds/info.wav" to a file; absolute paths are used unchanged.
    using AssetResolver = std::function<std::string(const std::string& relative)>;

    static constexpr int64_t kMinGapNs = 2'000'000'000;

    // Plays through SDL's default playback device.
    explicit SoundPlayer(AssetResolver resolveAsset);
    // Plays through the given back end (another device layer, or a test double).
    SoundPlayer(AssetResolver resolveAsset, PlayFn playFn, CloseFn closeFn);
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    // Queues a cue; nowNs is the caller's steady-clock reading in nanoseconds.
    DeliveryResult play(const std::string& path, int64_t nowNs);
    // Plays and waits for the outcome at most timeoutMs (0: not at all). Clears an earlier failure.
    DeliveryResult playNow(const std::string& path, int64_t timeoutMs);
    // After an audio device was added or removed: forget the failure and reopen the default device next time.
    void resetDevice();

    bool isAvailable() const { return available_; }
    const std::string& unavailableReason() const { return unavailableReason_; }
    bool workerStarted() const;

private:
    struct SoundJob {
        std::string path;
        bool closeDevice = false;
        uint64_t ticket = 0;
    };

    uint64_t enqueue(SoundJob job);
    void run();
    void finish(const SoundJob& job, bool ok, const std::string& error);
    std::string resolve(const std::string& path) const;
    DeliveryResult unavailable() const;

    bool available_ = true;
    std::string unavailableReason_;
    AssetResolver resolveAsset_;

    mutable std::mutex mutex_;
    std::condition_variable workSignal_;
    std::condition_variable doneSignal_;
    std::deque<SoundJob> queue_;
    bool stop_ = false;
    bool workerStarted_ = false;
    int32_t pending_ = 0;
    int64_t lastPlayNs_ = 0;
    bool failed_ = false;
    std::string lastError_;
    uint64_t nextTicket_ = 1;
    uint64_t doneTicket_ = 0;
    bool lastOk_ = false;
    PlayFn playFn_;
    CloseFn closeFn_;
    std::thread worker_;
};

} // namespace ovrin
