#pragma once

#include "app/uitest/UiTestScript.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ovrin {

class InputInjector;

// Plays the script named by OVRIN_UITEST against the running program: synthetic window input, commands by id,
// bytes fed to the focused terminal, window hide/show/close, waits and quit. One line per main-loop iteration.
class AppUiTest final {
public:
    // Reads OVRIN_UITEST; inactive when unset, empty or unreadable. The injector outlives the driver.
    explicit AppUiTest(InputInjector& input);
    // Loads the given script file (tests).
    AppUiTest(InputInjector& input, const std::string& scriptPath);
    AppUiTest(const AppUiTest&) = delete;
    AppUiTest& operator=(const AppUiTest&) = delete;

    void setFeedHandler(std::function<void(const std::string&)> handler) { feedHandler_ = std::move(handler); }
    void setCommandHandler(std::function<void(const std::string&)> handler) { commandHandler_ = std::move(handler); }
    // Answers "waituntil MS CONDITION [ARGUMENT]": whether the named condition holds now ("connected": the focused
    // terminal is connected; "file PATH": the file exists). Unknown conditions answer false.
    using ConditionHandler = std::function<bool(const std::string& condition, const std::string& argument)>;
    void setConditionHandler(ConditionHandler handler) { conditionHandler_ = std::move(handler); }

    bool isActive() const { return active_; }
    // When the pending "waitms" ends (window-system milliseconds), 0 when none is pending: while one is, the loop
    // runs as it would without a script. A "waituntil" is looked at again every few milliseconds until it holds.
    uint64_t waitUntilMs() const;
    // Script lines are being run one per loop turn: the loop neither sleeps nor paces frames.
    bool isRunningLines() const { return active_ && waitUntil_ == 0 && conditionUntil_ == 0; }
    // True while a "waitms" or "waituntil" holds the script: the loop may pace frames instead of spinning.
    bool isWaitingForTime() const { return active_ && (waitUntil_ != 0 || conditionUntil_ != 0); }
    void step(bool& running);
    void runCommand(const UiTestLine& line, bool& running);

private:
    void load(const std::string& path);
    void setWait(const UiTestLine& line, bool frames);
    void setConditionWait(const UiTestLine& line);
    bool conditionHolds() const;

    InputInjector& input_;
    bool active_ = false;
    std::vector<UiTestLine> script_;
    uint64_t next_ = 0;
    int32_t waitFrames_ = 0;
    uint64_t waitUntil_ = 0;
    // A "waituntil" in force: its line and the time it gives up.
    UiTestLine condition_;
    uint64_t conditionUntil_ = 0;
    ConditionHandler conditionHandler_;
    std::function<void(const std::string&)> feedHandler_;
    std::function<void(const std::string&)> commandHandler_;
};

} // namespace ovrin
