// Terminal settings and font overrides: the appearance each pane draws with, from the settings and its profile.
#include "terminal/tabs/TabManager.h"

#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "lumo/ColorText.h"
#include "terminal/ColorScheme.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/tabs/SplitNode.h"
#include "terminal/tabs/TerminalPane.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>

namespace ovrin {

namespace {

constexpr int kMinPaneFontSize = 6;
constexpr int kMaxPaneFontSize = 72;

// The colour with the alpha byte replaced; a text that is not "#rrggbb" gives nothing.
std::optional<lumo::Color> parseBorderColor(const std::string& text, lumo::Color alpha) {
    const auto rgb = lumo::parseRgbText(text);
    if (!rgb) return std::nullopt;
    return (*rgb & 0x00ffffffu) | (alpha & 0xffu) << 24;
}

} // namespace

void TabManager::applyTerminalSettings(TerminalPane& pane) {
    std::string shape = settings_.getString("terminal.cursor_shape");
    bool colorEnabled = false;
    std::string color = "#00FF00";
    if (settings_.getBool("terminal.cursor_color_enabled")) {
        colorEnabled = true;
        color = settings_.getString("terminal.cursor_color");
    }
    // A quick-connect pane has no saved profile to look up; a saved one is read afresh, so an edit shows at once
    // and a deleted profile leaves the settings alone in charge.
    std::optional<ConnectionProfile> profile =
        pane.profileId == 0 && pane.profile ? pane.profile : connections_.getProfile(pane.profileId);
    if (profile && !profile->cursorShape.empty()) shape = profile->cursorShape;
    if (profile && !profile->cursorColor.empty()) {
        colorEnabled = true;
        color = profile->cursorColor;
    }
    pane.hideCursorWhenUnfocused = profile && !profile->hideCursorWhenUnfocused.empty()
                                       ? profile->hideCursorWhenUnfocused == "true"
                                       : settings_.getBool("terminal.hide_cursor_when_unfocused");

    pane.focusBorderEnabled = settings_.getBool("terminal.focus_border_enabled");
    const auto alpha = static_cast<lumo::Color>(settings_.getInt("terminal.focus_border_alpha"));
    // 0 leaves the colour to the theme's accent when the border is drawn.
    lumo::Color border = 0;
    if (auto accent = parseBorderColor(settings_.getString("ui.accent_color"), alpha)) border = *accent;
    if (auto own = parseBorderColor(settings_.getString("terminal.focus_border_color"), alpha)) border = *own;
    pane.focusBorderColor = border;

    pane.cursorShapeName = shape;
    pane.cursorColorEnabled = colorEnabled;
    pane.cursorColor = color;

    std::string schemeId = profile ? profile->terminalColorScheme : std::string();
    if (schemeId.empty()) schemeId = settings_.getString("terminal.color_scheme");
    const ColorScheme* scheme = findColorScheme(schemeId);
    if (!scheme) scheme = defaultColorScheme();
    pane.colorSchemeId = scheme->id;
    pane.colorScheme = scheme;
    if (pane.emulator) applyColorScheme(*pane.emulator, *scheme);
}

void TabManager::refreshAllTerminalSettings() {
    tabs_.forEachTerminalPane([this](TabEntry&, TerminalPane& pane) { applyTerminalSettings(pane); });
}

void TabManager::adjustFocusedPaneFontSize(int delta) {
    TerminalPane* pane = focusedTerminalPane();
    if (!pane) return;
    const int base = pane->fontSizeOverride > 0 ? pane->fontSizeOverride : settings_.getInt("terminal.font_size");
    pane->fontSizeOverride = std::clamp(base + delta, kMinPaneFontSize, kMaxPaneFontSize);
    spdlog::debug("Terminal: pane {} font size {}", pane->paneId, pane->fontSizeOverride);
}

void TabManager::clearAllPaneFontOverrides() {
    tabs_.forEachTerminalPane([](TabEntry&, TerminalPane& pane) { pane.fontSizeOverride = 0; });
}

} // namespace ovrin
