#include "shell/AppShell.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/PlaceholderPane.h"
#include "lumo/controls/SplitLayout.h"
#include "lumo/controls/TabBar.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Toast.h"
#include "app/SidebarPane.h"
#include "lumo/LumoHost.h"
#include "terminal/tabs/TabHostContext.h"
#include "terminal/tabs/TabManager.h"
#include "terminal/tabs/TerminalTabContent.h"
#include "terminal/view/ShellTerminalView.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace ovrin {

namespace {

constexpr float kErrorToastSeconds = 6.0f;

std::unique_ptr<lumo::Widget> placeholder(const char* label, lumo::Color background) {
    auto p = std::make_unique<PlaceholderPane>(label, background);
    p->flex = 1;
    return p;
}

} // namespace

AppShell::AppShell(lumo::Context& context) : context_(context), views_(context) {}

AppShell::~AppShell() {
    if (question_) question_->onClose = nullptr;
    if (quitQuestion_) quitQuestion_->onClose = nullptr;
    passwordPrompt_.close();
    context_.clearLayers();
}

void AppShell::setSidebarPane(SidebarPane* pane) {
    sidebarPane_ = pane;
    if (sceneReady_) context_.setRoot(buildScene());
}

void AppShell::addHostedView(lumo::LumoHost& view) { views_.add(view); }

void AppShell::setTabManager(TabManager* tabs, FontManager* fonts, SettingsManager* settings) {
    tabs_ = tabs;
    fonts_ = fonts;
    settings_ = settings;
    if (sceneReady_) context_.setRoot(buildScene());
}

std::unique_ptr<lumo::Widget> AppShell::buildScene() {
    tabBar_ = nullptr;
    contentHost_ = nullptr;
    terminalViews_.clear();
    sidebarHost_ = nullptr;
    auto sidebar = sidebarPane_ ? buildSidebar() : placeholder("Sidebar", 0xff241c1a);
    auto log = placeholder("Activity Log", 0xff221a18);
    auto horizontal = std::make_unique<SplitLayout>();
    horizontal->orientation = 0;
    horizontal->addPane(std::move(sidebar), 0.3f, 260);
    horizontal->addPane(tabs_ ? buildCenter() : placeholder("Terminal", 0xff1c1614), 0.75f, 320);
    auto vertical = std::make_unique<SplitLayout>();
    vertical->orientation = 1;
    vertical->height = 0;
    vertical->flex = 1;
    vertical->addPane(std::move(horizontal), 0.8f, 200);
    vertical->addPane(std::move(log), 0.2f, 100);
    auto root = lumo::makeBox();
    root->addChild(std::move(vertical));
    return root;
}

std::unique_ptr<lumo::Widget> AppShell::buildSidebar() {
    auto column = lumo::makeBox();
    column->flex = 1;
    sidebarHost_ = column.get();
    auto content = sidebarPane_->buildContent(context_);
    content->flex = 1;
    column->addChild(std::move(content));
    return column;
}

void AppShell::refreshSidebar() {
    if (!sidebarPane_ || !sidebarHost_) return;
    sidebarPane_->update(context_);
    if (!sidebarPane_->takeDirty()) return;
    context_.clearChildren(*sidebarHost_);
    auto content = sidebarPane_->buildContent(context_);
    content->flex = 1;
    sidebarHost_->addChild(std::move(content));
}

std::unique_ptr<lumo::Widget> AppShell::buildCenter() {
    auto column = lumo::makeBox();
    column->flex = 1;
    auto bar = std::make_unique<lumo::TabBar>();
    bar->scale = 1.1f;
    bar->onSelect = [this](int index) {
        if (tabs_ && index >= 0 && static_cast<size_t>(index) < tabBarIds_.size())
            tabs_->activateTab(tabBarIds_[static_cast<size_t>(index)]);
    };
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

TabHostContext AppShell::makeTabHostContext() {
    TabHostContext ctx;
    ctx.context = &context_;
    ctx.theme = theme_;
    ctx.fonts = fonts_;
    ctx.settings = settings_;
    ctx.tabManager = tabs_;
    ctx.generation = sceneGeneration_;
    return ctx;
}

std::string AppShell::activeSceneSignature() const {
    if (!tabs_) return {};
    const TabEntry* tab = tabs_->activeTab();
    if (tab && tab->content) return std::to_string(tab->id) + ":" + tab->content->sceneSignature();
    return "empty";
}

void AppShell::rebuildActiveTab() {
    if (!contentHost_ || !tabs_) return;
    const lumo::Widget* focused = context_.focused();
    const bool hadTerminalFocus =
        sceneReady_ && std::find(terminalViews_.begin(), terminalViews_.end(), focused) != terminalViews_.end();
    const bool tabsChanged = !modalActive() && tabs_->takeTabsChanged();
    sceneGeneration_ += 1;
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
    sceneSignature_ = activeSceneSignature();
    if (auto* content = TabManager::terminalContentOf(tab)) {
        terminalViews_ = content->terminalViews;
        if (hadTerminalFocus || tabsChanged) focusTerminalView(content->focusedPaneId);
    }
}

void AppShell::focusTerminalView(uint32_t paneId) {
    for (auto* view : terminalViews_) {
        if (view->paneId() != paneId) continue;
        context_.setFocus(view);
        return;
    }
}

bool AppShell::blockingLayerOpen() const {
    for (const auto& layer : context_.layers())
        if (layer->capturesInput && !layer->isClosed()) return true;
    return false;
}

bool AppShell::modalActive() const {
    if (tabs_ && tabs_->prompts().passwordOpen()) return true;
    const auto& layers = context_.layers();
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        if (!(*it)->capturesInput || (*it)->isClosed()) continue;
        return !(*it)->passThrough;
    }
    return false;
}

void AppShell::syncTabBar() {
    if (!tabBar_ || !tabs_) return;
    tabBar_->tabs.clear();
    tabBarIds_.clear();
    int selected = 0;
    for (const auto& info : tabs_->shellTabInfos()) {
        if (info.active) selected = static_cast<int>(tabBarIds_.size());
        tabBar_->tabs.push_back(info.title);
        tabBarIds_.push_back(info.id);
    }
    tabBar_->selected = selected;
    if (TabEntry* tab = tabs_->activeTab(); tab && tab->content) {
        auto ctx = makeTabHostContext();
        tab->content->update(ctx);
    }
    if (contentHost_ && !context_.captured() && activeSceneSignature() != sceneSignature_) rebuildActiveTab();
    if (sceneReady_ && !context_.focused() && !modalActive() && !terminalViews_.empty()) {
        if (auto* content = tabs_->activeTerminalTab()) focusTerminalView(content->focusedPaneId);
    }
}

void AppShell::passwordPromptPreFrame() {
    if (!tabs_) return;
    const TabPrompts::PasswordPrompt* asked = tabs_->prompts().password();
    if (asked && !passwordPrompt_.isOpen()) {
        SecretPromptSpec spec;
        spec.title = "Enter password for " + asked->target;
        spec.error = asked->error;
        spec.placeholder = "Password";
        spec.submitLabel = "Connect";
        // A submitted prompt closes as well; its close must not dismiss the question a failed attempt asks next.
        auto submitted = std::make_shared<bool>(false);
        spec.onSubmit = [this, submitted](const std::string& secret, bool save) {
            (void)save;
            if (tabs_->submitPassword(secret)) {
                *submitted = true;
                passwordPrompt_.close();
            } else if (const auto* prompt = tabs_->prompts().password()) {
                passwordPrompt_.setError(prompt->error);
                passwordPrompt_.clearInput();
            }
        };
        spec.onCancel = [this] { tabs_->dismissPasswordPrompt(); };
        spec.onClosed = [this, submitted] {
            if (!*submitted) tabs_->dismissPasswordPrompt();
        };
        passwordPrompt_ = openSecretPrompt(context_, spec);
    } else if (!asked && passwordPrompt_.isOpen()) {
        passwordPrompt_.close();
    }
}

bool AppShell::openQuestion(lumo::Overlay*& slot, const std::string& title, const std::string& text,
                            const std::string& yes, std::function<void()> onYes, std::function<void()> onNo) {
    auto modal = lumo::makeModal();
    auto body = lumo::makeBox();
    body->setPadding(20);
    body->gap = 14;
    body->width = 460;
    if (!title.empty()) lumo::addLabel(*body, title, 1.5f);
    lumo::addParagraph(*body, text, 1.0f);
    auto* buttons = lumo::addBox(*body);
    buttons->direction = lumo::Box::Row;
    buttons->gap = 10;
    // Answering closes the question; closing it any other way (Escape, a click outside) counts as "no".
    auto answered = std::make_shared<bool>(false);
    lumo::addButton(*buttons, yes, [&slot, answered, onYes] {
        *answered = true;
        onYes();
        if (slot) slot->close();
    });
    lumo::addButton(*buttons, "Cancel", [&slot] {
        if (slot) slot->close();
    });
    modal->setContent(std::move(body));
    modal->onClose = [&slot, answered, onNo] {
        slot = nullptr;
        spdlog::info("Question closed: {}", *answered ? "confirmed" : "declined");
        if (!*answered) onNo();
    };
    spdlog::info("Question: {}{}", title.empty() ? "" : title + " ", text);
    slot = context_.addLayer(std::move(modal));
    return slot != nullptr;
}

void AppShell::askToQuit(int openTabs, std::function<void(bool quit)> answered) {
    if (quitQuestion_) return;
    openQuestion(quitQuestion_, "Quit Ovrin?", "You have " + std::to_string(openTabs) + " open tab(s). Quit anyway?",
                 "Quit", [answered] { answered(true); }, [answered] { answered(false); });
}

void AppShell::showError(const std::string& sentence) {
    context_.addLayer(std::make_unique<lumo::Toast>(sentence, kErrorToastSeconds));
}

void AppShell::questionsPreFrame() {
    if (!tabs_ || question_ || quitQuestion_ || passwordPrompt_.isOpen()) return;
    if (const ConnectionProfile* held = tabs_->prompts().vpnHold(); held && !tabs_->vpnHoldTarget().empty()) {
        openQuestion(question_, "", "\"" + held->name + "\" requires a VPN, and no VPN connection is detected. Connect to " +
                         tabs_->vpnHoldTarget() + " anyway?",
                     "Connect Anyway", [this] { tabs_->confirmVpnConnect(); }, [this] { tabs_->cancelVpnHold(); });
    } else if (tabs_->pendingCloseTabId() != 0) {
        openQuestion(question_, "", "\"" + tabs_->pendingCloseTabTitle() + "\" " + tabs_->confirmCloseText(), "Close",
                     [this] { tabs_->confirmPendingClose(); }, [this] { tabs_->cancelPendingClose(); });
    }
}

void AppShell::frame(const lumo::ThemeInfo* theme, float dt) {
    theme_ = theme;
    dt = std::clamp(dt, 0.0f, 0.1f);
    if (!sceneReady_) {
        context_.setRoot(buildScene());
        sceneReady_ = true;
    }
    syncTabBar();
    refreshSidebar();
    views_.frame();
    passwordPromptPreFrame();
    questionsPreFrame();
    const bool blink = windowFocused && !reduceAnimations;
    for (auto* view : terminalViews_) {
        view->setTheme(theme);
        view->setFrameDt(dt);
        view->setCursorBlinkAllowed(blink);
    }
}

void AppShell::handleEvent(const lumo::InputEvent& e) {
    if (!sceneReady_) return;
    if (e.type == lumo::InputEvent::ButtonDown && tabs_ && !blockingLayerOpen()) tabs_->focusPaneAtPoint(e.x, e.y);
    context_.handleEvent(e);
}

bool AppShell::isTerminalFocused() const {
    if (!sceneReady_ || modalActive()) return false;
    const lumo::Widget* focused = context_.focused();
    return focused && std::find(terminalViews_.begin(), terminalViews_.end(), focused) != terminalViews_.end();
}

bool AppShell::focusWantsTextInput() const { return sceneReady_ && context_.wantsTextInput(); }

} // namespace ovrin
