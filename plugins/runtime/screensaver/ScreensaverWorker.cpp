/*
 * Runs the screensaver animators on one worker thread, fed by a command queue and answering
 * through the reports mailbox. The calls that give it work only fill a command and queue it; the
 * thread takes one at a time and handles it with a State it creates and destroys itself, so
 * animators and grids need no lock. The mutex guards the queue, its flags, the build counter and
 * the names of the watched call. The current run of a slot is read and set outside it, which lets
 * a new run cut short an advance already under way. Finished grids leave as copies.
 */
#include "plugins/runtime/screensaver/ScreensaverWorker.h"

#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/screensaver/LuaScreensaverAnimator.h"
#include "plugins/runtime/screensaver/ScreensaverLoader.h"
#include "plugins/runtime/screensaver/ScreensaverSettingsStore.h"
#include "plugins/runtime/screensaver/StarfieldAnimator.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <utility>

namespace ovrin {

namespace {

// Limits the time one advance can add, so a long pause is not replayed frame by frame: at 15 fps a
// gap of 10 s gives 3 steps from an empty accumulator, not 150.
constexpr float kMaxCatchUpSeconds = 0.25f;

// The clamp keeps the division defined and the step within 1/60 s to 1 s: a rate of 0 gives 1 s, a
// rate of 100 gives 1/60 s.
float stepSeconds(const screensaver::IScreensaverAnimator& animator) {
    return 1.0f / static_cast<float>(std::clamp(animator.targetFps(), 1, 60));
}

// Processor time of the calling thread: what the steps cost, whatever else the machine runs.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

// One struct serves every kind, and fields a kind does not use keep their defaults. The senders
// fill kind, slot and number by position, so these three have to stay first and in this order.
struct ScreensaverWorker::Command {
    enum class Kind { InstallBundled, Scan, Build, Advance, PushSettings, ThemeColors, DropPreview, UseBuiltIn };
    Kind kind = Kind::Scan;
    ScreensaverSlot slot = ScreensaverSlot::Main;
    uint64_t number = 0;  // Build: the request; Advance: the run
    std::string id;
    nlohmann::json values;
    screensaver::ThemeColors colors;
    int rows = 0;
    int cols = 0;
    float dt = 0;
};

// Everything the worker thread alone touches.
struct ScreensaverWorker::State {
    struct Slot {
        std::unique_ptr<screensaver::IScreensaverAnimator> animator;
        std::optional<ScreensaverMetadata> metadata;  // set for a Lua animator
        screensaver::CellGrid grid;
        // Seconds received but not yet drawn; it carries the remainder from one advance to the
        // next.
        float accumulator = 0;
    };

    State(const std::string& userDir, const std::string& builtinDir, std::shared_ptr<CancelToken> token)
        : loader(userDir, builtinDir), cancel(std::move(token)) {
        // Passes the member, because `token` is empty after the move above.
        loader.setCancelToken(cancel);
        for (Slot& slot : slots) slot.grid.setBackground(screensaver::kOpaqueBlack);
    }

    // Null for an empty slot as well as for the built-in animator, so callers need just one test.
    screensaver::LuaScreensaverAnimator* lua(Slot& slot) {
        return dynamic_cast<screensaver::LuaScreensaverAnimator*>(slot.animator.get());
    }

    ScreensaverLoader loader;
    std::shared_ptr<CancelToken> cancel;
    // Empty until the first scan, so that scan is reported even when it finds nothing.
    std::optional<std::vector<ScreensaverMetadata>> reported;
    Slot slots[2];
};

// The thread's function uses the other members, so they have to be constructed before thread_. The
// order of declaration in the class decides that, not the order written here.
ScreensaverWorker::ScreensaverWorker(std::string userDir, std::string builtinDir, Reports reports,
                                     TestHostFunctions testHostFunctions)
    : userDir_(std::move(userDir)), builtinDir_(std::move(builtinDir)), reports_(std::move(reports)),
      testHostFunctions_(std::move(testHostFunctions)), watch_(std::make_shared<ScriptWatch>()),
      thread_([this](const std::shared_ptr<CancelToken>& cancel) {
          run(cancel);
          // Last: the animators and their Lua states have gone with run's state.
          std::lock_guard lock(mutex_);
          ended_ = true;
          endedCondition_.notify_all();
      }) {}

ScreensaverWorker::~ScreensaverWorker() {
    abandon();
    // The sandboxes' token is cancelled, so a script in the middle of a call ends it at its next check: joined.
    thread_ = WorkerThread();
}

void ScreensaverWorker::abandon() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the worker cannot miss it between testing its wait condition
        // and going to sleep. The worker tests it before the queue, so commands still waiting are
        // dropped.
        stopping_ = true;
    }
    // An advance with a nonzero run no longer matches and stops before its next frame.
    for (auto& run : currentRun_) run = 0;
    wake_.notify_all();
    thread_.abandon();
}

// Only waits; asking the thread to stop is the job of abandon. False means the time ran out first.
// The flag makes it return at once when the thread ended before the call.
bool ScreensaverWorker::waitUntilFinished(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    return endedCondition_.wait_until(lock, until, [&] { return ended_; });
}

std::optional<ScreensaverWorker::Call> ScreensaverWorker::callInProgress() const {
    const auto deadline = watch_->deadline();
    if (!deadline) return std::nullopt;
    std::lock_guard lock(mutex_);
    return Call{callSlot_, callId_, *deadline};
}

// Stores the slot and id before the watch starts, so a deadline seen by callInProgress is not
// paired with the names of an earlier call. The callers hold the returned object in a local whose
// scope covers just the script call.
ScriptWatch::Call ScreensaverWorker::watchCall(ScreensaverSlot slot, const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        callSlot_ = slot;
        callId_ = id;
    }
    return ScriptWatch::Call(watch_.get(), LuaSandbox::kWallClockLimit);
}

void ScreensaverWorker::enqueue(Command command) {
    {
        std::lock_guard lock(mutex_);
        if (command.kind == Command::Kind::Scan) {
            // A scan still waiting will see the same folders, so a second one adds nothing. The
            // flag is cleared when the scan is taken from the queue, so a request made while one
            // is running is queued again.
            if (scanQueued_) return;
            scanQueued_ = true;
        }
        queue_.push_back(std::move(command));
    }
    wake_.notify_one();
}

void ScreensaverWorker::installBundled() { enqueue({Command::Kind::InstallBundled}); }

void ScreensaverWorker::scan() { enqueue({Command::Kind::Scan}); }

// The number returned comes back in the Built report, which lets the caller match the answer to
// its request. useBuiltIn draws from the same counter, so the two kinds of request do not share
// numbers.
uint64_t ScreensaverWorker::build(ScreensaverSlot slot, const std::string& id, nlohmann::json values,
                                  screensaver::ThemeColors colors) {
    Command command{Command::Kind::Build, slot};
    command.id = id;
    command.values = std::move(values);
    command.colors = std::move(colors);
    {
        std::lock_guard lock(mutex_);
        command.number = ++nextBuild_;
    }
    const uint64_t number = command.number;
    enqueue(std::move(command));
    return number;
}

void ScreensaverWorker::advance(ScreensaverSlot slot, uint64_t run, int rows, int cols, float dt) {
    Command command{Command::Kind::Advance, slot, run};
    command.rows = rows;
    command.cols = cols;
    command.dt = dt;
    // Set before queueing: the worker could otherwise finish the advance and clear the flag first,
    // and it would then stay true.
    advancing_[index(slot)] = true;
    enqueue(std::move(command));
}

void ScreensaverWorker::pushSettings(nlohmann::json values) {
    Command command{Command::Kind::PushSettings};
    command.values = std::move(values);
    enqueue(std::move(command));
}

void ScreensaverWorker::setThemeColors(screensaver::ThemeColors colors) {
    Command command{Command::Kind::ThemeColors};
    command.colors = std::move(colors);
    enqueue(std::move(command));
}

void ScreensaverWorker::dropPreview() { enqueue({Command::Kind::DropPreview}); }

uint64_t ScreensaverWorker::useBuiltIn(ScreensaverSlot slot) {
    Command command{Command::Kind::UseBuiltIn, slot};
    {
        std::lock_guard lock(mutex_);
        command.number = ++nextBuild_;
    }
    const uint64_t number = command.number;
    enqueue(std::move(command));
    return number;
}

// Does not pass through the queue, so it also reaches an advance in progress, which compares runs
// before each frame.
void ScreensaverWorker::setCurrentRun(ScreensaverSlot slot, uint64_t run) { currentRun_[index(slot)] = run; }

// The worker sets busy_ under the same lock that takes the command off the queue, so there is no
// moment when a command in hand looks like idleness.
bool ScreensaverWorker::idle() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && !busy_;
}

void ScreensaverWorker::run(const std::shared_ptr<CancelToken>& cancel) {
    // The animators and their Lua states live and die on this thread.
    State state(userDir_, builtinDir_, cancel);
    for (;;) {
        Command command;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) break;
            command = std::move(queue_.front());
            queue_.pop_front();
            if (command.kind == Command::Kind::Scan) scanQueued_ = false;
            busy_ = true;
        }
        // A screensaver is the user's own script: nothing around it may end the worker.
        try {
            handle(state, command);
        } catch (const std::exception& e) {
            spdlog::warn("ScreensaverEngine: {}", e.what());
        }
        // Cleared after a failed or skipped advance too, since the exception has been caught by
        // now.
        if (command.kind == Command::Kind::Advance) advancing_[index(command.slot)] = false;
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
}

namespace {

// The installed screensavers, reported when they differ from what was reported last.
std::vector<ScreensaverMetadata> scanAndReport(const ScreensaverLoader& loader,
                                               std::optional<std::vector<ScreensaverMetadata>>& reported,
                                               Mailbox<ScreensaverReport>& reports) {
    std::vector<ScreensaverMetadata> found = loader.scan();
    if (!reported || *reported != found) {
        reported = found;
        ScreensaverReport report;
        report.kind = ScreensaverReport::Kind::Installed;
        report.installed = found;
        reports.post(std::move(report));
    }
    return found;
}

} // namespace

void ScreensaverWorker::handle(State& state, Command& command) {
    using Kind = Command::Kind;
    switch (command.kind) {
    case Kind::InstallBundled:
        state.loader.installBundled();
        return;
    case Kind::Scan:
        scanAndReport(state.loader, state.reported, *reports_);
        return;
    case Kind::Build:
        runBuild(state, command);
        return;
    case Kind::Advance:
        runAdvance(state, command);
        return;
    case Kind::PushSettings:
        runPushSettings(state, command);
        return;
    case Kind::ThemeColors:
        for (State::Slot& each : state.slots)
            if (auto* lua = state.lua(each)) lua->setThemeColors(command.colors);
        return;
    case Kind::DropPreview:
        // Replacing the whole slot closes its animator here on the worker thread. The new grid
        // starts without the background set in State's constructor, so it is set again.
        state.slots[index(ScreensaverSlot::Preview)] = {};
        state.slots[index(ScreensaverSlot::Preview)].grid.setBackground(screensaver::kOpaqueBlack);
        return;
    case Kind::UseBuiltIn:
        runUseBuiltIn(state, command);
        return;
    }
}

void ScreensaverWorker::runUseBuiltIn(State& state, const Command& command) {
    State::Slot& slot = state.slots[index(command.slot)];
    slot.animator = std::make_unique<screensaver::StarfieldAnimator>();
    slot.metadata.reset();
    // An advance that gets as far as comparing sizes has at least 1 row and 1 column, so it
    // differs from 0 by 0, resizes the grid and runs init.
    slot.grid.resize(0, 0);
    slot.accumulator = 0;
    ScreensaverReport report;
    report.kind = ScreensaverReport::Kind::Built;
    report.slot = command.slot;
    report.number = command.number;
    report.animatorName = slot.animator->name();
    reports_->post(std::move(report));
}

void ScreensaverWorker::runBuild(State& state, Command& command) {
    State::Slot& slot = state.slots[index(command.slot)];
    ScreensaverReport report;
    report.kind = ScreensaverReport::Kind::Built;
    report.slot = command.slot;
    report.number = command.number;
    // Scanning first lets a build find a folder added since the last scan; a changed list is
    // posted ahead of the Built report.
    const std::vector<ScreensaverMetadata> found = scanAndReport(state.loader, state.reported, *reports_);
    auto chosen = std::find_if(found.begin(), found.end(), [&](const auto& m) { return m.id == command.id; });
    // An empty or unknown id falls back to the first one found: asking for "gone" among "clock"
    // and "maze" builds "clock". With nothing found, begin equals end and no script is built.
    if (command.id.empty() || chosen == found.end()) chosen = found.begin();
    std::unique_ptr<screensaver::LuaScreensaverAnimator> animator;
    if (chosen != found.end()) {
        // Building runs the script's top level.
        const ScriptWatch::Call watched = watchCall(command.slot, chosen->id);
        animator = std::make_unique<screensaver::LuaScreensaverAnimator>(*chosen, state.cancel, testHostFunctions_);
        if (!animator->loaded()) animator.reset();
    }
    // Without a loaded script the outcome depends on the slot: the preview is emptied, while the
    // main slot keeps the animator it has, or gets the starfield if it has none. A report is
    // posted in each case, but report.built is filled only when a script loaded.
    if (animator) {
        // Colours and settings arrive after the script's top level has run and before init, which
        // waits for the next advance.
        animator->setThemeColors(std::move(command.colors));
        animator->setSettings(ScreensaverSettingsStore::effectiveValuesFrom(*chosen, command.values));
        spdlog::info("ScreensaverEngine: loaded Lua screensaver '{}'", chosen->id);
        // The one it replaces closes here, on this thread.
        slot.animator = std::move(animator);
        slot.metadata = *chosen;
        report.built = *chosen;
        // A new animator starts on a fresh grid: the next advance sizes it and runs init.
        slot.grid.resize(0, 0);
        slot.accumulator = 0;
    } else if (command.slot == ScreensaverSlot::Preview) {
        slot = {};
        slot.grid.setBackground(screensaver::kOpaqueBlack);
    } else if (!slot.animator) {
        spdlog::info("ScreensaverEngine: no Lua screensaver available; using C++ Starfield fallback");
        slot.animator = std::make_unique<screensaver::StarfieldAnimator>();
    }
    if (slot.animator) report.animatorName = slot.animator->name();
    reports_->post(std::move(report));
}

void ScreensaverWorker::runPushSettings(State& state, const Command& command) {
    for (size_t i = 0; i < 2; ++i) {
        State::Slot& each = state.slots[i];
        auto* lua = state.lua(each);
        if (!lua || !each.metadata) continue;
        lua->setSettings(ScreensaverSettingsStore::effectiveValuesFrom(*each.metadata, command.values));
        // A grid without a size has not been through init yet; the advance that sizes it will run
        // init with the new settings.
        if (each.grid.rows() < 1 || each.grid.cols() < 1) continue;
        {
            const ScriptWatch::Call watched = watchCall(static_cast<ScreensaverSlot>(i), each.metadata->id);
            // Runs init again on the existing grid so that the script can start over with the new
            // values.
            lua->init(each.grid);
        }
        ScreensaverReport report;
        report.slot = static_cast<ScreensaverSlot>(i);
        // No advance asked for this grid, so it goes out under the run current at this moment.
        report.number = currentRun_[i].load();
        report.grid = std::make_shared<const screensaver::CellGrid>(each.grid);
        reports_->post(std::move(report));
    }
}

void ScreensaverWorker::runAdvance(State& state, const Command& command) {
    const size_t i = index(command.slot);
    State::Slot& slot = state.slots[i];
    if (!slot.animator || command.rows <= 0 || command.cols <= 0) return;
    // Asked again before each frame, so a replaced run or a cancelled worker costs at most the
    // frame in progress.
    const auto current = [&] { return currentRun_[i].load() == command.number && !state.cancel->cancelled(); };
    if (!current()) return;
    const std::string id = slot.metadata ? slot.metadata->id : std::string();
    bool changed = false;
    if (command.rows != slot.grid.rows() || command.cols != slot.grid.cols()) {
        slot.grid.resize(command.rows, command.cols);
        const ScriptWatch::Call watched = watchCall(command.slot, id);
        slot.animator->init(slot.grid);
        // Time saved up for the old size is dropped; only this command's dt counts towards frames
        // on the new one.
        slot.accumulator = 0;
        changed = true;
    }
    const float step = stepSeconds(*slot.animator);
    // Time a cut-short advance left over is kept, but never more than the catch-up allows.
    slot.accumulator = std::min(slot.accumulator + std::clamp(command.dt, 0.0f, kMaxCatchUpSeconds),
                                kMaxCatchUpSeconds + step);
    const double started = threadSeconds();
    // At 15 fps the step is about 0.067 s: a dt of 0.1 draws one frame and leaves 0.033, and a
    // following dt of 0.05 makes 0.083, one more frame with 0.017 left. The cap of 0.317 allows 4
    // frames at most.
    while (slot.accumulator >= step && current()) {
        {
            const ScriptWatch::Call watched = watchCall(command.slot, id);
            slot.animator->frame(slot.grid, step);
        }
        slot.accumulator -= step;
        changed = true;
        // Tested after the frame, so even a slow script gets one frame per advance. The time not
        // yet drawn stays in the accumulator.
        if (threadSeconds() - started >= kStepSliceSeconds) break;
    }
    // With too little time for a step, such as a dt of 0.02 at 15 fps on an empty accumulator,
    // nothing is posted.
    if (!changed) return;
    ScreensaverReport report;
    report.slot = command.slot;
    report.number = command.number;
    // A copy, so the receiver can hold it while the worker draws the next frame into the slot's
    // own grid.
    report.grid = std::make_shared<const screensaver::CellGrid>(slot.grid);
    reports_->post(std::move(report));
}

} // namespace ovrin
