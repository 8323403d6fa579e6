/*
 * Builds the marketplace tab from the index's current snapshot: a status row, a searchable list
 * grouped by category, and a detail page with the install button. The search, filter and row
 * handlers change the stored choice and set dirty flags instead of rebuilding widgets themselves.
 * The list and detail can each be refilled alone, through raw pointers to boxes that the widget
 * tree owns. Filling the list also redraws the status row and records the signature of the
 * snapshot shown. Installing hands the entry's source URL to the view's URL install, with its hash
 * and kind set beforehand.
 */
#include "plugins/catalogue/manager/PluginManagerView.h"

#include "app/platform/Launch.h"
#include "app/settings/SettingsManager.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/HRule.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/text/Clipboard.h"
#include "lumo/text/TextField.h"
#include "plugins/catalogue/MarketplaceIndex.h"
#include "plugins/catalogue/manager/ManagerIcons.h"
#include "plugins/catalogue/manager/ManagerParts.h"
#include "plugins/catalogue/manager/ManagerWidgets.h"

#include <algorithm>
#include <map>

namespace ovrin {

using manager::addColouredParagraph;
using manager::cutToBytes;
using manager::lowerAscii;
namespace {

using Status = MarketplaceIndex::Status;

constexpr size_t kMaxBrowseSearchBytes = 127;
constexpr const char* kIndexUrlKey = "plugins.marketplace.index_url";

// Where to change the index address, as the settings page shows it: the setting's label in its section. The user
// looks for the label there, never for the key behind it.
std::string indexUrlAdvice(const SettingsManager* settings) {
    // These defaults stand when there are no settings, the key is not defined, or its label or
    // section is empty.
    std::string label = "Marketplace index URL", section = "Plugins";
    if (settings) {
        for (const SettingDef& def : settings->definitions()) {
            if (def.key != kIndexUrlKey) continue;
            if (!def.label.empty()) label = def.label;
            if (!def.section.empty()) section = def.section;
            break;
        }
    }
    return "Check \"" + label + "\" in Settings > " + section;
}

// A failed index with no entries: the notice replaces the list.
bool showsNothing(const MarketplaceIndex::Snapshot& s) { return s.status == Status::Failed && s.entries.empty(); }

// The homepage comes from the index, which anyone who controls the catalogue address writes. Only a plain web
// address is offered: an http or https scheme, a host after it, and no blank, control byte, quote or other
// character that has no business in an address (a line break on the clipboard would run in a terminal; a quote
// could end an argument in some opener).
bool isOpenableHomepage(const std::string& url) {
    const std::string lower = lowerAscii(url.substr(0, 8));
    size_t hostAt = 0;
    if (lower.starts_with("https://")) {
        hostAt = 8;
    } else if (lower.starts_with("http://")) {
        hostAt = 7;
    } else {
        return false;
    }
    if (url.size() <= hostAt || url[hostAt] == '/' || url[hostAt] == '?' || url[hostAt] == '#') return false;
    // The loop variable must be unsigned: where char is signed, bytes from 0x80 up would be
    // negative and fail the test against 0x20. As written, non-ASCII bytes pass.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) return false;
        if (c == '"' || c == '\'' || c == '`' || c == '<' || c == '>' || c == '\\' || c == '{' || c == '}' ||
            c == '|' || c == '^')
            return false;
    }
    return true;
}

// The refresh row and the notices over the list, from one snapshot.
void fillBrowseStatus(lumo::Box& box, const MarketplaceIndex::Snapshot& snap, MarketplaceIndex* marketplace,
                      const SettingsManager* settings) {
    const bool fetching = snap.status == Status::Fetching;
    lumo::Box* top = lumo::addRow(box, 10);
    top->crossAlign = lumo::Box::Center;
    // The pointer is used unchecked on click. Both callers return before this when it is null, and
    // the marketplace must outlive the button.
    lumo::Button* refresh = lumo::addButton(*top, fetching ? "Refreshing..." : "Refresh Index", [marketplace] {
        marketplace->refresh();
    });
    refresh->enabled = !fetching;
    // A fetching or failed index without a date gets neither label.
    if (!snap.updatedAt.empty()) {
        lumo::addDimLabel(*top, "Index updated: " + snap.updatedAt, 1.2f);
    } else if (snap.status == Status::Empty) {
        lumo::addDimLabel(*top, "No index loaded yet", 1.2f);
    }
    if (showsNothing(snap)) {
        addColouredParagraph(box, "Couldn't reach the marketplace index: " + snap.lastError, 1.3f, manager::kRed);
        lumo::Paragraph* hint =
            lumo::addParagraph(box, indexUrlAdvice(settings) + ", then click Refresh Index to retry.", 1.2f);
        hint->colorKey = "textDim";
        return;
    }
    // This tests the error text, not the status, so the warning also stays up during a new fetch
    // for as long as the snapshot carries an error.
    if (!snap.lastError.empty()) {
        addColouredParagraph(box,
                             "Last fetch failed (" + snap.lastError + "); showing previously cached entries. " +
                                 indexUrlAdvice(settings) + ".",
                             1.2f, manager::kAmber);
    }
}

} // namespace

// Matches the search as one piece of text within a single field, ignoring case. "CLOCK" finds
// "World clock", but "clock world" does not, as the words are not looked up separately.
bool entryMatchesSearch(const MarketplaceEntry& entry, const std::string& search) {
    if (search.empty()) return true;
    const std::string needle = lowerAscii(search);
    for (const std::string* field : {&entry.name, &entry.description, &entry.author, &entry.category, &entry.id}) {
        if (lowerAscii(*field).find(needle) != std::string::npos) return true;
    }
    return false;
}

// The list and detail are always built, and hidden while a failed index leaves nothing to show: the frame's
// catalogue signature then still follows the index, so a later fetch brings them back, and the refresh row never
// keeps saying "Refreshing..." after the fetch has ended.
void PluginManagerView::buildBrowseTab(lumo::Box& tab) {
    // Cleared before the early return so that no pointer to an earlier build's boxes is left;
    // populateBrowseList skips the status row while either is null.
    browseStatusBox = nullptr;
    browseBodyBox = nullptr;
    if (!marketplace) return;
    // Runs on the first build only, so rebuilding the tab does not load the index again. The cache
    // comes first, ahead of any refresh.
    if (browseNeedsInitialLoad) {
        marketplace->loadCached();
        marketplace->refreshIfStale();
        browseNeedsInitialLoad = false;
    }
    const MarketplaceIndex::Snapshot& snap = marketplace->current();
    browseStatusBox = lumo::addBox(tab);
    browseStatusBox->gap = 10;
    fillBrowseStatus(*browseStatusBox, snap, marketplace, settings);

    browseBodyBox = lumo::addBox(tab);
    browseBodyBox->gap = 10;
    browseBodyBox->flex = 1;
    browseBodyBox->visible = !showsNothing(snap);
    lumo::addHRule(*browseBodyBox);
    lumo::Box* body = lumo::addRow(*browseBodyBox, 10);
    body->flex = 1;
    body->crossAlign = lumo::Box::Stretch;
    lumo::Box* left = lumo::addBox(*body);
    left->width = 240;
    left->gap = 6;
    // Both box pointers are set by now, so filling the list also clears and redraws the status row
    // made above.
    buildBrowseList(*left);
    lumo::Box* right = lumo::addBox(*body);
    right->flex = 1;
    lumo::ScrollView* scroll = lumo::addScrollView(*right);
    scroll->flex = 1;
    auto detail = lumo::makeBox();
    detail->gap = 6;
    // Taken before the move below: the scroll view then owns the box, and this pointer stays good
    // only as long as that box lives.
    browseDetailBox = detail.get();
    scroll->setContent(std::move(detail));
    rebuildBrowseDetail();
}

void PluginManagerView::buildBrowseList(lumo::Box& parent) {
    // Starting from the stored text keeps the search across a rebuild of the tab.
    lumo::TextField* search = lumo::addTextField(parent, browseSearchText);
    search->placeholder = "Search marketplace...";
    search->onChange = [this](const std::string& text) {
        // Filtering uses this shortened copy, at most 127 bytes, whatever the field itself holds.
        browseSearchText = cutToBytes(text, kMaxBrowseSearchBytes);
        browseListDirty = true;
    };
    // The combo's order differs from the stored filter: unset is 0, plug-ins are stored as 0 but
    // shown at 1, screensavers stored as 1 but shown at 2. The handler below does the reverse, so
    // choosing index 2 stores 1, and the next build selects 2 again. Change both together.
    const int selected = !browseKindFilter ? 0 : (*browseKindFilter == 1 ? 2 : 1);
    lumo::Combo* kind = lumo::addCombo(parent, {"All", "Plugins", "Screensavers"}, selected);
    kind->onChange = [this](int index, const std::string&) {
        if (index == 0) {
            browseKindFilter.reset();
        } else {
            browseKindFilter = static_cast<uint8_t>(index == 2 ? 1 : 0);
        }
        browseListDirty = true;
    };
    lumo::ScrollView* scroll = lumo::addScrollView(parent);
    scroll->flex = 1;
    auto list = lumo::makeBox();
    list->gap = 2;
    browseListBox = list.get();
    scroll->setContent(std::move(list));
    populateBrowseList();
}

// Joins date, status and entry count, so a change in any of them gives a different string. An
// index of 14 entries ends in "|14", and one without a date begins with "|".
std::string catalogueSignature(const MarketplaceIndex::Snapshot& s) {
    return s.updatedAt + "|" + std::to_string(static_cast<int>(s.status)) + "|" + std::to_string(s.entries.size());
}

void PluginManagerView::populateBrowseList() {
    if (!browseListBox || !marketplace) return;
    context().clearChildren(*browseListBox);
    const MarketplaceIndex::Snapshot& snap = marketplace->current();
    // Recorded from the same snapshot that is drawn below, so the signature describes what the
    // list shows.
    browseSignature = catalogueSignature(snap);
    if (browseStatusBox && browseBodyBox) {
        context().clearChildren(*browseStatusBox);
        fillBrowseStatus(*browseStatusBox, snap, marketplace, settings);
        browseBodyBox->visible = !showsNothing(snap);
    }

    // This covers an empty index only. When the search or filter leaves nothing over, the list
    // simply has no headings or rows.
    if (snap.entries.empty()) {
        lumo::addDimLabel(*browseListBox, snap.status == Status::Fetching ? "Loading..." : "No plugins in the index yet.",
                    1.2f);
        return;
    }
    // The map sorts the headings by category, byte by byte, while entries within a group keep
    // their index order. A group comes into being with its first match, so no heading shows a
    // count of 0.
    std::map<std::string, std::vector<size_t>> groups;
    for (size_t i = 0; i < snap.entries.size(); ++i) {
        const MarketplaceEntry& entry = snap.entries[i];
        // The filter holds the numeric value of the entry type, hence the cast.
        if (browseKindFilter && *browseKindFilter != static_cast<uint8_t>(entry.type)) continue;
        if (!entryMatchesSearch(entry, browseSearchText)) continue;
        groups[entry.category.empty() ? std::string("Uncategorized") : entry.category].push_back(i);
    }
    for (const auto& [category, positions] : groups) {
        lumo::addDimLabel(*browseListBox, category + " (" + std::to_string(positions.size()) + ")", 1.05f);
        for (size_t i : positions) {
            const MarketplaceEntry& entry = snap.entries[i];
            auto row = std::make_unique<manager::PluginRow>();
            row->title = entry.name;
            row->showDot = false;
            row->selected = entry.id == selectedEntryId;
            // The id is copied because the entry belongs to the snapshot, which may have changed
            // by the time of the click. Setting flags also keeps the list from being cleared from
            // within the handler of one of its own rows.
            row->onClickAction = [this, id = entry.id] {
                selectedEntryId = id;
                browseListDirty = true;
                browseDetailDirty = true;
            };
            browseListBox->addChild(std::move(row));
        }
    }
}

void PluginManagerView::rebuildBrowseDetail() {
    if (!browseDetailBox || !marketplace) return;
    context().clearChildren(*browseDetailBox);
    const MarketplaceIndex::Snapshot& snap = marketplace->current();
    // Looked up by id, not position, so the selection survives a refresh that reorders the
    // entries. If the entry has gone, the prompt appears but the id is kept, and the page returns
    // should a later index list it again.
    const auto found = std::find_if(snap.entries.begin(), snap.entries.end(),
                                    [this](const MarketplaceEntry& e) { return e.id == selectedEntryId; });
    lumo::Box& page = *browseDetailBox;
    if (selectedEntryId.empty() || found == snap.entries.end()) {
        lumo::addDimLabel(page, "Select a plugin from the list.", 1.3f);
        return;
    }
    // Copied so that the install handler can keep the entry after the snapshot changes.
    const MarketplaceEntry entry = *found;
    lumo::addLabel(page, entry.name + "   v" + entry.version, 1.6f);
    lumo::addHRule(page);
    addDetailRow(page, "Id", entry.id);
    addDetailRow(page, "Author", entry.author);
    addDetailRow(page, "Category", entry.category);
    if (!entry.ovrin_min_version.empty()) addDetailRow(page, "Requires ovrin", entry.ovrin_min_version + "+");
    addDetailBlock(page, "Description", entry.description);

    // An address that fails the check gets no row at all, so neither button can pass it on.
    if (isOpenableHomepage(entry.homepage)) {
        lumo::addDimLabel(page, "Homepage", 1.05f);
        lumo::Box* links = lumo::addRow(page, 8);
        manager::IconButton* copy = manager::addIconButton(*links);
        copy->painter = manager::drawCopyIcon;
        copy->tooltip = "Copy URL to clipboard";
        copy->onClickAction = [this, url = entry.homepage] {
            lumo::clipboardSetText(url);
            postNotice("Copied URL to clipboard");
        };
        manager::IconButton* open = manager::addIconButton(*links);
        open->painter = manager::drawOpenInBrowserIcon;
        open->tooltip = "Open in browser";
        open->onClickAction = [url = entry.homepage] { openUrl(url); };
    }

    lumo::addHRule(page);
    // Each kind is looked up in its own list, so a screensaver does not count as installed because
    // a plug-in has the same id.
    const bool installed = entry.type == MarketplaceEntry::Type::Screensaver ? findScreensaverIndex(entry.id) >= 0
                                                                               : findPluginIndex(entry.id) >= 0;
    if (installed) {
        lumo::addDimLabel(page, "Already installed \xE2\x80\x94 manage it on the Installed tab.", 1.1f);
        return;
    }
    lumo::Button* install = lumo::addButton(page, "Install", [this, entry] {
        // The button's enabled state dates from when the page was built, so the flag is tested
        // again here. Otherwise a click during another install would replace the expected hash and
        // kind belonging to that one.
        if (urlInstallBusy) return;
        // Hash and kind are set before the start, so they already describe this entry when the
        // install begins.
        expectedSha256 = entry.sha256;
        urlInstallKind = entry.type == MarketplaceEntry::Type::Screensaver ? 1 : 0;
        startUrlInstall(entry.source_url);
    });
    install->width = 120;
    install->enabled = !urlInstallBusy;
}

} // namespace ovrin
