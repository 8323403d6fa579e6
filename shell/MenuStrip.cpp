/*
 * Draws the row of menu titles and builds the drop-down menu for a title from the model each time
 * it opens. A press, a hover while another menu shows, or a keyboard request left in the shared
 * state all end in openMenu, which closes the old menu, fills a new one and hands it to the layer
 * stack. Choosing a row only stores its action in the state; runChosen carries it out later. The
 * state is shared by pointer because strips and closing menus can outlive one another.
 */
#include "shell/MenuStrip.h"

#include "lumo/Context.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/Menu.h"
#include "lumo/controls/MenuItem.h"
#include "shell/ChordMenuItem.h"

#include <spdlog/spdlog.h>

namespace ovrin {

namespace {

constexpr float kTitleScale = 1.2f;
constexpr float kTitlePadding = 12;
constexpr float kMenuMinWidth = 200;

// One title of the strip; the strip knows which menu it opens by its place among the strip's children.
class MenuStripTitle final : public lumo::Widget {
public:
    MenuStripTitle(std::string label, int index, MenuStrip& strip, const MenuStripState& state)
        : label_(std::move(label)), index_(index), strip_(strip), state_(state) {}

    lumo::Size measure(lumo::Renderer& r, float, float) override {
        return {r.measureText(kTitleScale, label_.c_str()).w + 2 * kTitlePadding, MenuStrip::kHeight};
    }
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override {
        const lumo::Rect& b = bounds;
        // A closing menu stays in the state until it is destroyed, so its phase is checked too;
        // otherwise the title would keep its strong highlight during the fade.
        const bool open = state_.openIndex == index_ && state_.open && state_.open->state != lumo::Overlay::Closing;
        if (open || hovered) {
            const lumo::Color a = lumo::withAlpha(theme.colorOr("accent", 0xFFCD7E60), open ? 90 : 50);
            r.fillRoundedRect(b.x + b.w / 2, b.y + b.h / 2, b.w - 2, b.h - 6, 5, a, a);
        }
        r.drawText(b.x + kTitlePadding, b.y + (b.h - lumo::lineHeight(kTitleScale)) / 2, kTitleScale,
                   theme.colorOr("text", 0xFFF2E5E2), label_.c_str());
    }
    bool onMouseDown(float, float, int button, bool, bool) override {
        if (button == 0) strip_.toggleMenu(index_);
        return true;
    }
    int role() override { return lumo::RoleButton; }
    std::string text() override { return label_; }
    int index() const { return index_; }

private:
    std::string label_;
    int index_;
    // Plain references suffice: the strip owns the title as a child and holds the state by shared
    // pointer.
    MenuStrip& strip_;
    const MenuStripState& state_;
};

// A top-level menu that takes itself out of the shared state as it goes.
class StripMenu final : public lumo::Menu {
public:
    explicit StripMenu(std::shared_ptr<MenuStripState> state) : state_(std::move(state)) {}
    ~StripMenu() override {
        // A menu that is fading out may be destroyed after its successor has opened. Only the menu
        // the state still points at may clear the entry, or the new menu's pointer and index would
        // be lost.
        if (state_->open != this) return;
        state_->open = nullptr;
        state_->openIndex = -1;
    }

private:
    std::shared_ptr<MenuStripState> state_;
};

// Runs model code through the state's guard. Without one, as after the bar is uninstalled, a
// std::exception is logged and swallowed here, while anything else thrown passes on to the caller.
void guarded(const MenuStripState& state, const std::string& what, const std::function<void()>& work) {
    if (state.guard) {
        state.guard(what, work);
        return;
    }
    try {
        work();
    } catch (const std::exception& e) {
        spdlog::error("{} failed: {}", what, e.what());
    }
}

} // namespace

void MenuStripState::runChosen() {
    if (!chosen) return;
    // The action is moved out and the fields cleared before it runs, so a new choice made during
    // the call cannot replace the function being executed, and an action that throws is not run
    // again. The explicit null is needed because a moved-from std::function has no specified
    // content.
    auto action = std::move(chosen);
    chosen = nullptr;
    const std::string label = std::move(chosenLabel);
    chosenLabel.clear();
    spdlog::info("Menu: {}", label);
    guarded(*this, "Menu entry '" + label + "'", action);
}

void fillMenuFromModel(lumo::Menu& menu, const std::vector<NativeMenuItem>& entries,
                       const std::shared_ptr<MenuStripState>& state) {
    // The caller guards the whole fill, so a check function that throws ends it there: rows
    // already added stay and the rest are missing.
    for (const NativeMenuItem& item : entries) {
        if (item.isSeparator()) {
            menu.addSeparator();
            continue;
        }
        lumo::MenuItem* row = nullptr;
        if (item.isSubmenu()) {
            // The callback keeps its own copy of the item, since the entries passed in are a
            // temporary from entries(), gone before the submenu opens.
            row = menu.addSubmenu(item.label, [item, state](lumo::Menu& sub) {
                guarded(*state, "Opening the menu '" + item.label + "'",
                        [&] { fillMenuFromModel(sub, item.entries(), state); });
            });
        } else {
            row = addMenuRow(menu, item.label, item.chord ? item.chord() : std::string(),
                             [state, label = item.label, action = item.action] {
                                 // A row without an action leaves an earlier stored choice
                                 // untouched.
                                 if (!action) return;
                                 state->chosen = action;
                                 state->chosenLabel = label;
                             });
            // Having a checked function makes the row checkable even while the function returns
            // false.
            row->checkable = static_cast<bool>(item.checked);
            row->checked = item.checked && item.checked();
        }
        row->setEnabled(!item.enabled || item.enabled());
    }
}

MenuStrip::MenuStrip(std::shared_ptr<MenuStripState> state) : state_(std::move(state)) {
    direction = Row;
    height = kHeight;
    paddingLeft = 4;
    // The titles must stay the strip's only children, in model order: the same index selects a
    // child for its position and a menu in the state for its entries.
    for (size_t i = 0; i < state_->menus.size(); ++i)
        addChild(std::make_unique<MenuStripTitle>(state_->menus[i].label, static_cast<int>(i), *this, *state_));
}

MenuStrip::~MenuStrip() = default;

bool MenuStrip::menuShowing() const { return state_->open && state_->open->state != lumo::Overlay::Closing; }

void MenuStrip::update(float dt) {
    if (state_->keyboardOpen >= 0) {
        const int count = static_cast<int>(children.size());
        // An index past the last title wraps round; without titles the result is -1, which
        // openMenu rejects. The request is cleared before opening so that it is served once.
        const int index = count > 0 ? state_->keyboardOpen % count : -1;
        state_->keyboardOpen = -1;
        openMenu(index, true);
    } else if (menuShowing()) {
        for (auto& c : children) {
            auto* title = static_cast<MenuStripTitle*>(c.get());
            if (title->hovered && title->index() != state_->openIndex) openMenu(title->index());
        }
    }
    lumo::Box::update(dt);
}

bool MenuStrip::onMouseDown(float, float, int, bool, bool) {
    // Beside the titles: the press only closes what is open.
    if (state_->open) state_->open->closeAll();
    return true;
}

void MenuStrip::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    r.fillRect(bounds.x, bounds.y, bounds.w, bounds.h, theme.colorOr("surfaceAlt", 0xFF382826));
    r.fillRect(bounds.x, bounds.bottom() - 1, bounds.w, 1, theme.colorOr("border", 0xFF5A4440));
}

void MenuStrip::toggleMenu(int index) {
    // A menu already closing does not count as showing, so pressing its title during the fade
    // opens it afresh.
    if (menuShowing() && state_->openIndex == index) {
        state_->open->closeAll();
        return;
    }
    openMenu(index);
}

void MenuStrip::openMenu(int index, bool fromKeyboard) {
    lumo::Context* ctx = lumo::Context::current();
    if (!ctx || index < 0 || index >= static_cast<int>(children.size())) return;
    // The old menu may still be fading when the state is pointed at the new one below; its
    // destructor then leaves the state alone.
    if (state_->open) state_->open->closeAll();
    const lumo::Widget& title = *children[static_cast<size_t>(index)];
    auto menu = std::make_unique<StripMenu>(state_);
    menu->anchorX = title.bounds.x;
    menu->anchorY = bounds.bottom();
    menu->minWidth = kMenuMinWidth;
    // Hover switching and closing by a second press need the titles to get the pointer while a
    // menu is open, so the strip's area is given to the menu as its pass zone.
    menu->passZone = bounds;
    const NativeMenuItem& top = state_->menus[static_cast<size_t>(index)];
    guarded(*state_, "Opening the menu '" + top.label + "'",
            [&] { fillMenuFromModel(*menu, top.entries(), state_); });
    const int count = static_cast<int>(children.size());
    menu->onSideStep = [state = state_, index, count](int direction) {
        // Only records the request, so the menu is not replaced from within its own callback;
        // update opens the neighbour. Adding count keeps a step left from going negative: with
        // three menus, left from 0 gives (0 - 1 + 3) % 3 = 2, and right from 2 gives 0.
        state->keyboardOpen = (index + direction + count) % count;
    };
    // The raw pointer is taken before ownership moves to the layer stack, as both the state and
    // the focus call below need it.
    StripMenu* opened = menu.get();
    state_->open = opened;
    state_->openIndex = index;
    ctx->addLayer(std::move(menu));
    if (fromKeyboard) opened->focusFirstRow();
}

} // namespace ovrin
