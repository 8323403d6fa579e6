#pragma once

// The interface's side of the main loop, scripted for tests of the loop itself: the test's hooks run every
// iteration and in every interface frame, and it records what reached it.
#include "app/ShellPort.h"
#include "lumo/InputEvent.h"

#include <functional>
#include <string>
#include <vector>

namespace ovrin::test {

class ScriptedShell final : public ShellPort {
public:
    std::function<void()> onTick;   // every loop iteration
    std::function<void()> onFrame;  // every interface frame
    std::vector<int> received;      // the types of the input events that reached the interface
    int frames = 0;                 // interface frames drawn

    bool drainInbound() override { return false; }
    bool tick(float) override {
        if (onTick) onTick();
        return false;
    }
    bool isTerminalFocused() const override { return false; }
    bool handleTerminalEvent(const lumo::InputEvent&) override { return false; }
    bool activeTabIsLive() const override { return false; }
    void handleEvent(const lumo::InputEvent& e) override { received.push_back(e.type); }
    bool modalOpen() const override { return false; }
    void showError(const std::string&) override {}
    int openTabCount() const override { return 0; }
    void preFrame(float, bool, bool) override {
        ++frames;
        if (onFrame) onFrame();
    }
};

} // namespace ovrin::test
