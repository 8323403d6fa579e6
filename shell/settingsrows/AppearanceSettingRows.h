#pragma once

#include <memory>
#include <string>

namespace lumo {
class ThemeEngine;
class Widget;
} // namespace lumo

namespace ovrin {

class SettingsManager;
class SettingsView;

// The settings page's own rows for the look of the program: the terminal colour scheme with its palette preview,
// the interface theme, the accent override and the cursor shape with its optional colour; and the SFTP external
// editor with its file chooser. Each change is stored at once and the page rebuilds from the stored values.
void registerAppearanceSettingRows(SettingsView& view, lumo::ThemeEngine& themes);

// The rows one by one, for the page and for tests.
std::unique_ptr<lumo::Widget> buildColorSchemeRow(const std::string& key, SettingsManager& settings, SettingsView& view);
std::unique_ptr<lumo::Widget> buildThemeRow(const std::string& key, SettingsManager& settings, SettingsView& view,
                                            lumo::ThemeEngine& themes);
std::unique_ptr<lumo::Widget> buildAccentRow(const std::string& key, SettingsManager& settings, SettingsView& view);
std::unique_ptr<lumo::Widget> buildCursorRow(SettingsManager& settings, SettingsView& view);
std::unique_ptr<lumo::Widget> buildExternalEditorRow(const std::string& key, SettingsManager& settings,
                                                     SettingsView& view);

// "#RRGGBB" of a colour's red, green and blue (the alpha is dropped).
std::string formatSettingColor(unsigned int packed);

} // namespace ovrin
