/*
 * Filters alert notifications down to those worth a sound and passes the chosen file to the
 * player. The automatic path needs a player, the enabled switch and a severity at or above the
 * floor. The manual path needs only the player and ignores both settings.
 */
#include "swarm/engine/SwarmAlertSounds.h"

#include "app/platform/SoundPlayer.h"

#include <chrono>

namespace ovrin::swarm {

namespace {

constexpr int64_t kPlayNowWaitMs = 2000;

int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int32_t SwarmAlertSounds::parseSoundMinSeverity(const std::string& text) {
    return text == "critical" ? 2 : 1;
}

void SwarmAlertSounds::setMinSeverity(int32_t severity) {
    // Only 1 and 2 can be stored, so an info floor is not possible.
    minSeverity_ = severity == 2 ? 2 : 1;
}

std::string SwarmAlertSounds::criticalFile() const {
    return criticalSoundPath_.empty() ? std::string(kCriticalSound) : criticalSoundPath_;
}

bool SwarmAlertSounds::playFor(const AlertNotification& notification) {
    if (!player_ || !enabled_) return false;
    if (notification.kind == static_cast<int32_t>(AlertNotificationKind::Resolved)) return false;
    if (notification.severity == static_cast<int32_t>(Severity::Info)) return false;
    // Info has already returned above, so whatever is not Warning ranks as 2 and passes either
    // floor. With the floor at 2, a Warning has level 1 and stays silent.
    const int32_t level = notification.severity == static_cast<int32_t>(Severity::Warning) ? 1 : 2;
    const int32_t floor = minSeverity_ == 0 || minSeverity_ == 1 ? minSeverity_ : 2;
    if (level < floor) return false;
    std::string file;
    if (notification.severity == static_cast<int32_t>(Severity::Warning))
        file = kWarningSound;
    else if (notification.severity == static_cast<int32_t>(Severity::Critical))
        file = criticalFile();
    else
        file = kInfoSound;
    return player_->play(file, steadyNowNs()).ok;
}

DeliveryResult SwarmAlertSounds::playCritical() {
    if (!player_) return DeliveryResult{false, false, "No audio player is configured."};
    return player_->playNow(criticalFile(), kPlayNowWaitMs);
}

} // namespace ovrin::swarm
