#pragma once

#include "app/WidgetDesc.h"
#include "lumo/Box.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumo {
class Context;
class ScrollView;
struct Theme;
} // namespace lumo

namespace ovrin {

struct PanePluginViewData;

// The plug-in panels beside a terminal pane's view: one section per open plug-in, with the plug-in's name, a close
// button and the widgets its last render described, in a scrolled column. Hidden while no panel is open. Folded
// (where the pane has no room for it beside the terminal) it is a strip of the sections' names and close buttons.
// The widget lists belong to the plug-in scheduler's thread; sync copies them under the data's lock, and only when
// the data's generation moved, so an unchanged pane costs one atomic read per frame. A section whose list equals
// the one it was built from keeps its widgets. Painting reads the copies alone.
class PluginPanelView final : public lumo::Box {
public:
    // Its width beside the view: kWidth where the pane has room, down to kMinWidth, the narrowest at which a row of
    // four stat cards still shows its figures whole ("12.5 %", not "12…").
    static constexpr float kWidth = 340;
    static constexpr float kMinWidth = 300;

    // The name a section heading shows for a plug-in id.
    using NameOf = std::function<std::string(const std::string& pluginId)>;
    // A section's close button.
    using OnClose = std::function<void(const std::string& pluginId)>;

    PluginPanelView(NameOf nameOf, OnClose onClose);
    ~PluginPanelView() override;

    // Takes the data's open panels and their widgets when the data's generation moved since the last call (or
    // always, with `force`) and builds the sections anew; true when it did. The replaced widgets are forgotten in
    // `context` when one is given. UI thread, never while painting.
    bool sync(const PanePluginViewData& data, lumo::Context* context, bool force = false);

    // The plug-in ids whose sections are shown, sorted.
    const std::vector<std::string>& shownPlugins() const { return shown_; }
    // Folded to a strip of headings above the terminal, or open beside it. Set by the layout of the pane.
    void setFolded(bool folded);
    bool folded() const { return folded_; }
    // The strip's height when folded.
    static float foldedHeight();
    // The theme colours are resolved against when sections are built.
    void setTheme(const lumo::Theme* theme) { theme_ = theme; }

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;

private:
    struct Section {
        std::string id;
        std::vector<widget::WidgetDesc> widgets;
        bool rendered = false;
        // The heading's name when built: the plug-in's id until its manifest has been read.
        std::string name;
    };
    void rebuild(std::vector<Section> sections, lumo::Context* context);
    void rebuildStrip(lumo::Context* context);
    // A heading built before the plug-ins were read (showing the plug-in's id) would now show its name; looked up
    // only every so many calls while such a heading is shown.
    bool namesChanged();
    std::string nameFor(const std::string& pluginId) const;
    // The built widget of a shown section with the same id and list, taken out of the old column; else null.
    std::unique_ptr<lumo::Widget> takeUnchanged(const Section& section, lumo::Widget* oldColumn);
    std::unique_ptr<lumo::Widget> buildSection(const Section& section, const lumo::Theme& theme);

    NameOf nameOf_;
    OnClose onClose_;
    const lumo::Theme* theme_ = nullptr;
    lumo::ScrollView* scroll_ = nullptr;
    lumo::Box* strip_ = nullptr;
    bool folded_ = false;
    std::vector<std::string> shown_;
    // What the shown sections were built from, in the order of the column's children.
    std::vector<Section> built_;
    uint64_t seenGeneration_ = 0;
    int callsSinceNameLookup_ = 0;
    bool synced_ = false;
};

} // namespace ovrin
