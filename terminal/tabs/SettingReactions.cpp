/*
 * Subscribes to setting and profile changes for as long as the object lives and turns them into
 * calls on three target functions, or into a flag for theme changes. targetsOf binds those
 * functions to the tab manager and the font manager by reference, so both must outlive the object.
 * The event bus, the settings and the flag are held by reference as well.
 */
#include "terminal/tabs/SettingReactions.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/settings/SettingsManager.h"
#include "terminal/FontManager.h"
#include "terminal/tabs/TabManager.h"

#include <utility>

namespace ovrin {

SettingReactions::Targets SettingReactions::targetsOf(TabManager& tabs, FontManager& font) {
    return {[&font](float size) { font.setSize(size); }, [&tabs] { tabs.clearAllPaneFontOverrides(); },
            [&tabs] { tabs.refreshAllTerminalSettings(); }};
}

SettingReactions::SettingReactions(EventBus& bus, SettingsManager& settings, bool& terminalSettingsDirty,
                                   Targets targets)
    : bus_(bus), settings_(settings), terminalSettingsDirty_(terminalSettingsDirty), targets_(std::move(targets)) {
    settingSub_ =
        bus_.subscribe<Events::SettingChanged>([this](const Events::SettingChanged& e) { onSettingChanged(e.key); });
    profileSub_ = bus_.subscribe<Events::ConnectionProfileChanged>(
        [this](const Events::ConnectionProfileChanged&) { onConnectionProfileChanged(); });
}

SettingReactions::~SettingReactions() {
    // The handlers capture this, so both subscriptions must end before the object is gone.
    bus_.unsubscribe(profileSub_);
    bus_.unsubscribe(settingSub_);
}

void SettingReactions::onSettingChanged(const std::string& key) {
    // Each test stands alone: the font size also counts as a terminal setting below, and its refresh comes after
    // the overrides are gone, so every pane takes the new size.
    if (key == "terminal.font_size") {
        targets_.setFontSize(static_cast<float>(settings_.getInt("terminal.font_size")));
        targets_.clearPaneFontOverrides();
    }
    // The nine characters compared include the dot, so a key such as "terminals" does not match.
    if (key.size() > 8 && key.compare(0, 9, "terminal.") == 0) targets_.refreshAllTerminalSettings();
    // Neither key has the prefix above, so a theme change sets the flag and refreshes nothing
    // here.
    if (key == "ui.theme" || key == "ui.accent_color") terminalSettingsDirty_ = true;
}

void SettingReactions::onConnectionProfileChanged() { targets_.refreshAllTerminalSettings(); }

} // namespace ovrin
