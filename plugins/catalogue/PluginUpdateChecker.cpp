/*
 * Looks for newer versions of installed plug-ins and screensavers at the URLs in their source
 * records, and keeps the archives it downloaded for the updates it offers. checkNow() gathers the
 * inputs and starts a worker; probeAll() works through the packages there and posts one outcome to
 * the mailbox. drain() merges that outcome into the result maps and returns the state to Idle. The
 * maps are used without a lock, so the public methods belong on one thread, while the worker
 * touches just the stop flag and the mailbox. A staged archive belongs to its map entry and is
 * deleted with it.
 */
#include "plugins/catalogue/PluginUpdateChecker.h"

#include "app/MainLoopWake.h"
#include "app/platform/Paths.h"
#include "app/platform/TextUtil.h"
#include "app/settings/SettingsManager.h"
#include "plugins/catalogue/PluginTemplates.h"
#include "plugins/catalogue/PluginUrlInstaller.h"
#include "plugins/runtime/PluginEngine.h"
#include "plugins/runtime/PluginId.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>

namespace ovrin {
namespace fs = std::filesystem;

namespace {

// An empty path means that no archive is held. Errors are dropped, so a file that is already gone
// or cannot be deleted does not stop the caller.
void removeFile(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove(path, ec);
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::symlink_status(path, ec));
}

// The id becomes part of a file name, so it is checked first. The random number keeps a new
// download from overwriting an archive still staged for the same id. An empty result means no
// path, which probeArchive() reports as a failed check.
std::string tempZipPath(const std::string& prefix, const std::string& id) {
    if (!isValidPluginId(id)) return {};
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return {};
    std::random_device device;
    std::mt19937_64 generator(device());
    return (tmp / (prefix + id + "-" + std::to_string(generator()) + ".zip")).string();
}

// The merge of one kind's results: ids cleared since the last merge are dropped with their staged archives; an
// update found earlier stays offered while its archive exists and later probes fail; archives no longer referred
// to are deleted.
template <typename Info>
void merge(std::map<std::string, Info>& current, std::map<std::string, Info>& fresh, std::set<std::string>& cleared) {
    // A probe already running when an id was cleared may still report it from the version it saw
    // at its start. The set is emptied after one merge, so a later probe can offer the id again.
    for (const std::string& id : cleared) {
        const auto it = fresh.find(id);
        if (it == fresh.end()) continue;
        removeFile(it->second.stagedArchive);
        fresh.erase(it);
    }
    cleared.clear();
    for (const auto& [id, old] : current) {
        const auto it = fresh.find(id);
        if (it == fresh.end()) continue;
        Info& next = it->second;
        if (next.status == PluginUpdateStatus::CheckFailed && old.status == PluginUpdateStatus::UpdateAvailable &&
            fileExists(old.stagedArchive)) {
            std::string error = std::move(next.error);
            const int64_t checkedAt = next.checkedAt;
            // Takes over the whole earlier offer, then puts back the new error and time. An update
            // to 2.0 found in the morning thus stays UpdateAvailable at noon when the server is
            // down, with the noon error beside it.
            next = old;
            next.error = std::move(error);
            next.checkedAt = checkedAt;
        }
    }
    // Has to run after the loop above: an offer carried over now names the same archive in both
    // maps, and that equality is what keeps its file from being deleted.
    for (const auto& [id, old] : current) {
        if (old.stagedArchive.empty()) continue;
        const auto it = fresh.find(id);
        if (it == fresh.end() || it->second.stagedArchive != old.stagedArchive) removeFile(old.stagedArchive);
    }
    current.swap(fresh);
}

template <typename Info>
void clearEntry(std::map<std::string, Info>& map, std::set<std::string>& cleared, const std::string& id) {
    // Recorded even when the map has no entry, because a running probe may be about to report the
    // id.
    cleared.insert(id);
    const auto it = map.find(id);
    if (it == map.end()) return;
    removeFile(it->second.stagedArchive);
    map.erase(it);
}

} // namespace

// The engine is held as a plain pointer and asked again at the start of each probe, so it must
// outlive this object's use of it. A null engine gives an empty plug-in list; screensavers are
// still probed.
PluginUpdateChecker::PluginUpdateChecker(SettingsManager& settings, PluginEngine* engine)
    : PluginUpdateChecker(settings, [engine] { return engine ? engine->plugins() : std::vector<PluginMetadata>{}; }) {}

PluginUpdateChecker::PluginUpdateChecker(SettingsManager& settings, PluginList plugins)
    : settings_(settings), pluginList_(std::move(plugins)),
      mailbox_(std::make_shared<Mailbox<Outcome>>(
          [] { MainLoopWake::request(MainLoopWake::Source::PluginScheduler); })) {}

PluginUpdateChecker::~PluginUpdateChecker() {
    // Comes before the close so that an outcome posted by the ending worker can still be drained,
    // and because the worker uses members of this object.
    shutdown();
    mailbox_->close();
}

// Counts in units of 100 nanoseconds since the system clock's epoch; one second is 10,000,000.
int64_t PluginUpdateChecker::now() {
    using Units = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::duration_cast<Units>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string PluginUpdateChecker::pluginTempZipPath(const std::string& id) {
    return tempZipPath("ovrin-plugin-update-", id);
}

std::string PluginUpdateChecker::screensaverTempZipPath(const std::string& id) {
    return tempZipPath("ovrin-screensaver-update-", id);
}

bool PluginUpdateChecker::enabled() const {
    try {
        // A setting that cannot be read counts as off, so no network request is made on a guess.
        return settings_.getBool("plugins.update_check.enabled");
    } catch (const std::exception&) {
        return false;
    }
}

void PluginUpdateChecker::start() {
    if (enabled()) checkNow();
    else spdlog::info("PluginUpdateChecker: disabled by settings");
}

void PluginUpdateChecker::tick() {
    // First, because applying a finished outcome is what takes the state out of Probing and sets
    // the time compared below.
    drain();
    if (!enabled() || state_ == State::Probing) return;
    // Zero means that no outcome has been applied yet. If the probe cannot be started the value
    // stays zero and the next tick tries again.
    if (lastProbeAt_ == 0) {
        checkNow();
        return;
    }
    int64_t hours = 6;
    try {
        hours = settings_.getInt("plugins.update_check.interval_hours");
    } catch (const std::exception&) {
    }
    // Zero or a negative number would make a new probe due on every tick.
    if (hours <= 0) hours = 1;
    // Measured from the end of the last probe: with 6 hours, one that completed at 12:00 is
    // repeated by the first tick from 18:00 on.
    if (now() - lastProbeAt_ >= hours * kUnitsPerHour) checkNow();
}

// Does not look at the enabled setting, so a direct call probes even when periodic checks are off.
// A call during a running probe does nothing.
void PluginUpdateChecker::checkNow() {
    drain();
    if (state_ == State::Probing) return;
    // The previous worker has to be finished before its object is replaced and before the stop
    // flag is lowered, which it might still read.
    worker_.join();
    stopRequested_.store(false);
    std::vector<PluginMetadata> plugins;
    std::string pluginsFolder, screensaversFolder;
    try {
        // The list is taken here and not on the worker, which then works on its own copy and has
        // no need to call the engine.
        if (pluginList_) plugins = pluginList_();
        pluginsFolder = pluginsDir();
        screensaversFolder = screensaversDir();
    } catch (const std::exception& e) {
        spdlog::warn("PluginUpdateChecker: cannot start a probe: {}", e.what());
        return;
    }
    state_ = State::Probing;
    try {
        worker_ = WorkerThread([this, plugins = std::move(plugins), pluginsFolder, screensaversFolder](
                                   const std::shared_ptr<CancelToken>&) mutable {
            probeAll(std::move(plugins), std::move(pluginsFolder), std::move(screensaversFolder));
        });
    } catch (const std::system_error& e) {
        // No worker means no outcome, and without this reset the state would stay Probing and
        // block later checks.
        state_ = State::Idle;
        spdlog::warn("PluginUpdateChecker: could not start the probe: {}", e.what());
    }
}

void PluginUpdateChecker::shutdown() {
    // Raised before the join, so that the worker leaves its loops at the next package instead of
    // going through the rest while this thread waits.
    stopRequested_.store(true);
    worker_.abandon();
    worker_.join();
    drain();
}

void PluginUpdateChecker::drain() {
    for (Outcome& outcome : mailbox_->drain()) apply(std::move(outcome));
}

void PluginUpdateChecker::apply(Outcome outcome) {
    merge(plugins_, outcome.plugins, clearedPlugins_);
    merge(screensavers_, outcome.screensavers, clearedScreensavers_);
    // An outcome cut short by a stop or an exception sets the time as well, so the next periodic
    // probe is a full interval away.
    lastProbeAt_ = outcome.completedAt;
    state_ = State::Idle;
    spdlog::info("PluginUpdateChecker: probe complete");
}

int64_t PluginUpdateChecker::lastProbeAt() {
    drain();
    return lastProbeAt_;
}

// Returns a copy that later merges do not change, but the archive it names can be deleted by a
// later merge or clear.
std::map<std::string, PluginUpdateInfo> PluginUpdateChecker::pluginUpdates() {
    drain();
    return plugins_;
}

std::map<std::string, ScreensaverUpdateInfo> PluginUpdateChecker::screensaverUpdates() {
    drain();
    return screensavers_;
}

std::optional<PluginUpdateInfo> PluginUpdateChecker::pluginUpdate(const std::string& id) {
    drain();
    const auto it = plugins_.find(id);
    if (it == plugins_.end()) return std::nullopt;
    return it->second;
}

std::optional<ScreensaverUpdateInfo> PluginUpdateChecker::screensaverUpdate(const std::string& id) {
    drain();
    const auto it = screensavers_.find(id);
    if (it == screensavers_.end()) return std::nullopt;
    return it->second;
}

// Deletes the staged archive too, so a caller that installs from that file must be done with it
// first.
void PluginUpdateChecker::clearPluginUpdate(const std::string& id) {
    drain();
    clearEntry(plugins_, clearedPlugins_, id);
}

void PluginUpdateChecker::clearScreensaverUpdate(const std::string& id) {
    drain();
    clearEntry(screensavers_, clearedScreensavers_, id);
}

void PluginUpdateChecker::probeAll(std::vector<PluginMetadata> plugins, std::string pluginsFolder,
                                   std::string screensaversFolder) {
    spdlog::info("PluginUpdateChecker: probing source URLs");
    Outcome out;
    // Nothing here may end the worker by an exception: the results gathered so far are handed back whatever
    // happens, and the state returns to Idle.
    try {
        for (const PluginMetadata& plugin : plugins) {
            if (stopRequested_.load()) break;
            // The script's own folder is preferred; a script path with no folder part, such as
            // "main.lua", falls back to the plug-ins folder plus the id.
            std::string folder = fs::path(plugin.script_path).parent_path().string();
            if (folder.empty()) folder = (fs::path(pluginsFolder) / plugin.id).string();
            PluginUpdateInfo info;
            info.id = plugin.id;
            info.name = plugin.name;
            info.installedVersion = plugin.version;
            info.checkedAt = now();
            // A package without a usable source record gets no entry, and the merge then drops an
            // earlier offer for it.
            if (probePlugin(folder, info)) out.plugins[plugin.id] = std::move(info);
        }
        std::error_code ec;
        if (!screensaversFolder.empty() && fs::is_directory(screensaversFolder, ec)) {
            for (fs::directory_iterator it(screensaversFolder, ec), end; !ec && it != end; it.increment(ec)) {
                if (stopRequested_.load()) break;
                // Kept apart from the listing's error code, so that one entry whose type cannot be
                // read is skipped without ending the loop.
                std::error_code typeEc;
                // A link in the screensavers folder is not followed to a folder elsewhere.
                if (!it->is_directory(typeEc) || it->is_symlink(typeEc)) continue;
                ScreensaverUpdateInfo info;
                // The folder name serves as the id, and the downloaded archive must declare the
                // same one.
                info.id = it->path().filename().string();
                info.checkedAt = now();
                if (probeScreensaver(it->path().string(), info)) out.screensavers[info.id] = std::move(info);
            }
            if (ec) spdlog::warn("PluginUpdateChecker: listing {} stopped: {}", screensaversFolder, ec.message());
        }
    } catch (const std::exception& e) {
        spdlog::warn("PluginUpdateChecker: probe ended early: {}", e.what());
    }
    out.completedAt = now();
    // Posted after a stop or an exception as well, since the state leaves Probing only when an
    // outcome is applied.
    mailbox_->post(std::move(out));
}

namespace {

// What a plug-in's and a screensaver's probe share, once the source record is read: the download into `temp`, the
// validation, the id check, the identical-archive check and the version comparison. `offer` fills in what the kind
// adds to an update it found.
template <typename Info, typename Validation>
void probeArchive(Info& info, const SourceRecordFields& record, const std::string& temp, const std::string& kind,
                  const std::atomic<bool>* stop, const std::function<Validation(const std::string&)>& validate,
                  const std::function<void(Info&, Validation&)>& offer) {
    using Status = PluginUpdateStatus;
    if (temp.empty()) {
        info.status = Status::CheckFailed;
        info.error = "Invalid " + kind + " id '" + info.id + "'";
        return;
    }
    const PluginUrlInstaller::DownloadResult download =
        PluginUrlInstaller::download(record.sourceUrl, temp, PluginUrlInstaller::kMaxArchiveBytes, nullptr, stop);
    if (!download.ok) {
        info.status = Status::CheckFailed;
        info.error = download.error;
        // A broken-off download may have left part of a file behind.
        removeFile(temp);
        return;
    }
    // A refusal keeps the installed version and is said where the user looks: the log and the updates section.
    const auto refuse = [&](std::string reason) {
        info.status = Status::Refused;
        info.error = std::move(reason);
        spdlog::warn("PluginUpdateChecker: update of {} '{}' refused: {}", kind, info.id, info.error);
        removeFile(temp);
    };
    Validation check = validate(temp);
    if (!check.ok) return refuse("Upstream archive failed validation: " + check.error);
    // Without this check, an address that now serves a different package would be offered as an
    // update of this one.
    if (check.metadata.id != info.id)
        return refuse("Upstream archive declares " + kind + " id '" + check.metadata.id + "' (expected '" + info.id +
                      "'); refusing to update");
    // An archive identical to the installed one is never an update, whatever version it declares.
    if (!record.sha256.empty() && record.sha256 == download.sha256) {
        info.status = Status::UpToDate;
        removeFile(temp);
        return;
    }
    // An equal or lower version ends as UpToDate. With 1.2.0 installed, an archive that declares
    // 1.2.0 is not offered even if its bytes differ.
    if (versionLess(info.installedVersion, check.metadata.version)) {
        info.status = Status::UpdateAvailable;
        info.availableVersion = check.metadata.version;
        // From here the entry owns the file, which therefore stays on disk; the other outcomes of
        // a download delete it.
        info.stagedArchive = temp;
        info.sha256 = download.sha256;
        // Last, because the callbacks read the archive path and the version set just above.
        offer(info, check);
        return;
    }
    info.status = Status::UpToDate;
    removeFile(temp);
}

} // namespace

// False means untracked, not failed: a failed download or a refusal returns true and is told
// through the status in `info`.
bool PluginUpdateChecker::probePlugin(const std::string& folder, PluginUpdateInfo& info) {
    SourceRecordFields record;
    if (!readSourceJson(folder, record)) return false;
    info.sourceUrl = record.sourceUrl;
    probeArchive<PluginUpdateInfo, PluginZipValidation>(
        info, record, pluginTempZipPath(info.id), "plugin", &stopRequested_, validatePluginZip,
        [](PluginUpdateInfo& found, PluginZipValidation& check) {
            // An archive without a name leaves the installed name in place.
            if (!check.metadata.name.empty()) found.name = check.metadata.name;
            found.commands = scanPluginArchive(found.stagedArchive);
            // Moved last, since the name is read from `check` before.
            found.validation = std::move(check);
            spdlog::info("PluginUpdateChecker: '{}' update available {} -> {}", found.id, found.installedVersion,
                         found.availableVersion);
        });
    return true;
}

bool PluginUpdateChecker::probeScreensaver(const std::string& folder, ScreensaverUpdateInfo& info) {
    SourceRecordFields record;
    if (!readSourceJson(folder, record)) return false;
    info.sourceUrl = record.sourceUrl;
    if (record.pluginVersionMalformed)
        spdlog::warn("PluginUpdateChecker: malformed source.json at {}: {}", folder + "/source.json",
                     "\"plugin_version\" is not a string");
    // A screensaver's installed version comes from its source record, whereas a plug-in's comes
    // from the plug-in list. With a malformed or absent version this is empty, and the probe goes
    // on with that.
    info.installedVersion = record.pluginVersion;
    probeArchive<ScreensaverUpdateInfo, ScreensaverZipValidation>(
        info, record, screensaverTempZipPath(info.id), "screensaver", &stopRequested_, validateScreensaverZip,
        [](ScreensaverUpdateInfo& found, ScreensaverZipValidation& check) {
            found.name = check.metadata.name;
            found.validation = std::move(check);
            spdlog::info("PluginUpdateChecker: screensaver '{}' update available {} -> {}", found.id,
                         found.installedVersion, found.availableVersion);
        });
    return true;
}

} // namespace ovrin
