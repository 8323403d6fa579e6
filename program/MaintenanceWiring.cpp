#include "program/MaintenanceWiring.h"

#include "app/commands/CommandRegistry.h"
#include "maintenance/CrashReporter.h"
#include "maintenance/ui/CrashReportView.h"
#include "shell/AppShell.h"

namespace ovrin {

MaintenanceWiring::MaintenanceWiring(SettingsManager& settings, const std::string& configDir)
    : reporter_(std::make_unique<CrashReporter>(settings, configDir)),
      view_(std::make_unique<CrashReportView>(*reporter_)) {
    // Both exist now: a report found here opens the view at its first frame ("ask"), or is sent at once ("always").
    reporter_->checkPendingReports();
}

MaintenanceWiring::~MaintenanceWiring() {
    // The view reads the reporter: it goes first.
    view_.reset();
    reporter_.reset();
}

void MaintenanceWiring::registerCommands(CommandRegistry& commands) {
    commands.add("help.generate_support_bundle", "Help", "Generate Support Bundle",
                 "Generate a diagnostics bundle with system info and logs", [this] {
                     // A report on its way keeps its page; the bundle can be asked for again once it has gone.
                     if (reporter_->state() == CrashReporter::State::Sending) return;
                     generateSupportBundle(*reporter_);
                     view_->showFirstPage();
                 });
}

void MaintenanceWiring::hostIn(AppShell& shell) { shell.addHostedView(*view_); }

bool MaintenanceWiring::tick() { return reporter_->pollUpload(); }

} // namespace ovrin
