#pragma once

#include "app/SidebarPane.h"
#include "lumo/Color.h"
#include "lumo/Widget.h"
#include "tunnels/ui/TunnelEditor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumo {
class Context;
}

namespace ovrin {

class CommandRegistry;
class TunnelManager;
class TunnelPopover;
struct TunnelGroup;
struct TunnelRow;

// A line of text with an optional secondary line under it, each shortened with "…" to the width; clickable when
// it has a callback.
class ClickText final : public lumo::Widget {
public:
    ClickText(std::string mainText, std::string secondaryText, float scale, std::function<void()> onClick);
    ~ClickText() override;

    std::string mainText;
    std::string secondaryText;
    float scale = 1.3f;
    std::function<void()> callback;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    void onClick() override;
    int role() override;
    std::string text() override;
};

// A small disc in one colour: a tunnel's state.
class Dot final : public lumo::Widget {
public:
    explicit Dot(lumo::Color colour = 0xff828282);

    lumo::Color colour;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

// One line of live figures, asked of its provider at every paint; the flag marks the text as an error.
class LiveStats final : public lumo::Widget {
public:
    using Provider = std::function<std::pair<std::string, bool>()>;
    explicit LiveStats(Provider provider);
    ~LiveStats() override;

    Provider provider;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

// The line under a tunnel row: empty without an instance, "Failed: …" for a failed one, else the traffic.
std::pair<std::string, bool> liveStatsText(const std::vector<TunnelGroup>& snapshot, int32_t instanceId);
// A row's main text: "Local 8080 → db:5432", "Remote :9000 → localhost:3000" or "SOCKS5 :1080".
std::string tunnelRowText(const PortForward& forward);
// The snapshot as the pane lists it: one group per connection however many of its sessions are open (the first
// session's pane starts its tunnels), each saved forward once (with its instance when one runs); a quick-connect
// session keeps a group of its own.
std::vector<TunnelGroup> groupsByProfile(const std::vector<TunnelGroup>& snapshot);
// The dot's colour for a row.
lumo::Color tunnelDotColour(const TunnelRow& row);

// The "Tunnels" pane of the sidebar: one group per connection with a live SSH session or saved forwards (and one
// per quick-connect session), each tunnel with its state, live traffic and start, stop, edit and delete buttons.
// It owns the tunnel editor and the tunnel popover (hosted views the program registers) and the command
// "tunnels.show". UI thread only.
class TunnelsView final : public SidebarPane {
public:
    TunnelsView(TunnelManager& tunnels, CommandRegistry& commands);
    ~TunnelsView() override;
    TunnelsView(const TunnelsView&) = delete;
    TunnelsView& operator=(const TunnelsView&) = delete;

    std::string title() override;
    std::unique_ptr<lumo::Widget> buildContent(lumo::Context& context) override;
    void update(lumo::Context& context) override;
    bool takeDirty() override;
    void onActivated() override {}

    // The confirmation before a running tunnel's saved forward is deleted.
    void openDeleteConfirm(int32_t forwardId, int32_t instanceId);

    // What identifies the built tree: changes whenever a group, row, state or the banner's presence changes, never
    // with traffic alone.
    std::string sceneSignature() const;

    TunnelEditor& editor() { return editor_; }
    TunnelPopover& popover() { return *popover_; }
    const std::string& errorText() const { return error_; }
    const std::vector<TunnelGroup>& snapshot() const { return snapshot_; }

    // The row buttons' actions, public for the tests.
    void startRow(uint32_t paneId, const PortForward& forward);
    void deleteRow(int32_t forwardId, int32_t instanceId, bool hasInstance);

private:
    void registerCommands();
    void refreshSnapshot();
    void buildGroup(lumo::Box& list, const TunnelGroup& group);
    void buildRow(lumo::Box& list, const TunnelGroup& group, const TunnelRow& row);
    void deleteForward(int32_t forwardId);

    lumo::Context* context_ = nullptr;
    TunnelManager& tunnels_;
    CommandRegistry& commands_;
    TunnelEditor editor_;
    std::unique_ptr<TunnelPopover> popover_;
    std::vector<TunnelGroup> snapshot_;
    std::string signature_;
    std::string error_;
    bool dirty_ = true;
};

} // namespace ovrin
