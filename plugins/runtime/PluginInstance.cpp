/*
 * Runs one plug-in's Lua script and turns what it returns into stored rows and rendered widgets. A
 * poll run passes the text of `collect` to `transform`, and storeResult writes that result and
 * keeps its parsed form for the render hooks. Each step reports failure through a bool and an
 * error text, which the run hands to recordFailure; a full pass ends in recordSuccess. Both update
 * the health members under `healthMutex_`. setUpSandbox must have built the sandbox before a hook
 * is called, and the stop token is checked after script calls, before anything is recorded.
 */
#include "plugins/runtime/PluginInstance.h"

#include "app/CancelToken.h"
#include "app/platform/LogEscape.h"
#include "app/platform/Redact.h"
#include "plugins/runtime/KvApi.h"
#include "plugins/runtime/LuaHost.h"
#include "plugins/runtime/LuaJson.h"
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/NotifyApi.h"
#include "plugins/runtime/PluginDataStore.h"
#include "plugins/runtime/RenderHooks.h"
#include "plugins/runtime/Retention.h"
#include "plugins/runtime/ScriptWatch.h"
#include "ssh/StreamHandle.h"

#include <lua.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>

namespace ovrin {

namespace {

using Clock = std::chrono::steady_clock;

// Text read back from Lua ends at its first NUL byte.
std::string untilNul(std::string text) {
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

// What a log line may show of a command or an error a plug-in or a server gave.
std::string forLog(const std::string& text) { return escapeForLog(redactSecrets(text)); }

void pushConfig(lua_State* L, const nlohmann::json& cfg) {
    if (!pushJson(L, cfg)) throw std::runtime_error("configuration nested too deeply");
}

// The last value a hook returned when it is a string or a number, else empty.
std::string lastText(lua_State* L) {
    // The top index is the last value returned; 0 means that the hook returned nothing.
    const int top = lua_gettop(L);
    if (top == 0) return {};
    return untilNul(luahost::textAt(L, top).value_or(std::string()));
}

// A transform hook's result as text: a table as compact JSON, a string or number as it is, anything else empty.
// A table that cannot become JSON text fails the call with the converter's sentence.
std::string transformResult(lua_State* L) {
    const int top = lua_gettop(L);
    if (top == 0) return {};
    // Only the last return value counts, so `return 1, {a = 2}` gives the JSON text of the table.
    if (lua_type(L, top) == LUA_TTABLE) {
        LuaJsonResult json = luaToJson(L, top, LuaJsonRules::Transform, kMaxTransformResultBytes);
        if (!json.text) throw std::runtime_error("transform result: " + json.error);
        return std::move(*json.text);
    }
    std::string text = lastText(L);
    if (text.size() > kMaxTransformResultBytes) throw std::runtime_error("transform result: value too large");
    return text;
}

double systemSeconds() {
    using namespace std::chrono;
    using Ticks = duration<int64_t, std::ratio<1, 10'000'000>>;
    // Whole 100 ns ticks first, then seconds since the system clock's epoch with the fraction
    // kept: 15,000,000 ticks are 1.5.
    const auto ticks = duration_cast<Ticks>(system_clock::now().time_since_epoch());
    return static_cast<double>(ticks.count()) / 1e7;
}

// The members of one "_ts" or "_logs" element; a member of the wrong type ends the store.
std::string textMember(const nlohmann::json& element, const char* name) {
    const auto it = element.find(name);
    if (it == element.end()) return {};
    if (!it->is_string()) throw std::runtime_error(std::string("'") + name + "' is not a string");
    return it->get<std::string>();
}

// A missing member takes the fallback, but one of the wrong type throws: {} gives the fallback,
// {"value": "3"} ends the list.
double numberMember(const nlohmann::json& element, const char* name, double fallback) {
    const auto it = element.find(name);
    if (it == element.end()) return fallback;
    if (!it->is_number()) throw std::runtime_error(std::string("'") + name + "' is not a number");
    return it->get<double>();
}

std::string labelsMember(const nlohmann::json& element) {
    const auto it = element.find("labels");
    if (it == element.end()) return {};
    // Labels may be of any JSON type and are kept as compact text. The replace handler swaps
    // invalid UTF-8 for a replacement character, where the default handler would throw.
    return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The pointer leads into `value`, so it is good only while that value lives unchanged. Null covers
// a value that is no object, a missing member and a member that is no array.
const nlohmann::json* reservedArray(const nlohmann::json& value, const char* name) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(name);
    if (it == value.end() || !it->is_array()) return nullptr;
    return &*it;
}

const nlohmann::json& asObject(const nlohmann::json& element) {
    if (!element.is_object()) throw std::runtime_error("an element is not an object");
    return element;
}

} // namespace

PluginInstance::PluginInstance(const PluginMetadata& metadata, const ConnectionProfile& profile,
                               const PluginEngine::InstanceContext& context)
    : metadata_(metadata),
      ssh_{context.transport, profile, context.cancel, context.watch},
      store_(context.store),
      notifications_(context.notifications),
      settings_(context.settings),
      connectionId_(context.connectionKey),
      testHostFunctions_(context.testHostFunctions) {
    std::string error;
    // A set-up that fails after the stop token was cancelled is no fault of the plug-in, so it
    // leaves neither a log line nor the Error state.
    if (!setUpSandbox(error) && !stopped()) {
        std::string capped = capPluginError(std::move(error));
        spdlog::error("PluginInstance: failed to load {}: {}", metadata_.id, escapeForLog(capped));
        state_ = State::Error;
        std::lock_guard lock(healthMutex_);
        lastError_ = std::move(capped);
    }
}

PluginInstance::~PluginInstance() = default;

bool PluginInstance::stopped() const { return ssh_.cancel && ssh_.cancel->cancelled(); }

// Replaces the sandbox with a new one, registers the host API and runs the script's top level. The
// constructor and reload share it, and both decide themselves what a false result does to the
// state.
bool PluginInstance::setUpSandbox(std::string& error) {
    // The top level may wait on the server too, within a run's waiting.
    ssh_.beginRun();
    const ScriptWatch::Call watched(ssh_.watch.get(), LuaSandbox::kWallClockLimit);
    sandbox_ = std::make_unique<LuaSandbox>();
    // Set before the script loads, so that the token already covers its top level.
    sandbox_->setCancelToken(ssh_.cancel);
    const bool asks = std::find(metadata_.permissions.begin(), metadata_.permissions.end(), "notifications") !=
                      metadata_.permissions.end();
    // A permission that cannot be read is not granted.
    const bool granted = isNotifyPermissionGranted(settings_, metadata_.id, asks);
    // Host functions go in before the load because the script's top level may use them at once.
    // Without a store the script gets no kv API.
    const bool registered = sandbox_->protect([&](lua_State* L) {
        registerSshApi(L, &ssh_);
        if (store_) registerKvApi(L, store_, metadata_.id, connectionId_);
        registerNotifyApi(L, notifications_, metadata_.id, granted);
        if (testHostFunctions_) testHostFunctions_(L);
    }, error);
    if (!registered) return false;
    return sandbox_->load(metadata_.script_path, error);
}

// Takes effect with the next call: the hooks and isStreaming read `cfg_` afresh, so a change of
// mode is seen at the next run.
void PluginInstance::setConfig(const nlohmann::json& config) { cfg_ = config; }

bool PluginInstance::isStreaming() const {
    if (!metadata_.streaming || !cfg_.is_object()) return false;
    const auto mode = cfg_.find("mode");
    // A mode that is not a text reads as polling.
    return mode != cfg_.end() && mode->is_string() && mode->get_ref<const std::string&>() == "stream";
}

// Stops collection only: runCollection wants Active, while the render hooks refuse just Error, so
// a paused instance goes on rendering. The failure count and retry time stay until resume.
void PluginInstance::pause() { state_ = State::Paused; }

void PluginInstance::resume() {
    state_ = State::Active;
    clearBackoff();
}

// Puts the failure count, retry time and last error back to their starting values. The run history
// stays, so past failures still weigh in the success ratio.
void PluginInstance::clearBackoff() {
    std::lock_guard lock(healthMutex_);
    consecutiveFailures_ = 0;
    retryAt_ = {};
    lastError_.clear();
}

std::chrono::steady_clock::time_point PluginInstance::nextRetryAt() const {
    std::lock_guard lock(healthMutex_);
    return retryAt_;
}

// One lock over all the reads, so that the count, error, retry time and history belong to the same
// moment.
PluginHealth PluginInstance::health(size_t maxRuns) const {
    std::lock_guard lock(healthMutex_);
    PluginHealth health;
    health.consecutiveFailures = consecutiveFailures_;
    health.lastError = lastError_;
    health.nextRetry = retryAt_;
    health.successRatio = runs_.successRatio();
    health.recordedRuns = static_cast<int32_t>(runs_.size());
    health.recentFailures = runs_.failedRuns(maxRuns);
    return health;
}

// Runs nothing itself: it only removes the wait, and the state stays as it is.
void PluginInstance::retryNow() {
    clearBackoff();
    spdlog::info("Plugin {}: retry-now requested by user", metadata_.id);
}

void PluginInstance::recordFailure(const std::string& fullError) {
    // Capped before it is kept or logged: a script may raise an error of megabytes.
    const std::string error = capPluginError(fullError);
    // Copies for the log line, which is written after the lock is released so that health() on
    // another thread need not wait for logging.
    int32_t attempt = 0;
    int64_t delay = 0;
    {
        std::lock_guard lock(healthMutex_);
        lastError_ = error;
        attempt = ++consecutiveFailures_;
        delay = computeRetryBackoff(attempt, kPluginBackoff);
        retryAt_ = Clock::now() + std::chrono::milliseconds(delay);
        // Passing `error` here would cut it twice: 4096 bytes plus the note "… (904 bytes cut)" is
        // over the limit again, and the new note would count only the 19 bytes of the old one.
        runs_.push(false, fullError);  // the history caps what it keeps, as for every caller
    }
    spdlog::warn("Plugin {}: tick failed (attempt {}, backoff {}ms): {}", metadata_.id, attempt, delay,
                 forLog(error));
}

// Resets the fields itself because clearBackoff locks the same mutex, which is not recursive. One
// lock also keeps health() from seeing the reset without the new run.
void PluginInstance::recordSuccess() {
    std::lock_guard lock(healthMutex_);
    consecutiveFailures_ = 0;
    retryAt_ = {};
    lastError_.clear();
    runs_.push(true, {});
}

bool PluginInstance::callCollect(std::string& text, std::string& error) {
    // Cleared first, so a failed call cannot leave the text of an earlier one.
    text.clear();
    const ScriptWatch::Call watched(ssh_.watch.get(), LuaSandbox::kWallClockLimit);
    return sandbox_->callFunction("collect", [&](lua_State* L) {
        // Pushes the globals table, swaps the key for its `ssh` value and removes the table, so
        // that just the value stays as first argument. The raw read runs no metamethod a script
        // may have put on its globals.
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
        lua_pushliteral(L, "ssh");
        lua_rawget(L, -2);
        lua_remove(L, -2);
        pushConfig(L, cfg_);
        return 2;
    }, [&](lua_State* L) { text = lastText(L); }, error);
}

// Calls `transform` with the collected text and the configuration. `result` is written only when
// the hook has returned, so use it only after true.
bool PluginInstance::callTransform(const std::string& text, std::string& result, std::string& error) {
    const ScriptWatch::Call watched(ssh_.watch.get(), LuaSandbox::kWallClockLimit);
    return sandbox_->callFunction("transform", [&](lua_State* L) {
        luahost::pushText(L, text);
        pushConfig(L, cfg_);
        return 2;
    }, [&](lua_State* L) { result = transformResult(L); }, error);
}

// The same hook as callTransform, but the first argument is an array table of lines instead of one
// text.
bool PluginInstance::callTransformLines(const std::vector<std::string>& lines, std::string& result,
                                        std::string& error) {
    const ScriptWatch::Call watched(ssh_.watch.get(), LuaSandbox::kWallClockLimit);
    return sandbox_->callFunction("transform", [&](lua_State* L) {
        // The size is only a hint to Lua, capped at 1,048,576 slots so that the cast to int fits;
        // the table still grows for more lines.
        lua_createtable(L, static_cast<int>(std::min<size_t>(lines.size(), 1 << 20)), 0);
        lua_Integer index = 0;
        for (const std::string& line : lines) {
            luahost::pushText(L, line);
            // The table lies just below the line, and lua_rawseti pops the line. The index is
            // raised first, so the lines fill slots 1, 2, 3 as Lua arrays expect.
            lua_rawseti(L, -2, ++index);
        }
        pushConfig(L, cfg_);
        return 2;
    }, [&](lua_State* L) { result = transformResult(L); }, error);
}

// False means either that nothing ran (not Active, or stopped) or that the run failed; only a
// failed run changes the health.
bool PluginInstance::runCollection() {
    if (state_.load() != State::Active || stopped()) return false;
    // The collection and the render hooks after it share one run's waiting on the server.
    ssh_.beginRun();
    if (isStreaming()) return runStreamCycle();
    return runPollCycle();
}

bool PluginInstance::runPollCycle() {
    // A stream can be left open from before the configuration changed from stream mode to polling.
    if (stream_) dropStream();
    spdlog::debug("Plugin {}: collection started", metadata_.id);
    std::string text;
    std::string error;
    const bool collected = callCollect(text, error);
    // Checked before `collected`, since a call cut short by the stop must not count as a failed
    // run.
    if (stopped()) return false;
    if (!collected) {
        recordFailure(error);
        return false;
    }
    std::string result;
    const bool transformed = callTransform(text, result, error);
    if (stopped()) return false;
    if (!transformed) {
        recordFailure(error);
        return false;
    }
    // A refused result counts as a failed run like a script error, so it brings the same backoff.
    if (!storeResult(result, error)) {
        recordFailure(error);
        return false;
    }
    spdlog::debug("Plugin {}: transform complete, snapshot stored", metadata_.id);
    recordSuccess();
    return true;
}

// Builds a new sandbox from the script path, which discards the script's old Lua state. The
// configuration, run history and last snapshot stay.
bool PluginInstance::reload(std::string& error) {
    if (stream_) dropStream();
    error.clear();
    const bool loaded = setUpSandbox(error);
    if (stopped()) {
        error = "stopped";
        return false;
    }
    if (!loaded) {
        // A copy, because `error` also goes back to the caller in full.
        std::string capped = capPluginError(error);
        spdlog::error("PluginInstance: reload failed for {}: {}", metadata_.id, escapeForLog(capped));
        state_ = State::Error;
        std::lock_guard lock(healthMutex_);
        lastError_ = std::move(capped);
        return false;
    }
    state_ = State::Active;
    clearBackoff();
    // What was learnt about the old script's hooks does not hold for the new one, so both are
    // tried again.
    statusbarHookPresent_ = true;
    renderHookPresent_ = true;
    spdlog::info("Plugin {}: reloaded successfully", metadata_.id);
    return true;
}

// Needs no run of its own and starts no new waiting budget: it uses what runCollection's beginRun
// left.
IPluginInstance::StatusbarRender PluginInstance::callRenderStatusbar(StatusBarSegment& segment) {
    if (state_.load() == State::Error || !statusbarHookPresent_ || stopped()) return StatusbarRender::Unchanged;
    const ScriptWatch::Call watched(ssh_.watch.get(), LuaSandbox::kWallClockLimit);
    const RenderContext context{*sandbox_, metadata_.id, store_, connectionId_, cfg_,
                                snapshotParsed_ ? &snapshot_ : nullptr};
    return callRenderStatusbarHook(context, statusbarHookPresent_, segment);
}

bool PluginInstance::callRender(std::vector<widget::WidgetDesc>& widgets) {
    if (state_.load() == State::Error || !renderHookPresent_ || stopped()) return false;
    const ScriptWatch::Call watched(ssh_.watch.get(), LuaSandbox::kWallClockLimit);
    // The snapshot pointer is null until this instance has stored a result, which keeps "nothing
    // parsed yet" apart from a result that parsed to null.
    const RenderContext context{*sandbox_, metadata_.id, store_, connectionId_, cfg_,
                                snapshotParsed_ ? &snapshot_ : nullptr};
    return callRenderHook(context, renderHookPresent_, widgets);
}

// The qualifier is needed: inside the class the plain name finds this member, which takes no
// argument.
int32_t PluginInstance::logRetentionCount() const { return ovrin::logRetentionCount(metadata_.retention); }

namespace {

// The rows of one result's "_ts" (timeseries) or "_logs" (log) array; the first element of the wrong shape ends
// the list (what came before it stays). Throws the sentence for the script when the array holds too many.
void readRows(const nlohmann::json& value, const PluginMetadata& metadata, double now, PluginResultRows& rows) {
    const bool series = metadata.data_type == "timeseries";
    const nlohmann::json* array = reservedArray(value, series ? "_ts" : "_logs");
    if (!array) return;
    // Stands outside the try block so that its error reaches storeResult and fails the run; the
    // catch below would only log it.
    if (array->size() > PluginDataStore::kMaxRowsPerResult)
        throw std::runtime_error(std::string(series ? "_ts" : "_logs") + " holds " + std::to_string(array->size()) +
                                 " entries; a result may carry at most " +
                                 std::to_string(PluginDataStore::kMaxRowsPerResult));
    try {
        for (const nlohmann::json& element : *array) {
            const nlohmann::json& object = asObject(element);
            if (series) {
                // All samples of one result share `now`, while a log entry may bring its own
                // timestamp. {"value": 3} gives a sample of 3 with empty unit, series and labels.
                rows.samples.push_back({now, numberMember(object, "value", 0), textMember(object, "unit"),
                                        textMember(object, "series"), labelsMember(object)});
                continue;
            }
            PluginLogEntry entry;
            entry.timestamp = numberMember(object, "timestamp", now);
            entry.level = textMember(object, "level");
            entry.message = textMember(object, "message");
            entry.source = textMember(object, "source");
            entry.labels = labelsMember(object);
            // Added only once each member has been read, so an entry with a bad member is left out
            // whole.
            rows.logs.push_back(std::move(entry));
        }
    } catch (const std::exception& e) {
        spdlog::debug("Plugin {}: {} parse failed: {}", metadata.id, series ? "timeseries" : "log",
                      escapeForLog(e.what()));
    }
}

} // namespace

bool PluginInstance::storeResult(const std::string& result, std::string& error) {
    // Without a store the run still counts as a success, and the render hooks get no parsed
    // snapshot.
    if (!store_) return true;
    // Parsed once per run: the render hooks after it take this value instead of parsing the stored text again.
    nlohmann::json parsed = parseStoredJson(result);
    PluginResultRows rows;
    rows.snapshot = result;
    if (metadata_.data_type == "timeseries" || metadata_.data_type == "log") {
        // Text that is not JSON does not fail the run: it is stored as the snapshot, and readRows
        // finds no array in the null value.
        if (parsed.is_null() && !result.empty())
            spdlog::debug("Plugin {}: {} parse failed: not JSON within {} levels and {} bytes", metadata_.id,
                          metadata_.data_type, kLuaJsonMaxDepth, kMaxTransformResultBytes);
        try {
            readRows(parsed, metadata_, systemSeconds(), rows);
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
        rows.retentionSeconds = retentionSeconds(metadata_.retention);
        rows.keepLogs = logRetentionCount();
    }
    store_->writeResult(metadata_.id, connectionId_, rows);
    // Replaced only after the write, so a result refused above leaves the hooks with the previous
    // one. Moving is fine here because the rows hold their own copies.
    snapshot_ = std::move(parsed);
    snapshotParsed_ = true;
    return true;
}

} // namespace ovrin
