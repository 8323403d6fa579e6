#pragma once

#include "app/Mailbox.h"
#include "app/WorkerThread.h"
#include "maintenance/SecretScrubber.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovrin {

class SettingsManager;

namespace http {
class IHttpClient;
}

// Offers, sends or ignores the crash file an earlier run left behind, and builds support bundles on demand. The
// report is one text (the serialised diagnostics bundle): what the view shows, what "Copy report" copies and what is
// uploaded. Naming a crash file's frames (reading the crashed modules' symbol tables) and the upload run on workers;
// their outcomes come back through mailboxes that `pollUpload` drains on the UI thread, so every field here belongs
// to the UI thread.
class CrashReporter final {
public:
    enum class State : int32_t { Idle = 0, Pending = 1, Sending = 2, Sent = 3, Failed = 4 };
    using ClientFactory = std::function<std::unique_ptr<http::IHttpClient>()>;

    // Touches no file. `makeClient` makes the HTTP client of each upload (libcurl's when empty).
    CrashReporter(SettingsManager& settings, std::string configRoot, ClientFactory makeClient = {});
    // Cancels an upload in flight and joins its worker at once; the crash file stays and is offered next start.
    ~CrashReporter();
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    // Start-up: the newest crash file, as "general.crash_reporting" says (disabled: left alone; ask: Pending;
    // always: sent at once). The crash files' frames are named on a worker first: the report is made, and the
    // state changes, at the loop turn that takes up the naming (pollUpload).
    void checkPendingReports();
    // True from checkPendingReports until the loop turn that takes up the named crash files.
    bool namingFrames() const { return namingFrames_; }
    // A support bundle, Pending; does nothing while a report is being sent.
    void generateSupportBundle();
    // The secrets the program holds, asked for each time a report is built so that it can be scrubbed of them by
    // value (see buildDiagnosticsBundle). None until set.
    void setSecretSource(std::function<HeldSecrets()> source) { secretSource_ = std::move(source); }
    // "Send it" and "Retry".
    void startUpload();
    // "Not now" and "Close": the crash file goes, the report is dropped.
    void dismiss();
    // The question closed without an answer (Escape): the report is dropped, and a crash file stays to be offered
    // at the next start. Nothing while a report is being sent.
    void putOff();
    // "Never ask again".
    void disableAndDismiss();
    // UI thread, every loop turn: takes up the named crash files (the report of the newest is then made) and a
    // finished upload, removes a sent crash file and prunes the kept copies. True when the state changed.
    bool pollUpload();

    State state() const { return state_; }
    const std::string& reportText() const { return reportText_; }
    const std::string& lastError() const { return lastError_; }
    bool isCrashReport() const { return isCrashReport_; }
    // The crash report is the record of a run that ended without its clean shut-down and left no crash file (see
    // RunMarker): it holds the log's tail and no frames.
    bool endedUnexpectedly() const { return endedUnexpectedly_; }
    const std::string& crashDir() const { return crashDir_; }
    const std::string& pendingCrashPath() const { return pendingCrashPath_; }

private:
    struct UploadResult {
        bool ok = false;
        std::string error;
    };
    // The crash files found at the start, newest first, their frames named as far as they could be.
    struct NamedCrashes {
        std::vector<std::string> paths;
    };

    bool takeNamedCrashes();
    void offerCrash(const std::vector<std::string>& crashes);

    SettingsManager& settings_;
    std::string configRoot_;
    std::string crashDir_;
    ClientFactory makeClient_;
    std::function<HeldSecrets()> secretSource_;
    State state_ = State::Idle;
    std::string reportText_;
    std::string pendingCrashPath_;
    std::string lastError_;
    bool isCrashReport_ = false;
    bool endedUnexpectedly_ = false;
    bool namingFrames_ = false;
    std::shared_ptr<Mailbox<NamedCrashes>> named_;
    std::shared_ptr<Mailbox<UploadResult>> results_;
    WorkerThread namer_;
    WorkerThread worker_;
};

// As the command and the Help menu call it: a support bundle on `reporter`.
void generateSupportBundle(CrashReporter& reporter);

// The endpoint: OVRIN_CRASH_REPORT_BASE_URL (trailing "/" removed) or the publisher's, then "/api/v1/crash-report/".
std::string crashReportUrl();

} // namespace ovrin
