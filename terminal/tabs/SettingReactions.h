#pragma once

#include <cstdint>
#include <string>

namespace ovrin {

class EventBus;
class FontManager;
class SettingsManager;
class TabManager;

// What a changed setting or connection profile does to the open terminals, at once and on the UI thread (inside
// SettingsManager::set or whoever publishes the profile change). A new theme is only flagged: the main loop
// applies it in its next iteration and then refreshes the panes, so two changes in a row cost one theme load.
class SettingReactions final {
public:
    SettingReactions(EventBus& bus, TabManager& tabs, FontManager& font, SettingsManager& settings,
                     bool& terminalSettingsDirty);
    ~SettingReactions();
    SettingReactions(const SettingReactions&) = delete;
    SettingReactions& operator=(const SettingReactions&) = delete;

    void onSettingChanged(const std::string& key);
    void onConnectionProfileChanged();

private:
    EventBus& bus_;
    TabManager& tabs_;
    FontManager& font_;
    SettingsManager& settings_;
    bool& terminalSettingsDirty_;
    uint64_t settingSub_ = 0;
    uint64_t profileSub_ = 0;
};

} // namespace ovrin
