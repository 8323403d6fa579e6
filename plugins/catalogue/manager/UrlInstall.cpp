/*
 * Downloads a package archive from a URL on a worker thread, checks its digest, hands it to
 * staging, and asks before a staged screensaver is installed. `startUrlInstall` launches the
 * worker, which reports through a mailbox; `tick` drains that mailbox and raises `downloadDone`,
 * and `finishUrlInstall` then joins the worker and settles the result. `urlInstallBusy` is set for
 * that whole stretch, so a second start is ignored. Of the steps here, the one that ends an
 * install also deletes the temporary archive, along with the staged files if there are any.
 */
#include "plugins/catalogue/manager/PluginManagerView.h"

#include "app/MainLoopWake.h"
#include "app/platform/CrashHandler.h"
#include "app/platform/HttpClient.h"
#include "app/platform/Paths.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/HRule.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ProgressBar.h"
#include "lumo/text/TextField.h"
#include "plugins/catalogue/manager/ManagerParts.h"
#include "plugins/catalogue/manager/ManagerWidgets.h"
#include "plugins/runtime/PluginId.h"
#include "plugins/runtime/SourceRecord.h"

#include <spdlog/spdlog.h>

#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

namespace ovrin {

using manager::addButtonRow;
using manager::closeLayer;
using manager::makeDialog;
using manager::removeFileQuietly;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How often the worker looks at the transfer's percentage to post a change.
constexpr auto kProgressPoll = std::chrono::milliseconds(100);

// Finds the last non-blank character first: if there is none the text is all blank and the result
// is empty, so the second search cannot fail. For "  ab " last is 3 and first is 2, which gives
// substr(2, 2), "ab".
std::string stripped(const std::string& text) {
    static const char* space = " \t\n\v\f\r";
    const size_t last = text.find_last_not_of(space);
    if (last == std::string::npos) return {};
    const size_t first = text.find_first_not_of(space);
    return text.substr(first, last + 1 - first);
}

// True for exactly 64 hex digits, the text form of a 32-byte SHA-256. The cast matters because
// `isxdigit` is undefined for negative values, which a plain char above 127 can have.
bool isHexDigest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A hex digest names the same bytes in either letter case, and a catalogue may publish it in capitals; anything
// but 64 hex digits matches nothing.
bool sameDigest(const std::string& expected, const std::string& actual) {
    if (!isHexDigest(expected) || !isHexDigest(actual)) return false;
    // Both texts are known to hold 64 characters here, so indexing `actual` by the length of
    // `expected` stays in range.
    for (size_t i = 0; i < expected.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(expected[i])) != std::tolower(static_cast<unsigned char>(actual[i])))
            return false;
    return true;
}

// The download worker's body: the transfer on this thread, and beside it a small pump that posts the percentage
// whenever it changed, so the progress bar moves while the loop would otherwise sleep. Both end before the
// result is posted.
void runDownload(const std::shared_ptr<Mailbox<PluginManagerView::DownloadEvent>>& mailbox, const std::string& url,
                 const std::string& path, const std::atomic<bool>* cancel) {
    // The pump uses these locals by reference, so it has to be joined before this function
    // returns.
    std::atomic<int> percent{0};
    std::mutex mutex;
    std::condition_variable wake;
    bool ended = false;
    std::thread pump = startGuardedThread([&] {
        int last = 0;
        std::unique_lock lock(mutex);
        while (!ended) {
            // A timeout, the final notify and a spurious wake-up are handled alike: the percentage
            // is compared with the last one posted, and an unchanged value posts nothing. A
            // transfer that stays at 0 therefore sends no progress events.
            wake.wait_for(lock, kProgressPoll);
            const int now = percent.load();
            if (now == last) continue;
            last = now;
            PluginManagerView::DownloadEvent event;
            event.percent = now;
            event.postedAt = Clock::now();
            mailbox->post(std::move(event));
        }
    });
    PluginManagerView::DownloadEvent done;
    done.finished = true;
    try {
        done.result = PluginUrlInstaller::download(url, path, PluginUrlInstaller::kMaxArchiveBytes, &percent, cancel);
    } catch (const std::exception& e) {
        // An exception is turned into an ordinary failed result, so the finished event below is
        // still posted and the dialog does not wait forever. The partly written file is deleted
        // here as well.
        done.result = {};
        done.result.error = std::string("Download failed: ") + e.what();
        removeFileQuietly(path);
    }
    {
        // Set under the mutex so that the change cannot fall between the pump's test of `ended`
        // and its wait. Without the lock the notify could be missed and the join would last until
        // the poll interval ran out.
        std::lock_guard lock(mutex);
        ended = true;
    }
    wake.notify_all();
    // Joined before the final post, so no progress event can arrive behind the finished one.
    pump.join();
    done.percent = percent.load();
    done.postedAt = Clock::now();
    mailbox->post(std::move(done));
}

// Puts the stored percentage into the dialog: 42 sets the bar to 0.42 and the text to
// "Downloading… 42%", while anything below 1 is shown as an unknown size. The widget pointers are
// null when no progress dialog is open, hence the tests.
void showProgress(PluginManagerView& view) {
    const int p = view.downloadPercent.load();
    if (view.downloadProgressBar) view.downloadProgressBar->value = p < 1 ? 0.0f : static_cast<float>(p) / 100.0f;
    if (view.downloadStatusLabel)
        view.downloadStatusLabel->label = p < 1 ? "Downloading… (size unknown)" : "Downloading… " + std::to_string(p) + "%";
}

// Runs once the user has agreed. Whether the install succeeds or fails, the staged files and the
// archive are gone before the outcome is shown, so the caller must not use or discard them again.
void installDownloadedScreensaver(PluginManagerView& view, const std::string& archive, const StagedPackage& staged,
                                  const std::string& sourceUrl, const std::string& sha256) {
    const ScreensaverMetadata& m = staged.screensaver;
    std::string error;
    // Installed while the dialog was open: this path never replaces a screensaver.
    try {
        std::error_code ec;
        const fs::path dest = fs::path(screensaversDir()) / m.id;
        // `symlink_status` looks at the link itself, so even a link whose target is missing counts
        // as an occupied id.
        if (fs::symlink_status(dest, ec).type() != fs::file_type::not_found && !ec)
            error = "A screensaver with id '" + m.id +
                    "' is already installed. Remove it from the screensavers folder before reinstalling.";
    } catch (const std::exception& e) {
        error = std::string("Could not open the configuration folder: ") + e.what();
    }
    if (error.empty()) {
        // The callback writes the source record into the folder it is given and returns the
        // outcome to `installStagedPackage`; here a failed write is just logged.
        error = installStagedPackage(staged, m.id, [&](const std::string& folder, std::string& sourceError) {
            const bool ok = writeSourceJson(folder, sourceUrl, sha256, m.version, sourceError);
            if (!ok) spdlog::warn("Screensaver install: source.json write failed: {}", sourceError);
            return ok;
        });
        if (!error.empty()) error = "Failed to install screensaver: " + error;
    }
    discardStagedPackage(staged);
    removeFileQuietly(archive);
    if (!error.empty()) {
        view.showImportErrorDialog(error);
        return;
    }
    view.refreshScreensavers();
    view.postNotice("Installed " + m.name);
    view.browseListDirty = true;
    view.browseDetailDirty = true;
    spdlog::info("Screensaver marketplace install: installed '{}' (v{})", m.id, m.version);
}

// Asks for consent and holds the staged files and the archive until the dialog ends. Install
// passes them to `installDownloadedScreensaver`; closing in another way drops both in `onClose`.
// The view is captured by reference and must outlive the dialog.
void showScreensaverConfirmDialog(PluginManagerView& view, const std::string& archive, StagedPackage staged,
                                  const std::string& sourceUrl, const std::string& sha256, const std::string& dest) {
    const ScreensaverMetadata m = staged.screensaver;
    lumo::Box* box = nullptr;
    auto modal = makeDialog(560, 10, box);
    box->gap = 8;
    lumo::Modal* layer = modal.get();
    lumo::addParagraph(*box, "Install screensaver \"" + m.name + "\"?", 1.5f);
    lumo::addHRule(*box);
    addDetailRow(*box, "Id", m.id);
    addDetailRow(*box, "Name", m.name);
    addDetailRow(*box, "Author", m.author);
    addDetailRow(*box, "Version", m.version);
    addDetailBlock(*box, "Source", http::urlForLog(sourceUrl));
    addDetailBlock(*box, "SHA-256", sha256);
    addDetailBlock(*box, "Destination", dest);
    lumo::addHRule(*box);
    // Shared, because the Install button and `onClose` must see the same flag; a plain bool
    // captured by value would give each its own copy.
    auto done = std::make_shared<bool>(false);
    auto* buttons = addButtonRow(*box);
    lumo::addButton(*buttons, "Cancel", [layer] { layer->close(); });
    lumo::addButton(*buttons, "Install", [&view, layer, done, archive, staged, sourceUrl, sha256] {
        if (*done) return;
        *done = true;
        installDownloadedScreensaver(view, archive, staged, sourceUrl, sha256);
        layer->close();
    });
    layer->onClose = [done, archive, staged, address = http::urlForLog(sourceUrl)] {
        if (*done) return;
        spdlog::info("Plugin URL install cancelled at preview: {}", address);
        discardStagedPackage(staged);
        removeFileQuietly(archive);
    };
    view.context().addLayer(std::move(modal));
}

} // namespace

// Checks that the id is free before asking, and is the owner of the staged files and the archive
// from the moment it is called. If the id is taken or the folder cannot be determined, both are
// deleted and the error is left for the view to show; otherwise they pass to the dialog. The id is
// checked again at install time, since the dialog may stay open for long.
void showStagedScreensaver(PluginManagerView& view, const std::string& archive, StagedPackage staged,
                           const std::string& sourceUrl, const std::string& sha256) {
    std::string failure;
    std::string dest;
    try {
        dest = (fs::path(screensaversDir()) / staged.screensaver.id).string();
    } catch (const std::exception& e) {
        failure = std::string("Could not open the configuration folder: ") + e.what();
    }
    std::error_code ec;
    if (failure.empty() && fs::symlink_status(dest, ec).type() != fs::file_type::not_found && !ec)
        failure = "A screensaver with id '" + staged.screensaver.id +
                  "' is already installed. Remove it from the screensavers folder before reinstalling.";
    if (!failure.empty()) {
        view.importError = failure;
        view.showImportErrorPending = true;
        discardStagedPackage(staged);
        removeFileQuietly(archive);
        return;
    }
    showScreensaverConfirmDialog(view, archive, std::move(staged), sourceUrl, sha256, dest);
}

// Only makes up a name; no file is created. The random number keeps downloads from sharing a path.
// An empty result means the system gave no temporary folder, which `startUrlInstall` reports as an
// error.
std::string urlInstallTempZipPath() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec || temp.empty()) return {};
    std::random_device device;
    std::mt19937_64 engine(device());
    return (temp / ("ovrin-plugin-url-" + std::to_string(engine()) + ".zip")).string();
}

// Takes in what the staging and download workers have posted and returns true when there was
// anything. It does not finish a download itself: it stores the result and raises `downloadDone`,
// which `finishUrlInstall` clears again.
bool PluginManagerView::tick() {
    bool staged = false;
    if (stageMailbox) {
        for (StageEvent& event : stageMailbox->drain()) {
            takeStaged(std::move(event));
            staged = true;
        }
    }
    if (!downloadMailbox) return staged;
    std::vector<DownloadEvent> events = downloadMailbox->drain();
    if (events.empty()) return staged;
    for (auto& event : events) {
        // A finished event sets the percentage even when it is 0, as after a download that failed
        // at once; a progress event has to be above 0 to count.
        if (event.finished || event.percent > 0) downloadPercent = event.percent;
        if (!event.finished) continue;
        downloadResult = std::move(event.result);
        downloadPostedAt = event.postedAt;
        downloadDone = true;
    }
    showProgress(*this);
    return true;
}

void PluginManagerView::showUrlInputDialog() {
    lumo::Box* box = nullptr;
    auto modal = makeDialog(520, 10, box);
    lumo::Modal* layer = modal.get();
    lumo::addParagraph(*box, "Install Plugin from URL", 1.5f);
    lumo::addDimParagraph(*box,
                    "Paste an https:// URL pointing to a plugin .zip. The archive is downloaded and you'll see what "
                    "it does before anything is installed.",
                    1.15f);
    auto* field = lumo::addTextField(*box, "");
    field->placeholder = "https://plugins.example.org/my-plugin.zip";
    auto* error = lumo::addParagraph(*box, "", 1.1f);
    error->colorOverride = manager::kRed;
    error->hasColorOverride = true;
    // Hidden until a check fails. A rejected address leaves the dialog open with the typed text in
    // place, so it can be corrected.
    error->visible = false;
    // Shared by the Enter key and the Download button, so both apply the same checks.
    auto submit = [this, layer, field, error] {
        const std::string url = stripped(field->value());
        if (url.empty()) {
            error->label = "Enter a URL.";
            error->visible = true;
            return;
        }
        if (url.size() <= 7 || url.compare(0, 8, "https://") != 0) {
            error->label = "URL must start with https://";
            error->visible = true;
            return;
        }
        // The address has already been copied into `url`, so the field is not read after its
        // dialog closes.
        closeLayer(*layer);
        startUrlInstall(url);
    };
    field->onSubmit = submit;
    auto* buttons = addButtonRow(*box);
    lumo::addButton(*buttons, "Cancel", [layer] { layer->close(); });
    lumo::addButton(*buttons, "Download", submit);
    context().addLayer(std::move(modal));
    context().setFocus(field);
}

// Resets the state of the previous download and starts a new one. A caller that knows the digest
// or kind of the package sets `expectedSha256` and `urlInstallKind` beforehand; they are left
// alone here, except when there is no temporary folder, and `finishUrlInstall` consumes them.
void PluginManagerView::startUrlInstall(const std::string& url) {
    if (urlInstallBusy) return;
    // Joined before the resets, because a worker still running reads `downloadCancel` through a
    // pointer, and clearing the flag first would take back its cancellation.
    joinDownloadThread();
    downloadDone = false;
    downloadCancel = false;
    downloadPercent = 0;
    downloadResult = {};
    downloadTempPath = urlInstallTempZipPath();
    downloadUrl = url;
    if (downloadTempPath.empty()) {
        importError = "Could not find the temporary folder to download into.";
        showImportErrorPending = true;
        expectedSha256.clear();
        urlInstallKind = 0;
        return;
    }
    if (!downloadMailbox)
        downloadMailbox = std::make_shared<Mailbox<DownloadEvent>>(
            [] { MainLoopWake::request(MainLoopWake::Source::PluginScheduler); });
    // The mailbox is reused between downloads. Events left from an earlier one are thrown away, or
    // an old finished event would mark the new download as done.
    downloadMailbox->drain();
    urlInstallBusy = true;
    showDownloadProgressDialog();
    spdlog::info("Plugin URL install: download starting from {}", http::urlForLog(url));
    try {
        // The mailbox, address and path are copied into the worker, but the cancel flag is a
        // pointer into this view, so the thread has to be joined before the view goes away. The
        // worker's own cancel token is unused; cancelling works through that flag.
        downloadThread = WorkerThread([mailbox = downloadMailbox, url, path = downloadTempPath,
                                       cancel = &downloadCancel](const std::shared_ptr<CancelToken>&) {
            runDownload(mailbox, url, path, cancel);
        });
    } catch (const std::system_error& e) {
        // No thread: the finish reports it like any failed download.
        DownloadEvent failed;
        failed.finished = true;
        failed.result.error = std::string("Could not start the download: ") + e.what();
        failed.postedAt = Clock::now();
        downloadMailbox->post(std::move(failed));
    }
}

void PluginManagerView::showDownloadProgressDialog() {
    lumo::Box* box = nullptr;
    auto modal = makeDialog(440, 10, box);
    lumo::Modal* layer = modal.get();
    layer->closeOnOutsideClick = false;
    layer->closeOnEscape = false;
    // If this runs after another progress dialog has taken over, the pointers belong to the newer
    // one and must stay.
    layer->onClose = [this, layer] {
        if (downloadModal != layer) return;
        downloadModal = nullptr;
        downloadProgressBar = nullptr;
        downloadStatusLabel = nullptr;
    };
    lumo::addParagraph(*box, "Downloading Plugin", 1.5f);
    auto* source = lumo::addLabel(*box, "Source", 1.0f);
    source->colorKey = "textDim";
    lumo::addDimParagraph(*box, http::urlForLog(downloadUrl), 1.0f);
    auto* bar = static_cast<lumo::ProgressBar*>(box->addChild(std::make_unique<lumo::ProgressBar>()));
    auto* status = lumo::addLabel(*box, "Downloading…", 1.1f);
    status->colorKey = "textDim";
    auto* buttons = addButtonRow(*box);
    lumo::addButton(*buttons, "Cancel", [this, status] {
        // Only raises the flag. The dialog remains until the worker has ended and
        // `finishUrlInstall` closes it.
        downloadCancel = true;
        if (downloadStatusLabel == status) status->label = "Cancelling…";
    });
    context().addLayer(std::move(modal));
    downloadModal = layer;
    downloadProgressBar = bar;
    downloadStatusLabel = status;
}

// Settles the download in one of four ways: cancelled, failed, digest mismatch, or handed to
// staging. The join comes first, so the worker is no longer writing the file when it is deleted or
// passed on.
void PluginManagerView::finishUrlInstall() {
    joinDownloadThread();
    downloadDone = false;
    // A cancel wins even over a transfer that completed: if the button was pressed just before the
    // end, the archive is still deleted.
    const bool cancelled = downloadCancel || downloadResult.error == "cancelled";
    urlInstallBusy = false;
    if (downloadModal) closeLayer(*downloadModal);
    downloadModal = nullptr;
    downloadProgressBar = nullptr;
    downloadStatusLabel = nullptr;
    // Taken and cleared together, so the next address typed by hand does not inherit this
    // package's digest or kind.
    const std::string expected = std::exchange(expectedSha256, {});
    const uint8_t kind = std::exchange(urlInstallKind, 0);
    const std::string address = http::urlForLog(downloadUrl);

    std::string failure;
    if (cancelled) {
        spdlog::info("Plugin URL install: download cancelled ({})", address);
    } else if (!downloadResult.ok) {
        failure = downloadResult.error.empty() ? "Download failed." : downloadResult.error;
        spdlog::warn("Plugin URL install: download failed: {}", failure);
    } else if (!expected.empty() && !sameDigest(expected, downloadResult.sha256)) {
        failure = "Downloaded archive's sha256 (" + downloadResult.sha256 +
                  ") does not match the marketplace index's recorded hash (" + expected + "); refusing to install";
        spdlog::warn("Plugin marketplace install: sha256 mismatch for {}", address);
    } else {
        // Checked, unpacked and scanned on the staging worker; `tick` opens the confirmation.
        StageRequest request;
        request.kind = kind == 1 ? PackageKind::Screensaver : PackageKind::Plugin;
        request.archive = downloadTempPath;
        // Marks the archive as handed over to staging. The early return below belongs to this,
        // since it skips the deletion at the end of the function.
        request.owned = true;
        request.sourceUrl = downloadUrl;
        request.sha256 = downloadResult.sha256;
        request.errorPrefix = "Downloaded archive is invalid: ";
        requestStaging(std::move(request));
        return;
    }
    if (!failure.empty()) {
        importError = failure;
        showImportErrorPending = true;
    }
    removeFileQuietly(downloadTempPath);
}

// Blocks until the worker has ended. It is also called before the first download, when no worker
// has been assigned yet.
void PluginManagerView::joinDownloadThread() {
    downloadThread.join();
}

} // namespace ovrin
