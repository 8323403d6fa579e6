#pragma once

#include "app/Mailbox.h"
#include "app/WorkerThread.h"
#include "maintenance/SelfUpdate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin {

class SettingsManager;

namespace http {
class IHttpClient;
}

// What a verified manifest offers for one platform.
struct UpdateOffer {
    std::string version;
    std::string releaseNotes;
    std::string minVersion = "0.0.0";
    std::string url;        // the archive, https only
    std::string sha256;     // 64 lower-case hexadecimal digits
    int64_t sizeBytes = 0;  // 0 when the manifest does not say
    std::string page;       // the https download page; empty when none (or not https)
};

struct ManifestParse {
    std::optional<UpdateOffer> offer;
    std::string error;  // a sentence for the user when there is no offer
    int64_t serial = 0;  // "serial", 0 when the manifest has none
    bool hasSerial = false;
    // What is wrong with a "serial" that is no whole number from 0 to 2^63 - 1 ("is negative", "is not a whole
    // number", ...): the feed is refused for it whatever else it holds; empty when it is one or is absent.
    std::string serialProblem;
};

// Reads a manifest whose signature has been checked: "version", "downloads" and the platform entry's "url" and
// "sha256" are required. "serial", a whole number of 0 or more, grows with every feed published: a feed whose serial
// is below the newest one accepted ("updates.feed_serial") is refused, so an old signed feed cannot be replayed to
// hold a newer release back or bring an old one in. Never throws.
ManifestParse parseUpdateManifest(std::string_view body, const std::string& platformKey);

// True when `signatureBase64` is the Base64 of an Ed25519 signature by `publicKeyBase64` (Base64 of the 32-byte
// raw key) over exactly `message`. Never throws.
bool verifyManifestSignature(std::string_view message, std::string_view signatureBase64,
                             std::string_view publicKeyBase64);

// The manifest's platform entry for this machine: "linux_" and the machine's architecture ("linux_x86_64").
std::string updatePlatformKey();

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
    // The version of the running program, which offers are compared with.
    static constexpr const char* kRunningVersion = "0.30";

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
    // "Cancel" while downloading: the transfer stops at once, its file goes, and the offer stands again.
    void cancelDownload();
    void dismiss();
    // "Restart Ovrin Now": unpacks and swaps in the verified release; on success `restartRequested` turns true
    // and the program should close as the window's close does, then start `restartExecutable`.
    void applyUpdate();
    // After each presented frame: records the time of the last manifest request in "updates.last_check_time".
    void persistLastCheckTime();
    // UI thread, every loop turn: takes up the worker's results. True on a new state or progress percent.
    bool tick();

    // The banner shows an offer, or the note that the previous release was put back (which comes first).
    bool shouldShowBanner() const;
    bool isCritical() const;

    // Why the release installed last time was swapped back out (SelfUpdate::takeReturnedToPreviousNote), shown in
    // the banner until dismissed; empty when there is none.
    void setReturnedNote(std::string note) { returnedNote_ = std::move(note); }
    const std::string& returnedNote() const { return returnedNote_; }
    void dismissReturnedNote() { returnedNote_.clear(); }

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
    // Tests: trust this CA bundle instead of the install's own "assets/cacert.pem" or the system's.
    void setCaFileForTesting(std::string caFile) { caFileOverride_ = std::move(caFile); }
    // Tests: the Unix time in seconds the daily rule and the check time use.
    void setClockForTesting(std::function<int64_t()> now) { clock_ = std::move(now); }

private:
    struct WorkerResult;

    void fail(std::string sentence);
    void startWorker(UpdateState busyState, std::function<void(const std::shared_ptr<CancelToken>&)> body);
    std::string caFile() const;
    SelfUpdate::InstallInfo install() const;
    void removeDownload();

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
    std::string returnedNote_;
    std::optional<SelfUpdate::InstallInfo> installOverride_;
    std::optional<std::string> caFileOverride_;
    std::function<int64_t()> clock_;
    // The private folder of the downloaded archive, removed on a new check, on an error, after a successful apply
    // and at quit.
    std::string downloadDir_;
    std::string platformKey_;
    std::shared_ptr<Mailbox<WorkerResult>> results_;
    WorkerThread worker_;
    // A cancelled download's worker, until it has ended; its mailbox is closed, so nothing it posts is taken up.
    RetiredWorkers retired_;
};

} // namespace ovrin
