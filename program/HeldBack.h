#pragma once

#include <string>
#include <vector>

namespace ovrin {

class SettingsManager;

// What the program leaves out until the subsystem behind it exists, so that no command, menu entry or setting row
// shows that would do nothing. Settings read only by such a subsystem stay in settings.json with their values and
// are hidden from the settings page.
struct HeldBackItem {
    enum class Kind { Command, MenuEntry, SettingRow, SettingsSection, SettingPrefix, Setting, Hook };
    Kind kind;
    const char* name;
    const char* subsystem;
};

const std::vector<HeldBackItem>& heldBackItems();

// Every defined setting the page must not show for now: those of the held-back sections, prefixes and keys.
std::vector<std::string> heldBackSettingKeys(const SettingsManager& settings);

} // namespace ovrin
