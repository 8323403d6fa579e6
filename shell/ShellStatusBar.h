#pragma once

#include "lumo/Widget.h"

#include <functional>
#include <vector>

namespace ovrin {

class StatusBar;
class StatusSegment;

// The 28-pixel strip at the bottom of the window: VPN state, tunnels, transfers and the focused pane's plug-in
// segments from the left, the version at the right. Every layout pass refreshes the segments from the holder,
// so the providers are asked once per frame and nothing of them is cached.
class ShellStatusBar final : public lumo::Widget {
public:
    explicit ShellStatusBar(StatusBar& statusBar);
    ~ShellStatusBar() override;

    std::function<void()> onTunnelsClick;
    std::function<void()> onTransfersClick;
    StatusBar* statusBar;
    StatusSegment* vpnSegment = nullptr;
    StatusSegment* tunnelsSegment = nullptr;
    StatusSegment* transfersSegment = nullptr;
    StatusSegment* versionSegment = nullptr;
    // Made on demand, never removed: only hidden when fewer plug-in segments are shown.
    std::vector<StatusSegment*> pluginSegments;
    // Separator lines, rebuilt on every layout.
    std::vector<float> separators;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void layout(lumo::Renderer& r, const lumo::Rect& rect) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;

private:
    void refreshFixed();
    void refreshPlugins();
    void position(lumo::Renderer& r, const lumo::Rect& rect);
};

} // namespace ovrin
