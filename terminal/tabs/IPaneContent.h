#pragma once

#include "lumo/Widget.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ovrin {

struct TabHostContext;

// One pane of a tab's split tree: a terminal or a file browser.
class IPaneContent {
public:
    enum Kind : int { Terminal = 0, Sftp = 1 };

    virtual ~IPaneContent() = default;
    virtual int kind() const = 0;
    virtual uint32_t paneId() const = 0;
    virtual int profileId() const = 0;
    // The pane has a live session or work in progress.
    virtual bool isActive() const = 0;
    // Changes whenever the pane's widgets must be rebuilt.
    virtual std::string sceneSignature() const = 0;

    // A pane that draws itself (the file browser; its type lives above this library, so the tabs reach it only
    // through these). A terminal leaf is drawn by its tab and keeps the defaults.
    virtual std::unique_ptr<lumo::Widget> buildWidget(TabHostContext&) { return nullptr; }
    virtual void update() {}
    // The widgets buildWidget() made are in the window now (see ITabContent::sceneBuilt).
    virtual void sceneBuilt() {}
    // Every loop turn, in background tabs too: a pane whose remote work runs on a worker takes what has finished
    // (update runs only where the pane is shown). True when something changed.
    virtual bool takeResults() { return false; }
    virtual std::string title() const { return {}; }
    // Starts connecting and returns; asks for a password itself when one is needed.
    virtual void connectProfile(int) {}
    // The remote folder shown, saved with the tab; restorePath goes back there once connected.
    virtual std::string currentPath() const { return {}; }
    virtual void restorePath(const std::string&) {}
    // Before the pane is destroyed: its queued and running transfers end.
    virtual void cancelPendingTransfers() {}
    // Starts closing the pane's open overlay, if any (its tab was deactivated).
    virtual void closeOverlay() {}
    // The Context the pane was built in is about to go (the program ends): the pane forgets it and its layers.
    virtual void detachHost() {}
    // A split leaf's way to close itself from inside.
    virtual void setOnClosePane(std::function<void()>) {}
};

} // namespace ovrin
