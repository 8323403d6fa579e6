#pragma once

#include "lumo/Widget.h"

#include <memory>

namespace ovrin {

class PluginPanelView;
class ShellTerminalView;

// A terminal pane's view with its plug-in panel. The terminal keeps room for kMinColumns columns whatever the panel
// wants: the panel beside it takes what the pane has left, up to its full width, and where less than its narrowest
// width is left it gives way, folded to a strip of its headings above the terminal.
class TerminalWithPanel final : public lumo::Widget {
public:
    // Enough for a shell prompt, a path and most command lines without wrapping.
    static constexpr int kMinColumns = 40;

    // Where the panel goes in a pane of this width when the terminal needs terminalWidth: its width beside the
    // terminal, or folded above it.
    struct Placement {
        bool folded = false;
        float panelWidth = 0;
    };
    static Placement place(float paneWidth, float terminalWidth);

    TerminalWithPanel(std::unique_ptr<ShellTerminalView> view, std::unique_ptr<PluginPanelView> panel);
    ~TerminalWithPanel() override;

    ShellTerminalView* view() const { return view_; }
    PluginPanelView* panel() const { return panel_; }

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void layout(lumo::Renderer& r, const lumo::Rect& rect) override;

private:
    ShellTerminalView* view_;
    PluginPanelView* panel_;
};

} // namespace ovrin
