/*
 * Builds the swarm rows of the settings page and registers them under their setting keys. A
 * builder makes its widgets anew each time the page asks for the row, so a row keeps no state in
 * its widgets: switches and paths come from the settings, and test outcomes from the shared
 * SwarmRowTexts. A callback changes one of those and then requests a rebuild, which is how the new
 * state becomes visible. The editor rows hold just a button that runs a registered command by its
 * id.
 */
#include "program/SwarmSettingRows.h"

#include "app/commands/CommandRegistry.h"
#include "program/SwarmWiring.h"
#include "app/platform/FileDialog.h"
#include "app/platform/SystemNotifier.h"
#include "shell/settingsrows/SettingRowParts.h"
#include "app/settings/SettingsManager.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/Toggle.h"
#include "shell/SettingsView.h"
#include "swarm/engine/SwarmAlertSounds.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

namespace ovrin {

namespace {

std::unique_ptr<lumo::Widget> dimParagraph(std::string text) {
    auto p = std::make_unique<lumo::Paragraph>(std::move(text), 1.1f);
    p->colorKey = "textDim";
    return p;
}

// For "/home/me/ding.wav" this gives "ding.wav". A path that ends in a slash has no file name, so
// the whole path is shown instead of a blank label.
std::string fileNameOf(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? path : name;
}

} // namespace

std::unique_ptr<lumo::Widget> buildNotificationRow(const std::string& key, SettingsManager& settings,
                                                   SettingsView& view, SwarmWiring& swarm,
                                                   const std::shared_ptr<SwarmRowTexts>& texts) {
    auto column = settingRowBox(lumo::Box::Column, 4);
    auto row = settingRowBox(lumo::Box::Row, 10);
    auto toggle = std::make_unique<lumo::Toggle>("", settings.getBool(key));
    // The switch is stored and also set on the notifier directly, before the rebuild reads both
    // again.
    toggle->onChange = [key, &settings, &view, &swarm](bool on) {
        settings.set(key, on);
        swarm.alerts().systemNotifier().enabled = on;
        view.requestRebuild();
    };
    row->addChild(std::move(toggle));
    // The desktop may never answer: the test is handed over and its outcome shows when it arrives.
    row->addChild(std::make_unique<lumo::Button>("Send Test", [texts, &view, &swarm] {
        // SwarmWiring delivers this result from its tick, so the callback may touch the page's
        // data without a lock. It holds texts by shared pointer, since the row that started the
        // test may have been rebuilt by then; the view is held by reference and must still exist.
        swarm.sendTestNotification([texts, &view](const DeliveryResult& result) {
            texts->notification = result.message;
            view.requestRebuild();
        });
    }));
    column->addChild(std::move(row));
    // The last test's outcome takes precedence over the reason why the service is unavailable.
    // With neither to show, the row is just the switch and its button.
    SystemNotifier& notifier = swarm.alerts().systemNotifier();
    if (!texts->notification.empty())
        column->addChild(dimParagraph(texts->notification));
    else if (!notifier.isAvailable())
        column->addChild(dimParagraph(notifier.unavailableReason()));
    return column;
}

std::unique_ptr<lumo::Widget> buildCriticalSoundRow(const std::string& key, SettingsManager& settings,
                                                    SettingsView& view, SwarmWiring& swarm,
                                                    const std::shared_ptr<SwarmRowTexts>& texts) {
    auto column = settingRowBox(lumo::Box::Column, 4);
    auto row = settingRowBox(lumo::Box::Row, 8);
    // An empty path stands for the bundled cue: it decides the label, its dim colour and whether
    // the "Use bundled" button appears.
    const std::string path = settings.getString(key);
    auto name = std::make_unique<lumo::Label>(path.empty() ? std::string("The bundled cue") : fileNameOf(path), 1.15f);
    if (path.empty()) name->colorKey = "textDim";
    name->flex = 1;
    row->addChild(std::move(name));
    row->addChild(std::make_unique<lumo::Button>("Choose\u2026", [key, texts, &settings, &view] {
        const std::optional<std::string> picked = pickOpenFile({{"WAV audio", "wav"}}, "");
        // A cancelled dialog must leave the setting alone; storing an empty path would switch back
        // to the bundled cue.
        if (!picked || picked->empty()) return;
        settings.set(key, *picked);
        // The old outcome was about the previous sound, so it is dropped together with it.
        texts->criticalSound.clear();
        view.requestRebuild();
    }));
    if (!path.empty())
        row->addChild(std::make_unique<lumo::Button>("Use bundled", [key, texts, &settings, &view] {
            settings.set(key, std::string());
            texts->criticalSound.clear();
            view.requestRebuild();
        }));
    row->addChild(std::make_unique<lumo::Button>("Play", [texts, &view, &swarm] {
        // Unlike the notification test, playing returns its result at once, so the text can be set
        // right here. Success reads "Played."; a failure shows its own message, or "Nothing
        // played." if it brought none.
        const DeliveryResult result = swarm.alerts().sounds().playCritical();
        texts->criticalSound = result.ok ? std::string("Played.")
                                         : (result.message.empty() ? std::string("Nothing played.") : result.message);
        view.requestRebuild();
    }));
    column->addChild(std::move(row));
    if (!texts->criticalSound.empty()) {
        auto status = std::make_unique<lumo::Label>(texts->criticalSound, 1.1f);
        status->colorKey = "textDim";
        column->addChild(std::move(status));
    }
    return column;
}

std::unique_ptr<lumo::Widget> buildAlertSoundRow(const std::string& key, SettingsManager& settings,
                                                 SettingsView& view, SwarmWiring& swarm,
                                                 const std::shared_ptr<SwarmRowTexts>& texts) {
    auto column = settingRowBox(lumo::Box::Column, 4);
    auto row = settingRowBox(lumo::Box::Row, 10);
    auto toggle = std::make_unique<lumo::Toggle>("", settings.getBool(key));
    toggle->onChange = [key, &settings, &view, &swarm](bool on) {
        settings.set(key, on);
        // The sounds object gets the new state directly as well, so that a test after the switch
        // already follows it.
        swarm.alerts().sounds().setEnabled(on);
        view.requestRebuild();
    };
    row->addChild(std::move(toggle));
    row->addChild(std::make_unique<lumo::Button>("Play Test", [texts, &view, &swarm] {
        // This plays the same critical cue as the row above and shows its message as it is, for
        // success and failure alike. An empty message adds no paragraph.
        texts->alertSound = swarm.alerts().sounds().playCritical().message;
        view.requestRebuild();
    }));
    column->addChild(std::move(row));
    if (!texts->alertSound.empty()) column->addChild(dimParagraph(texts->alertSound));
    return column;
}

// The three row builders share one SwarmRowTexts. Their lambdas keep it alive for as long as the
// view holds them, which is what carries an outcome from one rebuild to the next.
void registerSwarmSettingRows(SettingsView& view, SwarmWiring& swarm) {
    auto texts = std::make_shared<SwarmRowTexts>();
    view.setCustomRow("swarm.alerts.os_notifications",
                      [&swarm, texts](const std::string& key, SettingsManager& settings, SettingsView& page) {
                          return buildNotificationRow(key, settings, page, swarm, texts);
                      });
    view.setCustomRow("swarm.alerts.sound_critical",
                      [&swarm, texts](const std::string& key, SettingsManager& settings, SettingsView& page) {
                          return buildCriticalSoundRow(key, settings, page, swarm, texts);
                      });
    view.setCustomRow("swarm.alerts.sound",
                      [&swarm, texts](const std::string& key, SettingsManager& settings, SettingsView& page) {
                          return buildAlertSoundRow(key, settings, page, swarm, texts);
                      });
}

std::unique_ptr<lumo::Widget> buildEditorButtonRow(const std::string& label, const std::string& commandId,
                                                   CommandRegistry& commands) {
    auto row = settingRowBox(lumo::Box::Row, 8);
    // The command id is copied into the button: the caller may pass a temporary string, as
    // registerSwarmEditorButtonRows does, and the click comes long after it is gone.
    row->addChild(std::make_unique<lumo::Button>(label, [commandId, &commands] {
        try {
            commands.execute(commandId);
        } catch (const std::exception& e) {
            spdlog::warn("Settings: '{}' did not run: {}", commandId, e.what());
        }
    }));
    return row;
}

void registerSwarmEditorButtonRows(SettingsView& view, CommandRegistry& commands) {
    struct EditorButton {
        const char* key;
        const char* label;
        const char* command;
    };
    // The third column must match the id under which the editor's command was registered:
    // "swarm.rules.edit" comes from wireRuleEditor and "swarm.webhooks.edit" from
    // wireWebhookEditor. A mismatch shows only on a click, as a logged warning.
    static constexpr EditorButton kButtons[] = {
        {"swarm.clusters_editor", "Manage clusters\u2026", "swarm.clusters.edit"},
        {"swarm.alerts.rules_editor", "Manage alert rules\u2026", "swarm.rules.edit"},
        {"swarm.alerts.webhooks_editor", "Manage webhooks\u2026", "swarm.webhooks.edit"},
    };
    for (const EditorButton& button : kButtons) {
        // The entry is captured by value, which copies three pointers to string literals, so the
        // lambda does not depend on the loop variable.
        view.setCustomRow(button.key, [&commands, button](const std::string&, SettingsManager&, SettingsView&) {
            return buildEditorButtonRow(button.label, button.command, commands);
        });
    }
}

} // namespace ovrin
