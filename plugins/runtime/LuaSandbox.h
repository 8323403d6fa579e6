#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct lua_State;

namespace ovrin {

class CancelToken;
enum class FileRefusal;

// Reads a script or asset file at `path` whole into `bytes`: only a regular file of at most `maxBytes`, opened
// without blocking (a FIFO or a device named like a script never holds the reader). False with a sentence in
// `error` when it is refused, and the reason in `refusal` when given.
bool readScriptFile(const std::string& path, uint64_t maxBytes, std::string& bytes, std::string& error,
                    FileRefusal* refusal = nullptr);

// The one way the program runs Lua: a Lua 5.4 state with a reduced standard library, a memory ceiling and a
// budget per call that no script can escape.
//
// The budget: a count hook fires every kHookCount instructions on every thread of the state and adds them to one
// count per call, so coroutines share it. The hook never runs inside a C function, so every library function a
// script can reach charges its own work to the same count (SandboxLibrary.cpp lists them with their bounds), before
// it does it where its size is known, and host functions do the same through `charge`; the allocator adds the
// bytes of every block it hands out, so work that fills memory and then fails counts as work that returns. Lua
// itself is built with the compiler's searches counted by the same hook and its long internal loops bounded
// (third_party/lua), and source reaches the compiler in pieces of kSourcePiece bytes, each charged before it is
// read. Once the count passes the limit, or the call has run longer than its wall-clock limit (time spent waiting
// on the network through `WallClockPause` excluded), or its cancel token is cancelled, the budget is spent for
// the rest of the call: the hook fires on every instruction of the running thread and the main thread and raises
// again, so `pcall`, `xpcall` and `coroutine.resume` catch it only to have it raised at their next instruction.
// Code that would run with hooks off is kept out: `setmetatable` refuses `__gc`, `xpcall` calls its handler after
// unwinding, a coroutine the hook ended never runs its to-be-closed values, and neither `load` nor the file loader
// accept bytecode (`string.dump` is gone).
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
    // Instructions between two checks of the budget: a few microseconds of ordinary code.
    static constexpr int kHookCount = 1'000;
    static constexpr std::chrono::milliseconds kWallClockLimit{2000};
    // The largest script file `load` reads unless told otherwise: fifty times the largest shipped plugin.lua or
    // screensaver.lua (under 5 KiB), while its compile stays a few milliseconds.
    static constexpr uint64_t kMaxScriptBytes = 256 * 1024;
    // Source is handed to the compiler in pieces of this size, the budget checked before each.
    static constexpr size_t kSourcePiece = 4 * 1024;
    // Bytes copied, scanned or decoded by library code that count as one instruction.
    static constexpr uint64_t kBytesPerInstruction = 4;
    // Longest error text a failed call reports; the rest is cut with a note.
    static constexpr size_t kErrorTextCap = 4096;
    // What print may log: each line, and per call (load, callFunction, protect) in lines and bytes.
    static constexpr size_t kPrintLineCap = 4096;
    static constexpr int kPrintLinesPerCall = 100;
    static constexpr size_t kPrintBytesPerCall = 64 * 1024;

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
    // How long one call, load or protected body may run (kWallClockLimit unless set); applies from the next one.
    void setWallClockLimit(std::chrono::milliseconds limit) { wallClockLimit_ = limit; }
    std::chrono::milliseconds wallClockLimit() const { return wallClockLimit_; }

    // Loads a text chunk from `path` (bytecode is refused) and runs its top level with the whole budget. The file
    // is read as readScriptFile reads it, up to `maxBytes` (0: kMaxScriptBytes). A load whose compile ends past
    // the deadline fails with the budget's error, even though the compile ended.
    bool load(const std::string& path, std::string& error, uint64_t maxBytes = 0);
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

    // Charges work a C function did for the script (a host function, a library function) to the running call.
    // When the budget is spent, the deadline has passed or the stop token is cancelled, raises the budget error
    // as a Lua error; so it is called only from C functions the script called, and before they return (and
    // inside their loops over script data). Cheap: the clock is read once every kHookCount instructions charged.
    static void charge(lua_State* L, uint64_t instructions);
    static void chargeBytes(lua_State* L, uint64_t bytes) { charge(L, 1 + bytes / kBytesPerInstruction); }
    // Reads the clock now, whatever was charged since the last check: raises the budget error as `charge` does
    // when the deadline has passed, the stop token is cancelled or the budget is spent. For the end of work that
    // charged before it started (a compile, whose last piece may have taken it past the deadline).
    static void checkpoint(lua_State* L);
    // True when the count hook raised the budget error inside coroutine `co`: Lua then leaves hooks off in that
    // thread for good, so nothing of it may run again (its to-be-closed values stay unclosed).
    static bool endedByBudget(lua_State* co);

    // print's allowance in the running call: whether a line of `bytes` may be logged, or the note that further
    // output was dropped, or nothing.
    enum class PrintTurn { Log, NoteDropped, Drop };
    PrintTurn nextPrintLine(size_t bytes);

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
    bool account(lua_State* L, uint64_t instructions);
    void spend(lua_State* L);
    // The call ended in the memory error the ceiling caused, or spent its budget on refused allocations. A refusal
    // that Lua's emergency collection answered leaves the call running: an error the script raises later is its
    // own, not the ceiling's.
    bool endedByMemoryLimit(int status) const;

    lua_State* state_ = nullptr;
    uint64_t memoryUsed_ = 0;
    uint64_t memoryLimit_ = kDefaultMemoryLimit;
    bool memoryExceeded_ = false;
    bool instructionsExceeded_ = false;
    bool patternTooComplex_ = false;
    int32_t instructionLimit_ = kDefaultInstructionLimit;

    std::chrono::milliseconds wallClockLimit_ = kWallClockLimit;
    uint64_t used_ = 0;
    uint64_t sinceCheck_ = 0;
    bool spent_ = false;
    int printLines_ = 0;
    size_t printBytes_ = 0;
    std::chrono::steady_clock::time_point deadline_{};
    std::shared_ptr<CancelToken> cancel_;
};

} // namespace ovrin
