#pragma once

#include <memory>
#include <string>

namespace lumo {
class Widget;
}

namespace ovrin {

class SettingsManager;
class SettingsView;
class SwarmWiring;

// The Swarm section's own rows on the settings page: the OS-notification switch with its test, the critical alert
// sound with its chooser and player, and the alert-sound switch with its test. Each row keeps its last outcome
// text across rebuilds of the page.
void registerSwarmSettingRows(SettingsView& view, SwarmWiring& swarm);

// The rows one by one, for the page and for tests. The status texts live in `texts`, shared with the callbacks.
struct SwarmRowTexts {
    std::string notification;
    std::string criticalSound;
    std::string alertSound;
};
std::unique_ptr<lumo::Widget> buildNotificationRow(const std::string& key, SettingsManager& settings,
                                                   SettingsView& view, SwarmWiring& swarm,
                                                   const std::shared_ptr<SwarmRowTexts>& texts);
std::unique_ptr<lumo::Widget> buildCriticalSoundRow(const std::string& key, SettingsManager& settings,
                                                    SettingsView& view, SwarmWiring& swarm,
                                                    const std::shared_ptr<SwarmRowTexts>& texts);
std::unique_ptr<lumo::Widget> buildAlertSoundRow(const std::string& key, SettingsManager& settings,
                                                 SettingsView& view, SwarmWiring& swarm,
                                                 const std::shared_ptr<SwarmRowTexts>& texts);

} // namespace ovrin
