#include "terminal/tabs/SettingReactions.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/settings/SettingsManager.h"
#include "terminal/FontManager.h"
#include "terminal/tabs/TabManager.h"

namespace ovrin {

SettingReactions::SettingReactions(EventBus& bus, TabManager& tabs, FontManager& font, SettingsManager& settings,
                                   bool& terminalSettingsDirty)
    : bus_(bus), tabs_(tabs), font_(font), settings_(settings), terminalSettingsDirty_(terminalSettingsDirty) {
    settingSub_ =
        bus_.subscribe<Events::SettingChanged>([this](const Events::SettingChanged& e) { onSettingChanged(e.key); });
    profileSub_ = bus_.subscribe<Events::ConnectionProfileChanged>(
        [this](const Events::ConnectionProfileChanged&) { onConnectionProfileChanged(); });
}

SettingReactions::~SettingReactions() {
    bus_.unsubscribe(profileSub_);
    bus_.unsubscribe(settingSub_);
}

void SettingReactions::onSettingChanged(const std::string& key) {
    // Each test stands alone: the font size also counts as a terminal setting below.
    if (key == "terminal.font_size") {
        font_.setSize(static_cast<float>(settings_.getInt("terminal.font_size")));
        tabs_.clearAllPaneFontOverrides();
    }
    if (key.size() > 8 && key.compare(0, 9, "terminal.") == 0) tabs_.refreshAllTerminalSettings();
    if (key == "ui.theme" || key == "ui.accent_color") terminalSettingsDirty_ = true;
}

void SettingReactions::onConnectionProfileChanged() { tabs_.refreshAllTerminalSettings(); }

} // namespace ovrin
