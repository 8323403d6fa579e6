#include "program/HeldBack.h"

#include "app/settings/SettingsManager.h"

namespace ovrin {

const std::vector<HeldBackItem>& heldBackItems() {
    // Nothing is held back now; an entry names its kind, what it is and the subsystem it waits for.
    static const std::vector<HeldBackItem> kItems = {};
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
