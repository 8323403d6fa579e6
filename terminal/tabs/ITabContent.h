#pragma once

#include <memory>
#include <string>

namespace lumo {
class Widget;
}

namespace ovrin {

class IPaneContent;
struct TabHostContext;

// What one tab shows in the centre of the window.
class ITabContent {
public:
    enum Kind : int { Terminal = 0, Sftp = 1, Comparison = 2, Swarm = 3, ObjectStorage = 4 };

    virtual ~ITabContent() = default;
    virtual int kind() const = 0;
    virtual std::string title() const = 0;
    // "#rrggbb" or empty for none.
    virtual std::string tabColor() const = 0;
    // Closing the tab would end live work.
    virtual bool hasActiveSession() const = 0;
    virtual std::unique_ptr<lumo::Widget> build(TabHostContext& ctx) = 0;
    // The shell rebuilds the tab's widgets whenever this text changes.
    virtual std::string sceneSignature() const = 0;
    virtual void update(TabHostContext& ctx) = 0;
    // The widgets build() made are in the window now: focus that waited for them is given here, before the next
    // key arrives (given at the next update, a key typed in between would go to the widget that had it).
    virtual void sceneBuilt() {}
    // Work finished in the background that the next update() would take (a remote command's result): the main
    // loop draws a frame for it, since nothing else on screen asks for one.
    virtual bool hasResultsReady() const { return false; }
    virtual void activate() = 0;
    // Drops what belongs to the last build (cached widget pointers, open overlays).
    virtual void deactivate() = 0;
    // The one pane of a tab that shows a single pane (an SFTP tab); null for the others.
    virtual IPaneContent* singlePane() { return nullptr; }
};

} // namespace ovrin
