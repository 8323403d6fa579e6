#pragma once

#include "app/Mailbox.h"
#include "app/WorkerThread.h"
#include "maintenance/SelfUpdate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ovrin {

class SettingsManager;

namespace http {
class IHttpClient;
}

enum class UpdateState : int32_t {
    Idle = 0,
    Checking = 1,
    UpdateAvailable = 2,
    UpToDate = 3,
    Downloading = 4,
    ReadyToApply = 5,
    Applying = 6,
    Error = 7,
};

// Finds out whether a newer release exists (a manifest signed with the release key, read over HTTPS), downloads
// its archive, checks its digest and puts it in place of the running program. The network and the unpacking run
// on one worker at a time; their results come back through a mailbox that `tick` takes up on the UI thread, so
// every field here belongs to the UI thread.
class UpdateChecker final {
public:
    using ClientFactory = std::function<std::unique_ptr<http::IHttpClient>()>;

    // `makeClient` makes the HTTP client of each request (libcurl's when empty).
    explicit UpdateChecker(SettingsManager& settings, ClientFactory makeClient = {});
    // Cancels a check or download in flight at once and removes the archive it downloaded.
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // Start-up: a check when "updates.check_enabled" holds and the last one is a day old or more.
    void autoCheckIfDue();
    void checkNow();
    void startDownload();
    void dismiss();
    // "Restart Ovrin Now": unpacks and swaps in the verified release; on success `restartRequested` turns true
    // and the program should close as the window's close does, then start `restartExecutable`.
    void applyUpdate();
    // After each presented frame: records the time of the last manifest request in "updates.last_check_time".
    void persistLastCheckTime();
    // UI thread, every loop turn: takes up the worker's results. True on a new state or progress percent.
    bool tick();

    bool shouldShowBanner() const;
    bool isCritical() const;

    UpdateState state() const { return state_; }
    int32_t progress() const { return progress_; }
    const std::string& version() const { return version_; }
    const std::string& releaseNotes() const { return releaseNotes_; }
    const std::string& minVersion() const { return minVersion_; }
    const std::string& error() const { return error_; }
    // The https download page the manifest names for this platform; empty when none.
    const std::string& downloadPage() const { return downloadPage_; }
    bool restartRequested() const { return restartRequested_; }
    const std::string& restartExecutable() const { return restartExecutable_; }

    // Tests: describe the install as this instead of the running program.
    void setInstallForTesting(SelfUpdate::InstallInfo install) { installOverride_ = std::move(install); }

private:
    struct WorkerResult;

    SettingsManager& settings_;
    ClientFactory makeClient_;
    UpdateState state_ = UpdateState::Idle;
    int32_t progress_ = 0;
    std::string version_;
    std::string url_;
    std::string sha256_;
    std::string releaseNotes_;
    std::string minVersion_;
    int64_t sizeBytes_ = 0;
    std::string downloadPage_;
    std::string downloadPath_;
    std::string manifestUrl_;
    std::string error_;
    std::optional<int64_t> checkTime_;
    bool restartRequested_ = false;
    std::string restartExecutable_;
    std::optional<SelfUpdate::InstallInfo> installOverride_;
    std::shared_ptr<Mailbox<WorkerResult>> results_;
    WorkerThread worker_;
};

} // namespace ovrin
