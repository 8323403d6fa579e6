/*
 * Builds settings rows that need more than one plain control, and registers each under a setting's
 * key. A row reads the stored value when it is built, and its handlers write through setGuarded
 * and then ask the view for a rebuild. That rebuild brings the preview, the colour fields and the
 * Clear and Reset buttons up to date, as no handler alters the widgets itself; it also puts a
 * control back when its value was refused. Handlers hold the settings, the view and the theme
 * engine by reference, so these must outlive the rows.
 */
#include "shell/settingsrows/AppearanceSettingRows.h"

#include "app/platform/FileDialog.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/ColorField.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/PalettePreview.h"
#include "lumo/controls/Toggle.h"
#include "lumo/text/TextField.h"
#include "lumo/themes/ThemeEngine.h"
#include "shell/SettingsView.h"
#include "shell/settingsrows/SettingRowParts.h"
#include "terminal/ColorScheme.h"

#include <spdlog/spdlog.h>

#include <array>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

namespace ovrin {

namespace {

// The index of the last value equal to `current`, 0 when none is.
int lastIndexOf(const std::vector<std::string>& values, const std::string& current) {
    // For example {"a", "b", "a"} with "a" gives 2. Starting at 0 means that an unknown stored
    // value selects a combo's first entry.
    int found = 0;
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == current) found = static_cast<int>(i);
    return found;
}

std::unique_ptr<lumo::Combo> combo(std::vector<std::string> labels, int selected, float width) {
    auto c = std::make_unique<lumo::Combo>(std::move(labels), selected);
    c->width = width;
    return c;
}

// A stored value the catalogue refuses (a theme removed meanwhile, say) must not escape the toolkit's event
// handling: the refusal is logged and the page shows the value that stands.
void setGuarded(SettingsManager& settings, const std::string& key, SettingValue value) {
    try {
        settings.set(key, std::move(value));
    } catch (const std::exception& e) {
        spdlog::warn("Settings: {} was not changed: {}", key, e.what());
    }
}

// The two arrays are matched by index, so they must keep the same order: picking entry 2,
// "Underline", stores "underline".
constexpr std::array<const char*, 4> kCursorLabels = {"Server Default", "Block", "Underline", "Bar"};
constexpr std::array<const char*, 4> kCursorValues = {"default", "block", "underline", "bar"};

} // namespace

std::string formatSettingColor(unsigned int packed) {
    // The '#', six hex digits and the terminator fill the 8 bytes exactly.
    char text[8];
    // Red is the lowest byte, so 0xFFCD7E60 becomes "#607ECD": 0x60, then 0x7E, then 0xCD, with
    // the top byte left out.
    std::snprintf(text, sizeof text, "#%02X%02X%02X", packed & 0xFFu, (packed >> 8) & 0xFFu, (packed >> 16) & 0xFFu);
    return text;
}

std::unique_ptr<lumo::Widget> buildColorSchemeRow(const std::string& key, SettingsManager& settings,
                                                  SettingsView& view) {
    const std::string current = settings.getString(key);
    const std::vector<ColorScheme>& schemes = builtinColorSchemes();
    std::vector<std::string> names;
    std::vector<std::string> ids;
    // Names and ids are filled in step, so the index the combo reports finds the id to store.
    for (const ColorScheme& scheme : schemes) {
        names.push_back(scheme.name);
        ids.push_back(scheme.id);
    }
    // The preview fills its column, which takes what the row's changed marker and reset button leave: measured at
    // the row's whole width, it would push them out of view.
    auto column = settingRowBox(lumo::Box::Column, 6);
    column->flex = 1;
    auto picker = combo(std::move(names), lastIndexOf(ids, current), 280);
    // key and ids are captured by value because the handler runs after this function has returned.
    picker->onChange = [key, ids, &settings, &view](int index, const std::string&) {
        // A negative index would turn into a huge one in the cast to size_t.
        if (index < 0 || index >= static_cast<int>(ids.size())) return;
        setGuarded(settings, key, ids[static_cast<size_t>(index)]);
        view.requestRebuild();
    };
    column->addChild(std::move(picker));
    const ColorScheme* shown = findColorScheme(current);
    // A stored id that findColorScheme does not know is previewed as the default scheme; without a
    // default either, the preview is given no colours at all.
    if (!shown) shown = defaultColorScheme();
    auto preview = std::make_unique<PalettePreview>();
    if (shown) {
        preview->colors.assign(std::begin(shown->palette), std::end(shown->palette));
        preview->foreground = shown->foreground;
        preview->background = shown->background;
    }
    column->addChild(std::move(preview));
    return column;
}

std::unique_ptr<lumo::Widget> buildThemeRow(const std::string& key, SettingsManager& settings, SettingsView& view,
                                            lumo::ThemeEngine& themes) {
    std::vector<std::string> names;
    std::vector<std::string> ids;
    // Built-in themes come first and the listed ones after them, so when an id is in both,
    // lastIndexOf selects the listed entry.
    for (const lumo::ThemeInfo& theme : lumo::ThemeEngine::builtinThemes()) {
        names.push_back(theme.name);
        ids.push_back(theme.id);
    }
    for (const lumo::ThemeListEntry& theme : themes.listThemes()) {
        names.push_back(theme.name);
        ids.push_back(theme.id);
    }
    auto picker = combo(std::move(names), lastIndexOf(ids, settings.getString(key)), 280);
    picker->onChange = [key, ids, &settings, &view, &themes](int index, const std::string&) {
        if (index < 0 || index >= static_cast<int>(ids.size())) return;
        // The row lists the theme folders as they are now, while the setting's choices were read when the page
        // opened: a folder added since is accepted once the choices are read again.
        themes.forgetThemeList();
        // Has to stand between its two neighbours: availableThemes is read after the old list is
        // dropped, and the new choices are in place before the id is set.
        settings.setChoices(key, themes.availableThemes());
        setGuarded(settings, key, ids[static_cast<size_t>(index)]);
        view.requestRebuild();
    };
    return picker;
}

std::unique_ptr<lumo::Widget> buildAccentRow(const std::string& key, SettingsManager& settings, SettingsView& view) {
    const std::string current = settings.getString(key);
    auto row = settingRowBox(lumo::Box::Row, 10);
    // An empty string is the stored form of "no override", so the toggle needs no setting of its
    // own.
    auto toggle = std::make_unique<lumo::Toggle>("Override theme accent", !current.empty());
    toggle->onChange = [key, &settings, &view](bool on) {
        if (on) {
            // Switching on starts from the accent of the current built-in theme. A theme that is
            // not built in starts from the default theme's accent, and with no default from the
            // grey "#808080".
            const lumo::ThemeInfo* theme = lumo::ThemeEngine::findBuiltinTheme(settings.getString("ui.theme"));
            if (!theme) theme = lumo::ThemeEngine::defaultTheme();
            setGuarded(settings, key, theme ? formatSettingColor(theme->accent) : std::string("#808080"));
        } else {
            // This drops the chosen colour: switching on again starts from a theme's accent.
            setGuarded(settings, key, std::string());
        }
        view.requestRebuild();
    };
    row->addChild(std::move(toggle));
    // The colour field exists only while an override is stored, so the toggle makes it come and go
    // through the rebuild.
    if (!current.empty()) {
        auto field = std::make_unique<lumo::ColorField>(parseSettingColor(current));
        field->onChange = [key, &settings, &view](lumo::Color color) {
            setGuarded(settings, key, formatSettingColor(color));
            view.requestRebuild();
        };
        row->addChild(std::move(field));
    }
    return row;
}

// Handles three settings in one row, so it names their keys itself and is passed none.
std::unique_ptr<lumo::Widget> buildCursorRow(SettingsManager& settings, SettingsView& view) {
    std::vector<std::string> labels(kCursorLabels.begin(), kCursorLabels.end());
    const std::vector<std::string> values(kCursorValues.begin(), kCursorValues.end());
    auto column = settingRowBox(lumo::Box::Column, 6);
    auto shape = combo(std::move(labels), lastIndexOf(values, settings.getString("terminal.cursor_shape")), 220);
    shape->onChange = [values, &settings, &view](int index, const std::string&) {
        if (index < 0 || index >= static_cast<int>(values.size())) return;
        setGuarded(settings, "terminal.cursor_shape", values[static_cast<size_t>(index)]);
        view.requestRebuild();
    };
    column->addChild(std::move(shape));
    // Unlike the accent, the switch and the colour are separate settings, so switching off leaves
    // the stored colour for the next time.
    const bool custom = settings.getBool("terminal.cursor_color_enabled");
    auto row = settingRowBox(lumo::Box::Row, 10);
    auto toggle = std::make_unique<lumo::Toggle>("Custom cursor color", custom);
    toggle->onChange = [&settings, &view](bool on) {
        setGuarded(settings, "terminal.cursor_color_enabled", on);
        view.requestRebuild();
    };
    row->addChild(std::move(toggle));
    if (custom) {
        auto field = std::make_unique<lumo::ColorField>(parseSettingColor(settings.getString("terminal.cursor_color")));
        field->onChange = [&settings, &view](lumo::Color color) {
            setGuarded(settings, "terminal.cursor_color", formatSettingColor(color));
            view.requestRebuild();
        };
        row->addChild(std::move(field));
    }
    column->addChild(std::move(row));
    return column;
}

std::unique_ptr<lumo::Widget> buildExternalEditorRow(const std::string& key, SettingsManager& settings,
                                                     SettingsView& view) {
    const std::string current = settings.getString(key);
    auto row = settingRowBox(lumo::Box::Row, 8);
    auto field = std::make_unique<lumo::TextField>(current);
    field->placeholder = "System default";
    field->flex = 1;
    field->onChange = [key, &settings, &view](const std::string& text) {
        setGuarded(settings, key, text);
        view.requestRebuild();
    };
    row->addChild(std::move(field));
    row->addChild(std::make_unique<lumo::Button>("Browse...", [key, &settings, &view] {
        const std::optional<std::string> picked = pickOpenFile({}, {});
        // No path or an empty one leaves the setting as it was and skips the rebuild.
        if (!picked || picked->empty()) return;
        setGuarded(settings, key, *picked);
        view.requestRebuild();
    }));
    // Clear is offered only when there is a value to remove; the emptied field then shows its
    // "System default" placeholder.
    if (!current.empty()) {
        row->addChild(std::make_unique<lumo::Button>("Clear", [key, &settings, &view] {
            setGuarded(settings, key, std::string());
            view.requestRebuild();
        }));
    }
    return row;
}

// The catalogue's address, with a way back to the official index after pointing at a private or test one.
std::unique_ptr<lumo::Widget> buildIndexAddressRow(const std::string& key, SettingsManager& settings,
                                                   SettingsView& view) {
    const std::string current = settings.getString(key);
    auto row = settingRowBox(lumo::Box::Row, 8);
    auto field = std::make_unique<lumo::TextField>(current);
    // Wide enough for an address to be read whole; the row is not stretched by the page.
    field->width = 360;
    field->onChange = [key, &settings, &view](const std::string& text) {
        setGuarded(settings, key, text);
        view.requestRebuild();
    };
    row->addChild(std::move(field));
    // The button is left out while the default address is stored, so the rebuild after a reset
    // removes it.
    if (current != kDefaultPluginIndexUrl) {
        row->addChild(std::make_unique<lumo::Button>("Reset to default", [key, &settings, &view] {
            setGuarded(settings, key, std::string(kDefaultPluginIndexUrl));
            view.requestRebuild();
        }));
    }
    return row;
}

void registerAppearanceSettingRows(SettingsView& view, lumo::ThemeEngine& themes) {
    view.setCustomRow("terminal.color_scheme", [](const std::string& key, SettingsManager& settings,
                                                  SettingsView& page) { return buildColorSchemeRow(key, settings, page); });
    view.setCustomRow("ui.accent_color", [](const std::string& key, SettingsManager& settings, SettingsView& page) {
        return buildAccentRow(key, settings, page);
    });
    // The engine is captured by reference, unlike the arguments the view passes in, so it must
    // live as long as the view may build this row.
    view.setCustomRow("ui.theme", [&themes](const std::string& key, SettingsManager& settings, SettingsView& page) {
        return buildThemeRow(key, settings, page, themes);
    });
    // Only the shape's key is registered; the two cursor colour settings are edited in the same
    // row.
    view.setCustomRow("terminal.cursor_shape", [](const std::string&, SettingsManager& settings, SettingsView& page) {
        return buildCursorRow(settings, page);
    });
    view.setCustomRow("sftp.external_editor", [](const std::string& key, SettingsManager& settings,
                                                 SettingsView& page) { return buildExternalEditorRow(key, settings, page); });
    view.setCustomRow("plugins.marketplace.index_url", [](const std::string& key, SettingsManager& settings,
                                                          SettingsView& page) { return buildIndexAddressRow(key, settings, page); });
}

} // namespace ovrin
