#pragma once

#include "terminal/tabs/ObjectStorageTab.h"

#include <memory>
#include <string>

namespace ovrin {

class S3PaneContent;

// An object-storage tab: one object browser pane filling the tab, in the connection's colour.
class S3TabContent final : public ObjectStorageTab {
public:
    S3TabContent(std::unique_ptr<S3PaneContent> pane, std::string color);
    ~S3TabContent() override;

    std::string title() const override;
    std::string tabColor() const override { return color; }
    // Transfers, folder walks or a change job of the pane are still running.
    bool hasActiveSession() const override;
    std::unique_ptr<lumo::Widget> build(TabHostContext& ctx) override;
    std::string sceneSignature() const override;
    void update(TabHostContext& ctx) override;
    void activate() override {}
    void deactivate() override { resetScene(); }
    // Overlays are layers of the host's Context and do not survive its scene: they start closing.
    void resetScene();

    int connectionId() const override;
    std::string locationText() const override;
    void setInitialLocation(std::string location) override;
    void cancelPendingTransfers() override;
    void detachHost() override;

    S3PaneContent& pane() { return *pane_; }

    std::string color;

private:
    std::unique_ptr<S3PaneContent> pane_;
};

} // namespace ovrin
