// The update banner's place in the scene: a slot at the top of the main column that shows whatever banner the
// application builds, kept in step with its show test and its key before every frame's layout.
#include "shell/AppShell.h"

#include "lumo/Box.h"
#include "lumo/Context.h"

namespace ovrin {

namespace {

constexpr float kBannerHeight = 44;

} // namespace

void AppShell::setBanner(std::function<bool()> show, std::function<bool()> keyChanged,
                         std::function<std::unique_ptr<lumo::Widget>()> build) {
    const bool hadSlot = bannerShow_ != nullptr;
    bannerShow_ = std::move(show);
    bannerKeyChanged_ = std::move(keyChanged);
    bannerBuild_ = std::move(build);
    // The slot is part of the scene's shape: a scene built already is built again with or without it.
    if (sceneReady_ && hadSlot != (bannerShow_ != nullptr)) context_.setRoot(buildScene());
    else if (bannerSlot_) context_.clearChildren(*bannerSlot_);
}

std::unique_ptr<lumo::Widget> AppShell::buildBannerColumn(std::unique_ptr<lumo::Widget> content) {
    auto column = lumo::makeBox();
    column->height = 0;
    column->flex = 1;
    auto slot = lumo::makeBox();
    slot->crossAlign = lumo::Box::Stretch;
    slot->height = kBannerHeight;
    slot->visible = false;
    bannerSlot_ = slot.get();
    column->addChild(std::move(slot));
    column->addChild(std::move(content));
    return column;
}

void AppShell::bannerPreFrame() {
    if (!bannerSlot_ || !bannerShow_) return;
    const bool show = bannerShow_();
    if (show != bannerSlot_->visible) {
        // A hidden banner must not keep the keyboard, the pointer's capture, a hover or a tooltip. Its content
        // goes too: a key that changes while it is hidden is not seen again, so the next showing builds afresh.
        if (!show) {
            context_.forgetWidget(bannerSlot_);
            context_.clearChildren(*bannerSlot_);
        }
        bannerSlot_->visible = show;
    }
    const bool keyChanged = bannerKeyChanged_ && bannerKeyChanged_();
    if (!show || (!bannerSlot_->children.empty() && !keyChanged)) return;
    context_.clearChildren(*bannerSlot_);
    if (!bannerBuild_) return;
    if (auto banner = bannerBuild_()) {
        banner->flex = 1;
        bannerSlot_->addChild(std::move(banner));
    }
}

} // namespace ovrin
