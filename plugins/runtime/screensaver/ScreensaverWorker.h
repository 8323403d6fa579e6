#pragma once

#include "app/Mailbox.h"
#include "app/WorkerThread.h"
#include "plugins/runtime/ScriptWatch.h"
#include "plugins/runtime/screensaver/CellGrid.h"
#include "plugins/runtime/screensaver/LuaScreensaverAnimator.h"
#include "plugins/runtime/screensaver/ScreensaverLuaApi.h"
#include "plugins/runtime/screensaver/ScreensaverMetadata.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

// The two animations the worker keeps: the full-window screensaver and the settings page's preview.
enum class ScreensaverSlot : size_t { Main = 0, Preview = 1 };

// What the worker hands the UI thread, through the engine's mailbox.
struct ScreensaverReport {
    enum class Kind { Installed, Built, Frame };
    Kind kind = Kind::Frame;
    ScreensaverSlot slot = ScreensaverSlot::Main;
    // Built: the build request it answers; Frame: the run it belongs to.
    uint64_t number = 0;
    // Installed: the installed screensavers in name order, sent when the list changed.
    std::vector<ScreensaverMetadata> installed;
    // Built: the screensaver the slot runs now; none when nothing could be built (the slot keeps what it had).
    std::optional<ScreensaverMetadata> built;
    // Built: the name of the animator the slot holds after the build (the star field's when no script loads).
    std::string animatorName;
    // Frame: the grid after the steps, a copy the worker no longer touches.
    std::shared_ptr<const screensaver::CellGrid> grid;
};

// Runs every screensaver script off the UI thread: it installs the shipped screensavers, lists the installed ones,
// builds the animators and advances them, and reports through the mailbox it is given. It owns the animators, so
// dropping one (a switch to another screensaver) happens here too, never on the caller's thread.
//
// The calls below queue a command and return at once; the worker runs them in order. A run of a slot is numbered:
// steps of a run that is no longer the current one (the screensaver was dismissed) stop before the next step.
// Each script call shows its deadline (callInProgress), so the owner can tell a call stuck where no budget check
// comes and give the worker up (abandon). Stopping cancels the token of every sandbox, so the call a script is in
// ends at the sandbox's next check; the destructor joins.
class ScreensaverWorker final {
public:
    using Reports = std::shared_ptr<Mailbox<ScreensaverReport>>;
    using TestHostFunctions = screensaver::LuaScreensaverAnimator::TestHostFunctions;

    ScreensaverWorker(std::string userDir, std::string builtinDir, Reports reports,
                      TestHostFunctions testHostFunctions = {});
    ~ScreensaverWorker();
    ScreensaverWorker(const ScreensaverWorker&) = delete;
    ScreensaverWorker& operator=(const ScreensaverWorker&) = delete;

    // Copies the shipped screensavers' missing files into the user's folder.
    void installBundled();
    // Lists the installed screensavers again; reported when the list changed. A scan already queued covers this one.
    void scan();
    // Builds the screensaver `id` for `slot` (the first installed one when `id` is empty or not installed) with the
    // stored settings `values` (the whole "screensaver.values" object) and the theme's colours; answers with a
    // Built report carrying the returned number.
    uint64_t build(ScreensaverSlot slot, const std::string& id, nlohmann::json values, screensaver::ThemeColors colors);
    // Advances run `run` of `slot` on a grid of rows × cols by `dt` seconds (at most a quarter second is caught up),
    // in fixed steps of 1 / fps; reports a Frame when the grid changed.
    void advance(ScreensaverSlot slot, uint64_t run, int rows, int cols, float dt);
    // New stored settings for both animators, which start again on their grids.
    void pushSettings(nlohmann::json values);
    void setThemeColors(screensaver::ThemeColors colors);
    void dropPreview();
    // Any thread: `run` is now the current run of `slot`.
    void setCurrentRun(ScreensaverSlot slot, uint64_t run);
    // Puts the built-in star field in `slot` (after its screensaver was stopped); answers as a build does.
    uint64_t useBuiltIn(ScreensaverSlot slot);

    // The script call the worker is in: whose, and by when it should have returned; none between calls.
    struct Call {
        ScreensaverSlot slot = ScreensaverSlot::Main;
        std::string id;
        std::chrono::steady_clock::time_point deadline{};
    };
    std::optional<Call> callInProgress() const;
    // Any thread. Cancels the scripts' token and asks the worker to end: it runs no further command or step and
    // reports nothing that is still wanted. A call stuck in a script keeps the thread until it returns, so whoever
    // gives the worker up keeps the object alive until `finished`.
    void abandon();
    // Waits until the worker's thread has returned, or `until`; true when it has.
    bool waitUntilFinished(std::chrono::steady_clock::time_point until);
    bool finished() const { return thread_.finished(); }

    // An advance of `slot` is queued or running.
    bool advancing(ScreensaverSlot slot) const { return advancing_[index(slot)].load(); }
    // Nothing queued and nothing running.
    bool idle() const;

    // The steps of one advance stop once they have used this much of the worker's processor time, so a heavy
    // screensaver's newest grid goes out after each step instead of after a quarter second of them.
    static constexpr double kStepSliceSeconds = 0.02;

private:
    struct Command;
    struct State;

    static size_t index(ScreensaverSlot slot) { return static_cast<size_t>(slot); }
    void enqueue(Command command);
    void run(const std::shared_ptr<CancelToken>& cancel);
    void handle(State& state, Command& command);
    void runBuild(State& state, Command& command);
    void runAdvance(State& state, const Command& command);
    void runPushSettings(State& state, const Command& command);
    void runUseBuiltIn(State& state, const Command& command);
    // The worker's thread is in a script call of screensaver `id` in `slot` from here to the returned object's end.
    ScriptWatch::Call watchCall(ScreensaverSlot slot, const std::string& id);

    const std::string userDir_;
    const std::string builtinDir_;
    const Reports reports_;
    const TestHostFunctions testHostFunctions_;
    // The deadline of the script call in progress, and whose it is (under mutex_).
    const std::shared_ptr<ScriptWatch> watch_;
    ScreensaverSlot callSlot_ = ScreensaverSlot::Main;
    std::string callId_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable endedCondition_;
    std::deque<Command> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    bool ended_ = false;  // the thread has returned
    bool scanQueued_ = false;
    uint64_t nextBuild_ = 0;
    std::array<std::atomic<bool>, 2> advancing_{};
    std::array<std::atomic<uint64_t>, 2> currentRun_{};
    // Last: started when everything above is in place, joined first.
    WorkerThread thread_;
};

} // namespace ovrin
