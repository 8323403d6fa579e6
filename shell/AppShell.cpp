/*
 * Assembles the main window's widget tree and keeps it in step with the tabs. frame() builds the
 * tree on its first call, then runs the per-part steps, among them syncTabBar, which swaps the
 * active tab's widgets when their signature changes. The tree owns the widgets; the shell holds
 * raw pointers into it, which a rebuild has to reset and refill. Input passes through handleEvent,
 * which moves the pane focus before the context dispatches the event, and modalActive decides
 * whether a terminal may be given the keyboard.
 */
#include "shell/AppShell.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/PlaceholderPane.h"
#include "lumo/controls/SplitLayout.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/TabBar.h"
#include "lumo/controls/Toast.h"
#include "app/SidebarPane.h"
#include "lumo/LumoHost.h"
#include "shell/TabBarItems.h"
#include "shell/TextureReaper.h"
#include "terminal/tabs/TabHostContext.h"
#include "terminal/tabs/TabManager.h"
#include "terminal/tabs/TerminalTabContent.h"
#include "terminal/view/ShellTerminalView.h"
#include "terminal/view/TerminalTabBar.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

namespace ovrin {

namespace {

constexpr float kErrorToastSeconds = 6.0f;
// The scene's splits as it starts, and as a layout reset leaves them: shares and minimum sizes.
constexpr float kSidebarShare = 0.3f, kSidebarMin = 260;
constexpr float kCentreShare = 0.75f, kCentreMin = 320;
constexpr float kUpperShare = 0.8f, kUpperMin = 200;
constexpr float kLogShare = 0.2f, kLogMin = 100;

// Fills a slot that has no real content: no sidebar panes set, no tab manager, or a tab that built
// nothing.
std::unique_ptr<lumo::Widget> placeholder(const char* label, lumo::Color background) {
    auto p = std::make_unique<PlaceholderPane>(label, background);
    p->flex = 1;
    return p;
}

} // namespace

// The context is held by reference and still used in the destructor, so it must outlive the shell.
AppShell::AppShell(lumo::Context& context) : context_(context), views_(context) {}

AppShell::~AppShell() {
    // The dialogs' close callbacks call into the tab manager and the application, which may be gone by now.
    for (lumo::Overlay* dialog : {closeTabDialog_, vpnDialog_, ppkDialog_, quitDialog_, resetLayoutDialog_, aboutDialog_,
                                 broadcastQuestion_})
        if (dialog) dialog->onClose = nullptr;
    passwordPrompt_.close();
    context_.clearLayers();
}


// Before the first frame this just stores the pointers, and frame() builds the scene with them.
// Later the whole scene is rebuilt, since its widgets were made for the previous managers.
void AppShell::setTabManager(TabManager* tabs, FontManager* fonts, SettingsManager* settings) {
    tabs_ = tabs;
    fonts_ = fonts;
    settings_ = settings;
    if (sceneReady_) context_.setRoot(buildScene());
}

// Resets the borrowed pointers first, so that a part left out this time is null instead of
// pointing into the old tree; without a tab manager, for example, tabBar_ and contentHost_ stay
// null and syncTabBar returns at once. The caller installs the returned tree with setRoot.
std::unique_ptr<lumo::Widget> AppShell::buildScene() {
    tabBar_ = nullptr;
    broadcastBarHost_ = nullptr;
    contentHost_ = nullptr;
    terminalViews_.clear();
    sidebarHost_ = nullptr;
    sidebarTabBar_ = nullptr;
    statusBarWidget_ = nullptr;
    dropLayerPointers();
    auto sidebar = sidebarPanesSet_ ? buildSidebar() : placeholder("Sidebar", 0xff241c1a);
    sidebarColumn_ = sidebar.get();
    auto log = buildActivityLogPane();
    auto horizontal = std::make_unique<SplitLayout>();
    horizontal->orientation = 0;
    horizontal->addPane(std::move(sidebar), kSidebarShare, kSidebarMin);
    auto centre = tabs_ ? buildCenter() : placeholder("Terminal", 0xff1c1614);
    centerColumn_ = centre.get();
    horizontal->addPane(std::move(centre), kCentreShare, kCentreMin);
    // The width the user dragged the sidebar to, kept over a rebuild and from the last run.
    const int keptWidth = sidebarWidth();
    // mainSplit_ still points at the split of the scene being replaced, which lives until the
    // caller's setRoot. The kept width therefore has to be read before mainSplit_ is reassigned
    // below.
    if (keptWidth > 0) horizontal->setLeadingSize(static_cast<float>(keptWidth));
    auto vertical = std::make_unique<SplitLayout>();
    vertical->orientation = 1;
    vertical->height = 0;
    vertical->flex = 1;
    mainSplit_ = horizontal.get();
    logSplit_ = vertical.get();
    vertical->addPane(std::move(horizontal), kUpperShare, kUpperMin);
    vertical->addPane(std::move(log), kLogShare, kLogMin);
    auto root = lumo::makeBox();
    // The reaper is given a pointer to the tab manager's own list, so the manager must stay alive
    // while this scene is in use.
    if (tabs_) root->addChild(std::make_unique<TextureReaper>(&tabs_->releasedTextures()));
    root->addChild(buildMenuStripHost());
    bannerSlot_ = nullptr;
    if (bannerShow_) root->addChild(buildBannerColumn(std::move(vertical)));
    else root->addChild(std::move(vertical));
    // The status bar, last in the column, under everything else.
    if (statusBar_) root->addChild(buildStatusBar());
    return root;
}

// The measured size counts only when pane 0, the sidebar, leads the visible panes and at least two
// sizes exist; with the sidebar hidden the first size could be the centre's. A measured 311.5 is
// returned as 312.
int AppShell::sidebarWidth() const {
    if (mainSplit_ && mainSplit_->paneSizes.size() >= 2 && !mainSplit_->visiblePanes.empty() &&
        mainSplit_->visiblePanes.front() == 0)
        return static_cast<int>(std::lround(mainSplit_->paneSizes.front()));
    return sidebarWidth_;
}

// A negative width is stored as 0. Zero clears the remembered width but leaves the split on screen
// as it is; resetLayout is what changes that.
void AppShell::setSidebarWidth(int pixels) {
    sidebarWidth_ = std::max(pixels, 0);
    if (mainSplit_ && sidebarWidth_ > 0) mainSplit_->setLeadingSize(static_cast<float>(sidebarWidth_));
}

// Works on the live splits without rebuilding the scene. The remembered width is cleared too, or a
// later buildScene could apply it again. A split that does not exist yet needs nothing, because it
// starts from the same constants.
void AppShell::resetLayout() {
    sidebarWidth_ = 0;
    if (mainSplit_) {
        mainSplit_->setLeadingSize(0);
        mainSplit_->setShares({kSidebarShare, kCentreShare});
        mainSplit_->minSizes = {kSidebarMin, kCentreMin};
    }
    if (logSplit_) {
        logSplit_->setShares({kUpperShare, kLogShare});
        logSplit_->minSizes = {kUpperMin, kLogMin};
    }
}

// buildScene calls this only with tabs_ set, which the tab bar's callbacks rely on. Without fonts
// or settings contentHost_ stays null, and rebuildActiveTab then does nothing.
std::unique_ptr<lumo::Widget> AppShell::buildCenter() {
    auto column = lumo::makeBox();
    column->flex = 1;
    column->addChild(buildBroadcastBarHost());
    auto bar = std::make_unique<TerminalTabBar>();
    bar->onSelect = [this](uint32_t id) { tabs_->activateTab(id); };
    bar->onClose = [this](uint32_t id) { tabs_->closeTab(id); };
    bar->onContextMenu = [this](uint32_t id, float x, float y) { openTabMenu(id, x, y); };
    bar->onReorder = [this](uint32_t id, int index) { tabs_->moveTab(id, index); };
    tabBar_ = bar.get();
    column->addChild(std::move(bar));
    if (fonts_ && settings_) {
        auto host = lumo::makeBox();
        host->height = 0;
        host->flex = 1;
        contentHost_ = host.get();
        column->addChild(std::move(host));
        sceneSignature_.clear();
        rebuildActiveTab();
    } else {
        column->addChild(placeholder("Terminal", 0xff1c1614));
    }
    return column;
}

// Made anew for each build and update, so it carries the current theme and scene generation.
TabHostContext AppShell::makeTabHostContext() {
    TabHostContext ctx;
    ctx.context = &context_;
    ctx.theme = theme_;
    ctx.fonts = fonts_;
    ctx.settings = settings_;
    ctx.tabManager = tabs_;
    ctx.openPaneMenu = [this](unsigned paneId, float x, float y) { openPaneMenu(paneId, x, y); };
    ctx.notifyCopied = copyNotifier_;
    ctx.generation = sceneGeneration_;
    return ctx;
}

// The tab id in front makes two tabs of the same shape differ: content signature "a" gives "7:a"
// in tab 7 and "8:a" in tab 8, so switching between them triggers a rebuild.
std::string AppShell::activeSceneSignature() const {
    if (!tabs_) return {};
    const TabEntry* tab = tabs_->activeTab();
    if (tab && tab->content) return std::to_string(tab->id) + ":" + tab->content->sceneSignature();
    return "empty";
}

void AppShell::rebuildActiveTab() {
    if (!contentHost_ || !tabs_) return;
    // Focus is looked up before the old views go; once terminalViews_ is cleared there is nothing
    // left to compare it with.
    const lumo::Widget* focused = context_.focused();
    const bool hadTerminalFocus =
        sceneReady_ && std::find(terminalViews_.begin(), terminalViews_.end(), focused) != terminalViews_.end();
    // A dialog fading out no longer holds the keyboard: a tab that came meanwhile takes it.
    const bool tabsChanged = !modalActive(false) && tabs_->takeTabsChanged();
    // Raised before the context is made, so the new widgets and the later updates of this scene
    // get the same number.
    sceneGeneration_ += 1;
    // The context must let go of widgets under the host before clearChildren destroys them.
    context_.forgetWidget(contentHost_);
    contentHost_->clearChildren();
    terminalViews_.clear();
    TabEntry* tab = tabs_->activeTab();
    std::unique_ptr<lumo::Widget> built;
    if (tab && tab->content) {
        auto ctx = makeTabHostContext();
        built = tab->content->build(ctx);
    }
    if (!built) built = placeholder("Terminal", 0xff1c1614);
    built->flex = 1;
    contentHost_->addChild(std::move(built));
    // Read after build(), so a signature that build() itself changed does not cause another
    // rebuild in the next frame.
    sceneSignature_ = activeSceneSignature();
    if (auto* content = TabManager::terminalContentOf(tab)) {
        terminalViews_ = content->terminalViews;
        if (hadTerminalFocus || tabsChanged) focusTerminalView(content->focusedPaneId);
    }
    // Last: a field the tab's panes wait to focus (a rename just started) takes the keyboard from the terminal.
    if (tab && tab->content) tab->content->sceneBuilt();
}

// If no view shows the pane, the focus stays where it was.
void AppShell::focusTerminalView(uint32_t paneId) {
    for (auto* view : terminalViews_) {
        if (view->paneId() != paneId) continue;
        context_.setFocus(view);
        return;
    }
}

// Unlike modalActive, this also counts a pass-through layer, at any depth in the stack.
bool AppShell::blockingLayerOpen() const {
    for (const auto& layer : context_.layers())
        if (layer->capturesInput && layer->takesInput()) return true;
    return false;
}

// Walks the layers from the last one back, and the first that captures input and still counts
// decides alone. A pass-through layer above a dialog therefore gives false, even though the dialog
// is still open beneath it.
bool AppShell::modalActive(bool fadingCounts) const {
    if (tabs_ && tabs_->prompts().passwordOpen()) return true;
    if (views_.anyShown()) return true;
    const auto& layers = context_.layers();
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        if (!(*it)->capturesInput || (fadingCounts ? (*it)->isClosed() : !(*it)->takesInput())) continue;
        return !(*it)->passThrough;
    }
    return false;
}

// The tab's update() runs before the signatures are compared, so a shape change it makes is built
// in the same frame. A focus request is not taken while a modal is active or the scene is out of
// date.
void AppShell::syncTabBar() {
    if (!tabBar_ || !tabs_) return;
    tabBar_->items = tabBarItems(tabs_->shellTabInfos());
    if (TabEntry* tab = tabs_->activeTab(); tab && tab->content) {
        auto ctx = makeTabHostContext();
        tab->content->update(ctx);
    }
    // While a widget holds the mouse capture the rebuild waits, since it would destroy widgets in
    // the middle of a drag.
    if (contentHost_ && !context_.captured() && activeSceneSignature() != sceneSignature_) rebuildActiveTab();
    // A tab chord pressed in the sidebar or a file browser, or the search opened from the palette: the active tab
    // takes the keyboard (its focused terminal, else nothing, so the field it was typed in lets go).
    if (!modalActive(false) && sceneSignature_ == activeSceneSignature() && tabs_->takeContentFocusRequest()) {
        if (auto* content = tabs_->activeTerminalTab(); content && !terminalViews_.empty())
            focusTerminalView(content->focusedPaneId);
        else
            context_.setFocus(nullptr);
    }
    // A focus cleared just above stays cleared: settleFocus needs both an active terminal tab and
    // terminal views, and one of them was missing.
    settleFocus();
}

void AppShell::showError(const std::string& sentence) {
    context_.addLayer(std::make_unique<lumo::Toast>(sentence, kErrorToastSeconds));
}

void AppShell::frame(const lumo::ThemeInfo* theme, float dt) {
    // Stored before the scene is built, because building the active tab already passes theme_ on.
    theme_ = theme;
    // Limits the time step after a stall: 2 seconds count as 0.1, and a negative step counts as 0.
    dt = std::clamp(dt, 0.0f, 0.1f);
    if (!sceneReady_) {
        context_.setRoot(buildScene());
        sceneReady_ = true;
    }
    menuStripPreFrame();
    bannerPreFrame();
    sidebarPreFrame();
    syncTabBar();
    passwordPromptPreFrame();
    tabModalsPreFrame();
    appModalsPreFrame();
    syncHostedModals();
    toastsPreFrame();
    broadcastBarPreFrame();
    powerStatsPreFrame();
    const bool blink = windowFocused && !reduceAnimations;
    // Comes after syncTabBar, which may have replaced the views, so new ones have their theme
    // before they are first painted.
    for (auto* view : terminalViews_) {
        view->setTheme(theme);
        view->setFrameDt(dt);
        view->setCursorBlinkAllowed(blink);
    }
    activityLogPreFrame();
}

// Events before the first frame are dropped. A press moves the pane focus before it is dispatched,
// unless a layer takes input; a click in an open menu thus leaves the pane beneath it alone.
void AppShell::handleEvent(const lumo::InputEvent& e) {
    if (!sceneReady_) return;
    if (e.type == lumo::InputEvent::ButtonDown && tabs_ && !blockingLayerOpen()) tabs_->focusPaneAtPoint(e.x, e.y);
    context_.handleEvent(e);
}

void AppShell::settleFocus() {
    if (!tabs_ || !sceneReady_ || context_.focused() || modalActive(false) || terminalViews_.empty()) return;
    if (auto* content = tabs_->activeTerminalTab()) focusTerminalView(content->focusedPaneId);
}

// Compares addresses with the current scene's views, so no cast of the focused widget is needed.
bool AppShell::isTerminalFocused() const {
    if (!sceneReady_ || modalActive(false)) return false;
    const lumo::Widget* focused = context_.focused();
    return focused && std::find(terminalViews_.begin(), terminalViews_.end(), focused) != terminalViews_.end();
}

bool AppShell::focusWantsTextInput() const { return sceneReady_ && context_.wantsTextInput(); }

} // namespace ovrin
