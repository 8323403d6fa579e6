#pragma once

#include "app/SidebarPane.h"
#include "lumo/controls/Label.h"

#include <string>

namespace ovrin::test {

// A sidebar pane that counts what its host asks of it and reports itself stale on demand.
class FakeSidebarPane final : public SidebarPane {
public:
    explicit FakeSidebarPane(std::string title) : title_(std::move(title)) {}

    std::string title() override { return title_; }
    std::unique_ptr<lumo::Widget> buildContent(lumo::Context&) override {
        ++builds;
        return std::make_unique<lumo::Label>(title_ + " content", 1);
    }
    void update(lumo::Context&) override { ++updates; }
    bool takeDirty() override {
        const bool was = stale;
        stale = false;
        return was;
    }
    void onActivated() override { ++activations; }

    int builds = 0;
    int updates = 0;
    int activations = 0;
    bool stale = false;

private:
    std::string title_;
};

} // namespace ovrin::test
