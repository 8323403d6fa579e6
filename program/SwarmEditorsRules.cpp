/*
 * Connects the alert rule editor to the rule store, the running alert engine and the command
 * registry. A save goes to the database and reaches the engine only when that write succeeded; a
 * failure is logged, posted as a notification and shown in the editor. Opening goes the other way:
 * the editor receives the engine's current rules and, if there is one, the latest snapshot of the
 * first cluster.
 */
#include "program/SwarmEditors.h"

#include "app/commands/Command.h"
#include "app/commands/CommandRegistry.h"
#include "program/SwarmWiring.h"
#include "app/platform/Notification.h"
#include "app/platform/NotificationCenter.h"
#include "shell/AppShell.h"
#include "swarm/engine/SwarmRules.h"
#include "swarm/ui/SwarmRuleEditor.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace ovrin {

void SwarmEditors::EditorDeleter::operator()(SwarmRuleEditor* editor) const { delete editor; }

void SwarmEditors::wireRuleEditor() {
    ruleEditor_.reset(new SwarmRuleEditor());
    SwarmRuleEditor& editor = *ruleEditor_;
    editor.setSeededRulesProvider([] { return swarm::seededAlertRules(); });
    editor.setOnSave([this, &editor](std::vector<swarm::AlertRule> rules) {
        // The store first: the engine only takes rules that will still be there after a restart. A failed write
        // leaves both as they were, and the editor keeps its list so that the next change can try again.
        std::string failure;
        // The store can report failure by returning false or by throwing. Both are turned into
        // text here, so that one path below handles them.
        try {
            if (!swarm_.store().replaceAlertRules(rules)) failure = "the swarm database refused the write";
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure.empty()) {
            // The rules can be moved only now, because the store had to read them first.
            swarm_.alerts().setRules(std::move(rules));
            return;
        }
        spdlog::error("Swarm: could not store the alert rules: {}", failure);
        Notification n;
        n.key = "swarm:rules";
        n.title = "Alert rules not saved";
        n.body = "The rules could not be written to the swarm database (" + failure +
                 "). The editor keeps your changes; the next change tries again.";
        n.level = 2;
        n.timeoutMs = 8000;
        notifications_.post(std::move(n));
        editor.statusText = "Not saved: the swarm database refused the change. Your edits are kept here.";
        editor.dirty = true;
    });
    shell_.addHostedView(editor);

    commands_.add("swarm.rules.edit", "Swarm", "Manage Alert Rules\u2026",
                  "Create, edit and test alert rules, with a live preview of what each one matches.", [this, &editor] {
                      // This stays null when no cluster is monitored, its status is unknown or no
                      // snapshot has arrived yet; the editor opens all the same.
                      std::shared_ptr<const swarm::SwarmSnapshot> latest;
                      if (const std::string first = swarm_.firstClusterId(); !first.empty())
                          if (const auto* status = swarm_.manager().clusterStatus(first)) latest = status->latest;
                      editor.open(swarm_.alerts().rules(), std::move(latest));
                  });
}

} // namespace ovrin
