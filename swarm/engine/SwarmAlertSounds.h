#pragma once

#include "app/platform/DeliveryResult.h"
#include "swarm/engine/SwarmAlertTypes.h"

#include <cstdint>
#include <string>

namespace ovrin {
class SoundPlayer;
}

namespace ovrin::swarm {

// Decides which alert notifications make a sound and which file, and hands it to the application's sound player.
// UI thread only.
class SwarmAlertSounds final {
public:
    static constexpr const char* kInfoSound = "sounds/info.wav";
    static constexpr const char* kWarningSound = "sounds/warning.wav";
    static constexpr const char* kCriticalSound = "sounds/critical.wav";

    // 2 for exactly "critical", 1 for anything else.
    static int32_t parseSoundMinSeverity(const std::string& text);

    void setPlayer(SoundPlayer* player) { player_ = player; }
    SoundPlayer* player() const { return player_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isEnabled() const { return enabled_; }
    // Stores 2 for 2, else 1.
    void setMinSeverity(int32_t severity);
    int32_t minSeverity() const { return minSeverity_; }
    // Empty: the built-in critical sound.
    void setCriticalSoundPath(std::string path) { criticalSoundPath_ = std::move(path); }
    const std::string& criticalSoundPath() const { return criticalSoundPath_; }

    // True when the player accepted the notification's sound.
    bool playFor(const AlertNotification& notification);
    // Plays the critical sound now and waits up to 2 s for the outcome.
    DeliveryResult playCritical();

private:
    std::string criticalFile() const;

    SoundPlayer* player_ = nullptr;
    bool enabled_ = false;
    int32_t minSeverity_ = 1;
    std::string criticalSoundPath_;
};

} // namespace ovrin::swarm
