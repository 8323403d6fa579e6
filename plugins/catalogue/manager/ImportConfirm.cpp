/*
 * Takes a package archive from a file pick or a caller's request to an installed plug-in, with a
 * confirmation in between. requestStaging runs runStaging on a worker thread; the result enters
 * takeStaged, which records a failure, hands a screensaver to its own functions or passes a
 * plug-in to stagePendingPlugin. That fills the pending fields, which showImportConfirmDialog
 * displays and installPendingArchive consumes. They describe one package at a time, so code that
 * replaces or abandons it must also discard the staged folder and remove an owned archive. The
 * text helpers turn the script scan into lines in which control and invisible characters can be
 * seen.
 */
#include "plugins/catalogue/manager/PluginManagerView.h"

#include "app/MainLoopWake.h"
#include "app/platform/FileDialog.h"
#include "app/platform/HttpClient.h"
#include "app/platform/SigV4Signer.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/HRule.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "plugins/catalogue/PluginUpdateChecker.h"
#include "plugins/catalogue/manager/ManagerParts.h"
#include "plugins/catalogue/manager/ManagerWidgets.h"
#include "plugins/runtime/PluginEngine.h"
#include "plugins/runtime/PluginId.h"
#include "plugins/runtime/SourceRecord.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace ovrin {

using manager::addButtonRow;
using manager::addColouredParagraph;
using manager::makeDialog;
using manager::removeFileQuietly;

namespace {

namespace fs = std::filesystem;

// A plug-in's lists are shown whole; this many items keep the dialog's layout bounded for a script made of nothing
// but calls, and what is left out is counted.
constexpr size_t kScanItemsShown = 200;

// A package id as it may be shown and logged: control bytes become '?', and a long one is cut.
std::string printableId(const std::string& id) {
    std::string out;
    // The cast matters: where char is signed, bytes from 0x80 up are negative and would pass the <
    // 0x20 test, turning every UTF-8 letter into '?'. The limit counts bytes, so an id of 100
    // bytes shows its first 80 and the ellipsis.
    for (char c : id.substr(0, 80)) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    if (id.size() > 80) out += "…";
    return out;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// What one confirmation dialog shares with its buttons and its close callback.
struct ConfirmState {
    // Set by Install before it starts work, so a second click does nothing and the close callback
    // leaves the clean-up to the install.
    bool done = false;
    // The pending archive when the dialog opened. The close callback compares it with the current
    // one to tell whether the pending fields still belong to this dialog.
    std::string archive;
    // The staged folder when the dialog opened, compared in the same way before it is discarded.
    std::string stagedRoot;
};

// The staging worker's body: an update's archive copied and checked against its recorded digest first, then
// unpacked, loaded and scanned.
PluginManagerView::StageEvent runStaging(PluginManagerView::StageRequest request, const std::atomic<bool>* cancel) {
    PluginManagerView::StageEvent event;
    // The parameter is empty after this move, so the code below reads the request through r. It
    // travels back inside the event because takeStaged needs it to clean up, on failure as well as
    // on success.
    event.request = std::move(request);
    const PluginManagerView::StageRequest& r = event.request;
    if (!r.copyFrom.empty()) {
        std::error_code ec;
        fs::copy_file(r.copyFrom, r.archive, fs::copy_options::none, ec);
        if (ec) {
            // Clears away a partly written copy. The call overwrites ec, which does no harm
            // because the error branch has already been taken.
            fs::remove(r.archive, ec);
            event.error = "The downloaded update of \"" + r.name + "\" is no longer available; check for updates again.";
            return event;
        }
    }
    // The digest is taken of r.archive, the same file that is unpacked below, and after the copy.
    // A change to the file at copyFrom later on therefore has no effect on what is staged. An
    // empty expected digest skips the check.
    if (!r.expectedSha256.empty() && http::sha256FileHex(r.archive) != r.expectedSha256) {
        event.error = "The downloaded update of \"" + r.name + "\" changed since it was checked; check for updates again.";
        return event;
    }
    event.staged = stagePackage(r.kind, r.archive, cancel);
    return event;
}

// The lines that say why a section's list may be incomplete. A table reached out of sight may run anything, which
// says all there is to say; otherwise each cause the scan saw has its line.
std::vector<std::string> dynamicNotes(const PluginCallScan& scan, bool exec) {
    std::vector<std::string> notes;
    // exec selects the scan's flags for commands, otherwise those for reads. An empty result means
    // no warning line, and addScanSection then treats the list as complete.
    if (!(exec ? scan.execDynamic : scan.readDynamic)) return notes;
    if (scan.hostComputed)
        return {"• (dynamic — the script passes the ssh table on, indexes it by a computed name or builds code at run "
                "time, so it may run anything)"};
    if (exec && scan.streamCommand)
        notes.push_back("• (dynamic — a streaming plugin runs the command its collect() returns)");
    // The notes.empty() part is the fallback: the section is flagged dynamic but no cause was
    // recorded, and returning nothing would make the list look complete. A streaming plug-in that
    // also passes a computed argument gets both lines.
    if ((exec ? scan.execNonLiteral : scan.readNonLiteral) || notes.empty())
        notes.push_back("• (dynamic — argument is not a literal string)");
    return notes;
}

// Files read whole, then file details and environment variables.
std::vector<std::string> readItems(const PluginCallScan& scan) {
    // The three kinds share one list, so the two that are not whole-file reads carry a prefix: a
    // stat of /etc/hosts becomes "file details of /etc/hosts".
    std::vector<std::string> items = scan.readPaths;
    for (const std::string& path : scan.statPaths) items.push_back("file details of " + path);
    for (const std::string& name : scan.envNames) items.push_back("environment variable " + name);
    return items;
}

// Length of the sequence a lead byte announces, or 0 for a byte that cannot start a multi-byte
// one. 0xC0 and 0xC1 are left out because they could begin only overlong forms, and 0xF5 upwards
// because they would pass U+10FFFF.
size_t utf8Length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The code point of the well-formed UTF-8 sequence at `i` (no overlong form, no surrogate), or -1.
long decodeUtf8(const std::string& text, size_t i, size_t length) {
    // Length 0 comes from a byte that is no lead byte. The size test refuses a sequence cut off by
    // the end of the text, so the loop below stays inside it.
    if (length == 0 || i + length > text.size()) return -1;
    // The shift drops the length marker from the lead byte: the mask is 0x1F for two bytes, 0x0F
    // for three and 0x07 for four. E2 80 A2 starts as 2, becomes 0x80 and ends as 0x2022, the
    // bullet.
    long code = static_cast<unsigned char>(text[i]) & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return -1;
        code = (code << 6) | (c & 0x3F);
    }
    // Indexed by length: the lowest code point that needs that many bytes. E0 80 AF decodes to
    // 0x2F, below 0x800, so this overlong slash is refused.
    const long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
    return code;
}

// Characters that draw nothing or reorder what follows them: a command could look like another with them.
bool isHiddenCharacter(long c) {
    // Ranges are inclusive. U+202E, which turns the following text right to left, falls in 0x2028
    // to 0x202E, and the zero width space U+200B in the range before it.
    return (c >= 0x80 && c <= 0x9F) || c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F || c == 0x1160 ||
           c == 0x17B4 || c == 0x17B5 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || c == 0xFEFF ||
           c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// Writes the two-byte and three-byte forms only, so c must lie between 0x80 and 0xFFFF. Its caller
// passes 0x2400 to 0x2421. For 0x241B the bytes are E2, 90 and 9B.
void appendUtf8(std::string& out, long c) {
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
}

} // namespace

// For callers that know that a list may be incomplete but not why: the flag becomes the general
// note about a non-literal argument.
void addScanSection(lumo::Box& parent, const std::string& heading, const std::vector<std::string>& items,
                    bool dynamic) {
    addScanSection(parent, heading, items,
                   dynamic ? std::vector<std::string>{"• (dynamic — argument is not a literal string)"}
                           : std::vector<std::string>{});
}

// Makes one scanned string fit to show: valid visible text passes unchanged, and whatever could
// hide or mislead is replaced by a readable mark. The index i counts bytes of the source, not of
// the longer output.
std::string scanItemText(const std::string& item) {
    std::string out;
    size_t i = 0;
    while (i < item.size()) {
        // Tested at the start of a character, so a multi-byte sequence that begins before the
        // limit is kept whole and may run a few bytes past it. The count given is of source bytes
        // still unread.
        if (i >= kScanItemBytes) {
            out += "… (" + std::to_string(item.size() - i) + " more bytes not shown)";
            break;
        }
        const auto c = static_cast<unsigned char>(item[i]);
        if (c < 0x20 || c == 0x7F) {
            // Unicode has a picture for each control code at 0x2400 plus its value, and the one
            // for DEL at 0x2421. A newline, 0x0A, becomes U+240A, so it cannot push the rest of a
            // command onto another line.
            appendUtf8(out, c == 0x7F ? 0x2421 : 0x2400 + c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t length = utf8Length(c);
        const long code = decodeUtf8(item, i, length);
        if (code < 0) {
            // Steps over one byte, not the announced length, so a bad lead byte does not swallow
            // what follows it: C3 28 shows as "<0xC3>(".
            out += fmt::format("<0x{:02X}>", c);
            ++i;
        } else if (isHiddenCharacter(code)) {
            // The mark names the code point, so U+200B inside a command reads as <U+200B> instead
            // of vanishing.
            out += fmt::format("<U+{:04X}>", code);
            i += length;
        } else {
            out.append(item, i, length);
            i += length;
        }
    }
    return out;
}


void addScanSection(lumo::Box& parent, const std::string& heading, const std::vector<std::string>& items,
                    const std::vector<std::string>& dynamicLines) {
    const bool dynamic = !dynamicLines.empty();
    auto* title = lumo::addLabel(parent, heading, 1.05f);
    title->colorKey = "textDim";
    // "(none found)" needs both lists empty. With a dynamic note present it would claim more than
    // the scan knows, so the notes stand alone under the heading.
    if (items.empty() && !dynamic) {
        auto* none = lumo::addLabel(parent, "(none found)", 1.1f);
        none->colorKey = "textDim";
        return;
    }
    // With 205 items, 200 paragraphs are made and the label below says "… and 5 more".
    for (size_t i = 0; i < items.size() && i < kScanItemsShown; ++i)
        lumo::addParagraph(parent, "• " + scanItemText(items[i]), 1.05f);
    if (items.size() > kScanItemsShown) {
        const std::string left = std::to_string(items.size() - kScanItemsShown);
        auto* more = lumo::addLabel(parent, "… and " + left + " more", 1.05f);
        more->colorKey = "textDim";
    }
    // These come after the items and are not subject to the cut, so a long list cannot push the
    // warning out.
    for (const std::string& line : dynamicLines) {
        auto* flag = lumo::addParagraph(parent, line, 1.05f);
        flag->colorOverride = manager::kAmber;
        flag->hasColorOverride = true;
    }
}

void addScanSections(lumo::Box& parent, const PluginCallScan& scan) {
    addScanSection(parent, "Commands", scan.execCommands, dynamicNotes(scan, true));
    addScanSection(parent, "Reads", readItems(scan), dynamicNotes(scan, false));
}

// Returns false when the picker gave no path. True says that a file was picked; the outcome of
// staging arrives later through takeStaged.
bool PluginManagerView::importPluginArchive() {
    const std::optional<std::string> picked = pickOpenFile({{"Plugin Archive", "zip"}}, "");
    if (!picked || picked->empty()) return false;
    StageRequest request;
    request.archive = *picked;
    requestStaging(std::move(request));
    return true;
}

// Accepts one package at a time. False means the request was refused and its owned archive
// removed; true means an event will follow, even when the worker could not be started.
bool PluginManagerView::requestStaging(StageRequest request) {
    if (stagingBusy) {
        postNotice("Still checking the previous package");
        if (request.owned) removeFileQuietly(request.archive);
        return false;
    }
    // Created on first use and kept for later requests. The worker holds its own shared_ptr, so
    // the mailbox exists for as long as the worker may post to it.
    if (!stageMailbox)
        stageMailbox = std::make_shared<Mailbox<StageEvent>>(
            [] { MainLoopWake::request(MainLoopWake::Source::PluginScheduler); });
    // Reset before the thread starts, so that a cancel meant for an earlier package does not stop
    // this one.
    stageCancel = false;
    stagingBusy = true;
    try {
        // The request is captured by copy, which leaves the original intact for the catch block.
        // The cancel flag is captured by address, so this view must outlive the worker.
        stageThread = WorkerThread([mailbox = stageMailbox, request, cancel = &stageCancel](
                                       const std::shared_ptr<CancelToken>&) {
            mailbox->post(runStaging(request, cancel));
        });
    } catch (const std::system_error& e) {
        // A thread that failed to start is reported as a failed event. It then takes the ordinary
        // path through takeStaged, which clears stagingBusy and removes an owned archive.
        StageEvent failed;
        failed.request = std::move(request);
        failed.error = std::string("Could not start checking the package: ") + e.what();
        stageMailbox->post(std::move(failed));
    }
    return true;
}

// Receives the worker's result and decides where it goes. The busy flag is cleared first because
// every branch below ends this staging run, whatever its result.
void PluginManagerView::takeStaged(StageEvent event) {
    stagingBusy = false;
    const StageRequest& r = event.request;
    const bool plugin = r.kind == PackageKind::Plugin;
    std::string failure;
    // event.error comes from the steps around staging, and staged.error from stagePackage itself.
    // The first one wins, since staging did not run in that case.
    if (!event.error.empty()) failure = r.errorPrefix + event.error;
    else if (!event.staged.ok) failure = r.errorPrefix + event.staged.error;
    if (failure.empty() && !r.updateId.empty()) {
        const std::string carried = plugin ? event.staged.plugin.id : event.staged.screensaver.id;
        // An update replaces the folder of this id and no other.
        if (carried != r.updateId)
            failure = std::string("The downloaded update does not carry the ") + (plugin ? "plugin" : "screensaver") +
                      " id \"" + r.updateId + "\"; refusing to install.";
    }
    if (!failure.empty()) {
        if (!r.sourceUrl.empty()) spdlog::warn("Plugin URL install: validation failed: {}", failure);
        // A package can be staged successfully and still fail the id check above, so the staged
        // folder has to be discarded here too.
        discardStagedPackage(event.staged);
        if (r.owned) removeFileQuietly(r.archive);
        // The message is stored and flagged here rather than opened as a dialog on the spot.
        importError = failure;
        showImportErrorPending = true;
        return;
    }
    if (!plugin && !r.updateId.empty()) {
        finishScreensaverUpdate(r, event.staged);
        return;
    }
    if (!plugin) {
        showStagedScreensaver(*this, r.archive, std::move(event.staged), r.sourceUrl, r.sha256);
        return;
    }
    // On false, stagePendingPlugin has already set the error and cleaned up, so nothing is left to
    // do here.
    if (!stagePendingPlugin(r.archive, std::move(event.staged), r.sourceUrl, r.sha256, r.owned)) return;
    if (!r.updateFrom.empty()) {
        // Must follow stagePendingPlugin, which resets these three fields. With replaceExisting
        // set, an update needs no checkbox and Install is enabled at once for a compatible
        // plug-in.
        alreadyInstalled = true;
        replaceExisting = true;
        updateFromVersion = r.updateFrom;
    }
}

bool PluginManagerView::stagePendingPlugin(const std::string& archivePath, StagedPackage staged,
                                           const std::string& sourceUrl, const std::string& sha256, bool owned) {
    // Copied because staged is moved from further down, while the id is still needed for the
    // search through the installed plug-ins.
    const std::string id = staged.plugin.id;
    // The id names the folder the package goes into: one that is not a plain name could reach outside it.
    if (!isValidPluginId(id)) {
        importError = "The package's id \"" + printableId(id) +
                      "\" is not a valid plugin id (1 to 64 letters, digits, '-' or '_', starting with a letter or "
                      "digit); refusing to install.";
        showImportErrorPending = true;
        discardStagedPackage(staged);
        if (owned) removeFileQuietly(archivePath);
        return false;
    }
    // A package staged before and never shown would otherwise be left behind.
    if (pendingArchiveOwned && pendingArchivePath != archivePath) removeFileQuietly(pendingArchivePath);
    // The previous package's folder and archive must go before the fields that name them are
    // overwritten. The comparisons keep a package that is staged again under the same path from
    // deleting itself.
    if (pendingStaged.root != staged.root) discardStagedPackage(pendingStaged);
    pendingArchivePath = archivePath;
    pendingArchiveOwned = owned;
    pendingValidation = {};
    pendingValidation.ok = true;
    pendingValidation.topFolder = staged.topFolder;
    pendingValidation.metadata = staged.plugin;
    pendingScan = staged.scan;
    pendingStaged = std::move(staged);
    alreadyInstalled = false;
    for (const auto& plugin : plugins) alreadyInstalled = alreadyInstalled || plugin.id == id;
    // Starts unticked for each new package, so a choice made for one plug-in does not carry over
    // to the next.
    replaceExisting = false;
    pendingSourceUrl = sourceUrl;
    pendingSourceSha256 = sha256;
    updateFromVersion.clear();
    showImportConfirmPending = true;
    return true;
}

// Builds the dialog from the pending fields, and does nothing when no valid package is pending. An
// update shows the version change and skips the question about replacing.
void PluginManagerView::showImportConfirmDialog() {
    if (!pendingValidation.ok || pendingArchivePath.empty()) return;
    const PluginMetadata& m = pendingValidation.metadata;
    lumo::Box* box = nullptr;
    auto modal = makeDialog(560, 8, box);
    lumo::Modal* layer = modal.get();

    if (!updateFromVersion.empty()) {
        lumo::addParagraph(*box, "Update \"" + m.name + "\"?", 1.5f);
        auto* versions = lumo::addLabel(*box, "v" + updateFromVersion + " → v" + m.version, 1.15f);
        versions->colorOverride = manager::kAmber;
        versions->hasColorOverride = true;
    } else {
        lumo::addParagraph(*box, "Install plugin \"" + m.name + "\"?", 1.5f);
    }
    lumo::addHRule(*box);
    addDetailRow(*box, "Id", m.id);
    addDetailRow(*box, "Author", m.author);
    addDetailRow(*box, "Version", m.version);
    addDetailRow(*box, "Category", m.category);
    addDetailBlock(*box, "Description", m.description);
    if (!pendingSourceUrl.empty()) addDetailBlock(*box, "Source", http::urlForLog(pendingSourceUrl));
    if (!m.compatible) addColouredParagraph(*box, "Incompatible: " + m.incompatible_reason, 1.15f, manager::kConfirmOrange);
    addDetailRow(*box, "Permissions", m.permissions.empty() ? "(none declared)" : joined(m.permissions));
    addScanSections(*box, pendingScan);

    lumo::Checkbox* replace = nullptr;
    // Updates are excluded because replacing is their purpose. For any other package whose id is
    // taken, Install stays disabled until this box is ticked.
    if (alreadyInstalled && updateFromVersion.empty()) {
        addColouredParagraph(*box, "A plugin with id \"" + m.id + "\" is already installed.", 1.1f, manager::kAmber);
        replace = static_cast<lumo::Checkbox*>(
            box->addChild(std::make_unique<lumo::Checkbox>("Replace existing plugin", replaceExisting)));
    }
    lumo::addHRule(*box);

    // Shared by the Install button and the close callback, both of which run after this function
    // has returned.
    auto state = std::make_shared<ConfirmState>();
    state->archive = pendingArchivePath;
    state->stagedRoot = pendingStaged.root;
    auto* buttons = addButtonRow(*box);
    lumo::addButton(*buttons, "Cancel", [layer] { layer->close(); });
    auto* install = lumo::addButton(*buttons, "Install", [this, layer, state] {
        if (state->done) return;
        // Set before the install and the close, because closing runs onClose, which reads it.
        state->done = true;
        installPendingArchive();
        layer->close();
    });
    // Copied by value for the checkbox callback: m refers to pendingValidation, which a newly
    // staged package can replace while the dialog is open.
    const bool compatible = m.compatible;
    install->enabled = compatible && !(alreadyInstalled && !replaceExisting);
    if (replace) {
        replace->onChange = [this, install, compatible](bool checked) {
            replaceExisting = checked;
            install->enabled = checked && compatible;
        };
    }
    // Cancel, Escape and a click outside all end here; so does Install, after which nothing is left to clean.
    layer->onClose = [this, state] {
        if (pendingArchivePath != state->archive) return;  // a newer install is pending; it is not ours
        // Read before the version is cleared on the next line, as the log message further down
        // depends on it.
        const bool isUpdate = !updateFromVersion.empty();
        updateFromVersion.clear();
        // The folder is discarded only if it is still the one this dialog showed. Resetting
        // pendingStaged afterwards keeps its path from being used again.
        if (!state->done && pendingStaged.root == state->stagedRoot) {
            discardStagedPackage(pendingStaged);
            pendingStaged = {};
        }
        // An archive that is not owned, such as a file the user picked, stays where it is.
        if (state->done || !pendingArchiveOwned) return;
        // An update's copy goes too; the checker keeps its own staged archive for another try.
        if (!pendingSourceUrl.empty() && !isUpdate)
            spdlog::info("Plugin URL install cancelled at preview: {}", http::urlForLog(pendingSourceUrl));
        removeFileQuietly(pendingArchivePath);
        pendingArchiveOwned = false;
    };
    context().addLayer(std::move(modal));
}

// Installs what the dialog showed, from the pending fields. It repeats the checks for
// compatibility and replacement, so it does not depend on the button having been disabled.
void PluginManagerView::installPendingArchive() {
    if (!pendingValidation.ok || pendingArchivePath.empty()) return;
    const PluginMetadata m = pendingValidation.metadata;
    if (!m.compatible || (alreadyInstalled && !replaceExisting)) return;
    const std::string id = m.id;
    const bool isUpdate = !updateFromVersion.empty();
    const std::string sourceUrl = pendingSourceUrl;
    const std::string sha256 = pendingSourceSha256;

    // Left empty for a local archive, which has no source address to record.
    SourceRecordWriter writer;
    if (!sourceUrl.empty()) {
        writer = [sourceUrl, sha256, version = m.version](const std::string& folder, std::string& error) {
            const bool written = writeSourceJson(folder, sourceUrl, sha256, version, error);
            if (!written) spdlog::warn("Plugin install: source.json write failed: {}", error);
            return written;
        };
    }
    // The installer checks the id again and swaps the staged folder, the one the confirmation showed, with the
    // installed one in one step, so a failure leaves the installed plug-in exactly as it was.
    std::string error = installStagedPackage(pendingStaged, id, writer);
    // Dropped whatever the outcome, so neither the close callback nor a later package acts on this
    // folder again. The archive goes as well when it is owned.
    pendingStaged = {};
    if (pendingArchiveOwned) {
        removeFileQuietly(pendingArchivePath);
        pendingArchiveOwned = false;
    }
    // An empty string from the installer means success. On failure nothing below runs, so the
    // update stays listed.
    if (!error.empty()) {
        spdlog::warn("Plugin install failed (id={}): {}", printableId(id), error);
        showImportErrorDialog(error);
        return;
    }
    if (!sourceUrl.empty())
        spdlog::info("Plugin '{}' installed from URL: {}", id, http::urlForLog(sourceUrl));
    else
        spdlog::info("Plugin '{}' installed from local archive", id);

    // Its page opens once the engine's load that reads it lands.
    AwaitedPlugin awaited;
    awaited.id = id;
    awaitPlugin(std::move(awaited));
    // Withdraws the offer, so the list no longer shows a badge for the version just installed.
    if (isUpdate && updateChecker) updateChecker->clearPluginUpdate(id);
    updateFromVersion.clear();
    listDirty = true;
    detailDirty = true;
    // The updates section is part of the whole scene.
    if (isUpdate) dirty = true;
}

void PluginManagerView::showImportErrorDialog(const std::string& message) {
    showErrorDialog("Plugin Import Error", message);
}

// box points into the modal and is filled in by makeDialog. The raw layer pointer stays good after
// the modal is moved into the context, because moving a unique_ptr does not move its object.
void PluginManagerView::showErrorDialog(const std::string& title, const std::string& message) {
    lumo::Box* box = nullptr;
    auto modal = makeDialog(440, 12, box);
    lumo::Modal* layer = modal.get();
    lumo::addParagraph(*box, title, 1.5f);
    addColouredParagraph(*box, message, 1.15f, manager::kRed);
    auto* buttons = addButtonRow(*box);
    lumo::addButton(*buttons, "OK", [layer] { layer->close(); });
    context().addLayer(std::move(modal));
}

} // namespace ovrin
