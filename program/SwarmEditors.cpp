/*
 * Builds the cluster editor, registers its command and holds helpers the swarm editors share.
 * Opening and saving clusters both run inside guarded, which turns an exception into a log line
 * and a notification instead of letting it reach the caller. The command reads the clusters and
 * connections from the database into the editor, and the editor's save callback hands its list to
 * the swarm wiring.
 */
#include "program/SwarmEditors.h"

#include "app/commands/CommandRegistry.h"
#include "program/SwarmWiring.h"
#include "app/platform/NotificationCenter.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "shell/AppShell.h"
#include "swarm/ui/SwarmClusterEditor.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace ovrin {

SwarmEditors::SwarmEditors(SwarmWiring& swarm, ConnectionDb& connections, NotificationCenter& notifications,
                           SettingsManager& settings, CommandRegistry& commands, AppShell& shell)
    : swarm_(swarm), connections_(connections), notifications_(notifications), settings_(settings),
      commands_(commands), shell_(shell) {
    // The shell stacks its hosted views in this order, and the commands come in it too.
    wireRuleEditor();
    wireClusterEditor();
    wireWebhookEditor();
    wireCommandEditor();
}

SwarmEditors::~SwarmEditors() = default;

void SwarmEditors::registerEditorCommand(const char* id, const char* title, const char* description,
                                         std::function<void()> action) {
    commands_.add(id, "Swarm", title, description, std::move(action));
}

void SwarmEditors::EditorDeleter::operator()(SwarmClusterEditor* editor) const { delete editor; }

bool SwarmEditors::guarded(const char* what, const std::function<void()>& action) {
    std::string reason;
    try {
        action();
        return true;
    } catch (const std::exception& e) {
        // The text is copied because what() points into the exception, which may be gone once the
        // handler ends. The catch-all below covers throws that do not derive from std::exception.
        reason = e.what();
    } catch (...) {
        reason = "unknown error";
    }
    spdlog::error("Swarm: could not {}: {}", what, reason);
    Notification notice;
    notice.key = "swarm:editor";
    notice.title = std::string("Could not ") + what;
    notice.body = reason;
    notice.level = 2;
    notice.timeoutMs = 10000;
    notifications_.post(std::move(notice));
    return false;
}

// A database error passes straight through here, so it is called from inside guarded.
std::vector<swarm::ProfileRef> SwarmEditors::profileRefs() {
    std::vector<swarm::ProfileRef> refs;
    for (const ConnectionProfile& profile : connections_.allProfiles())
        refs.push_back(swarm::ProfileRef{profile.id, profile.name, profile.hostname});
    return refs;
}

void SwarmEditors::wireClusterEditor() {
    clusterEditor_.reset(new SwarmClusterEditor());
    // The command registered below keeps this reference, so clusterEditor_ must not be reset to
    // another editor while that command can still run.
    SwarmClusterEditor& editor = *clusterEditor_;
    shell_.addHostedView(editor);
    // New clusters get their ids written into the editor's list, so a later save updates them.
    editor.setOnSave([this](std::vector<SwarmClusterDef>& definitions) {
        guarded("save the swarm clusters", [this, &definitions] { swarm_.saveClusters(definitions); });
    });
    registerEditorCommand("swarm.clusters.edit", "Manage Swarm Clusters\u2026",
                          "Define which Docker Swarm clusters to monitor and the connections to reach them.",
                          [this, &editor] {
                              // Both reads are arguments of open, so a throw from either leaves
                              // the editor unopened.
                              guarded("open the swarm clusters", [this, &editor] {
                                  editor.open(connections_.allSwarmClusters(), profileRefs());
                              });
                          });
}

} // namespace ovrin
