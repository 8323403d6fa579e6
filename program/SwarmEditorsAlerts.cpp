/*
 * Connects the alert-command and webhook editors to the shell, the swarm services and the command
 * registry. Each wire method creates its editor, hosts it in the shell, installs the save callback
 * and registers a command that reads the current data before it opens the view. Saves and opens
 * run inside guarded, which is told in words what was being attempted. The callbacks refer to the
 * editor and to this object, so both must live for as long as the shell or the registry can call
 * them.
 */
#include "program/SwarmEditors.h"

#include "app/commands/CommandRegistry.h"
#include "program/SwarmWiring.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "shell/AppShell.h"
#include "swarm/engine/WebhookDispatcher.h"
#include "swarm/ui/SwarmCommandEditor.h"
#include "swarm/ui/SwarmWebhookEditor.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

namespace ovrin {

namespace {

constexpr const char* kTestQueued = "Queued a test delivery \u2014 watch for it arriving.";
constexpr const char* kTestNotSent = "Nothing was sent. Check the URL, or that a transport is configured.";

} // namespace

// Deleting needs the complete editor type, which is included here; the overload for the rule
// editor sits beside its own include for the same reason.
void SwarmEditors::EditorDeleter::operator()(SwarmAlertCommandEditor* editor) const { delete editor; }
void SwarmEditors::EditorDeleter::operator()(SwarmWebhookEditor* editor) const { delete editor; }

void SwarmEditors::wireCommandEditor() {
    // The member owns the editor, while the callbacks below hold a plain reference to it.
    // Resetting the member later would leave them dangling.
    commandEditor_.reset(new SwarmAlertCommandEditor());
    SwarmAlertCommandEditor& editor = *commandEditor_;
    shell_.addHostedView(editor);
    // New commands get their ids written into the editor's list, so that saving one again updates it.
    editor.setOnSave([this](std::vector<SwarmAlertCommandDef>& commands) {
        // The vector is captured by reference because saveAlertCommands writes the new ids into
        // it.
        guarded("save the alert commands", [this, &commands] { swarm_.saveAlertCommands(commands); });
    });
    registerEditorCommand("swarm.commands.edit", "Manage Alert Commands\u2026",
                    "Run a program on this machine when an alert fires.", [this, &editor] {
                        guarded("open the alert commands", [this, &editor] {
                            // Read at each open, so a changed setting shows the next time the
                            // editor is opened.
                            editor.commandsAllowed = settings_.getBool("swarm.alerts.allow_commands");
                            editor.open(connections_.allAlertCommands());
                        });
                    });
}

void SwarmEditors::wireWebhookEditor() {
    webhookEditor_.reset(new SwarmWebhookEditor());
    SwarmWebhookEditor& editor = *webhookEditor_;
    shell_.addHostedView(editor);
    editor.setOnSave([this](std::vector<swarm::WebhookConfig>& webhooks, const std::map<std::string, std::string>& urls) {
        guarded("save the alert webhooks", [this, &webhooks, &urls] { swarm_.saveWebhooks(webhooks, urls); });
    });
    editor.setOnTest([this](const swarm::WebhookConfig& webhook, const std::string& url) {
        // The result counts queued deliveries: 1 gives the text about watching for it, 0 the text
        // that nothing was sent. Neither says that a delivery arrived.
        return swarm_.webhooks().testSend(webhook, url) > 0 ? std::string(kTestQueued) : std::string(kTestNotSent);
    });
    registerEditorCommand("swarm.webhooks.edit", "Manage Alert Webhooks\u2026",
                    "Post alerts to Slack, Discord or any endpoint that accepts JSON.", [this, &editor] {
                        guarded("open the alert webhooks", [this, &editor] {
                            swarm::WebhookDispatcher& dispatcher = swarm_.webhooks();
                            // Records loaded from swarm.db carry header names only: the values come back from the
                            // credential store, so that the form shows them and a later save keeps them.
                            std::vector<swarm::WebhookConfig> webhooks = dispatcher.webhooksSnapshot();
                            // The list is a local copy, so filling in the headers changes what the
                            // form receives and not the dispatcher's own records.
                            for (swarm::WebhookConfig& webhook : webhooks)
                                webhook.headers = dispatcher.resolveWebhookHeaders(webhook);
                            // Called while the view builds its scene: a store that fails shows as no URL stored.
                            editor.open(std::move(webhooks), [&dispatcher](const swarm::WebhookConfig& webhook) {
                                // The dispatcher belongs to swarm_, so the reference stays valid
                                // after this command has returned.
                                try {
                                    return dispatcher.resolveWebhookUrl(webhook);
                                } catch (const std::exception& e) {
                                    spdlog::error("Swarm: could not read the URL of webhook '{}': {}", webhook.id,
                                                  e.what());
                                    return std::string();
                                }
                            });
                        });
                    });
}

} // namespace ovrin
