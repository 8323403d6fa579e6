#pragma once

#include "swarm/engine/ProfileRef.h"

#include <functional>
#include <memory>
#include <vector>

namespace ovrin {

class AppShell;
class CommandRegistry;
class ConnectionDb;
class NotificationCenter;
class SettingsManager;
class SwarmWiring;
class SwarmClusterEditor;
class SwarmRuleEditor;
class SwarmAlertCommandEditor;
class SwarmWebhookEditor;

// The swarm editors (clusters, alert rules, alert commands, webhooks), built once after the swarm wiring and the
// shell: each is a hosted view of the shell, its owner callbacks persist through the swarm wiring, the swarm store or
// the connections database, and its command opens it. A store or credential-store error in a save is logged and
// posted as an error notification; the program runs on and the editor keeps its edits.
class SwarmEditors final {
public:
    SwarmEditors(SwarmWiring& swarm, ConnectionDb& connections, NotificationCenter& notifications,
                 SettingsManager& settings, CommandRegistry& commands, AppShell& shell);
    ~SwarmEditors();
    SwarmEditors(const SwarmEditors&) = delete;
    SwarmEditors& operator=(const SwarmEditors&) = delete;

    SwarmClusterEditor* clusterEditor() { return clusterEditor_.get(); }
    SwarmRuleEditor* ruleEditor() { return ruleEditor_.get(); }
    SwarmAlertCommandEditor* commandEditor() { return commandEditor_.get(); }
    SwarmWebhookEditor* webhookEditor() { return webhookEditor_.get(); }

private:
    // Each editor is destroyed in the unit that builds it, the one that knows its type.
    struct EditorDeleter {
        void operator()(SwarmClusterEditor* editor) const;
        void operator()(SwarmRuleEditor* editor) const;
        void operator()(SwarmAlertCommandEditor* editor) const;
        void operator()(SwarmWebhookEditor* editor) const;
    };

    // Runs an editor's save or load. A database or secret-store error is logged and posted as an error
    // notification, and false comes back; the program runs on and the editor keeps its edits. `what` completes
    // "Could not …" ("save the swarm clusters").
    bool guarded(const char* what, const std::function<void()>& action);
    // The saved SSH connections as the editors offer them, in the database's listing order.
    std::vector<swarm::ProfileRef> profileRefs();

    // SwarmEditors.cpp
    void wireClusterEditor();
    // SwarmEditorsRules.cpp
    void wireRuleEditor();
    // SwarmEditorsAlerts.cpp
    void wireCommandEditor();
    void wireWebhookEditor();
    // Registers one of the editors' commands in the "Swarm" category.
    void registerEditorCommand(const char* id, const char* title, const char* description,
                               std::function<void()> action);

    SwarmWiring& swarm_;
    ConnectionDb& connections_;
    NotificationCenter& notifications_;
    SettingsManager& settings_;
    CommandRegistry& commands_;
    AppShell& shell_;

    std::unique_ptr<SwarmClusterEditor, EditorDeleter> clusterEditor_;
    std::unique_ptr<SwarmRuleEditor, EditorDeleter> ruleEditor_;
    std::unique_ptr<SwarmAlertCommandEditor, EditorDeleter> commandEditor_;
    std::unique_ptr<SwarmWebhookEditor, EditorDeleter> webhookEditor_;
};

} // namespace ovrin
