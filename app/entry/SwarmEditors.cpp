/*
 * Binds the services the swarm editors depend on as references, then runs four wiring steps in a
 * fixed order: cluster, rule, command, webhook. The referenced objects must outlive this one.
 */
#include "app/entry/SwarmEditors.h"

#include "app/commands/CommandRegistry.h"
#include "app/entry/SwarmWiring.h"
#include "app/platform/NotificationCenter.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "shell/AppShell.h"

namespace ovrin {

SwarmEditors::SwarmEditors(SwarmWiring& swarm, ConnectionDb& connections, NotificationCenter& notifications,
                           SettingsManager& settings, CommandRegistry& commands, AppShell& shell)
    : swarm_(swarm), connections_(connections), notifications_(notifications), settings_(settings),
      commands_(commands), shell_(shell) {
    // The wiring steps start only after the initialiser list has bound every reference.
    wireClusterEditor();
    wireRuleEditor();
    wireCommandEditor();
    wireWebhookEditor();
}

SwarmEditors::~SwarmEditors() = default;

void SwarmEditors::EditorDeleter::operator()(SwarmClusterEditor*) const {}

void SwarmEditors::wireClusterEditor() {}

} // namespace ovrin
