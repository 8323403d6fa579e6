#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct lua_State;

namespace ovrin {

class CancelToken;

// The one way the program runs Lua: a Lua 5.4 state with a reduced standard library, a memory ceiling and a
// budget per call that no script can escape.
//
// The budget: a count hook fires every kHookCount instructions on every thread of the state and adds them to one
// count per call, so coroutines share it; pattern matching charges its steps to the same count. Once the count
// passes the limit, or the call has run longer than kWallClockLimit (time spent waiting on the network through
// `suspendWallClock` excluded), or its cancel token is cancelled, the budget is spent for the rest of the call:
// the hook fires on every instruction of the running thread and the main thread and raises again, so `pcall`,
// `xpcall` and `coroutine.resume` catch it only to have it raised at their next instruction. Code that would run
// with hooks off is kept out: `setmetatable` refuses `__gc`, `xpcall` calls its handler after unwinding, and
// neither `load` nor the file loader accept bytecode (`string.dump` is gone).
//
// Everything a call does with the state (pushing arguments, the call, reading results) runs inside one protected
// call, so an error anywhere comes back as text and never aborts the process. Lua errors are C++ exceptions in
// this build; host functions catch std::exception only, which lets them pass.
//
// One owner, one thread at a time; no lock.
class LuaSandbox final {
public:
    using Pusher = std::function<int(lua_State*)>;
    using Reader = std::function<void(lua_State*)>;

    static constexpr uint64_t kDefaultMemoryLimit = 16 * 1024 * 1024;
    static constexpr int32_t kDefaultInstructionLimit = 50'000'000;
    static constexpr int kHookCount = 10'000;
    static constexpr std::chrono::milliseconds kWallClockLimit{2000};

    LuaSandbox();
    ~LuaSandbox();
    LuaSandbox(const LuaSandbox&) = delete;
    LuaSandbox& operator=(const LuaSandbox&) = delete;

    void close();
    lua_State* state() const { return state_; }

    void setMemoryLimit(uint64_t bytes) { memoryLimit_ = bytes; }
    void setInstructionLimit(int32_t count);
    // A cancelled token spends the budget of the call in progress at its next hook (a stop, a closed pane).
    void setCancelToken(std::shared_ptr<CancelToken> token) { cancel_ = std::move(token); }

    // Loads a text chunk from `path` (bytecode is refused) and runs its top level with the whole budget.
    bool load(const std::string& path, std::string& error);
    // Calls the global function `name`; `pushArgs` and `readResults` may be empty.
    bool callFunction(const std::string& name, const Pusher& pushArgs, const Reader& readResults, std::string& error);
    // Runs `body` on the state inside a protected call with the whole budget: registering host tables, reading a
    // manifest. Every use of the state outside `load` and `callFunction` goes through here, since any allocation
    // may raise Lua's memory error.
    bool protect(const Reader& body, std::string& error);

    uint64_t memoryUsed() const { return memoryUsed_; }
    bool memoryExceeded() const { return memoryExceeded_; }
    bool instructionsExceeded() const { return instructionsExceeded_; }

    // The sandbox of a state made here (any of its threads); null for another state.
    static LuaSandbox* of(lua_State* L);

    // While it lives, the call's wall clock stands still (a host function waiting on the network).
    class WallClockPause final {
    public:
        explicit WallClockPause(LuaSandbox* sandbox);
        ~WallClockPause();
        WallClockPause(const WallClockPause&) = delete;
        WallClockPause& operator=(const WallClockPause&) = delete;

    private:
        LuaSandbox* sandbox_;
        std::chrono::steady_clock::time_point start_;
    };

private:
    friend struct LuaSandboxAccess;

    bool create();
    void beginCall();
    // Adds `instructions` to the call's count; false once the budget is spent (and from then on).
    bool charge(lua_State* L, uint64_t instructions);
    void spend(lua_State* L);

    lua_State* state_ = nullptr;
    uint64_t memoryUsed_ = 0;
    uint64_t memoryLimit_ = kDefaultMemoryLimit;
    bool memoryExceeded_ = false;
    bool instructionsExceeded_ = false;
    bool patternTooComplex_ = false;
    int32_t instructionLimit_ = kDefaultInstructionLimit;

    uint64_t used_ = 0;
    bool spent_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    std::shared_ptr<CancelToken> cancel_;
};

} // namespace ovrin
