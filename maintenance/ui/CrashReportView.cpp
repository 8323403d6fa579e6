/*
 * Runs the crash report modal as a set of pages chosen by the reporter's state. Polling opens the
 * view when a report is pending, updating marks the scene dirty when the state changes, and
 * building the scene creates the page for the current state. Button handlers call the reporter or
 * change the page flags; they set the dirty flag or leave it to the update instead of rebuilding
 * widgets themselves. The page key ties a measured height to the page it was measured on, so
 * building, sizing and fitting must agree on that key.
 */
#include "maintenance/ui/CrashReportView.h"

#include "app/platform/Launch.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/text/Clipboard.h"
#include "maintenance/CrashReporter.h"
#include "maintenance/ui/CrashReportIcons.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdlib>

namespace ovrin {

namespace {

using State = CrashReporter::State;

constexpr float kWidth = 540;
constexpr lumo::Color kThanksGreen = lumo::rgba(0x50, 0xC8, 0x50);
constexpr lumo::Color kAddressBlue = lumo::rgba(0x78, 0xAA, 0xF0);

// The variable only has to exist: even an empty value keeps the link from being opened.
void openLinkOutsideTests(const std::string& url) {
    // A UI test clicks every button; it must not start the desktop's mail program.
    if (std::getenv("OVRIN_UITEST")) {
        spdlog::info("CrashReport: would open {}", url);
        return;
    }
    openUrl(url);
}

void addSpacer(lumo::Widget& parent) { lumo::addWidget(parent)->flex = 1; }

lumo::Label* addTinted(lumo::Widget& parent, std::string text, float scale, lumo::Color color) {
    lumo::Label* label = lumo::addLabel(parent, std::move(text), scale);
    label->colorOverride = color;
    label->hasColorOverride = true;
    return label;
}

lumo::Paragraph* addDimParagraph(lumo::Widget& parent, std::string text, float scale, float width) {
    lumo::Paragraph* paragraph = lumo::addParagraph(parent, std::move(text), scale);
    paragraph->colorKey = "textDim";
    paragraph->centered = true;
    paragraph->width = width;
    return paragraph;
}

} // namespace

// Copies the text in one pass and takes each backslash together with the character after it. The
// report text a\nb, with a literal backslash and n, gains a real line break before the b. No break
// is added when the escape is followed by a quote, since the string ends there, or when it is the
// last thing in the text. A lone backslash at the very end is copied as it is.
std::string reportForReading(const std::string& reportText) {
    std::string out;
    out.reserve(reportText.size() + reportText.size() / 32);
    for (size_t i = 0; i < reportText.size(); ++i) {
        out += reportText[i];
        if (reportText[i] != '\\' || i + 1 == reportText.size()) continue;
        // An escape is two characters: an escaped backslash before an "n" is no line break.
        out += reportText[++i];
        if (reportText[i] == 'n' && i + 1 < reportText.size() && reportText[i + 1] != '"') out += '\n';
    }
    return out;
}

CrashReportView::CrashReportView(CrashReporter& reporter)
    : lumo::LumoHost("crash-report", "Crash Report", 0), openLink(openLinkOutsideTests), reporter_(reporter) {
    modalWidth = kWidth;
    modalHeight = 300;
}

CrashReportView::~CrashReportView() = default;

void CrashReportView::showFirstPage() {
    // A new report, or the same one offered again, starts on its first page with nothing copied yet.
    showReport = false;
    copied = false;
    dirty = true;
    open = true;
}

// The test on `open` matters: without it, a pending report would go back to its first page on each
// poll, even while the user is reading the contents.
void CrashReportView::poll() {
    if (reporter_.state() == State::Pending && !open) showFirstPage();
}

void CrashReportView::onHide() {
    lumo::LumoHost::onHide();
    // The buttons answer before they close the view, and a layer rebuilt under it leaves `open` set: only the
    // user's own close finds the question still open here.
    if (!open && reporter_.state() == State::Pending) reporter_.putOff();
}

// Doubling the state leaves room for the report page: a state of value 1 gives 2 for its normal
// page and 3 for the report. `showReport` counts only while pending, so a flag left set does not
// change the key of later pages.
int CrashReportView::pageKey() const {
    const State state = reporter_.state();
    return static_cast<int>(state) * 2 + (state == State::Pending && showReport ? 1 : 0);
}

float CrashReportView::pageHeight() const {
    // A measured height holds only for the page it was measured on; a page not built yet starts
    // from its preset below.
    if (pageKey() == builtPage_ && fitHeight_ > 0) return fitHeight_;
    switch (reporter_.state()) {
    case State::Pending: return showReport ? 520 : 330;
    case State::Sending: return 160;
    case State::Sent: return 240;
    case State::Failed: return 360;
    case State::Idle: break;
    }
    return 330;
}

// Closes the view once the reporter is idle, otherwise refreshes the size and asks for a rebuild
// on a state change. Switching to or from the report page keeps the state the same, so those
// buttons set `dirty` themselves.
void CrashReportView::update() {
    const State state = reporter_.state();
    if (state == State::Idle && open) {
        open = false;
        return;
    }
    modalWidth = kWidth;
    modalHeight = pageHeight();
    if (static_cast<int32_t>(state) != lastState) {
        lastState = static_cast<int32_t>(state);
        dirty = true;
    }
    fitShownContent();
}

// Adds up what the laid-out column needs: padding, visible children with their margins, and the
// gaps between them. It waits while a rebuild is due, before the first layout, or when another
// page is on screen, because the bounds would then describe the wrong content. For example, a 330
// page that needs 347.2 becomes 348 and is rebuilt; on the next pass 347.2 is within 348.5, so it
// stops.
void CrashReportView::fitShownContent() {
    lumo::Widget* scene = hostOverlay ? hostOverlay->content : nullptr;
    if (dirty || !scene || scene->bounds.h <= 0 || pageKey() != builtPage_) return;
    // The cast relies on `buildScene` returning a box as the root; another root type would break
    // it.
    const auto& column = static_cast<const lumo::Box&>(*scene);
    float need = column.paddingTop + column.paddingBottom;
    int shown = 0;
    for (const auto& child : column.children) {
        if (!child->visible) continue;
        // Flexible children count as zero because they only share out spare height. That also
        // keeps a long report from growing the modal, as its scroll view is flexible.
        need += (child->flex > 0 ? 0 : child->bounds.h) + child->marginTop + child->marginBottom;
        ++shown;
    }
    if (shown > 1) need += column.gap * static_cast<float>(shown - 1);
    if (need <= modalHeight + 0.5f) return;
    // The rebuild takes the new height; the next layout finds it enough and this stops.
    fitHeight_ = std::ceil(need);
    modalHeight = fitHeight_;
    dirty = true;
}

std::unique_ptr<lumo::Widget> CrashReportView::buildScene() {
    // The host sizes the scene from these after building it: a page switch within Pending resizes too.
    if (pageKey() != builtPage_) {
        builtPage_ = pageKey();
        fitHeight_ = 0;
    }
    modalWidth = kWidth;
    modalHeight = pageHeight();
    auto column = lumo::makeBox();
    column->direction = lumo::Box::Column;
    column->setPadding(20);
    column->gap = 10;
    switch (reporter_.state()) {
    case State::Pending: buildPending(*column); break;
    case State::Sending:
        column->crossAlign = lumo::Box::Center;
        addSpacer(*column);
        lumo::addLabel(*column, "Sending it over…", 1.5f);
        addSpacer(*column);
        break;
    case State::Sent: buildSent(*column); break;
    case State::Failed: buildFailed(*column); break;
    case State::Idle: break;
    }
    return column;
}

void CrashReportView::buildPending(lumo::Widget& parent) {
    auto& column = static_cast<lumo::Box&>(parent);
    if (showReport) {
        column.crossAlign = lumo::Box::Stretch;
        lumo::addLabel(column, "Report Contents", 1.4f);
        lumo::ScrollView* scroll = lumo::addScrollView(column);
        scroll->flex = 1;
        auto content = lumo::makeBox();
        // Wrapped to the page: a long line (the log tail is one string) must not run off its right edge.
        lumo::addParagraph(*content, reportForReading(reporter_.reportText()), 1.0f);
        scroll->setContent(std::move(content));
        // The column stretches its children across: spacers centre the row's contents.
        lumo::Box* row = lumo::addRow(column, 8);
        addSpacer(*row);
        lumo::addButton(*row, "Copy report", [this] {
            // The clipboard gets the report exactly as the reporter holds it, without the line
            // breaks added for reading.
            lumo::clipboardSetText(reporter_.reportText());
            copied = true;
            dirty = true;
        });
        lumo::addButton(*row, "Back", [this] {
            showReport = false;
            // Cleared so that the copied note is gone when the report page is opened again.
            copied = false;
            dirty = true;
        });
        if (copied) {
            lumo::Label* note = lumo::addLabel(*row, "Copied to the clipboard", 1.05f);
            note->colorKey = "textDim";
        }
        addSpacer(*row);
        return;
    }
    const bool crash = reporter_.isCrashReport();
    column.crossAlign = lumo::Box::Center;
    addSpacer(column);
    column.addChild(std::make_unique<BundleIcon>())->marginBottom = 4;
    const char* title = "Bundle's all wrapped up.";
    const char* text = "We packed up system info and recent logs to help us dig in. No connection data, passwords, or "
                       "terminal content — give it a look before you send.";
    if (crash && reporter_.endedUnexpectedly()) {
        title = "Ovrin ended unexpectedly last time";
        text = "It stopped without its usual goodbye and left no crash details, only its log. A quick report of its "
               "last lines helps us find out why — and we never include connection data, passwords, or terminal "
               "content.";
    } else if (crash) {
        title = "Ovrin tripped over its own laces.";
        text = "It crashed during your last session. A quick report helps us find what snapped — and we never "
               "include connection data, passwords, or terminal content.";
    }
    lumo::addLabel(column, title, 1.7f);
    addDimParagraph(column, text, 1.15f, 440);
    lumo::Box* row = lumo::addRow(column, 10);
    row->marginTop = 10;
    // The view stays open here: once the upload changes the reporter's state, `update` notices and
    // the matching page is built.
    lumo::addButton(*row, "Send it", [this] { reporter_.startUpload(); });
    lumo::addButton(*row, "View Report", [this] {
        showReport = true;
        dirty = true;
    });
    lumo::addButton(*row, "Not now", [this] {
        // The reporter is told before `open` is cleared, so that `onHide` does not take this for a
        // question put off.
        reporter_.dismiss();
        open = false;
    });
    // Offered for crash reports only; a support bundle goes without this button.
    if (crash) {
        lumo::Button* never = lumo::addButton(column, "Never ask again", [this] {
            reporter_.disableAndDismiss();
            open = false;
        });
        never->textScale = 1.0f;
        never->marginTop = 4;
    }
    addSpacer(column);
}

void CrashReportView::buildSent(lumo::Widget& parent) {
    auto& column = static_cast<lumo::Box&>(parent);
    column.crossAlign = lumo::Box::Center;
    addSpacer(column);
    addTinted(column, "Got it — thanks for the lift!", 1.6f, kThanksGreen);
    lumo::Paragraph* line = lumo::addParagraph(column, "You just made the next build a little less busted.", 1.1f);
    line->colorKey = "textDim";
    // A paragraph takes the column's width: its line is centred like the rest of the page.
    line->centered = true;
    lumo::addButton(column, "Close", [this] {
        reporter_.dismiss();
        open = false;
    })->marginTop = 10;
    addSpacer(column);
}

void CrashReportView::buildFailed(lumo::Widget& parent) {
    auto& column = static_cast<lumo::Box&>(parent);
    column.crossAlign = lumo::Box::Center;
    addSpacer(column);
    column.addChild(std::make_unique<AlertIcon>())->marginBottom = 4;
    lumo::addLabel(column, "Well, this is embarrassing.", 1.6f);
    addDimParagraph(column,
                    "We couldn't get your report to us — ironic, we know. Truly sorry. Give it another try, or email "
                    "us directly and we'll dig in:",
                    1.15f, 460);
    addTinted(column, kSupportAddress, 1.3f, kAddressBlue);
    // The error text has no fixed length and may wrap to several lines, which `fitShownContent`
    // makes room for. With no error the line is left out, rather than showing empty brackets.
    if (!reporter_.lastError().empty()) addDimParagraph(column, "(" + reporter_.lastError() + ")", 0.95f, 460);
    lumo::Box* row = lumo::addRow(column, 10);
    row->marginTop = 10;
    lumo::addButton(*row, "Retry", [this] { reporter_.startUpload(); });
    lumo::addButton(*row, "Email support", [this] {
        // `openLink` is public and may be replaced or emptied, and calling an empty
        // `std::function` throws. The subject's spaces are written as %20 because they sit inside
        // a URL.
        if (openLink) openLink(std::string("mailto:") + kSupportAddress + "?subject=Ovrin%20support%20bundle");
    });
    lumo::addButton(*row, "Close", [this] {
        reporter_.dismiss();
        open = false;
    });
    addSpacer(column);
}

} // namespace ovrin
