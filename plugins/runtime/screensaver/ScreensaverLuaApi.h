#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

struct lua_State;

namespace ovrin::screensaver {

class CellGrid;

using ThemeColors = std::unordered_map<std::string, uint32_t>;

// What a `term` object draws into. The animator owns it and points `grid` at the grid only for the length of a
// call, so a `term` a script keeps past its call sees an empty grid.
struct TermTarget {
    CellGrid* grid = nullptr;
    const ThemeColors* themeColors = nullptr;
};

constexpr const char* kTermMetatable = "ovrin.screensaver.term";
constexpr const char* kAssetDirKey = "ovrin.screensaver.asset_dir";
constexpr uint64_t kMaxAssetBytes = 1024 * 1024;
// The largest screensaver.lua read, as for any script (LuaSandbox::kMaxScriptBytes): the shipped ones are under
// 5 KiB.
constexpr uint64_t kMaxScreensaverScriptBytes = 256 * 1024;

// Installs the `term` metatable (once per state), the global helpers and the asset folder. Runs inside the
// sandbox's protected call: it allocates.
void registerScreensaverApi(lua_State* L, const std::string& assetDir);
// Pushes a new `term` object bound to `target`.
void pushTerm(lua_State* L, TermTarget* target);

// The decoders and helpers behind the Lua functions, for the tests and the fuzz targets.
// "#RRGGBB" or "#AARRGGBB" in either case; false (and `out` unchanged) for anything else.
bool parseColor(std::string_view text, uint32_t& out);
// "#RRGGBB" of a packed colour; alpha is dropped.
std::string colorText(uint32_t packed);
// The first character of a string as `set` and `fill` take it; 0 for an empty or malformed start.
uint32_t firstCodePoint(std::string_view text);
std::string hsvColor(double h, double s, double v);
// "#000000" when either colour is malformed.
std::string lerpColor(std::string_view from, std::string_view to, double t);
double valueNoise(double x, double y);

} // namespace ovrin::screensaver
