/*
 * Registers the program's settings, applies the appearance they hold and fits out the settings
 * page. `registerSettings` comes first, because `applyAppearance` reads values that it declares
 * and loads. The built-in terminal colour schemes supply both the ids a setting may take and the
 * id and name pairs offered as choices.
 */
#include "program/SettingsWiring.h"

#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "lumo/themes/ThemeEngine.h"
#include "program/HeldBack.h"
#include "program/SwarmSettingRows.h"
#include "shell/SettingsView.h"
#include "shell/settingsrows/AppearanceSettingRows.h"
#include "terminal/ColorScheme.h"

#include <string>

namespace ovrin {

namespace {

std::vector<std::string> terminalColorSchemeIds() {
    std::vector<std::string> ids;
    for (const auto& scheme : builtinColorSchemes()) ids.push_back(scheme.id);
    return ids;
}

} // namespace

void registerSettings(SettingsManager& settings, lumo::ThemeEngine& themes) {
    // The sections are declared before `load`, so the stored values are read with the settings and
    // their choices already known.
    addSettingSectionsBeforeScreensaverList(settings, terminalColorSchemeIds(), themes.availableThemes());
    settings.load();
}

void applyAppearance(SettingsManager& settings, lumo::ThemeEngine& themes, float scale) {
    themes.setTheme(settings.getString("ui.theme"), scale);
    themes.setAccentOverride(settings.getString("ui.accent_color"));
}

// Walks the same list as `terminalColorSchemeIds`, so each choice carries an id that was also
// passed to the registration.
std::vector<ColorSchemeChoice> colorSchemeChoices() {
    std::vector<ColorSchemeChoice> schemes;
    for (const auto& scheme : builtinColorSchemes()) schemes.push_back({scheme.id, scheme.name});
    return schemes;
}

void configureSettingsView(SettingsView& view, SettingsManager& settings, lumo::ThemeEngine& themes,
                           SwarmWiring& swarm, CommandRegistry& commands, const std::vector<std::string>& pluginKeys) {
    for (const std::string& key : hiddenSettingKeys()) view.hideSetting(key);
    for (const std::string& key : pluginKeys) view.hideSetting(key);
    // Settings that only a subsystem still to come reads stay in settings.json but off the page.
    for (const std::string& key : heldBackSettingKeys(settings)) view.hideSetting(key);
    registerAppearanceSettingRows(view, themes);
    registerSwarmSettingRows(view, swarm);
    registerSwarmEditorButtonRows(view, commands);
    // Runs at each opening of the page, after this function has returned, so `settings` and
    // `themes` must outlive the view. The theme list is dropped before it is asked for again, and
    // the result replaces the choices given at registration.
    view.setOnOpen([&settings, &themes] {
        themes.forgetThemeList();
        settings.setChoices("ui.theme", themes.availableThemes());
    });
}

} // namespace ovrin
