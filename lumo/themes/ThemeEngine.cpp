/*
 * Keeps the chosen theme in two copies: current_ as the theme defines it, and effective_ with the
 * accent override on top. setTheme() looks for the id among the built-in records, then among the
 * scanned folders, whose theme.json is laid over a built-in base. Each successful change of theme
 * rebuilds effective_ from current_ and also loads or clears the atlas. The folder list is scanned
 * on first use and kept until forgetThemeList(). makeLumoTheme() finally turns a record into the
 * toolkit's named colours.
 */
#include "lumo/themes/ThemeEngine.h"

#include "lumo/ColorText.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unordered_map>

namespace lumo {

namespace fs = std::filesystem;

namespace {

// Returns false when the file cannot be opened but throws when its text is bad, so callers keep
// the call inside a try block.
bool readJsonFile(const fs::path& path, nlohmann::json* out, bool* opened) {
    std::ifstream in(path, std::ios::binary);
    *opened = static_cast<bool>(in);
    if (!in) return false;
    *out = nlohmann::json::parse(in);  // throws on malformed text
    return true;
}

void applyColors(const nlohmann::json& colors, ThemeInfo* t) {
    const std::pair<const char*, Color ThemeInfo::*> kKeys[] = {
        {"background", &ThemeInfo::background}, {"surface", &ThemeInfo::surface}, {"border", &ThemeInfo::border},
        {"text", &ThemeInfo::text},             {"textDim", &ThemeInfo::textDim}, {"accent", &ThemeInfo::accent},
        {"success", &ThemeInfo::success},       {"error", &ThemeInfo::error},     {"warning", &ThemeInfo::warning},
    };
    for (const auto& [key, member] : kKeys) {
        // A key the theme leaves out keeps the base theme's colour: a "colors" object holding only
        // "accent" changes nothing else. A value that is not a string throws, and
        // loadThemeFolder() catches it.
        if (colors.contains(key)) t->*member = parseHexColor(colors.at(key).get<std::string>());
    }
}

} // namespace

// Both copies start as the default theme, so there are colours to paint with before setTheme() is
// called. No folder is read here.
ThemeEngine::ThemeEngine(std::string configDir, std::string assetThemesDir)
    : configDir_(std::move(configDir)), assetThemesDir_(std::move(assetThemesDir)),
      current_(builtinThemes().front()), effective_(builtinThemes().front()) {}

const std::vector<ThemeInfo>& ThemeEngine::builtinThemes() {
    // "dark" has to stay first, because defaultTheme() and the constructor take the front record.
    // The colours are positional and follow the field order of ThemeInfo, from background to
    // warning.
    static const std::vector<ThemeInfo> kThemes{
        {"dark", "Dark", 0xFF2E1A1A, 0xFF372323, 0xFF503C3C, 0xFFE6E6E6, 0xFFAA9696, 0xFF74A5D4, 0xFF78C850,
         0xFF5050DC, 0xFF00B4C8},
        {"light", "Light", 0xFFF5F0F0, 0xFFFFFFFF, 0xFFD2C8C8, 0xFF1E1E1E, 0xFF6E6464, 0xFFC86432, 0xFF50A028,
         0xFF3232C8, 0xFF0096B4},
    };
    return kThemes;
}

const ThemeInfo* ThemeEngine::findBuiltinTheme(const std::string& id) {
    for (const ThemeInfo& t : builtinThemes())
        if (t.id == id) return &t;
    return nullptr;
}

const ThemeInfo* ThemeEngine::defaultTheme() { return &builtinThemes().front(); }

std::vector<ThemeListEntry> ThemeEngine::listThemes() {
    if (!themeCacheValid_) {
        themeCache_.clear();
        if (!assetThemesDir_.empty()) scanThemeRoot(assetThemesDir_, true);
        // The user's folder is scanned after the assets, since only a later, non-asset entry may
        // replace one already listed.
        scanThemeRoot((fs::path(configDir_) / "themes").string(), false);
        themeCacheValid_ = true;
    }
    return themeCache_;
}

// Call this after theme folders change on disk; otherwise listThemes() keeps answering from its
// first scan.
void ThemeEngine::forgetThemeList() {
    themeCache_.clear();
    themeCacheValid_ = false;
}

std::vector<std::string> ThemeEngine::availableThemes() {
    std::vector<std::string> ids;
    for (const ThemeInfo& t : builtinThemes()) ids.push_back(t.id);
    for (const ThemeListEntry& e : listThemes()) ids.push_back(e.id);
    return ids;
}

void ThemeEngine::scanThemeRoot(const std::string& root, bool fromAssets) {
    if (!fs::exists(root)) return;
    for (const fs::directory_entry& dirEntry : fs::directory_iterator(root)) {
        if (!dirEntry.is_directory()) continue;
        const fs::path file = dirEntry.path() / "theme.json";
        ThemeListEntry entry;
        try {
            nlohmann::json j;
            bool opened = false;
            // A subfolder without a readable theme.json is not a theme and is passed over without
            // a warning.
            if (!readJsonFile(file, &j, &opened)) continue;
            // The id falls back to the folder's name and the name to the id, so a theme.json
            // holding just {} in a folder "ocean" is listed as "ocean" on the "dark" base.
            entry.id = j.contains("id") ? j.at("id").get<std::string>() : dirEntry.path().filename().string();
            entry.name = j.contains("name") ? j.at("name").get<std::string>() : entry.id;
            entry.base = j.contains("base") ? j.at("base").get<std::string>() : "dark";
        } catch (const std::exception& e) {
            spdlog::warn("ThemeEngine: failed to parse {}: {}", file.string(), e.what());
            continue;
        }
        entry.dir = dirEntry.path().string();
        entry.hasAtlas = fs::exists(dirEntry.path() / "atlas.json");
        entry.fromAssets = fromAssets;
        // With a repeated id, the first shipped folder stays, while a user folder takes over the
        // existing entry in place, so the list order does not change.
        auto same = std::find_if(themeCache_.begin(), themeCache_.end(),
                                 [&](const ThemeListEntry& e) { return e.id == entry.id; });
        if (same == themeCache_.end()) {
            themeCache_.push_back(std::move(entry));
        } else if (!fromAssets) {
            *same = std::move(entry);
        }
    }
}

void ThemeEngine::applyBuiltin(const ThemeInfo& record) {
    current_ = record;
    atlas_.clear();
    // With no folder remembered, a renderer attached later does not bring back the previous
    // theme's atlas.
    atlasDir_.clear();
    effective_ = current_;
    // The override outlives a change of theme, so it is laid over each newly applied one. Passing
    // the member to its own setter is harmless: the string is assigned to itself.
    if (!accentOverride_.empty()) setAccentOverride(accentOverride_);
}

bool ThemeEngine::setTheme(const std::string& id, float scale) {
    // Built-in ids are matched first, so a folder whose id is "light" does not take the place of
    // the built-in theme here.
    if (const ThemeInfo* builtin = findBuiltinTheme(id)) {
        applyBuiltin(*builtin);
        return true;
    }
    for (const ThemeListEntry& e : listThemes()) {
        if (e.id == id) return loadThemeFolder(e.dir, scale);
    }
    applyBuiltin(*defaultTheme());
    return false;
}

bool ThemeEngine::loadThemeFolder(const std::string& dir, float scale) {
    // Remembered for setRenderer(), which may have to load the atlas again long after this call.
    atlasScale_ = scale;
    nlohmann::json j;
    try {
        bool opened = false;
        if (!readJsonFile(fs::path(dir) / "theme.json", &j, &opened)) return false;
        const std::string base = j.contains("base") ? j.at("base").get<std::string>() : "dark";
        const ThemeInfo* start = findBuiltinTheme(base);
        // The base can only be a built-in theme; a base naming another folder or an unknown id
        // starts from the default.
        current_ = start ? *start : *defaultTheme();
        if (j.contains("name")) current_.name = j.at("name").get<std::string>();
        if (j.contains("id")) current_.id = j.at("id").get<std::string>();
        if (j.contains("colors") && j.at("colors").is_object()) applyColors(j.at("colors"), &current_);
    } catch (const std::exception& e) {
        spdlog::warn("ThemeEngine: failed to parse theme.json: {}", e.what());
        return false;
    }
    effective_ = current_;
    if (!accentOverride_.empty()) setAccentOverride(accentOverride_);
    atlasDir_.clear();
    if (fs::exists(fs::path(dir) / "atlas.json")) {
        // Recorded before the load and kept even if it fails, so attaching a renderer tries again.
        // A failed atlas costs only the atlas: the colours stay applied and the result is still
        // true.
        atlasDir_ = dir;
        if (!atlas_.load(dir, scale)) spdlog::warn("ThemeEngine: atlas load failed for {}", dir);
    } else {
        atlas_.clear();
    }
    return true;
}

void ThemeEngine::setAccentOverride(const std::string& value) {
    accentOverride_ = value;
    // Starting again from current_ removes the previous override, so an empty value brings back
    // the theme's own accent.
    effective_ = current_;
    if (value.size() >= 7 && value[0] == '#') effective_.accent = parseHexColor(value);
}

Theme ThemeEngine::lumoTheme() const { return makeLumoTheme(&effective_); }

void ThemeEngine::setRenderer(Renderer* renderer) {
    // The renderer must be in place before the load below, because load() creates a texture only
    // when it has one.
    atlas_.setRenderer(renderer);
    if (renderer && !atlasDir_.empty() && !atlas_.load(atlasDir_, atlasScale_)) {
        spdlog::warn("ThemeEngine: atlas load failed for {}", atlasDir_);
    }
}

Theme makeLumoTheme(const ThemeInfo* record) {
    Theme t = Theme::makeDefault();
    if (!record) return t;
    // Colours not set here keep the toolkit's default. The record's background is not among them;
    // it reaches the frame through clearColor().
    t.colors["surface"] = record->surface;
    t.colors["surfaceAlt"] = record->surface;
    t.colors["border"] = record->border;
    t.colors["text"] = record->text;
    t.colors["textDim"] = record->textDim;
    t.colors["accent"] = record->accent;
    t.colors["error"] = record->error;
    t.colors["success"] = record->success;
    t.colors["warning"] = record->warning;
    return t;
}

} // namespace lumo
