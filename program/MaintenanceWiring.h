#pragma once

#include <memory>
#include <string>

namespace ovrin {

class AppShell;
class CommandRegistry;
class CrashReportView;
class CrashReporter;
class SettingsManager;

// The crash reporter and its view: made right after the settings are registered, so that a crash an earlier run
// left behind is looked at before anything else can fail; its command is registered before the user's key bindings
// load, and its view joins the shell's hosted views near the end of their order.
class MaintenanceWiring final {
public:
    MaintenanceWiring(SettingsManager& settings, const std::string& configDir);
    // Cancels an upload in flight at once: the crash file stays and is offered at the next start.
    ~MaintenanceWiring();
    MaintenanceWiring(const MaintenanceWiring&) = delete;
    MaintenanceWiring& operator=(const MaintenanceWiring&) = delete;

    CrashReporter& reporter() { return *reporter_; }
    CrashReportView& view() { return *view_; }
    // "help.generate_support_bundle", which the Help menu's entry runs.
    void registerCommands(CommandRegistry& commands);
    void hostIn(AppShell& shell);
    // The per-iteration work of the loop: a finished upload is taken up; true when the page changes.
    bool tick();

private:
    std::unique_ptr<CrashReporter> reporter_;
    std::unique_ptr<CrashReportView> view_;
};

} // namespace ovrin
