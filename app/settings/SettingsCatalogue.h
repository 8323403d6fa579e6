#pragma once

#include "app/settings/SettingDef.h"

#include <string>
#include <vector>

namespace ovrin {

class SettingsManager;

// The publisher's service endpoints; the settings default to them and "Reset to default" returns to them.
inline constexpr const char* kDefaultUpdateManifestUrl = "https://updates.ovrin.app/latest.json";
inline constexpr const char* kDefaultPluginIndexUrl = "https://plugins.ovrin.app/index.json";

// The program's own settings, one builder per section, in the order the settings page lists them.
std::vector<SettingDef> makeTerminalSettings(const std::vector<std::string>& colorSchemeIds);
std::vector<SettingDef> makeAppearanceSettings(const std::vector<std::string>& themeIds,
                                               const std::vector<std::string>& screensaverIds);
// "screensaver.active_id" alone: a choice among the installed screensavers' ids ("aquarium" alone when there are
// none), in the Appearance section.
SettingDef makeScreensaverChoiceSetting(const std::vector<std::string>& screensaverIds);
std::vector<SettingDef> makeGeneralSettings();
std::vector<SettingDef> makePowerSettings();
std::vector<SettingDef> makeSftpSettings();
std::vector<SettingDef> makeObjectStorageSettings();
std::vector<SettingDef> makeSwarmSettings();
std::vector<SettingDef> makeUpdatesSettings();
std::vector<SettingDef> makePluginsSettings();

// Every section above, in order, added to the store: the program's whole catalogue.
void addAllSettingSections(SettingsManager& settings, const std::vector<std::string>& colorSchemeIds,
                           const std::vector<std::string>& themeIds,
                           const std::vector<std::string>& screensaverIds = {});
// The same catalogue without "screensaver.active_id", for a start that must not run the screensavers' scripts to
// learn their ids: the screensaver engine adds it (makeScreensaverChoiceSetting) once its worker has listed them.
// Until then a stored id waits in the store unchecked and every save writes it back; it is checked against the
// list when the definition arrives.
void addSettingSectionsBeforeScreensaverList(SettingsManager& settings, const std::vector<std::string>& colorSchemeIds,
                                             const std::vector<std::string>& themeIds);

// Settings the settings page never lists: edited by a row or view of their own, or only by the program itself.
const std::vector<std::string>& hiddenSettingKeys();

} // namespace ovrin
