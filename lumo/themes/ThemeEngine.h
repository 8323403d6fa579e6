#pragma once

#include "lumo/Color.h"
#include "lumo/Theme.h"
#include "lumo/themes/AtlasManager.h"

#include <string>
#include <vector>

namespace lumo {

class Renderer;

// One colour theme, built in or loaded from a theme folder.
struct ThemeInfo {
    std::string id;
    std::string name;
    Color background = 0, surface = 0, border = 0, text = 0, textDim = 0, accent = 0, success = 0, error = 0,
          warning = 0;
};

// A theme folder found on disk (a folder holding theme.json).
struct ThemeListEntry {
    std::string id;
    std::string name;
    std::string dir;
    std::string base;
    bool hasAtlas = false;
    bool fromAssets = false;
};

// The program's colour themes: the built-in "dark" and "light" plus theme folders shipped in the assets or placed by
// the user in <config>/themes (a user folder replaces a shipped one of the same id). Holds the chosen theme and the
// accent override; the interface is painted from effectiveTheme().
class ThemeEngine final {
public:
    // assetThemesDir: the shipped "themes" folder (empty when the assets have none).
    explicit ThemeEngine(std::string configDir, std::string assetThemesDir = {});
    ThemeEngine(const ThemeEngine&) = delete;
    ThemeEngine& operator=(const ThemeEngine&) = delete;

    static const std::vector<ThemeInfo>& builtinThemes();
    static const ThemeInfo* findBuiltinTheme(const std::string& id);
    static const ThemeInfo* defaultTheme();

    std::vector<ThemeListEntry> listThemes();
    void forgetThemeList();
    // Built-in ids first, then folder ids in list order.
    std::vector<std::string> availableThemes();

    // True when the id was found and applied; an unknown id falls back to "dark".
    bool setTheme(const std::string& id, float scale);
    // "#RRGGBB" replaces the theme's accent; empty or any text that is not a colour text keeps the theme's accent.
    void setAccentOverride(const std::string& value);

    // The chosen theme with the accent override applied: what every frame paints with.
    const ThemeInfo& effectiveTheme() const { return effective_; }
    const ThemeInfo& currentTheme() const { return current_; }
    // The toolkit theme of effectiveTheme() and the frame's clear colour (its background, opaque).
    Theme lumoTheme() const;
    Color clearColor() const { return effective_.background | 0xFF000000u; }

    // The renderer that holds the atlas texture. Attaching reloads the active theme folder's atlas, null detaches.
    void setRenderer(Renderer* renderer);
    const AtlasManager& atlas() const { return atlas_; }

private:
    void applyBuiltin(const ThemeInfo& record);
    bool loadThemeFolder(const std::string& dir, float scale);
    void scanThemeRoot(const std::string& root, bool fromAssets);

    std::string configDir_;
    std::string assetThemesDir_;
    ThemeInfo current_;
    ThemeInfo effective_;
    std::string accentOverride_;
    AtlasManager atlas_;
    float atlasScale_ = 1.0f;
    std::string atlasDir_;
    std::vector<ThemeListEntry> themeCache_;
    bool themeCacheValid_ = false;
};

// The toolkit theme for a record: the default toolkit theme with the record's colours; null gives the default.
Theme makeLumoTheme(const ThemeInfo* record);

} // namespace lumo
