#pragma once

// Lua 5.4.4's pattern matching (string.find, string.match, string.gmatch, string.gsub) with a work budget.
// The matcher is lstrlib.c's own, taken from Debian's lua5.4 5.4.4-3+deb12u1 source package (see README.md);
// the only change is that its work is charged, in batches and before it is done, to a budget the host supplies.

#include <cstddef>

struct lua_State;

namespace ovrin::luapatterns {

// Work is counted in bytes: each byte the matcher scans (a subject, a bracket class, a replacement string),
// compares (a back-reference, a plain search) or copies (a capture, a replacement) counts one, and each step of
// its recursion (an entry into the matcher, a position a repetition tries again) and each escape of a replacement
// string counts kStepWork.
inline constexpr unsigned kStepWork = 16;
// Work charged at a time: a few tens of microseconds of matching.
inline constexpr unsigned kWorkBatch = 64 * 1024;

// Charged with `work` (see above) before the matcher does it; returns false when the host's budget is spent, and
// the match then fails with the Lua error "pattern too complex". Called on the thread running the match, inside
// the Lua call.
using WorkBudget = bool (*)(lua_State* L, size_t work);

// Process-wide: the one budget every state's matcher charges. Set once, before any state opens the functions.
void setWorkBudget(WorkBudget budget);

// Replaces find, match, gmatch and gsub in the table at the top of the stack (the string library table).
void open(lua_State* L);

} // namespace ovrin::luapatterns
