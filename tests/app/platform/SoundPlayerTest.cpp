/*
 * Checks how SoundPlayer spaces, queues, waits for and drops sounds, first with a fake backend and
 * then with SDL and real files. The player gets a path resolver, a play function and a close
 * function, and calls the latter two from its worker thread. play() queues a cue and takes the
 * time from its caller, so spacing is tested without sleeping, while playNow() waits for the
 * outcome up to a limit. FakeBackend shares its state with the worker under one mutex and signals
 * each change, which lets a test hold a job and wait for it.
 */
#include "app/platform/SoundPlayer.h"

#include "app/platform/SdlAudioBackend.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace ovrin {
namespace {

using namespace std::chrono_literals;

// Nanoseconds, the unit of the time passed to play().
constexpr int64_t kSecond = 1'000'000'000;

// Records every call; a play can be held until release() so tests see queued work.
struct FakeBackend {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> played;
    int entered = 0;
    int closes = 0;
    bool hold = false;
    bool failAll = false;

    // The returned function keeps a pointer to this object, so the fake must outlive the player. A
    // job counts in entered when it begins, but in played after the hold is lifted, so a held job
    // shows in the first and not the second.
    SoundPlayer::PlayFn playFn() {
        return [this](const std::string& path, std::string& error) {
            std::unique_lock lock(mutex);
            ++entered;
            cv.notify_all();
            // Waiting gives up the mutex, so a test can still read the counters or call release()
            // while the job is held.
            cv.wait(lock, [&] { return !hold; });
            played.push_back(path);
            cv.notify_all();
            if (failAll) error = "could not load " + path + ": no such file";
            return !failAll;
        };
    }
    SoundPlayer::CloseFn closeFn() {
        return [this] {
            std::lock_guard lock(mutex);
            ++closes;
            cv.notify_all();
        };
    }
    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        cv.notify_all();
    }
    // Returns false after five seconds, so a stuck worker fails the test instead of hanging it.
    bool waitPlayed(size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 5s, [&] { return played.size() >= n; });
    }
    bool waitEntered(int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 5s, [&] { return entered >= n; });
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return played.size();
    }
};

// Makes resolved paths recognisable: a relative name gains the /assets/ prefix, while an absolute
// one is expected to reach the backend unchanged.
std::string resolveUnderAssets(const std::string& rel) {
    return "/assets/" + rel;
}

class SoundPlayerTest : public ::testing::Test {
protected:
    // A variable left in the environment would make the player refuse to play anything.
    void SetUp() override { unsetenv("OVRIN_UITEST"); }
    FakeBackend fake;
};

TEST_F(SoundPlayerTest, CuesAreSpacedAtLeastTwoSecondsApart) {
    SoundPlayer player(resolveUnderAssets, fake.playFn(), fake.closeFn());
    const int64_t t0 = 100 * kSecond;
    struct Step { int64_t at; const char* message; };
    // The gap runs from the last queued cue, not from the last request: the skips at 1.5 s and
    // just under 2 s do not delay the cue at 2 s, and the one at 3 s is then a single second after
    // it.
    const Step steps[] = {
        {t0, "Queued."},
        {t0 + kSecond + kSecond / 2, "Skipped: too soon after the last sound."},
        {t0 + 2 * kSecond - 1, "Skipped: too soon after the last sound."},
        {t0 + 2 * kSecond, "Queued."},
        {t0 + 3 * kSecond, "Skipped: too soon after the last sound."},
    };
    for (const auto& s : steps) {
        DeliveryResult r = player.play("sounds/info.wav", s.at);
        EXPECT_EQ(r.message, s.message) << s.at;
        EXPECT_EQ(r.ok, r.attempted);
    }
    ASSERT_TRUE(fake.waitPlayed(2));
    EXPECT_EQ(fake.played, (std::vector<std::string>{"/assets/sounds/info.wav", "/assets/sounds/info.wav"}));
}

TEST_F(SoundPlayerTest, PlayNowWaitsForTheOutcomeAndCountsAsTheLastCue) {
    SoundPlayer player(resolveUnderAssets, fake.playFn(), fake.closeFn());
    DeliveryResult r = player.playNow("/abs/critical.wav", 2000);
    EXPECT_TRUE(r.attempted);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Sound played.");
    EXPECT_EQ(fake.played.back(), "/abs/critical.wav");

    // playNow notes its own time, so this cue has to carry a current steady clock reading to fall
    // inside the two-second gap.
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    r = player.play("sounds/info.wav", std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    EXPECT_EQ(r.message, "Skipped: too soon after the last sound.");
}

TEST_F(SoundPlayerTest, AFailureSilencesCuesUntilReset) {
    fake.failAll = true;
    SoundPlayer player(resolveUnderAssets, fake.playFn(), fake.closeFn());
    EXPECT_EQ(player.play("sounds/gone.wav", kSecond).message, "Queued.");
    // Within the gap nothing is queued, so polling shows when the worker has recorded the failure.
    DeliveryResult r;
    // Up to 1000 polls of 5 ms give the worker about five seconds to record the failure.
    for (int i = 0; i < 1000; ++i) {
        r = player.play("sounds/info.wav", kSecond + 1);
        if (r.message != "Skipped: too soon after the last sound.") break;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(r.attempted);
    EXPECT_EQ(r.message, "could not load /assets/sounds/gone.wav: no such file");
    // Some two thousand seconds later the gap is long over, so what silences the cue is the
    // recorded failure.
    EXPECT_EQ(player.play("sounds/info.wav", 2000 * kSecond).message, r.message);
    // Just the first cue reached the backend; the silenced ones were not tried.
    EXPECT_EQ(fake.count(), 1u);

    player.resetDevice();
    fake.failAll = false;
    EXPECT_EQ(player.play("sounds/info.wav", 3000 * kSecond).message, "Queued.");

    fake.failAll = true;
    // Same text as for a silenced cue, but attempted is now true because the backend was really
    // asked.
    r = player.playNow("sounds/gone.wav", 2000);
    EXPECT_TRUE(r.attempted);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "could not load /assets/sounds/gone.wav: no such file");
}

TEST_F(SoundPlayerTest, PlayNowGivesUpAtItsTimeoutButTheJobStillRuns) {
    fake.hold = true;
    SoundPlayer player(resolveUnderAssets, fake.playFn(), fake.closeFn());
    // With a limit of zero the call returns while the backend still holds the job. Giving up does
    // not withdraw it, so both jobs play after the release.
    DeliveryResult r = player.playNow("sounds/info.wav", 0);
    EXPECT_TRUE(r.attempted);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "The audio device did not respond in time.");
    r = player.playNow("sounds/info.wav", 30);
    EXPECT_EQ(r.message, "The audio device did not respond in time.");
    fake.release();
    EXPECT_TRUE(fake.waitPlayed(2));
}

TEST_F(SoundPlayerTest, ResetClosesTheDeviceOnlyOnceAWorkerExists) {
    SoundPlayer player(resolveUnderAssets, fake.playFn(), fake.closeFn());
    // There is no device to close yet, and asking must not start a worker just for that.
    player.resetDevice();
    EXPECT_FALSE(player.workerStarted());
    player.playNow("sounds/info.wav", 2000);
    player.resetDevice();
    player.playNow("sounds/info.wav", 2000);  // jobs finish in order, so the close has run
    std::lock_guard lock(fake.mutex);
    EXPECT_EQ(fake.closes, 1);
}

TEST_F(SoundPlayerTest, DestroyingThePlayerDropsQueuedCues) {
    fake.hold = true;
    auto player = std::make_unique<SoundPlayer>(resolveUnderAssets, fake.playFn(), fake.closeFn());
    // Times far more than two seconds apart, so spacing rejects none of the three; the first is
    // held in the backend while the others wait in the queue.
    player->play("a.wav", 1 * kSecond);
    player->play("b.wav", 10 * kSecond);
    player->play("c.wav", 20 * kSecond);
    ASSERT_TRUE(fake.waitEntered(1));
    // Destruction has to wait for the held job, so it runs on a second thread while this one
    // releases the job. Done here directly, it would block before release() is reached.
    std::thread destroyer([&] { player.reset(); });
    std::this_thread::sleep_for(100ms);  // let the destructor raise its stop flag
    fake.release();
    destroyer.join();
    // The job already in the backend finishes; the two behind it are dropped.
    EXPECT_EQ(fake.count(), 1u);
}

TEST_F(SoundPlayerTest, UiTestModeRefusesEverythingWithoutAWorker) {
    setenv("OVRIN_UITEST", "", 1);
    // The variable exists just while the constructor runs, so the refusals below rest on what was
    // read then.
    SoundPlayer player(resolveUnderAssets, fake.playFn(), fake.closeFn());
    unsetenv("OVRIN_UITEST");
    EXPECT_FALSE(player.isAvailable());
    for (DeliveryResult r : {player.play("sounds/info.wav", kSecond), player.playNow("sounds/info.wav", 100)}) {
        EXPECT_FALSE(r.attempted);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "Audio is disabled in UI-test mode.");
    }
    player.resetDevice();
    EXPECT_FALSE(player.workerStarted());
}

// A mono 16-bit PCM WAV of silence.
void writeWav(const std::filesystem::path& p, uint32_t rate, uint32_t frames) {
    std::ofstream f(p, std::ios::binary);
    // Integers are written in the machine's byte order, which matches the WAV format on
    // little-endian machines.
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // The size of all that follows this field: 36 header bytes plus two per frame, so 2000 frames
    // give 4036.
    u32(36 + frames * 2);
    f.write("WAVEfmt ", 8);
    u32(16);
    // Format 1 is PCM, and the next 1 is the channel count.
    u16(1);
    u16(1);
    u32(rate);
    // Bytes per second: one channel of two-byte samples, so 22050 Hz gives 44100.
    u32(rate * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(frames * 2);
    std::vector<char> zeros(frames * 2, 0);
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

TEST(SdlAudioBackendTest, ReopensTheDeviceOnlyWhenTheFormatChanges) {
    test::TempDir dir;
    writeWav(dir / "a22k.wav", 22050, 2000);
    writeWav(dir / "b22k.wav", 22050, 1000);
    writeWav(dir / "c44k.wav", 44100, 2000);
    SdlAudioBackend backend;
    std::string error;
    ASSERT_TRUE(backend.play((dir / "a22k.wav").string(), error)) << error;
    ASSERT_TRUE(backend.play((dir / "b22k.wav").string(), error)) << error;
    // Both files share rate, width and channel count, so the second reuses the open device.
    EXPECT_EQ(backend.deviceOpenCount(), 1);
    ASSERT_TRUE(backend.play((dir / "c44k.wav").string(), error)) << error;
    EXPECT_EQ(backend.deviceOpenCount(), 2);
    backend.close();
    EXPECT_FALSE(backend.isOpen());
    ASSERT_TRUE(backend.play((dir / "c44k.wav").string(), error)) << error;
    // The format is unchanged, but after close() the device has to be opened afresh.
    EXPECT_EQ(backend.deviceOpenCount(), 3);

    EXPECT_FALSE(backend.play((dir / "missing.wav").string(), error));
    // Checks the beginning of the message alone, since the reason after the colon comes from the
    // library.
    EXPECT_EQ(error.rfind("could not load " + (dir / "missing.wav").string() + ": ", 0), 0u) << error;
}

TEST(SdlAudioBackendTest, ShippedCuesPlayThroughThePlayer) {
    // Plain tests do not go through the fixture's SetUp, so the variable is cleared here.
    unsetenv("OVRIN_UITEST");
    const char* source = std::getenv("OVRIN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string assets = std::string(source) + "/assets/";
    // Given a resolver alone, the player falls back on its own backend, so the real sound files
    // are decoded and played.
    SoundPlayer player([&](const std::string& rel) { return assets + rel; });
    for (const char* cue : {"sounds/info.wav", "sounds/warning.wav", "sounds/critical.wav"}) {
        DeliveryResult r = player.playNow(cue, 5000);
        EXPECT_TRUE(r.ok) << cue << ": " << r.message;
    }
}

} // namespace
} // namespace ovrin
