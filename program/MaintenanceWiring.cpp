#include "program/MaintenanceWiring.h"

#include "app/commands/CommandRegistry.h"
#include "app/platform/WatchedStart.h"
#include "maintenance/CrashReporter.h"
#include "maintenance/SelfUpdate.h"
#include "maintenance/UpdateChecker.h"
#include "maintenance/ui/CrashReportView.h"
#include "maintenance/ui/UpdateBannerView.h"
#include "shell/AppShell.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>

namespace ovrin {

MaintenanceWiring::MaintenanceWiring(SettingsManager& settings, const std::string& configDir,
                                     std::function<HeldSecrets()> secretValues)
    : reporter_(std::make_unique<CrashReporter>(settings, configDir)),
      view_(std::make_unique<CrashReportView>(*reporter_)), checker_(std::make_unique<UpdateChecker>(settings)),
      banner_(std::make_unique<UpdateBannerView>(*checker_)) {
    reporter_->setSecretSource(std::move(secretValues));
    // A release that did not start was swapped back out by the start-up's recovery: the banner says so.
    if (const SelfUpdate::InstallInfo install = SelfUpdate::detectInstall(); !install.installDir.empty())
        checker_->setReturnedNote(SelfUpdate::takeReturnedToPreviousNote(install.installDir));
    // The day's check runs on its worker while the window is built.
    checker_->autoCheckIfDue();
    // Both exist now: a crash file found here has its frames named on the reporter's worker; the tick that takes
    // it up opens the view ("ask") or sends the report ("always").
    reporter_->checkPendingReports();
}

MaintenanceWiring::~MaintenanceWiring() {
    // The views read their models: they go first.
    banner_.reset();
    checker_.reset();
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
    commands.add("help.check_for_updates", "Help", "Check for Updates", "Check if a newer version of Ovrin is available",
                 [this] {
                     checker_->checkNow();
                     banner_->showDialog();
                 });
}

void MaintenanceWiring::hostIn(AppShell& shell) {
    shell.addHostedView(*view_);
    shell.addHosted(&banner_->dialogHost());
    shell.setBanner([this] { return checker_->shouldShowBanner(); }, [this] { return banner_->bannerKeyChanged(); },
                    [this] { return banner_->buildBannerScene(); });
}

namespace {

// A test may shorten the trial; only under the UI-test switch, so no user setting of the environment can.
int releaseTrialMs() {
    const char* value = std::getenv("OVRIN_UITEST_RELEASE_TRIAL_MS");
    if (!std::getenv("OVRIN_UITEST") || !value || !*value) return MaintenanceWiring::kReleaseTrialMs;
    return std::max(0, std::atoi(value));
}

} // namespace

void MaintenanceWiring::confirmReleaseAtCleanQuit() {
    if (trialInstallDir_.empty()) return;
    // Marked before it is said: the log line is what a watcher takes for the release being kept.
    SelfUpdate::markRunningReleaseGood(trialInstallDir_);
    spdlog::info("SelfUpdate: the new release quit cleanly; it is kept");
    trialInstallDir_.clear();
}

bool MaintenanceWiring::tick() {
    // The second turn: the first one's frame has been drawn, so the release has come up whole. The older
    // release that started this one, when it waits for word of that, then leaves it running.
    if (!startConfirmed_ && ++ticks_ >= 2) {
        startConfirmed_ = true;
        startedAt_ = std::chrono::steady_clock::now();
        reportStarted();
    }
    if (startConfirmed_ && !trialInstallDir_.empty() &&
        std::chrono::steady_clock::now() - startedAt_ >= std::chrono::milliseconds(releaseTrialMs())) {
        SelfUpdate::markRunningReleaseGood(trialInstallDir_);
        spdlog::info("SelfUpdate: the new release has run for {} s; it is kept", releaseTrialMs() / 1000);
        trialInstallDir_.clear();
    }
    // The log reaches its file at every turn: an end the crash handler cannot see (a kill, a stack overflow on a
    // thread without an alternate stack) then loses at most this turn's lines from the report of it.
    spdlog::default_logger_raw()->flush();
    bool changed = reporter_->pollUpload();
    changed = checker_->tick() || changed;
    checker_->persistLastCheckTime();
    if (checker_->restartRequested() && !restartAsked_) {
        restartAsked_ = true;
        if (restart_) restart_();
    }
    return changed;
}

std::string MaintenanceWiring::restartExecutable() const {
    return checker_->restartRequested() ? checker_->restartExecutable() : std::string();
}

} // namespace ovrin
