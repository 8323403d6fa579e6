/*
 * Shows the transfer queue's jobs as a list of cards and keeps them current without rebuilding the
 * tree for every byte moved. refresh copies the jobs into rows_ and derives a signature from them;
 * update raises dirty_ when that signature changed, and takeDirty hands the request over once.
 * buildContent makes one card per row, whose progress bar and byte count look their job up by id
 * in rows_ when they paint. Those widgets and the button handlers hold pointers into the pane, so
 * the tree must not outlive it.
 */
#include "sftp/ui/TransfersPane.h"

#include "lumo/Box.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Panel.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "app/platform/ByteSize.h"

#include <algorithm>
#include <cstdio>

namespace ovrin {

namespace {

using JobInfo = TransferQueue::JobInfo;

constexpr lumo::Color kActive = lumo::rgba(0xE2, 0xA0, 0x4A);
constexpr lumo::Color kDone = lumo::rgba(0x50, 0xC8, 0x50);
constexpr lumo::Color kFailed = lumo::rgba(0xF4, 0x47, 0x47);
constexpr lumo::Color kOther = lumo::rgba(0x82, 0x82, 0x82);
constexpr lumo::Color kErrorText = lumo::rgba(0xF4, 0x6E, 0x6E);

// Decides both the header's count and which cards get a Cancel button.
bool inFlight(const JobInfo& row) {
    return row.state == TransferState::Queued || row.state == TransferState::Active;
}

const char* stateText(TransferState state) {
    switch (state) {
    case TransferState::Queued: return "Queued";
    case TransferState::Active: return "Active";
    case TransferState::Paused: return "Paused";
    case TransferState::Done: return "Done";
    case TransferState::Failed: return "Failed";
    case TransferState::Cancelled: return "Cancelled";
    }
    // Reached only by a value outside the cases above; without a default label a compiler can warn
    // when a new state is left out.
    return "";
}

lumo::Color stateColor(TransferState state) {
    switch (state) {
    case TransferState::Active: return kActive;
    case TransferState::Done: return kDone;
    case TransferState::Failed: return kFailed;
    default: return kOther;
    }
}

// Looked up by id at every measure and paint: the row may have moved or gone since the tree was built.
const JobInfo* findRow(const std::vector<JobInfo>* rows, const std::string& id) {
    if (!rows) return nullptr;
    // The result points into the vector, so it is good only until the next refresh replaces the
    // rows; callers use it at once and do not keep it.
    for (const auto& row : *rows)
        if (row.id == id) return &row;
    return nullptr;
}

// Keeps the address of the pane's vector and a job id, so one widget shows fresh numbers after
// each refresh. A job that has gone leaves an empty track.
class LiveProgress final : public lumo::Widget {
public:
    LiveProgress(const std::vector<JobInfo>* rows, std::string jobId) : rows_(rows), jobId_(std::move(jobId)) {}

    lumo::Size measure(lumo::Renderer&, float availW, float) override { return {availW > 0 ? availW : 120, 6}; }

    void paint(lumo::Renderer& r, const lumo::Theme& theme) override {
        const JobInfo* row = findRow(rows_, jobId_);
        double fraction = 0;
        // A total of 0 would divide by zero, so such a job keeps an empty bar.
        if (row && row->totalBytes > 0)
            fraction = static_cast<double>(row->transferredBytes) / static_cast<double>(row->totalBytes);
        // A transferred count above the total would otherwise draw the fill past the end of the
        // track.
        fraction = std::clamp(fraction, 0.0, 1.0);
        const lumo::Rect& b = bounds;
        const float radius = b.h / 2;
        const lumo::Color track = theme.colorOr("surfaceAlt", lumo::rgba(0x20, 0x22, 0x30));
        // Rounded rects are placed by their centre, hence the added halves of width and height.
        r.fillRoundedRect(b.x + b.w / 2, b.y + b.h / 2, b.w, b.h, radius, track, track);
        // With a bar 200 wide and 6 high, 50 of 200 bytes gives a fill of 50, while 3 percent
        // gives 6 and is not drawn.
        const float fill = static_cast<float>(fraction) * b.w;
        // A fill narrower than the bar is high cannot be drawn as a pill.
        if (fill <= b.h) return;
        const lumo::Color c = row && row->state == TransferState::Failed
                                  ? kFailed
                                  : theme.colorOr("accent", lumo::rgba(0x60, 0x7E, 0xCD));
        r.fillRoundedRect(b.x + fill / 2, b.y + b.h / 2, fill, b.h, radius, c, c);
    }

private:
    const std::vector<JobInfo>* rows_;
    std::string jobId_;
};

class LiveBytes final : public lumo::Widget {
public:
    LiveBytes(const std::vector<JobInfo>* rows, std::string jobId) : rows_(rows), jobId_(std::move(jobId)) {}

    lumo::Size measure(lumo::Renderer& r, float, float) override {
        // The width follows the current text, so it is only as fresh as the last layout, whereas
        // paint fetches the text again.
        return {r.measureText(1.0f, currentText().c_str()).w, 20};
    }

    void paint(lumo::Renderer& r, const lumo::Theme& theme) override {
        r.drawText(bounds.x, bounds.y, 1.0f, theme.colorOr("textDim", lumo::rgba(0x96, 0x9A, 0xAA)),
                   currentText().c_str());
    }

    std::string text() override { return currentText(); }

private:
    std::string currentText() const {
        const JobInfo* row = findRow(rows_, jobId_);
        if (!row) return {};
        // Without a known total only the moved bytes are shown, not a misleading "/ 0".
        if (row->totalBytes == 0) return formatByteSize(row->transferredBytes);
        return formatByteSize(row->transferredBytes) + " / " + formatByteSize(row->totalBytes);
    }

    const std::vector<JobInfo>* rows_;
    std::string jobId_;
};

lumo::Label* addColoredLabel(lumo::Widget& parent, std::string text, float scale, lumo::Color color) {
    lumo::Label* label = lumo::addLabel(parent, std::move(text), scale);
    label->hasColorOverride = true;
    label->colorOverride = color;
    return label;
}

// An empty widget that takes the row's free space and so pushes what follows to the far end.
void addSpacer(lumo::Widget& parent) { lumo::addWidget(parent)->flex = 1; }

} // namespace

std::string transfersSignature(const std::vector<JobInfo>& rows) {
    std::string s = std::to_string(rows.size());
    for (const auto& row : rows) {
        s += '|';
        s += row.id;
        s += ':';
        s += std::to_string(static_cast<int>(row.state));
        s += ':';
        // A retry that fails again between two updates leaves the state at Failed; the attempt
        // count still changes the signature, so the card is rebuilt.
        s += std::to_string(row.attempts);
    }
    return s;
}

std::string transferFileName(const JobInfo& row) {
    const bool download = row.direction == TransferDirection::Download;
    const std::string& path = download ? row.remotePath : row.localPath;
    const size_t cut = path.find_last_of("/\\");
    // "/a/b.txt" has its last separator at 2, so the name starts at 3. A path without a separator
    // is returned whole, and one that ends in a separator gives an empty name.
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

TransfersPane::TransfersPane(TransferQueue* queue) : queue_(queue) {}

TransfersPane::~TransfersPane() = default;

std::string TransfersPane::title() { return "Transfers"; }

void TransfersPane::refresh() {
    // Assigning to the same member keeps &rows_ valid for the live widgets, though pointers to
    // single rows are not. Without a queue the list is simply empty.
    rows_ = queue_ ? queue_->snapshot(0) : std::vector<JobInfo>{};
    signature_ = transfersSignature(rows_);
}

void TransfersPane::update(lumo::Context&) {
    const std::string before = signature_;
    refresh();
    // The flag is only raised here, never lowered, so a change stays pending through later updates
    // until takeDirty collects it.
    if (signature_ != before) dirty_ = true;
}

bool TransfersPane::takeDirty() {
    const bool was = dirty_;
    dirty_ = false;
    return was;
}

void TransfersPane::onActivated() {}

std::unique_ptr<lumo::Widget> TransfersPane::buildContent(lumo::Context&) {
    // Taking the rows and the signature together with the build means the next update asks for
    // another build only if something changed after this point.
    refresh();
    int flying = 0;
    for (const auto& row : rows_)
        if (inFlight(row)) ++flying;
    // Everything not in flight, so failed and cancelled jobs count here too, and the button below
    // appears for them.
    const int finished = static_cast<int>(rows_.size()) - flying;

    auto root = lumo::makeBox();
    root->gap = 6;
    lumo::Box* header = lumo::addRow(*root, 8);
    char count[96];
    std::snprintf(count, sizeof count, "%d in flight", flying);
    lumo::addLabel(*header, count, 1.1f)->colorKey = "textDim";
    addSpacer(*header);
    if (finished > 0)
        lumo::addButton(*header, "Clear Completed", [this] {
            if (queue_) queue_->clearCompleted();
            // Asks for the rebuild directly, without relying on the next signature comparison.
            dirty_ = true;
        });

    lumo::ScrollView* scroll = lumo::addScrollView(*root);
    scroll->flex = 1;
    auto list = lumo::makeBox();
    list->gap = 8;
    if (rows_.empty()) {
        lumo::addLabel(*list, "No transfers.", 1.3f)->colorKey = "textDim";
        lumo::addParagraph(*list, "Downloads and uploads from every SFTP and S3 tab show up here while they run.", 1.1f)
            ->colorKey = "textDim";
    }
    for (const auto& row : rows_) addJobCard(*list, row);
    scroll->setContent(std::move(list));
    return root;
}

// Builds one card from top to bottom: title row, progress bar, footer with bytes and button, then
// the error if there is one. Name, state and buttons are fixed at build time, which is why a state
// change needs a new tree.
void TransfersPane::addJobCard(lumo::Widget& list, const JobInfo& row) {
    auto* panel = static_cast<lumo::Panel*>(list.addChild(std::make_unique<lumo::Panel>()));
    panel->radius = -1;
    lumo::Box* card = lumo::addBox(*panel);
    card->gap = 4;
    card->setPadding(8);

    lumo::Box* title = lumo::addRow(*card, 6);
    const bool download = row.direction == TransferDirection::Download;
    lumo::addLabel(*title, download ? "\u2193" : "\u2191", 1.1f);
    lumo::Label* name = lumo::addLabel(*title, transferFileName(row), 1.15f);
    name->tooltip = row.remotePath + "  \u2194  " + row.localPath;
    addSpacer(*title);
    addColoredLabel(*title, stateText(row.state), 1.0f, stateColor(row.state));

    // Passes the vector's address and the id, not the row: the reference would dangle after the
    // next refresh.
    card->addChild(std::make_unique<LiveProgress>(&rows_, row.id))->flex = 1;

    lumo::Box* footer = lumo::addRow(*card, 8);
    footer->addChild(std::make_unique<LiveBytes>(&rows_, row.id));
    addSpacer(*footer);
    // The buttons hold the id, not the row: the row may be gone by the time they are clicked.
    const std::string id = row.id;
    // The two buttons exclude each other: Cancel while queued or active, Retry only after a
    // failure, and none in the other states.
    if (inFlight(row)) {
        lumo::addButton(*footer, "Cancel", [this, id] {
            if (queue_) queue_->cancel(id);
            dirty_ = true;
        });
    } else if (row.state == TransferState::Failed) {
        lumo::addButton(*footer, "Retry", [this, id] {
            if (queue_) queue_->retry(id);
            dirty_ = true;
        });
    }
    // Depends on the text alone, so an error is shown in whatever state the job is.
    if (!row.error.empty()) {
        lumo::Paragraph* error = lumo::addParagraph(*card, row.error, 1.0f);
        error->hasColorOverride = true;
        error->colorOverride = kErrorText;
    }
}

} // namespace ovrin
