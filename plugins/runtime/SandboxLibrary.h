#pragma once

#include <span>

struct lua_State;

namespace ovrin::sandbox {

// How much work one call of a reachable function may do, and so what it charges to the call's budget.
// The count hook never fires inside a C function, so each of these charges before it returns.
enum class Bound {
    Fixed,        // a fixed amount of work
    PerArgument,  // one step per argument (at most Lua's stack limit of them)
    PerCharacter, // utf8.char: one formatted character per argument, several steps each
    PerResult,    // one step per result, and the bytes of the strings it returns
    PerByte,      // the bytes of its string arguments and of its results: one pass over data the memory limit caps
    Format,       // string.format: PerByte, and each floating-point conversion (up to hundreds of digits) on top
    Heap,         // collectgarbage: a collection walks the heap, which the memory limit caps
    Replaced,     // our own version, which charges every step of its loop (see SandboxFunctions.cpp)
    Patterns,     // the pattern matcher of third_party/lua-patterns, which charges its steps
};

// One function a script can reach through the standard library: "string.rep" is {"string", "rep"}; a global
// has no table.
struct ReachableFunction {
    const char* table;
    const char* name;
    Bound bound;
};

// One function the owners of a sandbox register (the host API), with what bounds its work. Listed here so that
// one place says what every function a script can call may cost; the functions themselves live with their API.
struct HostFunction {
    const char* name;
    const char* bound;
};

std::span<const ReachableFunction> reachableFunctions();
std::span<const HostFunction> hostFunctions();

// Opens the reduced standard library with every reachable function metered (a lua_CFunction for lua_pcall).
int openLibrary(lua_State* L);

} // namespace ovrin::sandbox
