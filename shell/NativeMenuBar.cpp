/*
 * Connects a menu model to a window by handing the shell two callbacks: one builds a strip
 * whenever the scene needs it, the other runs the entry chosen last. Both share one
 * MenuStripState, which can therefore outlive this object. Uninstalling undoes the connection and
 * must happen while the window exists.
 */
#include "shell/NativeMenuBar.h"

#include "app/MainLoop.h"
#include "lumo/controls/Menu.h"
#include "shell/AppShell.h"
#include "shell/MenuStrip.h"

#include <utility>

namespace ovrin {

struct NativeMenuBar::Impl {
    AppShell* window = nullptr;
    std::string appName;
    std::shared_ptr<MenuStripState> state = std::make_shared<MenuStripState>();
};

NativeMenuBar::NativeMenuBar() : impl_(std::make_unique<Impl>()) {}

// Taking the installed flag away from the source keeps its destructor from removing the strip that
// now belongs to this bar.
NativeMenuBar::NativeMenuBar(NativeMenuBar&& other) noexcept
    : impl_(std::move(other.impl_)), installed_(std::exchange(other.installed_, false)) {}

NativeMenuBar& NativeMenuBar::operator=(NativeMenuBar&& other) noexcept {
    if (this == &other) return *this;
    // This bar's own strip must leave its window before the state behind it is replaced.
    uninstall();
    impl_ = std::move(other.impl_);
    installed_ = std::exchange(other.installed_, false);
    return *this;
}

NativeMenuBar::~NativeMenuBar() { uninstall(); }

bool NativeMenuBar::install(AppShell* window, const std::string& appName, NativeMenu menu) {
    if (!window || installed_ || !impl_) return false;
    impl_->window = window;
    impl_->appName = appName;
    auto state = impl_->state;
    state->menus = std::move(menu.items);
    state->guard = [window](const std::string& what, const std::function<void()>& work) {
        MainLoop::runGuarded(what.c_str(), work, [window](const std::string& sentence) { window->showError(sentence); });
    };
    window->setMenuStrip([state] { return std::make_unique<MenuStrip>(state); }, [state] { state->runChosen(); });
    installed_ = true;
    return true;
}

void NativeMenuBar::uninstall() {
    if (!installed_ || !impl_) return;
    auto& state = *impl_->state;
    if (state.open) state.open->closeAll();
    // A choice made but not yet run is dropped.
    state.chosen = nullptr;
    // The rows of a menu still fading out hold the state, not the window: the guard must not outlive it.
    state.guard = nullptr;
    impl_->window->setMenuStrip({}, {});
    impl_->window = nullptr;
    installed_ = false;
}

void NativeMenuBar::openFromKeyboard() {
    // Index 0 is the first title; the strip's next update consumes the request.
    if (installed_ && impl_) impl_->state->keyboardOpen = 0;
}

NativeMenuBar makeNativeMenuBar() { return NativeMenuBar(); }

} // namespace ovrin
