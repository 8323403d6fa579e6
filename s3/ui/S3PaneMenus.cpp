// The object browser's row menu, its properties overlay and the message overlay every flow reports through.
#include "s3/ui/S3PaneContent.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Menu.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/text/Clipboard.h"
#include "s3/fs/S3RemoteFs.h"
#include "s3/ui/S3PaneDialog.h"
#include "s3/ui/S3RowMenu.h"
#include "s3/widgets/RemoteFileList.h"

#include <algorithm>

namespace ovrin {

namespace {

// Compared with the number of newline characters, not of lines: a message with 11 of them (12
// lines) is shown plainly, one with 12 (13 lines) scrolls. Lines that wrap in the dialog do not
// count.
constexpr long kScrolledMessageLines = 12;
constexpr float kScrolledMessageHeight = 360;

// Gives the empty string when the connection's endpoint has no host. Callers take that as "no URL
// to offer": the row menu gets hasUrl false and the properties dialog leaves out its Copy URL
// button. An empty key gives the URL of the bucket itself.
std::string objectUrlFor(const S3ConnectionDef& connection, const std::string& bucket, const std::string& key) {
    const s3::S3Endpoint endpoint =
        s3::S3Endpoint::parse(connection.endpointUrl, s3::addressingStyleFromText(connection.addressingStyle));
    if (endpoint.host.empty()) return {};
    return key.empty() ? endpoint.bucketUrl(bucket, {}) : endpoint.objectUrl(bucket, key, {});
}

void copyToClipboard(const std::string& text) { lumo::clipboardSetText(text); }

lumo::Box* addButtonRow(lumo::Box& parent) {
    lumo::Box* row = lumo::addRow(parent, 8);
    row->crossAlign = lumo::Box::Center;
    return row;
}

// An empty widget that takes the row's free width, so a button added after this call ends up on
// the right and one added before it stays on the left.
void addSpacer(lumo::Box& row) { lumo::addWidget(row)->flex = 1; }

} // namespace

// The entries a menu command on this row acts on. With rows 2 and 5 selected, row 5 gives both,
// while row 3 gives just itself and leaves the selection aside. Indexes outside model.entries are
// dropped, so the result can be empty.
std::vector<remotefs::RemoteEntry> S3PaneContent::entriesForRow(int row) const {
    std::vector<remotefs::RemoteEntry> out;
    const auto inRange = [this](int i) { return i >= 0 && static_cast<size_t>(i) < model.entries.size(); };
    std::vector<int> selected = fileList ? fileList->selectedRows() : std::vector<int>{};
    if (std::find(selected.begin(), selected.end(), row) != selected.end()) {
        for (int i : selected)
            if (inRange(i)) out.push_back(model.entries[static_cast<size_t>(i)]);
    } else if (inRange(row)) {
        out.push_back(model.entries[static_cast<size_t>(row)]);
    }
    return out;
}

std::string S3PaneContent::entryUrl(const remotefs::RemoteEntry& entry) const {
    // At the bucket list the row is a bucket: its URL has no key.
    if (model.location.empty()) return objectUrlFor(connection, entry.name, {});
    return objectUrlFor(connection, model.bucket(), model.keyFor(entry));
}

void S3PaneContent::openRowMenu(int row, float x, float y) {
    if (!hostContext || row < 0 || static_cast<size_t>(row) >= model.entries.size()) return;
    // Copied by value, as are the path, the texts and the set below: the listing may change while
    // the menu is open, so an action must not go back to the row number or to model.entries.
    const remotefs::RemoteEntry entry = model.entries[static_cast<size_t>(row)];
    const bool inBucket = !model.location.empty();
    const std::string path = model.pathFor(entry);
    const std::string copyText = inBucket ? model.keyFor(entry) : entry.name;
    const std::string url = entryUrl(entry);
    // Download and Delete take this whole set; the other actions stay with the one row the menu
    // was opened on.
    const std::vector<remotefs::RemoteEntry> actionSet = entriesForRow(row);

    RowMenuFacts facts;
    facts.isDirectory = entry.isDirectory;
    facts.inBucket = inBucket;
    facts.hasQueue = transferQueue != nullptr;
    facts.bulkRunning = bulkJobId != 0;
    facts.hasUrl = !url.empty();
    facts.actionCount = actionSet.size();

    // The menu is a layer of the host context and may outlive the pane; every action checks that it still exists.
    const std::weak_ptr<int> alive = lifeToken;
    const auto guarded = [alive](std::function<void()> action) {
        return [alive, action = std::move(action)] {
            if (!alive.expired()) action();
        };
    };
    auto menu = lumo::makeMenu();
    menu->anchorX = x;
    menu->anchorY = y;
    for (const RowMenuItem& item : rowMenuItems(facts)) {
        // A RowAction without a case below would leave this empty. The local guarded does not test
        // for that, and calling an empty std::function throws, so a new action needs its case
        // here.
        std::function<void()> action;
        switch (item.action) {
        case RowAction::Open: action = [this, path] { navigateTo(path); }; break;
        case RowAction::Preview: action = [this, entry] { openPreview(entry); }; break;
        case RowAction::Download: action = [this, actionSet] { downloadEntries(actionSet); }; break;
        case RowAction::CopyUrl: action = [url] { copyToClipboard(url); }; break;
        case RowAction::CopyKey: action = [copyText] { copyToClipboard(copyText); }; break;
        case RowAction::Properties: action = [this, entry] { requestProperties(entry); }; break;
        case RowAction::Rename: action = [this, entry] { openRenameOverlay(entry); }; break;
        case RowAction::Delete: action = [this, actionSet] { confirmDelete(actionSet); }; break;
        case RowAction::EmptyBucket: action = [this, name = entry.name] { openEmptyBucketOverlay(name); }; break;
        }
        menu->addItem(item.label, guarded(std::move(action)));
    }
    hostContext->addLayer(std::move(menu));
}

// The path is worked out now and travels with the request, so the dialog describes this entry even
// if the pane has moved to another folder when the reply comes.
void S3PaneContent::requestProperties(const remotefs::RemoteEntry& entry) {
    const std::string path = model.pathFor(entry);
    worker->stat(remotefs::RemoteFsWorker::Details, path,
                 [this, path, listed = entry](remotefs::Result<remotefs::RemoteEntry> result) {
                     onPropertiesResult(std::move(result), path, listed);
                 });
}

void S3PaneContent::onPropertiesResult(remotefs::Result<remotefs::RemoteEntry> result, const std::string& path,
                                       const remotefs::RemoteEntry& listed) {
    if (!result.ok()) {
        std::string message = result.error.message;
        if (!result.error.detail.empty()) message += "\n" + result.error.detail;
        openMessageOverlay("Properties", message);
        return;
    }
    remotefs::RemoteEntry details = std::move(*result.value);
    // The listing may know a storage class that the reply leaves empty; the other fields come from
    // the reply alone.
    if (details.storageClass.empty()) details.storageClass = listed.storageClass;
    openPropertiesOverlay(path, details);
}

void S3PaneContent::openPropertiesOverlay(const std::string& path, const remotefs::RemoteEntry& details) {
    if (!hostContext) return;
    // Has to come before pushDialog, which overwrites activeOverlay: afterwards the slot no longer
    // leads to the older dialog.
    closeOverlays();
    std::string bucket;
    std::string key;
    s3::splitS3Path(path, bucket, key);
    s3pane::Dialog d = s3pane::makeDialog(560, 20, 8);
    lumo::addLabel(*d.box, details.name, 1.5f);
    for (const auto& [label, value] : propertyLines(bucket, key, details)) addPropertyRow(d.box, label, value);

    lumo::Box* row = addButtonRow(*d.box);
    row->marginTop = 8;
    const std::string url = objectUrlFor(connection, bucket, key);
    if (!url.empty()) lumo::addButton(*row, "Copy URL", [url] { copyToClipboard(url); });
    lumo::addButton(*row, "Copy Key", [key] { copyToClipboard(key); });
    addSpacer(*row);
    // Taken before pushDialog moves the modal away. The Close button is a descendant of this
    // modal, so the raw pointer it captures lives as long as the button does.
    lumo::Modal* modal = d.modal.get();
    lumo::addButton(*row, "Close", [modal] { s3pane::startClosing(modal); });
    s3pane::pushDialog(*hostContext, std::move(d), activeOverlay, lifeToken);
}

// Closes the open overlays first, so a failure message takes the place of the dialog it belongs
// to. Without a host context the message is dropped.
void S3PaneContent::openMessageOverlay(const std::string& title, const std::string& message) {
    if (!hostContext) return;
    closeOverlays();
    s3pane::Dialog d = s3pane::makeDialog(440, 20, 10);
    lumo::addLabel(*d.box, title, 1.4f);
    // A long report (up to 50 refused keys) scrolls inside the dialog, so its Close button stays in the window.
    if (std::count(message.begin(), message.end(), '\n') >= kScrolledMessageLines) {
        lumo::ScrollView* scroll = lumo::addScrollView(*d.box);
        scroll->height = kScrolledMessageHeight;
        auto column = lumo::makeBox();
        column->direction = lumo::Box::Column;
        lumo::addParagraph(*column, message, 1.15f);
        scroll->setContent(std::move(column));
    } else {
        lumo::addParagraph(*d.box, message, 1.15f);
    }
    lumo::Box* row = addButtonRow(*d.box);
    addSpacer(*row);
    lumo::Modal* modal = d.modal.get();
    lumo::addButton(*row, "Close", [modal] { s3pane::startClosing(modal); });
    s3pane::pushDialog(*hostContext, std::move(d), activeOverlay, lifeToken);
}

// Adds nothing for an empty value, so callers can pass properties the object does not have. The
// fixed label width makes the values start in one column, and the value wraps in what is left of
// the row.
void addPropertyRow(lumo::Box* parent, const std::string& label, const std::string& value) {
    if (!parent || value.empty()) return;
    lumo::Box* row = lumo::addRow(*parent, 10);
    row->crossAlign = lumo::Box::Start;
    lumo::Label* name = lumo::addLabel(*row, label, 1.15f);
    name->colorKey = "textDim";
    name->width = 130;
    lumo::addParagraph(*row, value, 1.15f)->flex = 1;
}

} // namespace ovrin
