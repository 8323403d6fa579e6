/*
 * Checks which alert notifications make a sound and which file is played for them.
 * SwarmAlertSounds decides by its enabled flag, the severity floor and the kind of notification,
 * then hands a file to a SoundPlayer whose back end here only records the path. Since a play may
 * reach the recorder after playFor has returned, the tests wait for the recording before they
 * compare it.
 */
#include "swarm/engine/SwarmAlertSounds.h"

#include "app/platform/SoundPlayer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace ovrin::swarm {
namespace {

// A player whose back end records the files it was asked to play.
class RecordingPlayer {
public:
    // The first function turns a bundled sound's relative name into a full path, so a recorded
    // path shows whether a file was bundled or custom. The second stands for the playing itself
    // and reports success.
    RecordingPlayer()
        : player_([](const std::string& relative) { return "/assets/" + relative; },
                  [this](const std::string& path, std::string&) {
                      std::lock_guard lock(mutex_);
                      played_.push_back(path);
                      return true;
                  },
                  [] {}) {}

    SoundPlayer& player() { return player_; }
    std::vector<std::string> played() const {
        std::lock_guard lock(mutex_);
        return played_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> played_;
    // Declared last so that it is destroyed first: its callback uses the mutex and the list, which
    // must outlive it.
    SoundPlayer player_;
};

AlertNotification notification(int32_t severity, AlertNotificationKind kind = AlertNotificationKind::Fired) {
    AlertNotification n;
    n.kind = static_cast<int32_t>(kind);
    n.severity = severity;
    return n;
}

TEST(SwarmAlertSoundsTest, WithTheFloorAtCriticalOnlyCriticalAlertsSound) {
    RecordingPlayer recorder;
    SwarmAlertSounds sounds;
    sounds.setPlayer(&recorder.player());
    sounds.setEnabled(true);
    sounds.setMinSeverity(SwarmAlertSounds::parseSoundMinSeverity("critical"));

    // Refused for three reasons: severity 1 is below the floor of 2, a resolved alert makes no
    // sound even at 2, and 0 is lower still. None of them uses up the two-second spacing, as the
    // next call still plays.
    EXPECT_FALSE(sounds.playFor(notification(1)));
    EXPECT_FALSE(sounds.playFor(notification(2, AlertNotificationKind::Resolved)));
    EXPECT_FALSE(sounds.playFor(notification(0)));
    EXPECT_TRUE(sounds.playFor(notification(2)));
    EXPECT_FALSE(sounds.playFor(notification(2))) << "the player spaces sounds by two seconds";
    ASSERT_TRUE(test::waitUntil([&] { return !recorder.played().empty(); }));
    EXPECT_EQ(recorder.played(), std::vector<std::string>{"/assets/sounds/critical.wav"});
}

TEST(SwarmAlertSoundsTest, TheFloorTextAndTheCustomCriticalFile) {
    // The text is matched by case: "Critical" is not recognised and gives 1, while "critical"
    // gives 2.
    EXPECT_EQ(SwarmAlertSounds::parseSoundMinSeverity("Critical"), 1);
    EXPECT_EQ(SwarmAlertSounds::parseSoundMinSeverity("critical"), 2);

    RecordingPlayer recorder;
    SwarmAlertSounds sounds;
    sounds.setPlayer(&recorder.player());
    sounds.setCriticalSoundPath("/home/me/siren.wav");
    EXPECT_FALSE(sounds.playFor(notification(2))) << "sounds are off until enabled";
    sounds.setEnabled(true);
    // No floor was set, and a warning passes. It plays the bundled file, because the custom path
    // replaces only the critical sound.
    EXPECT_TRUE(sounds.playFor(notification(1)));
    ASSERT_TRUE(test::waitUntil([&] { return recorder.played().size() == 1; }));
    // This direct call comes right after a sound and must still play, so the spacing that held
    // back a second playFor does not apply. The list is read without a wait, so the file has to be
    // recorded by the time the call returns.
    const DeliveryResult now = sounds.playCritical();
    EXPECT_TRUE(now.ok) << now.message;
    EXPECT_EQ(recorder.played(),
              (std::vector<std::string>{"/assets/sounds/warning.wav", "/home/me/siren.wav"}));
}

TEST(SwarmAlertSoundsTest, WithoutAPlayerNothingPlays) {
    // Enabled but without setPlayer: playFor just returns false, while playCritical also gives a
    // message to show.
    SwarmAlertSounds sounds;
    sounds.setEnabled(true);
    EXPECT_FALSE(sounds.playFor(notification(2)));
    const DeliveryResult result = sounds.playCritical();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "No audio player is configured.");
}

} // namespace
} // namespace ovrin::swarm
