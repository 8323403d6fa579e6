#include "app/uitest/AppUiTest.h"

#include "app/platform/InputInjector.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ovrin {

namespace {

// How often a "waituntil" condition is looked at while nothing wakes the loop. Whatever changes a condition
// (input, a worker's result, a frame, a log line) wakes the loop itself, and the turn after such a wake looks again
// at once, so this timer only catches changes that come without a wake (a file another process writes) and can be
// coarse: the loop sleeps through a long wait instead of turning every few milliseconds.
constexpr uint64_t kConditionPollMs = 100;

// The text after the first n words, inner spaces kept: a condition's argument may be a sentence.
std::string afterWords(const std::string& text, int n) {
    size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) {
        at = text.find_first_not_of(' ', at);
        if (at != std::string::npos) at = text.find(' ', at);
    }
    if (at != std::string::npos) at = text.find_first_not_of(' ', at);
    return at == std::string::npos ? std::string() : text.substr(at);
}

float numberArg(const std::vector<std::string>& args, size_t index) {
    if (index >= args.size()) return 0.0f;
    return std::strtof(args[index].c_str(), nullptr);
}

} // namespace

AppUiTest::AppUiTest(InputInjector& input) : input_(input) {
    const char* path = std::getenv("OVRIN_UITEST");
    if (path && *path) load(path);
}

AppUiTest::AppUiTest(InputInjector& input, const std::string& scriptPath) : input_(input) {
    load(scriptPath);
}

void AppUiTest::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        spdlog::warn("AppUiTest: cannot open script {}", path);
        return;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    script_ = parseUiTestScript(ss.str());
    active_ = !script_.empty();
    int w = 0, h = 0;
    input_.windowSize(&w, &h);
    spdlog::info("AppUiTest: loaded {} commands from {}; window {}x{}", script_.size(), path, w, h);
}

void AppUiTest::step(bool& running) {
    if (!active_) return;
    if (waitFrames_ > 0) {
        --waitFrames_;
        return;
    }
    if (waitUntil_ != 0) {
        if (input_.nowMs() < waitUntil_) return;
        waitUntil_ = 0;
    }
    if (conditionUntil_ != 0) {
        // A turn that came before the timer was woken by something, and what woke it is handled later in that
        // turn (events pumped, results taken, a frame drawn): one turn right after it sees the outcome. That turn
        // asks for no further one, so a condition that does not hold leaves the loop idle again.
        const uint64_t now = input_.nowMs();
        if (recheckNext_) recheckNext_ = false;
        else if (now >= nextConditionPoll_) nextConditionPoll_ = now + kConditionPollMs;
        else recheckNext_ = true;
        const bool holds = conditionHolds();
        if (!holds && input_.nowMs() < conditionUntil_) return;
        if (!holds) spdlog::warn("AppUiTest: `waituntil {}{} {}` gave up", conditionNegated_ ? "not " : "", condition_,
                                  conditionArgument_);
        conditionUntil_ = 0;
        recheckNext_ = false;
    }
    if (next_ < script_.size()) {
        const UiTestLine& line = script_[next_++];
        if (logProbe_.mark && line.verb.rfind("wait", 0) != 0) actionMark_ = logProbe_.mark();
        runCommand(line, running);
    } else {
        active_ = false;
    }
}

uint64_t AppUiTest::waitUntilMs() const {
    if (!active_) return 0;
    if (waitUntil_ != 0) return waitUntil_;
    if (conditionUntil_ != 0) return recheckNext_ ? input_.nowMs() : std::min(conditionUntil_, nextConditionPoll_);
    return 0;
}

void AppUiTest::setWait(const UiTestLine& line, bool frames) {
    if (line.args.empty()) {
        spdlog::warn("AppUiTest: `{}` with no argument — not waiting", line.verb);
        return;
    }
    auto count = parseWaitCount(line.args[0]);
    if (!count) {
        spdlog::warn("AppUiTest: `{} {}` is not a count in 0..{} — not waiting", line.verb, line.args[0], kUiTestMaxWait);
        return;
    }
    if (frames) {
        waitFrames_ = static_cast<int32_t>(*count);
    } else if (*count > 0) {
        waitUntil_ = input_.nowMs() + *count;
    }
}

// "waituntil <ms> <condition> [argument...]" holds the script until the condition holds, at most ms
// milliseconds. A wait that runs out is logged and the script goes on, so the test sees what happened.
void AppUiTest::setConditionWait(const UiTestLine& line) {
    const auto count = line.args.empty() ? std::nullopt : parseWaitCount(line.args[0]);
    if (!count || line.args.size() < 2) {
        spdlog::warn("AppUiTest: `waituntil {}` needs a count in 0..{} and a condition — not waiting", line.rest,
                     kUiTestMaxWait);
        return;
    }
    // "not" before a condition waits until it no longer holds ("waituntil 5000 not statusbar Transfers:").
    conditionNegated_ = line.args[1] == "not" && line.args.size() >= 3;
    const size_t first = conditionNegated_ ? 2 : 1;
    condition_ = line.args[first];
    conditionArgument_ = afterWords(line.rest, first + 1);
    conditionUntil_ = input_.nowMs() + *count;
    nextConditionPoll_ = input_.nowMs() + kConditionPollMs;
    // The turn that set the wait ran the line before it only a turn ago: the first look comes at once.
    recheckNext_ = true;
}

bool AppUiTest::conditionHolds() const { return conditionNegated_ != conditionHoldsAsNamed(); }

bool AppUiTest::conditionHoldsAsNamed() const {
    if (condition_ == "log")
        return logProbe_.loggedSince && logProbe_.loggedSince(actionMark_, conditionArgument_);
    if (condition_ == "screen")
        return screenSource_ && screenSource_().find(conditionArgument_) != std::string::npos;
    if (condition_ == "drawn") return drawnTextContains(conditionArgument_);
    if (condition_ == "settled") return settledSource_ && settledSource_();
    return conditionHandler_ && conditionHandler_(condition_, conditionArgument_);
}

bool AppUiTest::drawnTextContains(const std::string& text) const {
    if (!drawnSource_) return false;
    for (const std::string& drawn : drawnSource_())
        if (drawn.find(text) != std::string::npos) return true;
    return false;
}

void AppUiTest::writeDrawnTexts(const std::string& path) const {
    writeLines(path, drawnSource_ ? drawnSource_() : std::vector<std::string>{});
}

void AppUiTest::writeLines(const std::string& path, const std::vector<std::string>& lines) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
}

void AppUiTest::writeScreen(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (screenSource_) out << screenSource_();
}

void AppUiTest::clickOnText(const UiTestLine& line) {
    const bool relative = line.verb == "clickrel" || line.verb == "rclickrel";
    const std::string text = relative ? afterWords(line.rest, 2) : line.rest;
    float rect[4] = {0, 0, 0, 0};
    if (text.empty() || (relative && line.args.size() < 3) || !locator_ || !locator_(text, rect)) {
        spdlog::warn("AppUiTest: `{} {}`: nothing shows that text", line.verb, line.rest);
        return;
    }
    const float x = relative ? rect[0] + numberArg(line.args, 0) : rect[0] + rect[2] / 2;
    const float y = relative ? rect[1] + numberArg(line.args, 1) : rect[1] + rect[3] / 2;
    input_.motion(x, y);
    // "rclickon" and "rclickrel" press the secondary button, for context menus.
    const int button = line.verb.front() == 'r' ? 3 : 1;
    input_.button(x, y, button, true);
    input_.button(x, y, button, false);
}

void AppUiTest::runCommand(const UiTestLine& line, bool& running) {
    const auto& v = line.verb;
    const auto& a = line.args;
    if (v == "move") {
        input_.motion(numberArg(a, 0), numberArg(a, 1));
    } else if (v == "down" || v == "up" || v == "click") {
        const float x = numberArg(a, 0), y = numberArg(a, 1);
        const int button = uiTestButton(a, 2);
        if (v != "up") input_.motion(x, y);
        if (v != "up") input_.button(x, y, button, true);
        if (v != "down") input_.button(x, y, button, false);
    } else if (v == "wheel") {
        const float x = numberArg(a, 0), y = numberArg(a, 1);
        input_.motion(x, y);
        input_.wheel(x, y, numberArg(a, 2));
    } else if (v == "key") {
        if (!a.empty()) {
            if (int32_t code = uiTestKeyCode(a[0])) input_.key(code);
        }
    } else if (v == "chord") {
        int32_t modifiers = 0, code = 0;
        if (!a.empty() && parseUiTestChord(a[0], &modifiers, &code)) {
            input_.chord(modifiers, code);
        } else {
            spdlog::warn("AppUiTest: `chord {}` is not a chord", line.rest);
        }
    } else if (v == "clickon" || v == "rclickon" || v == "clickrel" || v == "rclickrel") {
        clickOnText(line);
    } else if (v == "text") {
        input_.text(line.rest);
    } else if (v == "feed") {
        if (feedHandler_) feedHandler_(unescapeFeed(line.rest));
    } else if (v == "cmd") {
        if (!a.empty() && commandHandler_) commandHandler_(a[0]);
        ++commandsRun_;
    } else if (v == "wait") {
        setWait(line, true);
    } else if (v == "waitms") {
        setWait(line, false);
    } else if (v == "waituntil") {
        setConditionWait(line);
    } else if (v == "screen") {
        if (!a.empty()) writeScreen(a[0]);
    } else if (v == "drawn") {
        if (!a.empty()) writeDrawnTexts(a[0]);
    } else if (v == "dump") {
        if (a.size() >= 2 && listSource_) writeLines(a[1], listSource_(a[0]));
    } else if (v == "set") {
        if (!a.empty() && settingHandler_) settingHandler_(a[0], afterWords(line.rest, 1));
    } else if (v == "metrics") {
        if (metricsHandler_) metricsHandler_();
    } else if (v == "snapshot") {
        if (!a.empty() && snapshotHandler_) snapshotHandler_(a[0]);
    } else if (v == "hide") {
        input_.hideWindow();
    } else if (v == "show") {
        input_.showWindow();
    } else if (v == "close") {
        input_.closeWindow();
    } else if (v == "quit") {
        running = false;
    } else {
        spdlog::warn("AppUiTest: unknown command '{}'", v);
    }
}

} // namespace ovrin
