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
    // Runs for a "metrics" line: the program logs its counters then, so a test can take what a stretch cost.
    void setMetricsHandler(std::function<void()> handler) { metricsHandler_ = std::move(handler); }
    // Runs for "snapshot PATH": the window's picture drawn afresh, whole, written to PATH, for a test to hold
    // against what the window shows.
    void setSnapshotHandler(std::function<void(const std::string&)> handler) { snapshotHandler_ = std::move(handler); }
    // What the condition "settled" asks: the window shows its last frame and nothing will change it by itself (no
    // frame owed, nothing moving), so a picture taken now stays what it shows.
    void setSettledSource(std::function<bool()> source) { settledSource_ = std::move(source); }
    // Runs for "set KEY VALUE": the setting KEY changed to VALUE (the rest of the line, inner spaces kept) as any
    // other change of it, while the program runs.
    void setSettingHandler(std::function<void(const std::string& key, const std::string& value)> handler) {
        settingHandler_ = std::move(handler);
    }
    // Answers "waituntil MS CONDITION [ARGUMENT]" for the conditions the driver does not know itself: whether the
    // named condition holds now ("connected": the focused terminal is connected; "file PATH": the file exists).
    // Unknown conditions answer false. The argument is the rest of the line after the condition's name.
    using ConditionHandler = std::function<bool(const std::string& condition, const std::string& argument)>;
    void setConditionHandler(ConditionHandler handler) { conditionHandler_ = std::move(handler); }
    // What the condition "log TEXT" looks at: a mark of how much was logged so far, and whether a message logged
    // after a mark contains a text. The mark is taken before every line that is not a wait, so the message must
    // come after the action the script took last.
    struct LogProbe {
        std::function<uint64_t()> mark;
        std::function<bool(uint64_t mark, const std::string& text)> loggedSince;
    };
    void setLogProbe(LogProbe probe) { logProbe_ = std::move(probe); }
    // The focused terminal's visible text, for the condition "screen TEXT" and the verb "screen FILE" (which
    // writes it to the file).
    void setScreenSource(std::function<std::string()> source) { screenSource_ = std::move(source); }
    // The texts the last drawn frame painted, one per draw call, for the condition "drawn TEXT" (some text of the
    // frame contains TEXT) and the verb "drawn FILE" (writes them to the file, one per line).
    void setDrawnTextSource(std::function<std::vector<std::string>()> source) { drawnSource_ = std::move(source); }
    // Named lists the program keeps for its own tests ("commands": the registered command ids; "palette": what the
    // command palette lists on an empty query), for the verb "dump NAME FILE" (writes them, one per line).
    void setListSource(std::function<std::vector<std::string>(const std::string& name)> source) {
        listSource_ = std::move(source);
    }

    // Where the widget showing a text is now (its rectangle: left, top, width, height), for "clickon TEXT" (a click
    // at its centre) and "clickrel DX DY TEXT" (a click DX, DY from its top-left corner), and for "rclickon" and
    // "rclickrel", which click the same places with the secondary button; false when none shows it.
    using WidgetLocator = std::function<bool(const std::string& text, float rect[4])>;
    void setWidgetLocator(WidgetLocator locator) { locator_ = std::move(locator); }

    bool isActive() const { return active_; }
    // When the pending "waitms" ends (window-system milliseconds), 0 when none is pending: while one is, the loop
    // runs as it would without a script. A "waituntil" is looked at in the turn right after any turn that something
    // woke, and otherwise on a coarse timer: waiting on it neither draws frames nor keeps the loop turning.
    uint64_t waitUntilMs() const;
    // Script lines are being run one per loop turn: the loop neither sleeps nor paces frames.
    bool isRunningLines() const { return active_ && waitUntil_ == 0 && conditionUntil_ == 0; }
    // True while a "waitms" or "waituntil" holds the script: the loop may pace frames instead of spinning.
    bool isWaitingForTime() const { return active_ && (waitUntil_ != 0 || conditionUntil_ != 0); }
    void step(bool& running);
    // How many "cmd" lines ran: a command (opening a view) changes what the window shows without any input event,
    // so the loop draws a frame after each.
    uint64_t commandsRun() const { return commandsRun_; }
    void runCommand(const UiTestLine& line, bool& running);

private:
    void load(const std::string& path);
    void setWait(const UiTestLine& line, bool frames);
    void setConditionWait(const UiTestLine& line);
    void clickOnText(const UiTestLine& line);
    bool conditionHolds() const;
    bool conditionHoldsAsNamed() const;
    void writeScreen(const std::string& path) const;
    void writeDrawnTexts(const std::string& path) const;
    void writeLines(const std::string& path, const std::vector<std::string>& lines) const;
    bool drawnTextContains(const std::string& text) const;

    InputInjector& input_;
    bool active_ = false;
    std::vector<UiTestLine> script_;
    uint64_t next_ = 0;
    uint64_t commandsRun_ = 0;
    int32_t waitFrames_ = 0;
    uint64_t waitUntil_ = 0;
    std::function<void(const std::string&)> feedHandler_;
    std::function<void(const std::string&)> commandHandler_;
    std::function<void()> metricsHandler_;
    std::function<void(const std::string&)> snapshotHandler_;
    std::function<bool()> settledSource_;
    std::function<void(const std::string&, const std::string&)> settingHandler_;
    std::function<std::string()> screenSource_;
    std::function<std::vector<std::string>()> drawnSource_;
    std::function<std::vector<std::string>(const std::string&)> listSource_;
    ConditionHandler conditionHandler_;
    WidgetLocator locator_;
    LogProbe logProbe_;
    // What was logged before the last action ran.
    uint64_t actionMark_ = 0;
    // A "waituntil" in force: its condition, the condition's argument, and the time it gives up.
    std::string condition_;
    std::string conditionArgument_;
    bool conditionNegated_ = false;
    uint64_t conditionUntil_ = 0;
    // When the condition is next looked at on the timer, and whether the next turn looks again at once.
    uint64_t nextConditionPoll_ = 0;
    bool recheckNext_ = false;
};

} // namespace ovrin
