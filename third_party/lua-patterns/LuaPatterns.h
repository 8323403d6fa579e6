#pragma once

// Lua 5.4.4's pattern matching (string.find, string.match, string.gmatch, string.gsub) with a step budget.
// The matcher is lstrlib.c's own, taken from Debian's lua5.4 5.4.4-3+deb12u1 source package (see README.md);
// the only change is that every step is charged, in batches, to a budget the host supplies.

struct lua_State;

namespace ovrin::luapatterns {

// Steps per charge. A step is one entry into the recursive matcher or one character scanned by a repetition.
inline constexpr unsigned kStepBatch = 4096;

// Charged with `steps` matcher steps; returns false when the host's budget is spent, and the match then fails
// with the Lua error "pattern too complex". Called on the thread running the match, inside the Lua call.
using StepBudget = bool (*)(lua_State* L, unsigned steps);

// Process-wide: the one budget every state's matcher charges. Set once, before any state opens the functions.
void setStepBudget(StepBudget budget);

// Replaces find, match, gmatch and gsub in the table at the top of the stack (the string library table).
void open(lua_State* L);

} // namespace ovrin::luapatterns
