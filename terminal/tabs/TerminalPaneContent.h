#pragma once

#include "terminal/tabs/IPaneContent.h"

#include <memory>

namespace ovrin {

struct TerminalPane;

// A split-tree leaf that owns one terminal pane (which may be missing).
class TerminalPaneContent final : public IPaneContent {
public:
    explicit TerminalPaneContent(std::unique_ptr<TerminalPane> p);
    ~TerminalPaneContent() override;

    int kind() const override { return Terminal; }
    uint32_t paneId() const override;
    int profileId() const override;
    bool isActive() const override;
    // The terminal view paints every frame; what changes the leaf's widgets is the set of plug-in panels open
    // beside it, so the signature names them.
    std::string sceneSignature() const override;

    std::unique_ptr<TerminalPane> pane;
};

} // namespace ovrin
