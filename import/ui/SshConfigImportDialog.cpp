/*
 * Reads an SSH client configuration on a worker thread, reviews its hosts in the dialog and saves
 * the chosen ones as connection profiles. `open` starts the worker and shows the reading state;
 * the dialog's poll calls takeRead, which fetches the posted result on the UI thread and fills the
 * table. Worker and dialog share just the Read object, so a read can be abandoned at any time
 * without waiting for its result. entries_, the rows and the commit flags are matched by index,
 * and firstByAlias_ holds indices into entries_, so these must be replaced together.
 */
#include "import/ui/SshConfigImportDialog.h"

#include "app/Mailbox.h"
#include "app/platform/StringTrim.h"
#include "connections/ConnectionDb.h"

#include <spdlog/spdlog.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace ovrin {
namespace {

constexpr const char* kChainWarning = "Only the first ProxyJump hop was imported";

// A port of 0 counts as the SSH default, 22. The table, the duplicate check and the saved profile
// all go through here, so they agree.
int32_t effectivePort(int32_t port) { return port == 0 ? 22 : port; }


std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

// The duplicate state hides a host's warnings in the table, but profileFor still writes them into
// the notes. Duplicates start selected like every other row.
ImportRow rowFor(const SshConfigImportEntry& entry) {
    const SshConfigHost& host = entry.host;
    ImportRow row;
    row.cells = {host.alias, host.hostName, host.user, std::to_string(effectivePort(host.port)), host.proxyJump};
    row.selected = true;
    row.duplicate = entry.duplicate;
    if (entry.duplicate) {
        row.status = "Duplicate";
        row.detail = entry.duplicateText;
    } else if (host.warnings.empty()) {
        row.status = "Ready";
    } else {
        row.status = "Warning";
        row.detail = joinLines(host.warnings);
    }
    return row;
}

} // namespace

// One read: the worker reads, counts the hosts as it goes and posts the result; the dialog's poll takes it. Shared,
// so a worker that outlives an abandoned read still has somewhere to drop its result.
struct SshConfigImportDialog::Read {
    // Set by the UI thread and read by the importer through SshConfigReadControl, as the counter
    // below is written by the importer and read by the UI thread; both are atomic for that reason.
    std::atomic<bool> cancel{false};
    std::atomic<uint64_t> hostsRead{0};
    Mailbox<SshConfigImportResult> done;
};

// These hooks capture `this` and are set once, while onCommit is set by each fill. The poll hook
// has to be in place before a read starts, since nothing else collects the result.
SshConfigImportDialog::SshConfigImportDialog(ConnectionDb& db) : db_(db), dialog_("import-ssh-config") {
    dialog_.onPoll = [this] { takeRead(); };
    dialog_.onCancelReading = [this] { stopReading(); };
    dialog_.progress = [this] {
        // Relaxed order is enough: the number is only displayed, and the hosts themselves arrive
        // through the mailbox.
        const uint64_t n = read_ ? read_->hostsRead.load(std::memory_order_relaxed) : 0;
        return n == 0 ? std::string() : std::to_string(n) + (n == 1 ? " host read" : " hosts read");
    };
}

SshConfigImportDialog::~SshConfigImportDialog() { stopReading(); }

// Abandons the current read, if there is one. The worker is told to cancel and its mailbox is
// closed, then its thread is handed to retired_. The worker keeps its own reference to the Read,
// so dropping read_ here does not pull it away from under the thread.
void SshConfigImportDialog::stopReading() {
    if (read_) {
        read_->cancel.store(true);
        read_->done.close();
        read_.reset();
    }
    retired_.retire(std::move(reader_));
    retired_.reap();
}

void SshConfigImportDialog::open(const std::string& path) {
    // A second open replaces a read still under way, so that an older result cannot fill the new
    // dialog.
    stopReading();
    auto read = std::make_shared<Read>();
    dialog_.showReading("Import SSH Config",
                        "Reading " + (path.empty() ? std::string("~/.ssh/config") : path) + "\u2026");
    try {
        // The shared pointer and the path are captured by value and `this` is not, so the worker
        // never touches the dialog object.
        reader_ = WorkerThread([read, path](const std::shared_ptr<CancelToken>&) {
            // Linux limits a thread name to 15 characters; a longer one is rejected and not set.
            pthread_setname_np(pthread_self(), "ovrin:sshcfg");
            SshConfigImportResult result;
            const SshConfigReadControl control{&read->cancel, &read->hostsRead};
            try {
                result = importSshConfig(path, &control);
            } catch (const std::exception& e) {
                // A failure is turned into a result with a warning, so something is still posted
                // and the dialog leaves its reading state.
                result.warnings.push_back(std::string("Could not read the SSH configuration: ") + e.what());
            }
            read->done.post(std::move(result));
        });
    } catch (const std::system_error& e) {
        // No worker will post anything, so the table is filled here with no hosts and the reason
        // as its warning. read_ is still null, and later polls have nothing to take.
        SshConfigImportResult failed;
        failed.warnings.push_back(std::string("Could not start reading the SSH configuration: ") + e.what());
        fill(std::move(failed));
        dialog_.show();
        return;
    }
    read_ = std::move(read);
}

// Runs on every poll and returns true only when a result was taken. It first reaps retired
// workers, so that happens even when no read is active.
bool SshConfigImportDialog::takeRead() {
    retired_.reap();
    if (!read_) return false;
    // Dismissed while reading (Escape, a click outside): the read is not wanted any more.
    if (!dialog_.open || !dialog_.reading) {
        stopReading();
        return false;
    }
    std::vector<SshConfigImportResult> done = read_->done.drain();
    if (done.empty()) return false;
    // Dropped before the table is filled, so the read is over even if filling throws, and the next
    // poll does not try again.
    read_.reset();
    retired_.retire(std::move(reader_));
    // This runs inside a frame: a database that cannot be read becomes the dialog's sentence, not an exception
    // that would end the program.
    try {
        fill(std::move(done.back()));
        dialog_.show();
    } catch (const std::exception& e) {
        spdlog::error("SSH config import could not be opened: {}", e.what());
        // fill may have stopped halfway, with entries but no matching rows. Both lists are emptied
        // so that a commit finds nothing to save.
        entries_.clear();
        firstByAlias_.clear();
        warnings_ = {std::string("The saved connections could not be read: ") + e.what()};
        dialog_.setRows({});
        dialog_.setWarnings(warnings_);
        dialog_.show();
    }
    return true;
}

// Replaces everything the table and a later commit depend on. The duplicates are marked before the
// rows are built, because rowFor copies that state.
void SshConfigImportDialog::fill(SshConfigImportResult result) {
    entries_.clear();
    firstByAlias_.clear();
    warnings_ = std::move(result.warnings);
    for (SshConfigHost& host : result.hosts) {
        // emplace keeps the first entry when an alias occurs twice. The size taken before
        // push_back is the index this host will get, and the alias must be read before the host is
        // moved below.
        firstByAlias_.emplace(host.alias, entries_.size());
        // A profile holds one jump host: say so when the configuration names a longer chain.
        if (host.proxyJump.find(',') != std::string::npos) host.warnings.emplace_back(kChainWarning);
        entries_.push_back(SshConfigImportEntry{std::move(host), false, {}});
    }
    groups_ = db_.allGroups();
    markDuplicates();

    std::vector<ImportRow> rows;
    rows.reserve(entries_.size());
    for (const SshConfigImportEntry& entry : entries_) rows.push_back(rowFor(entry));
    dialog_.setTable("Import SSH Config", {"Name", "Hostname", "User", "Port", "Jump Host"},
                     {120.0f, 170.0f, 80.0f, 50.0f, 110.0f});
    dialog_.setRows(std::move(rows));
    dialog_.setWarnings(warnings_);
    dialog_.setGroups(groups_);
    dialog_.setNote({});
    dialog_.onCommit = [this](const std::vector<bool>& flags, std::optional<int32_t> group) { commit(flags, group); };
}

// Fills the table from a result already at hand, without a worker. A closed or still reading
// dialog is not shown by this.
void SshConfigImportDialog::load(SshConfigImportResult result) {
    fill(std::move(result));
    // The rows of a shown table point into the ones just replaced.
    if (dialog_.open && !dialog_.reading) dialog_.show();
}

void SshConfigImportDialog::markDuplicates() {
    const std::vector<ConnectionProfile> profiles = db_.allProfiles();
    // Candidates by host name, each list in the database's order, so the first match is the same as a scan.
    std::unordered_map<std::string, std::vector<const ConnectionProfile*>> byHostName;
    // The map points into `profiles`, which stays unchanged until the function ends, so the
    // pointers remain valid.
    for (const ConnectionProfile& profile : profiles) byHostName[profile.hostname].push_back(&profile);
    for (SshConfigImportEntry& entry : entries_) {
        entry.duplicate = false;
        entry.duplicateText.clear();
        const SshConfigHost& host = entry.host;
        const auto candidates = byHostName.find(host.hostName);
        if (candidates == byHostName.end()) continue;
        for (const ConnectionProfile* profile : candidates->second) {
            // A host without a user matches a profile with any user name; a port of 0 in the
            // configuration matches a profile on port 22.
            if (!host.user.empty() && host.user != profile->username) continue;
            if (profile->port != effectivePort(host.port)) continue;
            entry.duplicate = true;
            entry.duplicateText = "Matches existing: " + profile->name;
            break;
        }
    }
}

std::string SshConfigImportDialog::jumpHostFor(const std::string& proxyJump) const {
    std::string hop = trimWhitespace(proxyJump.substr(0, proxyJump.find(',')));
    if (hop.rfind("ssh://", 0) == 0) hop.erase(0, 6);
    if (hop.empty()) return {};
    // [user@]host[:port], the host possibly a bracketed IPv6 address.
    std::string user, host = hop, port;
    if (const size_t at = host.find('@'); at != std::string::npos) {
        user = host.substr(0, at);
        host.erase(0, at + 1);
    }
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        // Without a closing bracket the host cannot be told from the port, so the hop is passed on
        // unchanged.
        if (close == std::string::npos) return hop;
        if (close + 1 < host.size() && host[close + 1] == ':') port = host.substr(close + 2);
        // The brackets stay part of the host, and the port has to be copied out before this cuts
        // it off.
        host.erase(close + 1);
    } else if (const size_t colon = host.find(':'); colon != std::string::npos) {
        port = host.substr(colon + 1);
        host.erase(colon);
    }
    const auto found = firstByAlias_.find(host);
    if (found == firstByAlias_.end()) return hop;
    const SshConfigHost& target = entries_[found->second].host;
    // What the hop states itself wins over the alias's settings. "bastion:22" keeps port 22
    // although the alias says 2222, and the port is then left out of the text as the default.
    if (user.empty()) user = target.user;
    if (port.empty() && target.port != 0 && target.port != 22) port = std::to_string(target.port);
    std::string text;
    if (!user.empty()) text = user + "@";
    text += target.hostName.find(':') != std::string::npos ? "[" + target.hostName + "]" : target.hostName;
    if (!port.empty() && port != "22") text += ":" + port;
    return text;
}

ConnectionProfile SshConfigImportDialog::profileFor(const SshConfigImportEntry& entry,
                                                    std::optional<int32_t> group) const {
    const SshConfigHost& host = entry.host;
    ConnectionProfile profile;
    profile.name = host.alias;
    profile.hostname = host.hostName;
    profile.port = effectivePort(host.port);
    profile.username = host.user;
    profile.groupId = group;
    if (!host.identityFile.empty()) {
        profile.authMethod = "key";
        profile.keyPath = host.identityFile;
    } else {
        profile.authMethod = "agent";
    }
    // Needs firstByAlias_ and entries_ from the same fill, because the jump host may be another
    // entry of the configuration.
    if (!host.proxyJump.empty()) profile.jumpHostRaw = jumpHostFor(host.proxyJump);

    // Settings this function puts in no other field are kept as note lines, and so is the full
    // jump chain, of which the profile holds just the first hop.
    std::vector<std::string> notes;
    if (host.forwardAgent) notes.emplace_back("ForwardAgent: yes");
    for (const std::string& forward : host.localForwards) notes.push_back("LocalForward: " + forward);
    for (const std::string& forward : host.remoteForwards) notes.push_back("RemoteForward: " + forward);
    if (host.proxyJump.find(',') != std::string::npos) notes.push_back("Full ProxyJump chain: " + host.proxyJump);
    for (const std::string& warning : host.warnings) notes.push_back("Warning: " + warning);
    profile.notes = joinLines(notes);
    return profile;
}

int32_t SshConfigImportDialog::commit(const std::vector<bool>& flags, std::optional<int32_t> group) {
    std::vector<ConnectionProfile> profiles;
    profiles.reserve(std::min(entries_.size(), flags.size()));
    // An entry beyond the end of the flags counts as not selected.
    for (size_t i = 0; i < entries_.size() && i < flags.size(); ++i) {
        if (flags[i]) profiles.push_back(profileFor(entries_[i], group));
    }
    // One transaction: a refused row leaves nothing written, and the exception's sentence reaches the dialog,
    // which stays open and shows it.
    db_.createProfiles(profiles);
    const auto count = static_cast<int32_t>(profiles.size());
    spdlog::info("Imported {} SSH config entries", count);
    // Runs after the insert has succeeded; a count of 0 is reported too when no row was selected.
    if (onImported) onImported(count);
    return count;
}

} // namespace ovrin
