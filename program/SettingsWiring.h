#pragma once

#include "connections_ui/editor/EditorServices.h"

#include <string>
#include <vector>

namespace lumo {
class ThemeEngine;
}

namespace ovrin {

class CommandRegistry;
class SettingsManager;
class SettingsView;
class SwarmWiring;

// Every section of the settings catalogue (the terminal's colour schemes and the theme folder's themes as the
// choices of their rows), then settings.json over the defaults. The choice of screensaver is left to the screensaver
// engine, which adds it once its worker has listed the installed screensavers; the stored one waits until then.
void registerSettings(SettingsManager& settings, lumo::ThemeEngine& themes);
// The theme and accent colour the settings name, at the window's content scale.
void applyAppearance(SettingsManager& settings, lumo::ThemeEngine& themes, float scale);
// The built-in colour schemes as the connection editor offers them.
std::vector<ColorSchemeChoice> colorSchemeChoices();

// The settings page: hidden and held-back keys off it, and with them the loaded plug-ins' own keys
// ("plugin.<id>.<key>", `pluginKeys`); the program's own rows for the appearance and swarm keys and the swarm
// editors' buttons, and the theme list read again each time it opens.
void configureSettingsView(SettingsView& view, SettingsManager& settings, lumo::ThemeEngine& themes,
                           SwarmWiring& swarm, CommandRegistry& commands, const std::vector<std::string>& pluginKeys);

} // namespace ovrin
