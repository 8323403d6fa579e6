#include "program/HeldBack.h"

#include "app/settings/SettingsManager.h"

namespace ovrin {

namespace {
constexpr const char* kPlugins = "plug-ins";
constexpr const char* kUpdates = "updates";
constexpr const char* kCrashReports = "crash reports";
constexpr const char* kOnboarding = "onboarding";
} // namespace

const std::vector<HeldBackItem>& heldBackItems() {
    using K = HeldBackItem::Kind;
    static const std::vector<HeldBackItem> kItems = {
        {K::Command, "view.plugin_manager", kPlugins},
        {K::Command, "help.check_for_updates", kUpdates},
        {K::Command, "help.generate_support_bundle", kCrashReports},
        {K::MenuEntry, "File > Plugin Manager…", kPlugins},
        {K::MenuEntry, "Help > Welcome Wizard", kOnboarding},
        {K::MenuEntry, "Help > Show Tour", kOnboarding},
        {K::MenuEntry, "Help > Check for Updates", kUpdates},
        {K::MenuEntry, "Help > Credits", kOnboarding},
        {K::MenuEntry, "Help > Generate Support Bundle", kCrashReports},
        {K::SettingRow, "plugins.marketplace.index_url", kPlugins},
        {K::SettingsSection, "Updates", kUpdates},
        // The "Plugins" section but its update-check keys, whose checker runs.
        {K::Setting, "plugins.enabled", kPlugins},
        {K::Setting, "plugins.max_channels_per_connection", kPlugins},
        {K::Setting, "plugins.disabled", kPlugins},
        {K::Setting, "plugins.defaults_applied", kPlugins},
        {K::Setting, "plugins.marketplace.index_url", kPlugins},
        {K::Setting, "plugins.marketplace.cache_ttl_hours", kPlugins},
        {K::Setting, "views.plugin_panel_state", kPlugins},
        {K::Setting, "statusbar.enabled", kPlugins},
        {K::Setting, "general.crash_reporting", kCrashReports},
    };
    return kItems;
}

std::vector<std::string> heldBackSettingKeys(const SettingsManager& settings) {
    std::vector<std::string> keys;
    for (const SettingDef& def : settings.definitions()) {
        for (const HeldBackItem& item : heldBackItems()) {
            const bool held = (item.kind == HeldBackItem::Kind::SettingsSection && def.section == item.name) ||
                              (item.kind == HeldBackItem::Kind::SettingPrefix && def.key.rfind(item.name, 0) == 0) ||
                              (item.kind == HeldBackItem::Kind::Setting && def.key == item.name);
            if (held) {
                keys.push_back(def.key);
                break;
            }
        }
    }
    return keys;
}

} // namespace ovrin
