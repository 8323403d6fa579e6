#pragma once

#include "app/WidgetDesc.h"
#include "plugins/runtime/LuaSandbox.h"

#include <cstddef>
#include <string>
#include <vector>

struct lua_State;

// The `ui` table a render hook receives: sixteen builder functions that append widget descriptions to the list
// bound under the registry key "ovrin_widget_output", or return a colour name (threshold_color).
//
// Builders are forgiving about what they read (a wrong type takes its default) but not about how much: one render
// call may append at most kMaxDescriptions descriptions, nest rows and sections kMaxDepth deep, take
// kMaxTextBytes of text and visit kMaxElementsPerRender list elements, and every list is read by its raw length
// (no __len runs) up to kMaxListElements. Past a limit the builder raises "render output too large", and the call
// fails even when the plug-in catches that error: its output lives in host memory, outside the Lua memory limit.
namespace ovrin::widget {

inline constexpr const char* kOutputKey = "ovrin_widget_output";
inline constexpr const char* kOutputTooLarge = "render output too large";
inline constexpr size_t kMaxListElements = 10'000;
inline constexpr size_t kMaxDescriptions = 10'000;
inline constexpr int kMaxDepth = 16;
inline constexpr size_t kMaxTextBytes = 4 * 1024 * 1024;
inline constexpr size_t kMaxElementsPerRender = 1'000'000;

// Binds `out` as the output target with fresh limits and leaves a new `ui` table on the stack. Call inside a
// protected call (it allocates).
void pushUiTable(lua_State* L, std::vector<WidgetDesc>* out);
// The bound target, or null when none is bound.
std::vector<WidgetDesc>* outputTarget(lua_State* L);
// Unbinds the target: builders called later append nothing. Call inside a protected call.
void clearOutputTarget(lua_State* L);
// True once a builder of the latest pushUiTable has refused output past a limit.
bool outputExceeded(lua_State* L);

// Calls the global `function` with a new `ui` table bound to a new list as argument 1, followed by what `moreArgs`
// pushes (it returns their count; may be empty). The target is unbound again however the call ends. On success
// `out` is replaced by exactly the descriptions appended during the call; on failure it is untouched and `error`
// tells why.
bool callWithUi(LuaSandbox& sandbox, const std::string& function, const LuaSandbox::Pusher& moreArgs,
                std::vector<WidgetDesc>& out, std::string& error);

} // namespace ovrin::widget
