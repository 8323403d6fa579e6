#include "program/HeldBack.h"

#include "app/settings/SettingsManager.h"

namespace ovrin {

namespace {
constexpr const char* kOnboarding = "onboarding";
} // namespace

const std::vector<HeldBackItem>& heldBackItems() {
    using K = HeldBackItem::Kind;
    static const std::vector<HeldBackItem> kItems = {
        {K::MenuEntry, "Help > Welcome Wizard", kOnboarding},
        {K::MenuEntry, "Help > Show Tour", kOnboarding},
        {K::MenuEntry, "Help > Credits", kOnboarding},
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
