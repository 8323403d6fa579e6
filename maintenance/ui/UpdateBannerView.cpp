/*
 * Paints the update banner and builds the dialog's content from the checker's current state. The
 * buttons call the checker's operations and leave the trees alone; apart from the progress bar, a
 * change shows by building a new tree. For the banner, the shell learns of a change through
 * bannerKeyChanged. For the dialog, watchState runs as the host's update: on a new state it sets
 * the height and marks the host dirty, so that buildDialogScene supplies the next tree. Both use
 * progressBar_, which points into the dialog tree built last.
 */
#include "maintenance/ui/UpdateBannerView.h"

#include "app/platform/Launch.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ProgressBar.h"
#include "lumo/controls/ScrollView.h"
#include "maintenance/UpdateChecker.h"

#include <spdlog/spdlog.h>

#include <cstdlib>

namespace ovrin {

namespace {

constexpr const char* kProgramVersion = "0.30";
constexpr float kBannerTextScale = 1.1f;
constexpr float kTitleScale = 1.3f;
constexpr float kBodyScale = 1.05f;

// A title wraps rather than being cut: with the window's font, "Critical update: Ovrin v… is required!" is wider
// than the dialog.
lumo::Paragraph* addTitle(lumo::Widget& parent, std::string text) {
    return lumo::addParagraph(parent, std::move(text), kTitleScale);
}

// Sets the flag together with the colour, so that a caller can't leave one without the other. A
// template since it takes the banner's labels as well as the dialog's paragraphs.
template <class Text>
void setColor(Text* label, lumo::Color color) {
    label->colorOverride = color;
    label->hasColorOverride = true;
}

lumo::Paragraph* addDimParagraph(lumo::Widget& parent, std::string text) {
    auto* p = lumo::addParagraph(parent, std::move(text), kBodyScale);
    p->colorKey = "textDim";
    return p;
}

// A scroll view taking the dialog's spare height, holding one dimmed paragraph clear of the scroll bar.
void addScrolledText(lumo::Widget& parent, std::string text) {
    auto scroll = lumo::makeScrollView();
    scroll->flex = 1;
    auto content = lumo::makeBox();
    content->paddingRight = 6;
    addDimParagraph(*content, std::move(text));
    scroll->setContent(std::move(content));
    parent.addChild(std::move(scroll));
}

lumo::Box* addButtonRow(lumo::Widget& parent) {
    auto* row = lumo::addBox(parent);
    row->direction = lumo::Box::Row;
    row->gap = 10;
    row->crossAlign = lumo::Box::Center;
    return row;
}

// An empty widget with flex takes a row's spare width: what is added before it stays left, what
// follows goes to the right end.
void addSpacer(lumo::Widget& parent) {
    auto spacer = std::make_unique<lumo::Widget>();
    spacer->flex = 1;
    parent.addChild(std::move(spacer));
}

void openDownloadPage(const std::string& url) {
    // A UI test runs unattended: a browser window would outlive it.
    if (std::getenv("OVRIN_UITEST")) {
        spdlog::info("UI test: not opening the download page {}", url);
        return;
    }
    openUrl(url);
}

} // namespace

// The fill comes before the base class's painting; the other way round it would cover the
// children.
void BannerRoot::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    r.fillRect(bounds.x, bounds.y, bounds.w, bounds.h, background);
    lumo::Box::paint(r, theme);
}

// An empty opener is replaced by openDownloadPage, so openUrl_ can be called without a test. The
// host callbacks capture this, so the view must not move while its hosts are in use.
UpdateBannerView::UpdateBannerView(UpdateChecker& checker, UrlOpener openUrl)
    : checker_(checker), openUrl_(openUrl ? std::move(openUrl) : UrlOpener(openDownloadPage)) {
    bannerHost_.build = [this] { return buildBannerScene(); };
    dialogHost_.build = [this] { return buildDialogScene(); };
    dialogHost_.onUpdate = [this] { watchState(); };
    dialogHost_.modalWidth = kDialogWidth;
    dialogHost_.modalHeight = kDialogOpenHeight;
}

UpdateBannerView::~UpdateBannerView() = default;

// Sums up what the banner would show in a short text and stores it, so asking twice without a
// change gives false the second time. A returned note outranks the version, as in
// buildBannerScene, and the two must stay in step. A release turning critical counts as a change:
// "0.31" becomes "!0.31".
bool UpdateBannerView::bannerKeyChanged() {
    std::string key = !checker_.returnedNote().empty() ? "returned:" + checker_.returnedNote()
                                                       : (checker_.isCritical() ? "!" : "") + checker_.version();
    if (key == bannerKey_) return false;
    bannerKey_ = std::move(key);
    return true;
}

std::unique_ptr<lumo::Widget> UpdateBannerView::buildBannerScene() {
    const bool critical = checker_.isCritical();
    auto root = std::make_unique<BannerRoot>();
    root->direction = lumo::Box::Row;
    root->paddingLeft = root->paddingRight = 12;
    root->gap = 8;
    root->crossAlign = lumo::Box::Center;
    root->background = critical ? kCriticalBannerColor : kBannerColor;
    // A note takes the whole banner: while there is one, the release text and its Update button
    // are left out, and Dismiss clears the note, not the release.
    if (!checker_.returnedNote().empty()) {
        setColor(lumo::addLabel(*root, checker_.returnedNote(), kBannerTextScale), kBannerTextColor);
        addSpacer(*root);
        lumo::addButton(*root, "Dismiss", [this] { checker_.dismissReturnedNote(); })->textScale = 1.0f;
        return root;
    }
    const std::string& version = checker_.version();
    setColor(lumo::addLabel(*root,
                            critical ? "A critical update is available — please update to Ovrin v" + version + "."
                                     : "Ovrin v" + version + " is available.",
                            kBannerTextScale),
             kBannerTextColor);
    addSpacer(*root);
    lumo::addButton(*root, "Update", [this] {
        checker_.startDownload();
        showDialog();
    })->textScale = 1.0f;
    lumo::addButton(*root, "Dismiss", [this] { checker_.dismiss(); })->textScale = 1.0f;
    return root;
}

void UpdateBannerView::showDialog() {
    dialogHost_.modalWidth = kDialogWidth;
    dialogHost_.modalHeight = kDialogOpenHeight;
    dialogHost_.dirty = true;
    dialogHost_.open = true;
}

void UpdateBannerView::watchState() {
    const UpdateState s = checker_.state();
    // A release swapped in stays in the applying state until the program quits, which the user may decline.
    const bool restartRequested = checker_.restartRequested();
    if (static_cast<int32_t>(s) != lastDialogState_ || restartRequested != lastRestartRequested_) {
        lastDialogState_ = static_cast<int32_t>(s);
        lastRestartRequested_ = restartRequested;
        // These two states can hold a scrolled text, the release notes or the error, and get a
        // height of 320 instead of 220.
        const bool tall = s == UpdateState::UpdateAvailable || s == UpdateState::Error;
        dialogHost_.modalWidth = kDialogWidth;
        dialogHost_.modalHeight = tall ? kDialogTallHeight : kDialogShortHeight;
        dialogHost_.dirty = true;
    } else if (s == UpdateState::Downloading && progressBar_) {
        // Moves the bar of the existing scene in place, with no rebuild; a percentage of 45
        // becomes 0.45. The pointer test covers a download whose scene has not been built yet.
        progressBar_->value = static_cast<float>(checker_.progress()) / 100.0f;
    }
}

std::unique_ptr<lumo::Widget> UpdateBannerView::buildDialogScene() {
    // Cleared first because the old bar goes away with the old tree; the Downloading case sets it
    // again. Left as it was, it could dangle and watchState would write through it.
    progressBar_ = nullptr;
    auto root = lumo::makeBox();
    root->setPadding(22);
    root->gap = 12;
    root->crossAlign = lumo::Box::Stretch;
    // Hides the dialog without telling the checker anything. The button's handler captures this,
    // not the local lambda, so it may outlive the build.
    auto closeButton = [this](lumo::Widget& row) { lumo::addButton(row, "Close", [this] { closeDialog(); }); };

    // The handlers below don't touch the tree they sit in; a changed state reaches the screen
    // through watchState on a later update.
    switch (checker_.state()) {
    case UpdateState::Idle: {
        addTitle(*root, "Check for updates?");
        auto* row = addButtonRow(*root);
        lumo::addButton(*row, "Check Now", [this] { checker_.checkNow(); });
        addSpacer(*row);
        closeButton(*row);
        break;
    }
    case UpdateState::Checking:
        addTitle(*root, "Checking for updates…");
        break;
    case UpdateState::UpdateAvailable: {
        const std::string& version = checker_.version();
        if (checker_.isCritical())
            setColor(addTitle(*root, "Critical update: Ovrin v" + version + " is required!"), kAlertTitleColor);
        else
            addTitle(*root, "Ovrin v" + version + " is available!");
        if (!checker_.releaseNotes().empty()) addScrolledText(*root, checker_.releaseNotes());
        auto* row = addButtonRow(*root);
        lumo::addButton(*row, "Download & Install", [this] { checker_.startDownload(); });
        addSpacer(*row);
        closeButton(*row);
        break;
    }
    case UpdateState::UpToDate: {
        addTitle(*root, std::string("You're running the latest version (v") + kProgramVersion + ").");
        auto* row = addButtonRow(*root);
        addSpacer(*row);
        closeButton(*row);
        break;
    }
    case UpdateState::Downloading: {
        addTitle(*root, "Downloading update…");
        auto bar = std::make_unique<lumo::ProgressBar>();
        bar->barHeight = 8;
        bar->value = static_cast<float>(checker_.progress()) / 100.0f;
        // Taken before the move hands the bar to the tree, which owns it from then on; this is a
        // plain observer.
        progressBar_ = bar.get();
        root->addChild(std::move(bar));
        // A download of a few hundred megabytes can be stopped: the offer then stands again.
        auto* row = addButtonRow(*root);
        addSpacer(*row);
        lumo::addButton(*row, "Cancel", [this] { checker_.cancelDownload(); });
        break;
    }
    case UpdateState::ReadyToApply: {
        addTitle(*root, "Update downloaded and verified.");
        addDimParagraph(*root, "Ovrin will restart to apply the update.");
        auto* row = addButtonRow(*root);
        lumo::addButton(*row, "Restart Ovrin Now", [this] { checker_.applyUpdate(); });
        addSpacer(*row);
        lumo::addButton(*row, "Later", [this] { closeDialog(); });
        break;
    }
    case UpdateState::Applying:
        if (!checker_.restartRequested()) {
            addTitle(*root, "Applying update…");
            break;
        }
        // The release is in place and the program was asked to close; the user kept it open (the quit question
        // with sessions open): the new release starts at the next quit.
        addTitle(*root, "Update installed.");
        addDimParagraph(*root, "Ovrin starts the new version when it quits.");
        closeButton(*addButtonRow(*root));
        break;
    case UpdateState::Error: {
        setColor(addTitle(*root, "Update check failed"), kAlertTitleColor);
        addScrolledText(*root, checker_.error());
        auto* row = addButtonRow(*root);
        lumo::addButton(*row, "Retry", [this] { checker_.checkNow(); });
        // Whether there is a button is decided here, at the build, while the address is read when
        // it is pressed.
        if (!checker_.downloadPage().empty())
            lumo::addButton(*row, "Open Download Page", [this] { openUrl_(checker_.downloadPage()); });
        addSpacer(*row);
        closeButton(*row);
        break;
    }
    }
    return root;
}

} // namespace ovrin
