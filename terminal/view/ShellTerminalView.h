#pragma once

#include "lumo/MultiClick.h"
#include "lumo/Widget.h"
#include "terminal/view/TerminalGridRenderer.h"

#include <cstdint>
#include <functional>

namespace lumo {
class Button;
struct ThemeInfo;
}

namespace ovrin {

struct ColorScheme;
class FontManager;
class SettingsManager;
class TerminalViewHost;
struct TerminalViewPane;

// The widget that shows one terminal pane. Layout fits a grid of cells to its bounds (resizing the emulator and the
// remote terminal when the grid changes); update collects the rows the emulator damaged; paint redraws only those
// rows into a canvas that keeps the cells between frames, shows it, and draws the cursor, selection, search
// matches, scroll indicator, bell flash and focus border over it, changing nothing. Mouse input turns into
// selections, link opening, a context menu and scrolling through the scrollback. Keys reach the terminal through
// the tab manager, not here.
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
    // The width the view needs to show this many columns at the pane's font size, its focus border included.
    float widthForColumns(lumo::Renderer& r, int columns) const;
    float cellWidth() const { return cellWidth_; }
    float cellHeight() const { return cellHeight_; }
    // Rows of cells the last paint drew again, and all paints together.
    int lastRepaintedRows() const { return lastRepaintedRows_; }
    long long repaintedRows() const { return repaintedRows_; }

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void layout(lumo::Renderer& r, const lumo::Rect& rect) override;
    void update(float dt) override;
    // The focused view's blinking cursor is due to change at its next half period.
    uint64_t frameDueMs() override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    bool onMouseUp(float x, float y, int button) override;
    void onMouseDrag(float x, float y) override;
    bool onWheel(float dx, float dy) override;
    bool onKey(int key, bool shift, bool ctrl, bool alt) override;
    bool wantsTextInput() override;

private:
    // What the picture of the cells depends on besides the rows the emulator reports damaged: when any of it
    // changes, every row is drawn again.
    struct CellLayerKey {
        float x = 0, y = 0, width = 0, height = 0;
        float cellWidth = 0, cellHeight = 0, textSize = 0;
        int scrollOffset = 0;
        // The history's length while scrolled back (the rows shown move with it), else -1.
        int historySize = -1;
        const ColorScheme* scheme = nullptr;
        lumo::Color foreground = 0, background = 0;
        bool operator==(const CellLayerKey&) const = default;
    };

    // The part of the view the cells take: inside the focus border when the pane's tab can show one, so the
    // border never covers the first column or row. Kept the same whether this pane has focus or not, so moving
    // focus between panes resizes no terminal.
    lumo::Rect gridArea(const TerminalViewPane& pane) const;
    void cellUnder(float x, float y, int scrollOffset, int& bufferRow, int& col) const;
    void applyGridSize(TerminalViewPane& pane, int rows, int cols);
    int fontSizeFor(const TerminalViewPane& pane) const;
    TerminalRenderOptions renderOptions(const TerminalViewPane& pane) const;
    static CellLayerKey cellLayerKey(const TerminalRenderOptions& options, const TerminalGridLayout& grid);
    void paintCells(lumo::Renderer& r, TerminalDrawSink& sink, const TerminalRenderOptions& options,
                    const TerminalGridLayout& grid);
    void paintFocusBorder(lumo::Renderer& r, const lumo::Theme& theme, const TerminalViewPane& pane);
    // The search bar over the top right of the cells while the pane's search is open: the query, "3 of 17", and
    // buttons for the previous and next match and for closing it. It moves to the bottom while the current match
    // lies under it.
    struct SearchBar {
        lumo::Rect box, previous, next, close;
    };
    SearchBar searchBar(const TerminalViewPane& pane, const lumo::Rect& area) const;
    void paintSearchBar(lumo::Renderer& r, const lumo::Theme& theme, const TerminalViewPane& pane,
                        const lumo::Rect& area);
    // A press on the open search bar: its buttons act, the rest of it only focuses the pane.
    bool pressSearchBar(const TerminalViewPane& pane, float x, float y);
    // Over the last rows of cells, so the grid keeps its size when the line comes and goes.
    void paintStatusLine(lumo::Renderer& r, const lumo::Theme& theme, const TerminalViewPane& pane,
                         const lumo::Rect& area);
    float statusStripHeight(const lumo::Rect& area) const;
    // Puts the strip's Cancel button at its right end, whether it shows now or not.
    void layoutCancelButton(lumo::Renderer& r, const lumo::Rect& area);

    uint32_t paneId_;
    TerminalViewHost* host_;
    // A child of this view: shown on the status strip while the pane's connect can be stopped.
    lumo::Button* cancelButton_ = nullptr;
    SettingsManager* settings_;
    const lumo::ThemeInfo* theme_;
    TerminalGridState gridState_;
    float frameDt_ = 1.0f / 60.0f;
    float cellWidth_ = 8;
    float cellHeight_ = 16;
    float fontSize_ = 14;
    // Where layout put the cells' top left corner, for mapping the pointer to a cell.
    float gridX_ = 0;
    float gridY_ = 0;
    // The cells' picture between frames, what it was drawn for, and the screen rows damaged since it was drawn.
    uint32_t canvas_ = 0;
    CellLayerKey canvasKey_;
    // The canvas missed rows drawn straight into the frame; and the last paint found every row damaged.
    bool canvasStale_ = false;
    bool lastFullDamage_ = false;
    int damageTop_ = 0;
    int damageBottom_ = 0;
    int lastRepaintedRows_ = 0;
    long long repaintedRows_ = 0;
    // Presses on the same cell within 0.4 s by their events' times: word, then line selection.
    lumo::MultiClick clicks_{lumo::MultiClick::kDefaultWindowMs, 0.5f};
    // The toolkit time of the last update; the cursor blink runs on it, since frame steps are capped.
    uint64_t lastUpdateMs_ = 0;
};

} // namespace ovrin
