/*
 * Gives screensaver scripts a drawing object and global helpers for numbers, colours, noise and
 * asset reading. registerScreensaverApi sets up the metatable, the globals and the asset
 * directory; it has to run on a state before pushTerm, which wraps a host pointer in a userdata
 * with that metatable. Drawing methods find their grid through that pointer, turn 1-based script
 * coordinates into 0-based ones, charge their cost to the sandbox and then call the CellGrid.
 * Colours are text on the script side and one packed 32-bit value on the host side, with
 * parseColor and colorText converting between them.
 */
#include "plugins/runtime/screensaver/ScreensaverLuaApi.h"

#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/screensaver/CellGrid.h"
#include "app/platform/RegularFile.h"

#include <fmt/format.h>
#include <lua.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;

namespace ovrin::screensaver {

namespace {

// --- helpers -------------------------------------------------------------------------------------------------

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns pairs of hex digits into bytes. The length has to be even and `out` must hold half as many
// bytes; parseColor passes 6 or 8 digits. On a bad digit the earlier bytes have already been
// written.
bool hexBytes(std::string_view digits, uint8_t* out) {
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = hexDigit(digits[i]);
        const int low = hexDigit(digits[i + 1]);
        if (high < 0 || low < 0) return false;
        out[i / 2] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

// Red sits in the lowest byte and alpha in the highest: pack(255, 128, 0, 255) is 0xFF0080FF.
// colorText and lerpColor take the channels out by the same shifts, so the layout must change in
// all of them together.
uint32_t pack(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return uint32_t{r} | (uint32_t{g} << 8) | (uint32_t{b} << 16) | (uint32_t{a} << 24);
}

// A channel on the 0..1 scale as a byte: NaN counts as 0, everything is clamped before the conversion.
uint8_t channelByte(double value) {
    if (std::isnan(value)) return 0;
    const double scaled = std::round(value * 255.0);
    // The clamp also takes care of infinities. An input of 0.5 scales to 127.5, which rounds away
    // from zero to 128.
    return static_cast<uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

std::string rgbText(double r, double g, double b) {
    return fmt::format("#{:02X}{:02X}{:02X}", channelByte(r), channelByte(g), channelByte(b));
}

double clamp01(double value) { return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0); }

// A double as a 32-bit integer that wraps like the integer arithmetic around it; NaN and infinities count as 0.
int32_t wrapToInt32(double value) {
    if (!std::isfinite(value)) return 0;
    const double wrapped = std::fmod(value, 4294967296.0);  // exact, within ±2^32
    // Goes through int64_t because converting a negative double straight to an unsigned type is
    // undefined. 4294967297 ends up as 1 and 2147483648 as -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(wrapped)));
}

// A scrambled value in [0, 1) that depends only on the two cell numbers, so a cell gives the same
// value on every call. The mixing uses unsigned integers, whose overflow wraps by definition.
double cellHash(int32_t i, int32_t j) {
    uint32_t k = (static_cast<uint32_t>(i) * 73856093u) ^ (static_cast<uint32_t>(j) * 19349663u);
    k = (k ^ 61u) ^ (k >> 16);
    k = k * 9u;
    k = k ^ (k >> 4);
    k = k * 0x27D4EB2Du;
    k = k ^ (k >> 15);
    // Keeps 24 bits and divides by 2^24, so the result is exact in a double and stays below 1.
    return static_cast<double>(k & 0xFFFFFFu) / 16777216.0;
}

// Writes `cp` as one to four UTF-8 bytes, the first with the high bits and each later one with six
// more. U+2500 takes the third branch and gives E2 94 80; 0 gives a single NUL byte.
void appendCodePoint(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | ((cp >> 18) & 0x07)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// --- term ----------------------------------------------------------------------------------------------------

// Every method charges its work to the running call before it does it (the count hook never fires inside a C
// function): the bytes of a text it decodes, the cells of the grid it may write, clipped to the grid.
constexpr uint64_t kMethodCost = 16;

// Cells of the rectangle spanned by two corners, both included, that lie on the grid.
uint64_t cellsWithin(const CellGrid& grid, int64_t r0, int64_t c0, int64_t r1, int64_t c1) {
    const auto span = [](int64_t a, int64_t b, int64_t size) {
        // Clips the interval to the grid and counts both ends: -2 and 5 on 4 rows give 3 - 0 + 1 =
        // 4, while 10 and 12 give 3 - 10 + 1 = -6, which counts as no cells below. The 64-bit
        // arguments keep the subtraction from overflowing.
        return std::min<int64_t>(std::max(a, b), size - 1) - std::max<int64_t>(std::min(a, b), 0) + 1;
    };
    const int64_t rows = span(r0, r1, grid.rows());
    const int64_t cols = span(c0, c1, grid.cols());
    return rows > 0 && cols > 0 ? static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) : 0;
}

// The fixed part makes even a call that touches no cell cost something, so a loop of off-grid
// draws still uses up budget.
void chargeCells(lua_State* L, uint64_t cells) {
    LuaSandbox::charge(L, kMethodCost + cells / LuaSandbox::kBytesPerInstruction);
}

// luaL_checkudata raises a Lua error when the first argument is not a term, as when a script
// writes term.rows() instead of term:rows().
CellGrid& targetGrid(lua_State* L) {
    auto* target = *static_cast<TermTarget**>(luaL_checkudata(L, 1, kTermMetatable));
    if (target && target->grid) return *target->grid;
    // A term kept past its call draws into nothing.
    thread_local CellGrid detached;
    return detached;
}

// A 1-based coordinate as the grid's 0-based one; values beyond 32 bits are clamped, so they stay off the grid.
int32_t coordinate(lua_State* L, int index) {
    const lua_Integer value = luaL_checkinteger(L, index);
    // Subtracting 1 from the smallest integer would overflow, so that value stays as it is; it is
    // off the grid either way.
    const lua_Integer zeroBased = value > std::numeric_limits<lua_Integer>::min() ? value - 1 : value;
    return static_cast<int32_t>(std::clamp<lua_Integer>(zeroBased, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
}

// Only a real `true` counts, not other values Lua treats as true, such as 1 or a string.
bool flagField(lua_State* L, int table, const char* name) {
    lua_getfield(L, table, name);
    const bool set = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
    lua_pop(L, 1);
    return set;
}

// The colour of a string field, or `fallback` when it is absent or malformed.
uint32_t colorField(lua_State* L, int table, const char* name, uint32_t fallback) {
    lua_getfield(L, table, name);
    uint32_t color = fallback;
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        // The result can be ignored because parseColor leaves `color`, and with it the fallback,
        // untouched on failure. It runs before the pop, while the string is still on the stack.
        parseColor(std::string_view(text, length), color);
    }
    lua_pop(L, 1);
    return color;
}

CellStyle styleArg(lua_State* L, int index) {
    CellStyle style;
    if (lua_type(L, index) != LUA_TTABLE) return style;
    style.fg = colorField(L, index, "fg", kOpaqueWhite);
    style.bg = colorField(L, index, "bg", kTransparent);
    style.bold = flagField(L, index, "bold");
    style.dim = flagField(L, index, "dim");
    style.italic = flagField(L, index, "italic");
    style.underline = flagField(L, index, "underline");
    style.reverse = flagField(L, index, "reverse");
    style.blink = flagField(L, index, "blink");
    return style;
}

// Takes the first character of a required argument and ignores the rest. Empty text gives 0, and a
// number is accepted as its text, so 7 stands for "7".
uint32_t charArg(lua_State* L, int index) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return firstCodePoint(std::string_view(text, length));
}

// The `char` option of hline and vline; 0 when absent (the grid then draws its default line).
uint32_t charOption(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TTABLE) return 0;
    lua_getfield(L, index, "char");
    uint32_t cp = 0;
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        cp = firstCodePoint(std::string_view(text, length));
    }
    lua_pop(L, 1);
    return cp;
}

int termRows(lua_State* L) {
    lua_pushinteger(L, targetGrid(L).rows());
    return 1;
}

int termCols(lua_State* L) {
    lua_pushinteger(L, targetGrid(L).cols());
    return 1;
}

int termClear(lua_State* L) {
    CellGrid& grid = targetGrid(L);
    chargeCells(L, static_cast<uint64_t>(grid.rows()) * static_cast<uint64_t>(grid.cols()));
    const uint32_t bg = lua_type(L, 2) == LUA_TTABLE ? colorField(L, 2, "bg", kTransparent) : kTransparent;
    grid.clear(bg);
    return 0;
}

int termSet(lua_State* L) {
    CellGrid& grid = targetGrid(L);
    const int32_t row = coordinate(L, 2);
    const int32_t col = coordinate(L, 3);
    const uint32_t cp = charArg(L, 4);
    chargeCells(L, 1);
    grid.set(row, col, cp, styleArg(L, 5));
    return 0;
}

int termPrint(lua_State* L) {
    CellGrid& grid = targetGrid(L);
    const int32_t row = coordinate(L, 2);
    const int32_t col = coordinate(L, 3);
    size_t length = 0;
    const char* text = luaL_checklstring(L, 4, &length);
    // Every byte is decoded, wherever it lands: a text above the grid is read to its end.
    chargeCells(L, length);
    grid.print(row, col, std::string_view(text, length), styleArg(L, 5));
    return 0;
}

int termBox(lua_State* L) {
    CellGrid& grid = targetGrid(L);
    const int32_t r1 = coordinate(L, 2);
    const int32_t c1 = coordinate(L, 3);
    const int32_t r2 = coordinate(L, 4);
    const int32_t c2 = coordinate(L, 5);
    chargeCells(L, cellsWithin(grid, r1, c1, r2, c2));
    const CellStyle style = styleArg(L, 6);
    BoxStyle boxStyle = BoxStyle::Light;
    uint32_t fillBackground = 0;
    if (lua_type(L, 6) == LUA_TTABLE) {
        lua_getfield(L, 6, "style");
        if (lua_type(L, -1) == LUA_TSTRING) {
            // The view points into the Lua string, so it is compared before the pop. An unknown
            // name keeps the light style.
            const std::string_view name = lua_tostring(L, -1);
            if (name == "heavy") boxStyle = BoxStyle::Heavy;
            else if (name == "double") boxStyle = BoxStyle::Double;
            else if (name == "rounded") boxStyle = BoxStyle::Rounded;
        }
        lua_pop(L, 1);
        fillBackground = colorField(L, 6, "fill_bg", 0);
    }
    grid.box(r1, c1, r2, c2, boxStyle, style, fillBackground);
    return 0;
}

int termFill(lua_State* L) {
    CellGrid& grid = targetGrid(L);
    const int32_t r1 = coordinate(L, 2);
    const int32_t c1 = coordinate(L, 3);
    const int32_t r2 = coordinate(L, 4);
    const int32_t c2 = coordinate(L, 5);
    uint32_t cp = charArg(L, 6);
    // charArg gives 0 for empty text; the fill then uses a space.
    if (cp == 0) cp = U' ';
    chargeCells(L, cellsWithin(grid, r1, c1, r2, c2));
    // Both corners included: the half-open fill gets the smaller 0-based bound and the larger 1-based one.
    const auto lower = [](int32_t a, int32_t b) { return std::min(a, b); };
    // Script rows 2 and 4 arrive as 1 and 3; `lower` gives 1 and `upper` 3 + 1 = 4, so rows 1, 2
    // and 3 are filled. The largest value is kept because adding 1 would overflow.
    const auto upper = [](int32_t a, int32_t b) { return std::max(a, b) == std::numeric_limits<int32_t>::max()
                                                             ? std::max(a, b)
                                                             : std::max(a, b) + 1; };
    grid.fill(lower(r1, r2), lower(c1, c2), upper(r1, r2), upper(c1, c2), cp, styleArg(L, 7));
    return 0;
}

int termHline(lua_State* L) {
    CellGrid& grid = targetGrid(L);
    const int32_t row = coordinate(L, 2);
    const int32_t c1 = coordinate(L, 3);
    const int32_t c2 = coordinate(L, 4);
    chargeCells(L, cellsWithin(grid, row, c1, row, c2));
    // The same table supplies the `char` option and the style fields.
    grid.hline(row, c1, c2, charOption(L, 5), styleArg(L, 5));
    return 0;
}

int termVline(lua_State* L) {
    CellGrid& grid = targetGrid(L);
    const int32_t col = coordinate(L, 2);
    const int32_t r1 = coordinate(L, 3);
    const int32_t r2 = coordinate(L, 4);
    chargeCells(L, cellsWithin(grid, r1, col, r2, col));
    grid.vline(col, r1, r2, charOption(L, 5), styleArg(L, 5));
    return 0;
}

int termGet(lua_State* L) {
    CellGrid& grid = targetGrid(L);
    chargeCells(L, 1);
    const Cell cell = grid.get(coordinate(L, 2), coordinate(L, 3));
    std::string ch;
    // A code point of 0 becomes one NUL byte, which lua_pushlstring keeps because it takes a
    // length.
    appendCodePoint(ch, cell.codePoint);
    lua_createtable(L, 0, 9);
    lua_pushlstring(L, ch.data(), ch.size());
    lua_setfield(L, -2, "char");
    // colorText drops the alpha byte, so a script cannot see from `bg` whether the background is
    // transparent.
    const std::string fg = colorText(cell.fg);
    const std::string bg = colorText(cell.bg);
    lua_pushstring(L, fg.c_str());
    lua_setfield(L, -2, "fg");
    lua_pushstring(L, bg.c_str());
    lua_setfield(L, -2, "bg");
    const std::pair<const char*, uint8_t> flags[] = {{"bold", kBold},           {"dim", kDim},
                                                     {"italic", kItalic},       {"underline", kUnderline},
                                                     {"reverse", kReverse},     {"blink", kBlink}};
    for (const auto& [name, bit] : flags) {
        lua_pushboolean(L, (cell.attributes & bit) != 0);
        lua_setfield(L, -2, name);
    }
    return 1;
}

// Returns nil when the name is unknown, the term has no target or no theme colours were supplied.
// It reads the target itself instead of calling targetGrid because it needs the colours and not
// the grid.
int termThemeColor(lua_State* L) {
    auto* target = *static_cast<TermTarget**>(luaL_checkudata(L, 1, kTermMetatable));
    size_t length = 0;
    const char* given = luaL_checklstring(L, 2, &length);
    chargeCells(L, length);
    const std::string name = given;
    const ThemeColors* colors = target ? target->themeColors : nullptr;
    const auto it = colors ? colors->find(name) : ThemeColors::const_iterator{};
    if (!colors || it == colors->end()) {
        lua_pushnil(L);
        return 1;
    }
    const std::string text = colorText(it->second);
    lua_pushstring(L, text.c_str());
    return 1;
}

// --- globals -------------------------------------------------------------------------------------------------

int luaClamp(lua_State* L) {
    const double x = luaL_checknumber(L, 1);
    const double lo = luaL_checknumber(L, 2);
    const double hi = luaL_checknumber(L, 3);
    // The upper bound is applied last and wins when lo > hi: clamp(5, 10, 1) gives 1. A NaN for x
    // gives way to lo, because the comparison inside std::max is then false.
    lua_pushnumber(L, std::min(hi, std::max(lo, x)));
    return 1;
}

int luaMap(lua_State* L) {
    const double x = luaL_checknumber(L, 1);
    const double a = luaL_checknumber(L, 2);
    const double b = luaL_checknumber(L, 3);
    const double c = luaL_checknumber(L, 4);
    const double d = luaL_checknumber(L, 5);
    // An empty input range returns c instead of dividing by zero. The result is not clamped:
    // map(15, 0, 10, 0, 100) gives 150.
    lua_pushnumber(L, a == b ? c : (x - a) / (b - a) * (d - c) + c);
    return 1;
}

int luaLerpColor(lua_State* L) {
    size_t fromLength = 0, toLength = 0;
    const char* from = luaL_checklstring(L, 1, &fromLength);
    const char* to = luaL_checklstring(L, 2, &toLength);
    const double t = luaL_checknumber(L, 3);
    const std::string text = lerpColor(std::string_view(from, fromLength), std::string_view(to, toLength), t);
    lua_pushstring(L, text.c_str());
    return 1;
}

int luaHsv(lua_State* L) {
    const std::string text = hsvColor(luaL_checknumber(L, 1), luaL_checknumber(L, 2), luaL_checknumber(L, 3));
    lua_pushstring(L, text.c_str());
    return 1;
}

int luaNoise(lua_State* L) {
    const double x = luaL_checknumber(L, 1);
    const double y = luaL_optnumber(L, 2, 0.0);
    lua_pushnumber(L, valueNoise(x, y));
    return 1;
}

// Returns nil and a message, so a script can test the result instead of catching an error.
int assetFailure(lua_State* L, const char* message) {
    lua_pushnil(L);
    lua_pushstring(L, message);
    return 2;
}

// Returns a file's bytes as a Lua string. The order of the steps matters: the directory and the
// requested path are both resolved, then compared, and only then is the file opened. An argument
// that is no string or number still raises an error.
int luaLoadAsset(lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    LuaSandbox::charge(L, kMethodCost + length / LuaSandbox::kBytesPerInstruction);
    // No path this long resolves; refused before the path library splits megabytes into components.
    if (length >= PATH_MAX) return assetFailure(L, "load_asset: path resolution failed");
    const std::string argument = text;
    lua_getfield(L, LUA_REGISTRYINDEX, kAssetDirKey);
    const std::string folder = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    if (folder.empty()) return assetFailure(L, "load_asset: no screensaver directory registered");
    std::error_code ec;
    const std::string base = fs::weakly_canonical(fs::path(folder), ec).string();
    if (ec || base.empty()) return assetFailure(L, "load_asset: base path resolution failed");
    // Resolves `..` and symbolic links before the comparison. Joining an absolute argument
    // replaces the base altogether, which the prefix test below then catches.
    const fs::path candidatePath = fs::weakly_canonical(fs::path(base) / argument, ec);
    const std::string candidate = candidatePath.string();
    if (ec || candidate.empty()) return assetFailure(L, "load_asset: path resolution failed");
    // The prefix has to end at a separator: with base /s/rain, /s/rain/a.txt passes but
    // /s/rainbow/a.txt does not.
    const bool within = candidate.compare(0, base.size(), base) == 0 &&
                        (candidate.size() == base.size() || candidate[base.size()] == fs::path::preferred_separator);
    if (!within) return assetFailure(L, "load_asset: path escapes screensaver directory");
    // Opened without blocking and read only when it is a regular file below the cap: a FIFO or a device named like
    // an asset is refused, not waited on.
    std::string bytes;
    int systemError = 0;
    if (const FileRefusal refusal = readRegularFile(candidate, kMaxAssetBytes, bytes, systemError);
        refusal != FileRefusal::None) {
        switch (refusal) {
        case FileRefusal::TooLarge:
            return assetFailure(L, "load_asset: file too large");
        case FileRefusal::ReadFailed:
            return assetFailure(L, "load_asset: short read");
        // Every other refusal gets this one message, so a script cannot tell a missing file from
        // one refused for another reason.
        default:
            return assetFailure(L, "load_asset: file not found");
        }
    }
    // The size is known only after reading, so the charge comes here, before the bytes are copied
    // into the Lua state.
    LuaSandbox::chargeBytes(L, bytes.size());
    lua_pushlstring(L, bytes.data(), bytes.size());
    return 1;
}

} // namespace

// Accepts #RRGGBB, taken as opaque, and #AARRGGBB with the alpha first. `out` is written only on
// success, and colorField relies on that for its fallback.
bool parseColor(std::string_view text, uint32_t& out) {
    if (text.empty() || text[0] != '#') return false;
    uint8_t bytes[4] = {};
    if (text.size() == 7) {
        if (!hexBytes(text.substr(1), bytes)) return false;
        out = pack(bytes[0], bytes[1], bytes[2], 0xFF);
        return true;
    }
    if (text.size() == 9) {
        if (!hexBytes(text.substr(1), bytes)) return false;
        // bytes[0] is the alpha: "#80FF0000" is a half-transparent red and packs to 0x800000FF.
        out = pack(bytes[1], bytes[2], bytes[3], bytes[0]);
        return true;
    }
    return false;
}

std::string colorText(uint32_t packed) {
    return fmt::format("#{:02X}{:02X}{:02X}", packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF);
}

// Takes the payload bits of the lead byte and adds six bits for each following byte: E2 94 80
// starts as 2, becomes 0x94 and ends as 0x2500. Empty text, a leading continuation byte and a
// sequence cut short give 0.
uint32_t firstCodePoint(std::string_view text) {
    if (text.empty()) return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return lead;
    size_t more = 0;
    uint32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        more = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() <= more) return 0;
    for (size_t i = 1; i <= more; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if (next == 0) return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    return cp;
}

std::string hsvColor(double h, double s, double v) {
    // fmod keeps the sign of its first argument, so -30 stays -30 and the next line makes it 330.
    double hue = std::isfinite(h) ? std::fmod(h, 360.0) : 0.0;
    if (hue < 0) hue += 360.0;
    if (hue >= 360.0) hue = 0.0;  // -1e-20 + 360 rounds to 360
    s = clamp01(s);
    v = clamp01(v);
    const double c = v * s;
    const double sector = hue / 60.0;
    // The channel that rises or falls within the sector. For hue 30 the sector is 0.5 and x = c *
    // (1 - |0.5 - 1|) = 0.5c, so hsv(30, 1, 1) gives #FF8000.
    const double x = c * (1.0 - std::fabs(std::fmod(sector, 2.0) - 1.0));
    const double m = v - c;
    double r = 0, g = 0, b = 0;
    if (sector < 1) r = c, g = x;
    else if (sector < 2) r = x, g = c;
    else if (sector < 3) g = c, b = x;
    else if (sector < 4) g = x, b = c;
    else if (sector < 5) r = x, b = c;
    else r = c, b = x;
    // Adding m lifts all three channels by the same amount, so the largest of them equals v.
    return rgbText(r + m, g + m, b + m);
}

std::string lerpColor(std::string_view from, std::string_view to, double t) {
    uint32_t a = 0, b = 0;
    if (!parseColor(from, a) || !parseColor(to, b)) return "#000000";
    t = clamp01(t);
    const auto channel = [&](int shift) {
        const double x = static_cast<double>((a >> shift) & 0xFF) / 255.0;
        const double y = static_cast<double>((b >> shift) & 0xFF) / 255.0;
        // Alpha takes no part. From #000000 to #FFFFFF at t = 0.5 each channel comes to 0.5, which
        // is written as 80.
        return x + (y - x) * t;
    };
    return rgbText(channel(0), channel(8), channel(16));
}

// Hashes the four corners of the unit cell around the point and blends them, first along x and
// then along y. Neighbouring cells hash the same shared corners, so the values meet at their
// borders without a jump.
double valueNoise(double x, double y) {
    if (!std::isfinite(x)) x = 0;
    if (!std::isfinite(y)) y = 0;
    const double floorX = std::floor(x);
    const double floorY = std::floor(y);
    const int32_t ix = wrapToInt32(floorX);
    const int32_t iy = wrapToInt32(floorY);
    // The distance from the lower corner, for negative input too: -0.25 has floor -1 and distance
    // 0.75.
    const double fx = x - floorX;
    const double fy = y - floorY;
    // The neighbours wrap like the hash's own arithmetic.
    const auto next = [](int32_t i) { return static_cast<int32_t>(static_cast<uint32_t>(i) + 1u); };
    const double h00 = cellHash(ix, iy);
    const double h10 = cellHash(next(ix), iy);
    const double h01 = cellHash(ix, next(iy));
    const double h11 = cellHash(next(ix), next(iy));
    // Smoothstep: its slope is 0 at both ends, so no crease shows at cell borders. A distance of
    // 0.25 gives 0.0625 * 2.5 = 0.15625.
    const double sx = fx * fx * (3 - 2 * fx);
    const double sy = fy * fy * (3 - 2 * fy);
    const double top = h00 + (h10 - h00) * sx;
    const double bottom = h01 + (h11 - h01) * sx;
    return top + (bottom - top) * sy;
}

void registerScreensaverApi(lua_State* L, const std::string& assetDir) {
    // False when the state already has the metatable; it is pushed in both cases, so the pop after
    // the block is needed either way.
    if (luaL_newmetatable(L, kTermMetatable)) {
        // The methods sit in a table of their own and the metatable answers getmetatable with false: a script
        // that reached the metatable could add a __gc that every later term would carry, run with hooks off.
        const luaL_Reg methods[] = {{"rows", termRows},   {"cols", termCols},       {"clear", termClear},
                                    {"set", termSet},     {"print", termPrint},     {"box", termBox},
                                    {"fill", termFill},   {"hline", termHline},     {"vline", termVline},
                                    {"get", termGet},     {"theme_color", termThemeColor}, {nullptr, nullptr}};
        luaL_newlib(L, methods);
        lua_setfield(L, -2, "__index");
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
    }
    lua_pop(L, 1);
    const luaL_Reg globals[] = {{"clamp", luaClamp}, {"map", luaMap},     {"lerp_color", luaLerpColor},
                                {"hsv", luaHsv},     {"noise", luaNoise}, {"load_asset", luaLoadAsset}};
    for (const auto& global : globals) {
        lua_pushcfunction(L, global.func);
        lua_setglobal(L, global.name);
    }
    lua_pushlstring(L, assetDir.data(), assetDir.size());
    // load_asset reads the directory from here at each call, so registering again with another one
    // changes where it looks.
    lua_setfield(L, LUA_REGISTRYINDEX, kAssetDirKey);
}

// The userdata holds only the pointer, and methods read the target at each call, so the TermTarget
// has to outlive every use of the term. Setting its grid to null detaches a term the script has
// kept.
void pushTerm(lua_State* L, TermTarget* target) {
    *static_cast<TermTarget**>(lua_newuserdatauv(L, sizeof(TermTarget*), 0)) = target;
    // Needs registerScreensaverApi to have run on this state; without the metatable the userdata
    // has no methods.
    luaL_setmetatable(L, kTermMetatable);
}

} // namespace ovrin::screensaver
