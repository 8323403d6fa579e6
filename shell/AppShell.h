#pragma once

#include "lumo/Geometry.h"
#include "lumo/ViewHost.h"

#include "lumo/controls/SecretPrompt.h"
#include "shell/ShellCallbacks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo {
class Box;
class Context;
class Label;
class Overlay;
class Renderer;
class TabBar;
class TextField;
class Widget;
struct InputEvent;
struct ThemeInfo;
} // namespace lumo

namespace ovrin {

class ActivityLogContent;
class ScreensaverEngine;
class BroadcastInput;
class PowerStatsModel;
class ShellStatusBar;
class SidebarPane;
class SidebarTabBar;
class StatusBar;
class NotificationToastView;
class ToastOverlay;
class FontManager;
class SettingsManager;
class ShellTerminalView;
class SplitLayout;
class TabManager;
class TerminalTabBar;
enum class MenuAction;
struct MenuEntry;
struct TabHostContext;

// The main window's scene: sidebar, tab area and activity log in split layouts. Keeps the centre in step with
// the active tab (rebuilt only when its scene signature changes), hands keyboard focus to the focused pane's
// terminal view, shows the dialogs the tab manager and the application ask for, and routes input. UI thread only.
// The parts of the main window that other views point at (the tour).
enum class ShellArea { Sidebar, TabArea, ActivityLog, MenuFile };

class AppShell final {
public:
    explicit AppShell(lumo::Context& context);
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;
    ~AppShell();

    // The sidebar's panes by their fixed index (connections, tunnels, keys, transfers); a null one is not built
    // yet and gets no tab. Each pane's requestShow is set to show it here.
    void setSidebarPanes(SidebarPane* connections, SidebarPane* tunnels, SidebarPane* keys, SidebarPane* transfers);
    void setSidebarPane(SidebarPane* pane) { setSidebarPanes(pane, nullptr, nullptr, nullptr); }
    // A hosted view (editor, dialog, palette) the shell shows as a modal or popover while its open flag is set.
    void addHosted(lumo::LumoHost* view);
    void addHostedView(lumo::LumoHost& view) { addHosted(&view); }
    // A hosted view was opened, closed or marked dirty without any input (a command run by a script, a background
    // result): the loop must draw a frame for it.
    bool hostedViewsPending() const;
    void setTabManager(TabManager* tabs, FontManager* fonts, SettingsManager* settings);

    // The per-frame work before the context lays out and paints: builds the scene on the first call, refreshes
    // the tab bar, rebuilds the active tab when its shape changed, opens or closes the prompts, and hands the
    // terminal views the theme, the frame time and their cursor blink state.
    void frame(const lumo::ThemeInfo* theme, float dt);
    void handleEvent(const lumo::InputEvent& e);
    // A terminal view holds the keyboard focus and no dialog is open above it.
    bool isTerminalFocused() const;
    // Gives the keyboard to the focused pane's terminal view when no widget holds it and no dialog is open.
    void settleFocus();
    bool focusWantsTextInput() const;
    // One screensaver frame over the whole window of pixelWidth x pixelHeight at the display scale, between the
    // renderer's beginFrame and endFrame: the engine advances on a grid of the terminal font's cells and its grid is
    // painted centred. False, without painting, when the engine had nothing new or a size is not positive.
    bool screensaverFrame(ScreensaverEngine& engine, lumo::Renderer& renderer, int pixelWidth, int pixelHeight,
                          float scale);
    // A dialog is open: it owns the keyboard (one fading out no longer does).
    bool modalOpen() const { return modalActive(false); }
    // A dialog or a modal layer is on the window, fading out included: what must wait for a free window waits.
    bool modalShowing() const { return modalActive(true); }
    // A sentence about an action that failed, shown as a toast.
    void showError(const std::string& sentence);
    // The application's side of the quit, layout-reset and About dialogs; none of them shows before this.
    void setCallbacks(ShellCallbacks callbacks);
    // A confirmation as the top layer: title, message, an optional dimmed detail line, the confirm button and
    // "Cancel". Escape cancels; a click outside does nothing. Exactly one of the callbacks runs, once.
    lumo::Overlay* buildConfirmModal(const std::string& title, const std::string& message, const std::string& detail,
                                     const std::string& confirmLabel, std::function<void()> onConfirm,
                                     std::function<void()> onCancel, bool danger);

    // Context menus: a right-click on a pane or on a tab. Nothing opens without a tab manager.
    // The broadcast entries of the pane menu ask and act through these; unset, the menu has no broadcast entries.
    struct BroadcastMenuHooks {
        std::function<bool()> active;
        std::function<bool(uint32_t paneId)> isInGroup;
        std::function<size_t()> groupSize;
        std::function<void(uint32_t paneId)> toggleMember;
        std::function<void()> clearGroup;
    };
    void setBroadcastMenuHooks(BroadcastMenuHooks hooks) { broadcastMenu_ = std::move(hooks); }
    void setOpenSftpHandler(std::function<void(int profileId)> open) { openSftp_ = std::move(open); }
    void setOpenSnippetsHandler(std::function<void()> open) { openSnippets_ = std::move(open); }
    // The chord text of a command id, shown beside the pane and tab menu entries that do what the command does.
    void setChordText(std::function<std::string(const std::string& commandId)> chordOf) {
        chordText_ = std::move(chordOf);
    }
    void openPaneMenu(unsigned paneId, float x, float y);
    void openTabMenu(unsigned tabId, float x, float y);
    // Input broadcast: the bar above the tab bar shows while it is on; its Stop button calls stop, and its button
    // for sessions that went live later calls includeWaiting.
    void setBroadcast(BroadcastInput* state, std::function<void()> stop, std::function<void()> includeWaiting);
    // "Start broadcasting?" listing the sessions; onConfirm runs only when the user agrees.
    void confirmBroadcast(const std::vector<std::string>& names, std::function<void()> onConfirm);

    // The menu strip across the top of the window (NativeMenuBar): build makes it for every scene, preFrame runs
    // first in every frame. Empty functions take it away.
    void setMenuStrip(std::function<std::unique_ptr<lumo::Widget>()> build, std::function<void()> preFrame);

    bool windowFocused = true;
    bool reduceAnimations = false;
    // Whether the sidebar and the activity log take their places in the window. The View menu and
    // "view.activity_log" flip them; the shell reads them every frame.
    bool sidebarVisible = true;
    bool activityLogVisible = true;
    // The sidebar's width in logical pixels: as the last layout placed it, else as restored (0: the default
    // split). A width set before the scene is built, or before a rebuild, is applied at its next layout.
    int sidebarWidth() const;
    void setSidebarWidth(int pixels);

    // Where a part of the window lies after the last layout, in logical pixels; none while it is hidden or not yet
    // laid out (ShellAreas.cpp).
    std::optional<lumo::Rect> areaBounds(ShellArea area) const;

    // For tests and the main loop's idle decisions.
    const std::vector<ShellTerminalView*>& terminalViews() const { return terminalViews_; }
    bool sceneReady() const { return sceneReady_; }
    bool passwordPromptShown() const { return passwordPromptShown_; }

private:
    std::unique_ptr<lumo::Widget> buildScene();
    std::unique_ptr<lumo::Widget> buildSidebar();
    std::unique_ptr<lumo::Widget> buildCenter();
    TabHostContext makeTabHostContext();
    std::string activeSceneSignature() const;
    void rebuildActiveTab();
    void syncTabBar();
    // Dialogs (ShellDialogs.cpp): each is built once while its condition holds and closed when it ends.
    void passwordPromptPreFrame();
    void tabModalsPreFrame();
    void appModalsPreFrame();
    void buildPasswordModal();
    void buildPpkConvertModal();
    void buildAboutModal();
    // Keeps `slot` on the dialog until it has closed by itself (a button, Escape).
    void trackDialog(lumo::Overlay*& slot, lumo::Overlay* dialog);
    // Closes the dialog because its condition ended: its close callback no longer runs, so nothing is cancelled.
    void retireDialog(lumo::Overlay*& slot);
    // Every split back to the shares and minimum sizes the scene starts with.
    void resetLayout();
    void sidebarPreFrame();
    void focusTerminalView(uint32_t paneId);
    // Whether a dialog or a modal layer holds the window. Input asks with fadingCounts false: a layer fading out
    // lets what is typed or clicked meanwhile through. What waits for the window to be free (the sidebar's
    // refresh, the tour) counts the fade too.
    bool modalActive(bool fadingCounts) const;
    bool blockingLayerOpen() const;
    void runPaneMenuAction(uint32_t paneId, const MenuEntry& entry);
    void runTabMenuAction(uint32_t tabId, MenuAction action);

    lumo::Context& context_;
    lumo::ViewHost views_;
    TabManager* tabs_ = nullptr;
    FontManager* fonts_ = nullptr;
    SettingsManager* settings_ = nullptr;
    // The screensaver's cell as the last screensaver frame measured it; 0 wide before the first.
    float screensaverCellWidth_ = 0;
    float screensaverCellHeight_ = 0;
    bool sceneReady_ = false;
    TerminalTabBar* tabBar_ = nullptr;
    lumo::Box* contentHost_ = nullptr;
    std::vector<ShellTerminalView*> terminalViews_;
    std::string sceneSignature_;
    int sceneGeneration_ = 0;
    const lumo::ThemeInfo* theme_ = nullptr;
    // Dialogs: each overlay pointer is null while its dialog is not shown.
    SecretPromptHandle passwordPrompt_;
    BroadcastMenuHooks broadcastMenu_;
    std::function<void(int profileId)> openSftp_;
    std::function<void()> openSnippets_;
    std::function<std::string(const std::string&)> chordText_;

    // Hosted views (HostedViews.cpp): their open flags become layers, once per frame.
    void syncHostedModals();

    // Input broadcast (BroadcastBar.cpp)
    std::unique_ptr<lumo::Widget> buildBroadcastBarHost();
    std::unique_ptr<lumo::Widget> buildBroadcastBar(size_t count, size_t waiting);
    void broadcastBarPreFrame();
    BroadcastInput* broadcast_ = nullptr;
    std::function<void()> broadcastStop_;
    std::function<void()> broadcastIncludeWaiting_;
    lumo::Box* broadcastBarHost_ = nullptr;
    // The bar now shown ("count:mode:waiting"), empty when none; the targets at the last frame.
    std::string broadcastKey_;
    std::vector<uint32_t> broadcastTargets_;
    lumo::Overlay* broadcastQuestion_ = nullptr;
    bool passwordPromptShown_ = false;
    std::string passwordPromptError_;
    // Which question the open prompt asks (pane, kind, target): another one replaces it.
    std::string passwordPromptKey_;
    lumo::Overlay* closeTabDialog_ = nullptr;
    lumo::Overlay* vpnDialog_ = nullptr;
    std::string vpnDialogTarget_;
    lumo::Overlay* ppkDialog_ = nullptr;
    std::string ppkDialogKey_;
    lumo::TextField* ppkPassphrase_ = nullptr;
    lumo::Label* ppkError_ = nullptr;
    ShellCallbacks callbacks_;
    bool appDialogsEnabled_ = false;
    lumo::Overlay* quitDialog_ = nullptr;
    lumo::Overlay* resetLayoutDialog_ = nullptr;
    lumo::Overlay* aboutDialog_ = nullptr;
    // The menu strip (ShellMenuStrip.cpp): a host at the top of the root column, rebuilt with the scene.
    std::unique_ptr<lumo::Widget> buildMenuStripHost();
    void menuStripPreFrame();
    std::function<std::unique_ptr<lumo::Widget>()> menuStripBuild_;
    std::function<void()> menuStripPreFrame_;
    lumo::Box* menuStripHost_ = nullptr;

public:
    // The update banner (ShellBanner.cpp): a strip 44 high at the top of the main column, under the menu strip,
    // shown while `show` answers true. `keyChanged` is asked every frame, shown or not; while the strip shows, its
    // content is made by `build` whenever the strip is empty or the key changed; hiding empties it. Empty functions
    // take it away.
    void setBanner(std::function<bool()> show, std::function<bool()> keyChanged,
                   std::function<std::unique_ptr<lumo::Widget>()> build);
    // For tests: the banner's slot, null without a banner.
    lumo::Box* bannerSlot() const { return bannerSlot_; }

private:
    // The main column with the banner slot first and `content` after it.
    std::unique_ptr<lumo::Widget> buildBannerColumn(std::unique_ptr<lumo::Widget> content);
    void bannerPreFrame();
    std::function<bool()> bannerShow_;
    std::function<bool()> bannerKeyChanged_;
    std::function<std::unique_ptr<lumo::Widget>()> bannerBuild_;
    lumo::Box* bannerSlot_ = nullptr;
    // The scene's two split layouts (from buildScene), whose shares a confirmed layout reset puts back.
    SplitLayout* mainSplit_ = nullptr;
    int sidebarWidth_ = 0;
    SplitLayout* logSplit_ = nullptr;

    // Sidebar (ShellSidebar.cpp): the panes by index, the active one, and the strip over it listing the panes that
    // exist, in index order.
    void switchSidebarPane(int index, bool fromRequest);
    // The topmost open layer takes input and is not one of only pass-through layers: the pane's widgets stay.
    bool sidebarBlocked() const;
    void rebuildSidebarContent();
    // Every layer went (a pane switch, a new scene): the overlay pointers kept here are dropped, so each dialog
    // or overlay whose condition still holds opens again next frame.
    void dropLayerPointers();
    SidebarPane* sidebarPanes_[4] = {};
    bool sidebarPanesSet_ = false;
    int activeSidebarPane_ = 0;
    bool sidebarDirty_ = false;
    std::vector<int> sidebarStrip_;
    SidebarTabBar* sidebarTabBar_ = nullptr;
    lumo::Box* sidebarHost_ = nullptr;
    lumo::Widget* sidebarColumn_ = nullptr;
    // The column of the tab bar and the tabs' content (or its placeholder), right of the sidebar.
    lumo::Widget* centerColumn_ = nullptr;

public:
    // Status bar (ShellStatus.cpp): the holder the bar at the bottom of the window shows; none, no bar.
    void setStatusBar(StatusBar* statusBar);
    // Power statistics: the model the "view.power_stats" command flips; the frame shows its card while visible.
    PowerStatsModel* powerStats = nullptr;
    int activeSidebarPane() const { return activeSidebarPane_; }
    // What the status bar and the statistics card show now, their texts joined by " | " (for tests and the
    // UI-test script's conditions); empty when not shown.
    std::string statusBarText() const;
    std::string statsCardText() const;

private:
    void powerStatsPreFrame();
    std::unique_ptr<lumo::Widget> buildStatusBar();
    StatusBar* statusBar_ = nullptr;
    ShellStatusBar* statusBarWidget_ = nullptr;
    lumo::Overlay* statsOverlay_ = nullptr;
    // Activity log pane and notification toasts (ShellActivityLog.cpp, ShellToasts.cpp).
public:
    // The log shown in the pane under the sidebar and the tab area; borrowed, it outlives the shell.
    void setActivityLog(ActivityLogContent* log);
    ActivityLogContent* activityLog() const { return activityLog_; }
    // Its widgets are built anew at the next frame.
    void markActivityLogDirty() { activityLogDirty_ = true; }
    // The toasts fed every frame; borrowed, it outlives the shell.
    void setToastView(NotificationToastView* view) { toastView_ = view; }
    // Called by a terminal after it copied text to the clipboard, with the number of characters copied.
    void setCopyNotifier(std::function<void(int charCount)> notify) { copyNotifier_ = std::move(notify); }
    // For tests: the toasts' layer while it shows, the log pane's host.
    ToastOverlay* toastOverlay() const { return toastOverlay_; }
    lumo::Box* activityLogHost() const { return activityLogHost_; }

private:
    std::unique_ptr<lumo::Widget> buildActivityLogPane();
    void fillActivityLogPane();
    void activityLogPreFrame();
    void toastsPreFrame();
    ActivityLogContent* activityLog_ = nullptr;
    lumo::Box* activityLogHost_ = nullptr;
    bool activityLogDirty_ = false;
    NotificationToastView* toastView_ = nullptr;
    ToastOverlay* toastOverlay_ = nullptr;
    std::function<void(int charCount)> copyNotifier_;
};

} // namespace ovrin
