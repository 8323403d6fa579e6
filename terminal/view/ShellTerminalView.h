#pragma once

#include "lumo/Widget.h"
#include "terminal/view/TerminalGridRenderer.h"

#include <cstdint>
#include <functional>

namespace lumo {
struct ThemeInfo;
}

namespace ovrin {

class FontManager;
class SettingsManager;
class TerminalViewHost;
struct TerminalViewPane;

// The widget that shows one terminal pane: fits a grid of cells to its bounds (resizing the emulator and the
// remote terminal when the grid changes), paints it, and turns mouse input into selections, link opening, a
// context menu and scrolling through the scrollback. Keys reach the terminal through the tab manager, not here.
class ShellTerminalView final : public lumo::Widget {
public:
    ShellTerminalView(uint32_t paneId, FontManager* font, TerminalViewHost* host, SettingsManager* settings,
                      const lumo::ThemeInfo* theme);

    std::function<void(float x, float y)> onContextMenu;
    // Characters (code points) copied to the clipboard when a selection was finished.
    std::function<void(int characters)> onCopied;

    // The shell refreshes these before every frame.
    void setTheme(const lumo::ThemeInfo* theme) { theme_ = theme; }
    void setFrameDt(float dt) { frameDt_ = dt; }
    void setCursorBlinkAllowed(bool allowed);

    uint32_t paneId() const { return paneId_; }
    float cellWidth() const { return cellWidth_; }
    float cellHeight() const { return cellHeight_; }

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void update(float dt) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    bool onMouseUp(float x, float y, int button) override;
    void onMouseDrag(float x, float y) override;
    bool onWheel(float dx, float dy) override;
    bool onKey(int key, bool shift, bool ctrl, bool alt) override;
    bool wantsTextInput() override;

private:
    void cellUnder(float x, float y, int scrollOffset, int& bufferRow, int& col) const;
    void applyGridSize(TerminalViewPane& pane, int rows, int cols);
    void paintFocusBorder(lumo::Renderer& r, const lumo::Theme& theme, const TerminalViewPane& pane);

    uint32_t paneId_;
    TerminalViewHost* host_;
    SettingsManager* settings_;
    const lumo::ThemeInfo* theme_;
    TerminalGridState gridState_;
    float frameDt_ = 1.0f / 60.0f;
    float cellWidth_ = 8;
    float cellHeight_ = 16;
    float clock_ = 0;
    float lastClickTime_ = -10;
    int clickCount_ = 0;
    int lastClickCol_ = -1;
    int lastClickRow_ = -1;
};

} // namespace ovrin
