#include "plugins/runtime/LuaSandbox.h"

#include "app/CancelToken.h"
#include "app/platform/RegularFile.h"
#include "plugins/runtime/SandboxFunctions.h"
#include "plugins/runtime/SandboxLibrary.h"
#include "third_party/lua-patterns/LuaPatterns.h"

#include <fmt/format.h>
#include <lua.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

namespace ovrin {

namespace {

constexpr const char* kInstructionText = "CPU instruction limit exceeded";
constexpr const char* kMemoryText = "Memory limit exceeded";
constexpr const char* kPatternText = "pattern too complex";
constexpr const char* kNoStateText = "Lua state not initialized";

using Clock = std::chrono::steady_clock;

} // namespace

// The C callbacks below reach the sandbox's private state through this.
struct LuaSandboxAccess {
    static void* allocate(void* ud, void* block, size_t oldSize, size_t newSize);
    static void countHook(lua_State* L, lua_Debug* ar);
    // The extra space of each thread holds the sandbox pointer; its lowest bit (free, the pointer is aligned)
    // marks a coroutine the count hook ended.
    static void markEndedByBudget(lua_State* co) { *static_cast<uintptr_t*>(lua_getextraspace(co)) |= 1u; }
    static bool patternBudget(lua_State* L, size_t work);
    static int hookCount(const LuaSandbox& sandbox) {
        return std::clamp<int32_t>(sandbox.instructionLimit_, 1, LuaSandbox::kHookCount);
    }
    static void installHook(LuaSandbox& sandbox) {
        lua_sethook(sandbox.state_, countHook, LUA_MASKCOUNT, hookCount(sandbox));
    }
};

namespace {

// At most kErrorTextCap bytes of `text`, with a note of what was cut: a script's error of megabytes would
// otherwise be kept in lastError and in every history record.
std::string cappedText(std::string_view text) {
    if (text.size() <= LuaSandbox::kErrorTextCap) return std::string(text);
    return fmt::format("{} … ({} bytes cut)", text.substr(0, LuaSandbox::kErrorTextCap),
                       text.size() - LuaSandbox::kErrorTextCap);
}

// Text of an error value, read without metamethods: a __tostring that loops or fails must not run here.
std::string errorText(lua_State* L, int index) {
    switch (lua_type(L, index)) {
    case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return cappedText(std::string_view(text, length));
    }
    case LUA_TNUMBER:
        if (lua_isinteger(L, index)) return std::to_string(lua_tointeger(L, index));
        return fmt::format("{}", lua_tonumber(L, index));
    default:
        return fmt::format("(error object is a {} value)", lua_typename(L, lua_type(L, index)));
    }
}

struct CallFrame {
    const std::string* name;
    const LuaSandbox::Pusher* push;
    const LuaSandbox::Reader* read;
    bool notFunction = false;
    bool bodyOnly = false;  // run the reader alone: no lookup, no call
};

// Lookup, arguments, call and results in one protected call: an error in a pusher or reader (a memory error while
// building an argument table, a throwing conversion) is a failed call, not an unprotected error that aborts.
int protectedCall(lua_State* L) {
    auto* frame = static_cast<CallFrame*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    std::string failure;
    if (frame->bodyOnly) {
        try {
            (*frame->read)(L);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!failure.empty()) return luaL_error(L, "%s", cappedText(failure).c_str());
        return 0;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushlstring(L, frame->name->data(), frame->name->size());
    if (lua_rawget(L, 1) != LUA_TFUNCTION) {
        frame->notFunction = true;
        return 0;
    }
    lua_remove(L, 1);
    int count = 0;
    try {
        if (*frame->push) count = (*frame->push)(L);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) return luaL_error(L, "%s", cappedText(failure).c_str());
    lua_call(L, count, LUA_MULTRET);
    try {
        if (*frame->read) (*frame->read)(L);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) return luaL_error(L, "%s", cappedText(failure).c_str());
    return 0;
}

struct LoadFrame {
    const std::string* text;
    const std::string* chunkName;
};

int protectedLoad(lua_State* L) {
    auto* frame = static_cast<LoadFrame*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    // Compiled in pieces under the budget, as the script's own load is.
    if (sandbox::loadText(L, frame->text->data(), frame->text->size(), frame->chunkName->c_str()) != LUA_OK)
        return lua_error(L);
    lua_call(L, 0, 0);
    return 0;
}

int panic(lua_State* L) {
    spdlog::critical("LuaSandbox: unprotected error: {}", errorText(L, -1));
    return 0;
}

} // namespace

void* LuaSandboxAccess::allocate(void* ud, void* block, size_t oldSize, size_t newSize) {
    auto* sandbox = static_cast<LuaSandbox*>(ud);
    if (newSize == 0) {
        if (block) {
            sandbox->memoryUsed_ -= oldSize;
            std::free(block);
        }
        return nullptr;
    }
    // Without a block Lua passes an object kind, not a size, as the old size.
    const size_t before = block ? oldSize : 0;
    if (newSize > before) {
        const uint64_t growth = newSize - before;
        if (sandbox->memoryUsed_ + growth > sandbox->memoryLimit_) {
            sandbox->memoryExceeded_ = true;
            // Lua answers a refusal with a full collection before it gives up: that walk of the heap counts, or
            // a script could have allocations refused in a loop for free. The next check raises if it is spent.
            sandbox->used_ += sandbox->memoryUsed_ / LuaSandbox::kBytesPerInstruction;
            sandbox->sinceCheck_ = LuaSandbox::kHookCount;
            return nullptr;
        }
    }
    void* moved = std::realloc(block, newSize);
    if (!moved) return nullptr;
    sandbox->memoryUsed_ = sandbox->memoryUsed_ + newSize - before;
    if (newSize > before) {
        // A block is filled (and a grown one copied) by whatever asked for it, inside one instruction or library
        // call: its bytes count, so a call that builds megabytes and then fails has paid for them. Charged at the
        // next check, since an allocation cannot raise anything but Lua's memory error.
        const uint64_t work = newSize / LuaSandbox::kBytesPerInstruction;
        sandbox->used_ += work;
        sandbox->sinceCheck_ += work;
    }
    return moved;
}

void LuaSandboxAccess::countHook(lua_State* L, lua_Debug*) {
    LuaSandbox* sandbox = LuaSandbox::of(L);
    const int count = lua_gethookcount(L);
    if (!sandbox->account(L, static_cast<uint64_t>(count))) {
        sandbox->instructionsExceeded_ = true;
        // An error raised in a hook leaves hooks off in a coroutine for good (its resume does not restore them as
        // a pcall does): mark the thread so that closing it later cannot run its __close values unbudgeted.
        if (L != sandbox->state_) markEndedByBudget(L);
        // A hook runs in the frame of the interrupted function: level 0 names its chunk and line.
        luaL_where(L, 0);
        lua_pushstring(L, kInstructionText);
        lua_concat(L, 2);
        lua_error(L);
        return;
    }
    // A coroutine left firing on every instruction by an earlier call's spent budget gets the normal count back.
    if (count != hookCount(*sandbox)) lua_sethook(L, countHook, LUA_MASKCOUNT, hookCount(*sandbox));
    // Close to the ceiling the collector is moved on a step at a time as the script runs. Its own pacing starts a
    // cycle only once the heap has doubled since the last, which a ceiling below twice the live heap never lets
    // happen: every cycle would be an emergency one at a refused allocation, and a script allocating nothing it
    // keeps would end with the memory error.
    if (sandbox->memoryUsed_ > sandbox->memoryLimit_ / 8 * 7) lua_gc(L, LUA_GCSTEP, 0);
}

bool LuaSandboxAccess::patternBudget(lua_State* L, size_t work) {
    LuaSandbox* sandbox = LuaSandbox::of(L);
    if (!sandbox) return true;
    const bool wasSpent = sandbox->spent_;
    if (sandbox->account(L, work / LuaSandbox::kBytesPerInstruction)) return true;
    if (!wasSpent) sandbox->patternTooComplex_ = true;
    return false;
}

bool LuaSandbox::account(lua_State* L, uint64_t instructions) {
    if (!spent_) {
        used_ += instructions;
        sinceCheck_ += instructions;
        const uint64_t limit = static_cast<uint64_t>(std::max<int32_t>(instructionLimit_, 0));
        if (used_ <= limit && sinceCheck_ < static_cast<uint64_t>(kHookCount)) return true;
        sinceCheck_ = 0;
        const bool over = used_ > limit || Clock::now() > deadline_ || (cancel_ && cancel_->cancelled());
        if (!over) return true;
        spent_ = true;
    }
    spend(L);
    return false;
}

void LuaSandbox::spend(lua_State* L) {
    // From now on every instruction of these threads raises again, wherever a pcall caught the last error.
    lua_sethook(L, LuaSandboxAccess::countHook, LUA_MASKCOUNT, 1);
    if (state_ && state_ != L) lua_sethook(state_, LuaSandboxAccess::countHook, LUA_MASKCOUNT, 1);
}

void LuaSandbox::charge(lua_State* L, uint64_t instructions) {
    LuaSandbox* sandbox = of(L);
    if (!sandbox || sandbox->account(L, instructions)) return;
    if (!sandbox->patternTooComplex_) sandbox->instructionsExceeded_ = true;
    // Level 1 is the script's code that called the C function doing the work.
    luaL_where(L, 1);
    lua_pushstring(L, kInstructionText);
    lua_concat(L, 2);
    lua_error(L);
}

void LuaSandbox::checkpoint(lua_State* L) {
    LuaSandbox* sandbox = of(L);
    if (!sandbox) return;
    sandbox->sinceCheck_ = std::max<uint64_t>(sandbox->sinceCheck_, kHookCount);
    charge(L, 0);
}

bool LuaSandbox::endedByBudget(lua_State* co) {
    return (*static_cast<uintptr_t*>(lua_getextraspace(co)) & 1u) != 0;
}

LuaSandbox::PrintTurn LuaSandbox::nextPrintLine(size_t bytes) {
    if (printLines_ > kPrintLinesPerCall) return PrintTurn::Drop;
    if (printLines_ == kPrintLinesPerCall || printBytes_ + bytes > kPrintBytesPerCall) {
        printLines_ = kPrintLinesPerCall + 1;
        return PrintTurn::NoteDropped;
    }
    ++printLines_;
    printBytes_ += bytes;
    return PrintTurn::Log;
}

LuaSandbox::LuaSandbox() {
    static const bool budgetInstalled = [] {
        luapatterns::setWorkBudget(&LuaSandboxAccess::patternBudget);
        return true;
    }();
    (void)budgetInstalled;
    create();
}

LuaSandbox::~LuaSandbox() { close(); }

bool LuaSandbox::create() {
    state_ = lua_newstate(&LuaSandboxAccess::allocate, this);
    if (!state_) {
        spdlog::error("LuaSandbox: failed to create Lua state");
        return false;
    }
    lua_atpanic(state_, panic);
    *static_cast<LuaSandbox**>(lua_getextraspace(state_)) = this;
    lua_pushcfunction(state_, sandbox::openLibrary);
    if (lua_pcall(state_, 0, 0, 0) != LUA_OK) {
        spdlog::error("LuaSandbox: failed to create Lua state");
        lua_close(state_);
        state_ = nullptr;
        return false;
    }
    LuaSandboxAccess::installHook(*this);
    return true;
}

void LuaSandbox::close() {
    if (!state_) return;
    lua_close(state_);
    state_ = nullptr;
}

LuaSandbox* LuaSandbox::of(lua_State* L) {
    if (!L) return nullptr;
    const uintptr_t bits = *static_cast<uintptr_t*>(lua_getextraspace(L));
    return reinterpret_cast<LuaSandbox*>(bits & ~uintptr_t{1});
}

void LuaSandbox::setInstructionLimit(int32_t count) {
    instructionLimit_ = count;
    if (state_) LuaSandboxAccess::installHook(*this);
}

void LuaSandbox::beginCall() {
    memoryExceeded_ = false;
    instructionsExceeded_ = false;
    patternTooComplex_ = false;
    used_ = 0;
    sinceCheck_ = 0;
    spent_ = false;
    printLines_ = 0;
    printBytes_ = 0;
    deadline_ = Clock::now() + wallClockLimit_;
    lua_settop(state_, 0);
    LuaSandboxAccess::installHook(*this);
}

bool readScriptFile(const std::string& path, uint64_t maxBytes, std::string& bytes, std::string& error,
                    FileRefusal* refusal) {
    int systemError = 0;
    const FileRefusal why = readRegularFile(path, maxBytes, bytes, systemError);
    if (refusal) *refusal = why;
    switch (why) {
        case FileRefusal::None: return true;
        case FileRefusal::CannotOpen: error = "cannot open " + path + ": " + std::strerror(systemError); break;
        case FileRefusal::ReadFailed: error = "cannot read " + path + ": " + std::strerror(systemError); break;
        case FileRefusal::NotRegular: error = path + " is not a regular file"; break;
        case FileRefusal::TooLarge: error = path + " is larger than " + std::to_string(maxBytes) + " bytes"; break;
    }
    return false;
}

bool LuaSandbox::load(const std::string& path, std::string& error, uint64_t maxBytes) {
    if (!state_) {
        error = kNoStateText;
        return false;
    }
    std::string text;
    if (!readScriptFile(path, maxBytes ? maxBytes : kMaxScriptBytes, text, error)) return false;
    const std::string chunkName = "@" + path;
    beginCall();
    LoadFrame frame{&text, &chunkName};
    lua_pushcfunction(state_, protectedLoad);
    lua_pushlightuserdata(state_, &frame);
    const int status = lua_pcall(state_, 1, 0, 0);
    if (status == LUA_OK && !spent_) return true;
    error = status == LUA_OK ? std::string(kInstructionText) : errorText(state_, -1);
    lua_settop(state_, 0);
    return false;
}

bool LuaSandbox::endedByMemoryLimit(int status) const {
    return memoryExceeded_ && (status == LUA_ERRMEM || spent_);
}

bool LuaSandbox::protect(const Reader& body, std::string& error) {
    static const std::string kNoName;
    static const Pusher kNoPusher;
    if (!state_) {
        error = kNoStateText;
        return false;
    }
    beginCall();
    CallFrame frame{&kNoName, &kNoPusher, &body};
    frame.bodyOnly = true;
    lua_pushcfunction(state_, protectedCall);
    lua_pushlightuserdata(state_, &frame);
    const int status = lua_pcall(state_, 1, 0, 0);
    if (status == LUA_OK && !spent_) {
        lua_settop(state_, 0);
        return true;
    }
    error = status == LUA_OK ? std::string(kInstructionText) : errorText(state_, -1);
    if (endedByMemoryLimit(status)) error = kMemoryText;
    lua_settop(state_, 0);
    return false;
}

bool LuaSandbox::callFunction(const std::string& name, const Pusher& pushArgs, const Reader& readResults,
                              std::string& error) {
    if (!state_) {
        error = kNoStateText;
        return false;
    }
    beginCall();
    CallFrame frame{&name, &pushArgs, &readResults};
    lua_pushcfunction(state_, protectedCall);
    lua_pushlightuserdata(state_, &frame);
    const int status = lua_pcall(state_, 1, 0, 0);
    if (frame.notFunction) {
        lua_settop(state_, 0);
        error = cappedText("'" + name + "' is not a function");
        return false;
    }
    if (status == LUA_OK && !spent_) {
        lua_settop(state_, 0);
        return true;
    }
    error = status == LUA_OK ? std::string() : errorText(state_, -1);
    lua_settop(state_, 0);
    if (instructionsExceeded_ || (spent_ && !patternTooComplex_)) error = kInstructionText;
    else if (patternTooComplex_) error = kPatternText;
    if (endedByMemoryLimit(status)) error = kMemoryText;
    return false;
}

LuaSandbox::WallClockPause::WallClockPause(LuaSandbox* sandbox) : sandbox_(sandbox), start_(Clock::now()) {}

LuaSandbox::WallClockPause::~WallClockPause() {
    if (sandbox_) sandbox_->deadline_ += Clock::now() - start_;
}

} // namespace ovrin
