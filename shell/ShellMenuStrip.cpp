// The menu strip's place in the scene: a host box at the top of the root column that holds whatever strip the menu
// bar builds, and the bar's step before every frame.
#include "shell/AppShell.h"

#include "lumo/Box.h"
#include "lumo/Context.h"

namespace ovrin {

void AppShell::setMenuStrip(std::function<std::unique_ptr<lumo::Widget>()> build, std::function<void()> preFrame) {
    menuStripBuild_ = std::move(build);
    menuStripPreFrame_ = std::move(preFrame);
    if (!menuStripHost_) return;
    context_.clearChildren(*menuStripHost_);
    if (menuStripBuild_) menuStripHost_->addChild(menuStripBuild_());
}

std::unique_ptr<lumo::Widget> AppShell::buildMenuStripHost() {
    auto host = lumo::makeBox();
    menuStripHost_ = host.get();
    if (menuStripBuild_) host->addChild(menuStripBuild_());
    return host;
}

void AppShell::menuStripPreFrame() {
    if (menuStripPreFrame_) menuStripPreFrame_();
}

} // namespace ovrin
