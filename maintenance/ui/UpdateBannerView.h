#pragma once

#include "lumo/Box.h"
#include "lumo/LumoHost.h"
#include "lumo/Renderer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumo {
class ProgressBar;
class Widget;
} // namespace lumo

namespace ovrin {

class UpdateChecker;

// The banner's row: a box that fills its bounds with one colour under its children.
class BannerRoot final : public lumo::Box {
public:
    lumo::Color background = 0;

    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

// The face of the update checker: the strip across the top of the main window that announces a newer release,
// and the "Check for Updates" dialog that follows the checker through checking, downloading and restarting.
// Both read the checker every frame and never change it except through its operations. UI thread only.
class UpdateBannerView final {
public:
    // Opens a download page in the desktop's browser.
    using UrlOpener = std::function<void(const std::string& url)>;

    static constexpr lumo::Color kBannerColor = 0xff73661a;        // #1A6673
    static constexpr lumo::Color kCriticalBannerColor = 0xff262699; // #992626
    static constexpr lumo::Color kBannerTextColor = 0xffffffff;
    static constexpr lumo::Color kAlertTitleColor = 0xff5a5ae6; // #E65A5A
    static constexpr float kDialogWidth = 460;
    static constexpr float kDialogOpenHeight = 240;
    static constexpr float kDialogTallHeight = 320;
    static constexpr float kDialogShortHeight = 220;

    // `openUrl` defaults to the desktop's opener; under a UI test (OVRIN_UITEST set) nothing is launched.
    explicit UpdateBannerView(UpdateChecker& checker, UrlOpener openUrl = {});
    UpdateBannerView(const UpdateBannerView&) = delete;
    UpdateBannerView& operator=(const UpdateBannerView&) = delete;
    ~UpdateBannerView();

    // The banner's widget tree for the shell's banner slot; the caller owns it.
    std::unique_ptr<lumo::Widget> buildBannerScene();
    // Whether the banner's content (its version, critical or not) changed since the last call. The shell asks
    // every frame and rebuilds the banner on true.
    bool bannerKeyChanged();
    // Opens the dialog at its opening size; it adapts to the checker's state on its first frame.
    void showDialog();
    // The dialog's widget tree for the checker's current state.
    std::unique_ptr<lumo::Widget> buildDialogScene();

    // The dialog, for the shell's hosted views. The banner host is not registered anywhere: the shell asks this
    // view for the banner directly.
    lumo::CallbackLumoHost& dialogHost() { return dialogHost_; }
    lumo::CallbackLumoHost& bannerHost() { return bannerHost_; }
    // The progress bar of the dialog scene built last; null when that scene has none.
    lumo::ProgressBar* progressBar() const { return progressBar_; }

private:
    // The dialog host's per-frame update: a new checker state resizes and rebuilds the dialog, a download in
    // progress only moves the bar.
    void watchState();
    void closeDialog() { dialogHost_.open = false; }

    UpdateChecker& checker_;
    lumo::CallbackLumoHost bannerHost_{"update-banner", "Update"};
    lumo::CallbackLumoHost dialogHost_{"update-dialog", "Check for Updates"};
    std::string bannerKey_;
    int32_t lastDialogState_ = 0;
    bool lastRestartRequested_ = false;
    lumo::ProgressBar* progressBar_ = nullptr;
    UrlOpener openUrl_;
};

} // namespace ovrin
