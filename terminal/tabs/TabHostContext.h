#pragma once

#include <functional>

namespace lumo {
class Context;
struct ThemeInfo;
} // namespace lumo

namespace ovrin {

class FontManager;
class SettingsManager;
class TabManager;

// What the shell hands a tab content when it builds or updates it; made anew for every call.
struct TabHostContext {
    lumo::Context* context = nullptr;
    const lumo::ThemeInfo* theme = nullptr;
    FontManager* fonts = nullptr;
    SettingsManager* settings = nullptr;
    TabManager* tabManager = nullptr;
    std::function<void(unsigned paneId, float x, float y)> openPaneMenu;
    std::function<void(int charCount)> notifyCopied;
    int generation = 0;
};

} // namespace ovrin
