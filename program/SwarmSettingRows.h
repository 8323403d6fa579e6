#pragma once

#include <memory>
#include <string>

namespace lumo {
class Widget;
}

namespace ovrin {

class CommandRegistry;
class SettingsManager;
class SettingsView;
class SwarmWiring;

// The Swarm section's own rows on the settings page: the OS-notification switch with its test, the critical alert
// sound with its chooser and player, and the alert-sound switch with its test. Each row keeps its last outcome
// text across rebuilds of the page.
void registerSwarmSettingRows(SettingsView& view, SwarmWiring& swarm);

// The three rows that stand for the swarm editors ("swarm.clusters_editor", "swarm.alerts.rules_editor",
// "swarm.alerts.webhooks_editor"): a button that runs the editor's command; the setting's own value is not shown.
void registerSwarmEditorButtonRows(SettingsView& view, CommandRegistry& commands);
// One such row. A command that is missing or fails is logged; the page stays as it is.
std::unique_ptr<lumo::Widget> buildEditorButtonRow(const std::string& label, const std::string& commandId,
                                                   CommandRegistry& commands);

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
