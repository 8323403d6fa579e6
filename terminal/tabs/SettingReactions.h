#pragma once

#include <cstdint>
#include <functional>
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
    // What the reactions act on: the terminal font and the open panes.
    struct Targets {
        std::function<void(float size)> setFontSize;
        // Drops every pane's own font size (the focused-pane chords set one).
        std::function<void()> clearPaneFontOverrides;
        std::function<void()> refreshAllTerminalSettings;
    };
    // The tab manager's panes and the terminal font.
    static Targets targetsOf(TabManager& tabs, FontManager& font);

    SettingReactions(EventBus& bus, SettingsManager& settings, bool& terminalSettingsDirty, Targets targets);
    SettingReactions(EventBus& bus, TabManager& tabs, FontManager& font, SettingsManager& settings,
                     bool& terminalSettingsDirty)
        : SettingReactions(bus, settings, terminalSettingsDirty, targetsOf(tabs, font)) {}
    ~SettingReactions();
    SettingReactions(const SettingReactions&) = delete;
    SettingReactions& operator=(const SettingReactions&) = delete;

    void onSettingChanged(const std::string& key);
    void onConnectionProfileChanged();

private:
    EventBus& bus_;
    SettingsManager& settings_;
    bool& terminalSettingsDirty_;
    Targets targets_;
    uint64_t settingSub_ = 0;
    uint64_t profileSub_ = 0;
};

} // namespace ovrin
