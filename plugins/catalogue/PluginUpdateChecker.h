#pragma once

#include "app/Mailbox.h"
#include "app/WorkerThread.h"
#include "plugins/catalogue/PackageInstaller.h"
#include "plugins/catalogue/PluginCallScan.h"
#include "plugins/runtime/PluginMetadata.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ovrin {

class PluginEngine;
class SettingsManager;

// Refused: the source answered with an archive that is not an update of this package (it fails the install's
// checks, or carries another id); `error` says why, and the installed version stays.
enum class PluginUpdateStatus : int { NotChecked = 0, UpToDate = 1, UpdateAvailable = 2, CheckFailed = 3, Refused = 4 };

// The outcome of one probe for one tracked plug-in.
struct PluginUpdateInfo {
    std::string id;
    std::string name;
    std::string installedVersion;
    std::string availableVersion;   // UpdateAvailable only
    std::string sourceUrl;
    std::string stagedArchive;      // the downloaded archive kept for the install, UpdateAvailable only
    std::string sha256;             // of the staged archive
    PluginZipValidation validation; // of the staged archive
    PluginCallScan commands;        // what the staged archive's plugin.lua runs and reads
    PluginUpdateStatus status = PluginUpdateStatus::NotChecked;
    std::string error;              // CheckFailed and Refused only
    int64_t checkedAt = 0;          // when the probe of this package began, 100 ns units since 1970 UTC
};

// The same for a tracked screensaver; its installed version is the one its source record names.
struct ScreensaverUpdateInfo {
    std::string id;
    std::string name;
    std::string installedVersion;
    std::string availableVersion;
    std::string sourceUrl;
    std::string stagedArchive;
    std::string sha256;
    ScreensaverZipValidation validation;
    PluginUpdateStatus status = PluginUpdateStatus::NotChecked;
    std::string error;
    int64_t checkedAt = 0;
};

// Looks for newer versions of the packages installed from a URL or the catalogue (those whose source.json names a
// source URL). A probe fetches each source again on a worker, checks the archive exactly as an install would, and
// keeps a newer one of the same id as a staged file in the temporary folder; it never replaces anything itself.
// The worker hands its results back through a Mailbox ringing the plug-in scheduler's wake; `tick` (and every
// accessor) applies them on the UI thread, which alone owns the results. UI thread only, except the worker.
class PluginUpdateChecker final {
public:
    using Status = PluginUpdateStatus;
    enum class State : int { Idle = 0, Probing = 1 };
    // The loaded plug-ins, read on the UI thread when a probe starts.
    using PluginList = std::function<std::vector<PluginMetadata>()>;

    static constexpr int64_t kUnitsPerHour = 36'000'000'000;

    PluginUpdateChecker(SettingsManager& settings, PluginEngine* engine);
    PluginUpdateChecker(SettingsManager& settings, PluginList plugins);
    ~PluginUpdateChecker();
    PluginUpdateChecker(const PluginUpdateChecker&) = delete;
    PluginUpdateChecker& operator=(const PluginUpdateChecker&) = delete;

    // Probes at once when "plugins.update_check.enabled", else logs that it is disabled.
    void start();
    // Once per loop turn: applies a finished probe, then starts one when enabled and none has completed yet or the
    // last completed "plugins.update_check.interval_hours" ago (at least 1).
    void tick();
    // Starts a probe unless one runs.
    void checkNow();
    // Cancels a probe in flight (its download ends within a few dozen milliseconds) and joins it; what it had
    // gathered is applied. Staged archives stay.
    void shutdown();

    State state() const { return state_; }
    int64_t lastProbeAt();
    std::map<std::string, PluginUpdateInfo> pluginUpdates();
    std::map<std::string, ScreensaverUpdateInfo> screensaverUpdates();
    std::optional<PluginUpdateInfo> pluginUpdate(const std::string& id);
    std::optional<ScreensaverUpdateInfo> screensaverUpdate(const std::string& id);
    // After the update was installed or the package removed: its staged archive goes, and a probe running now
    // does not bring the entry back.
    void clearPluginUpdate(const std::string& id);
    void clearScreensaverUpdate(const std::string& id);

    // "<tmp>/ovrin-plugin-update-<id>-<n>.zip" and "<tmp>/ovrin-screensaver-update-<id>-<n>.zip"; empty for an id
    // that is not a valid package id (it would not stay inside the temporary folder).
    static std::string pluginTempZipPath(const std::string& id);
    static std::string screensaverTempZipPath(const std::string& id);

    // 100 ns units since 1970-01-01 UTC.
    static int64_t now();

private:
    struct Outcome {
        std::map<std::string, PluginUpdateInfo> plugins;
        std::map<std::string, ScreensaverUpdateInfo> screensavers;
        int64_t completedAt = 0;
    };

    bool enabled() const;
    void drain();
    void apply(Outcome outcome);
    void probeAll(std::vector<PluginMetadata> plugins, std::string pluginsDir, std::string screensaversDir);
    bool probePlugin(const std::string& folder, PluginUpdateInfo& info);
    bool probeScreensaver(const std::string& folder, ScreensaverUpdateInfo& info);

    SettingsManager& settings_;
    PluginList pluginList_;
    State state_ = State::Idle;
    std::atomic<bool> stopRequested_{false};
    std::map<std::string, PluginUpdateInfo> plugins_;
    std::map<std::string, ScreensaverUpdateInfo> screensavers_;
    int64_t lastProbeAt_ = 0;
    std::set<std::string> clearedPlugins_;
    std::set<std::string> clearedScreensavers_;
    std::shared_ptr<Mailbox<Outcome>> mailbox_;
    WorkerThread worker_;
};

} // namespace ovrin
