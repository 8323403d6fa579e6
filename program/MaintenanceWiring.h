#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovrin {

class AppShell;
class CommandRegistry;
class CrashReportView;
class CrashReporter;
class SettingsManager;
struct HeldSecrets;
class UpdateBannerView;
class UpdateChecker;

// The crash reporter and its view, the update checker with its banner and dialog: made right after the settings
// are registered, so that a crash an earlier run left behind is looked at before anything else can fail and the
// day's update check starts while the window is being built; their commands are registered before the user's key
// bindings load, and their views join the shell's hosted views at the end of their order.
class MaintenanceWiring final {
public:
    // `secretValues` gathers the secrets the program holds; every report is scrubbed of them (none when empty).
    MaintenanceWiring(SettingsManager& settings, const std::string& configDir,
                      std::function<HeldSecrets()> secretValues = {});
    // Cancels an upload or download in flight at once: the crash file stays and is offered at the next start, a
    // downloaded archive goes.
    ~MaintenanceWiring();
    MaintenanceWiring(const MaintenanceWiring&) = delete;
    MaintenanceWiring& operator=(const MaintenanceWiring&) = delete;

    CrashReporter& reporter() { return *reporter_; }
    CrashReportView& view() { return *view_; }
    UpdateChecker& updates() { return *checker_; }
    // "help.generate_support_bundle" and "help.check_for_updates", which the Help menu's entries run.
    void registerCommands(CommandRegistry& commands);
    // The two modals, and the update banner's slot.
    void hostIn(AppShell& shell);
    // Called once when a new release has been put in place: the program should close as the window's close does.
    void setRestartHandler(std::function<void()> restart) { restart_ = std::move(restart); }
    // The per-iteration work of the loop: a finished upload, check or download is taken up and the time of the
    // last update check recorded; true when a page or the progress changes.
    bool tick();
    // The new release's program, once one is in place; empty otherwise.
    std::string restartExecutable() const;
    // This start is the first of a release just put in place in `installDir`. It tells the older release that
    // started it that it has come up once its first frame is drawn; it marks itself good (the previous release kept
    // for it goes) only once it has run for kReleaseTrialMs, or quit cleanly before that, so that a release that
    // crashes or is killed in its first half minute is rolled back at the next start.
    void confirmReleaseOnceStarted(std::string installDir) { trialInstallDir_ = std::move(installDir); }
    // The loop ended normally and everything is saved: a release on trial has passed it.
    void confirmReleaseAtCleanQuit();
    static constexpr int kReleaseTrialMs = 30000;

private:
    std::unique_ptr<CrashReporter> reporter_;
    std::unique_ptr<CrashReportView> view_;
    std::unique_ptr<UpdateChecker> checker_;
    std::unique_ptr<UpdateBannerView> banner_;
    std::function<void()> restart_;
    bool restartAsked_ = false;
    std::string trialInstallDir_;
    int ticks_ = 0;
    bool startConfirmed_ = false;
    std::chrono::steady_clock::time_point startedAt_;
};

} // namespace ovrin
