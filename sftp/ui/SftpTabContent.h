#pragma once

#include "terminal/tabs/ITabContent.h"

#include <memory>
#include <string>

namespace ovrin {

class SftpPaneContent;

// An SFTP tab: one SFTP pane filling the tab, with the profile's colour.
class SftpTabContent final : public ITabContent {
public:
    SftpTabContent(std::unique_ptr<SftpPaneContent> pane, std::string color);
    ~SftpTabContent() override;

    int kind() const override { return Sftp; }
    std::string title() const override;
    std::string tabColor() const override { return color; }
    // The pane is connected or some of its transfers are still queued or running.
    bool hasActiveSession() const override;
    std::unique_ptr<lumo::Widget> build(TabHostContext& ctx) override;
    std::string sceneSignature() const override;
    void update(TabHostContext& ctx) override;
    void sceneBuilt() override;
    void activate() override {}
    void deactivate() override;
    IPaneContent* singlePane() override;

    SftpPaneContent& pane() { return *pane_; }

    std::string color;

private:
    std::unique_ptr<SftpPaneContent> pane_;
};

} // namespace ovrin
