/*
 * Runs snippets of Lua against the screensaver API and checks what they draw or return. Drawing
 * tests pass a snippet to drawn(), which wraps it in a script, lets a LuaScreensaverAnimator run
 * its init on a CellGrid and hands back the grid. Helper and asset tests register the API in a
 * bare LuaSandbox and evaluate an expression to text. Term coordinates in Lua start at 1 and give
 * the row first, while grid.get() and rowText() start at 0, so term row 2 is checked as row 1.
 */
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/screensaver/LuaScreensaverAnimator.h"
#include "plugins/runtime/screensaver/ScreensaverLuaApi.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/plugins/runtime/screensaver/ScreensaverTestSupport.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <limits>

#include <sys/stat.h>

namespace ovrin::test {
namespace {

using screensaver::CellGrid;
using screensaver::LuaScreensaverAnimator;

// Runs `body` as the init of a screensaver on a rows × cols grid; the grid afterwards. A failing call shows as a
// test failure with its log.
CellGrid drawn(const std::string& body, int rows = 6, int cols = 12) {
    TempDir dir;
    CapturedLog log;
    const auto folder = writeSaver(dir.path(), "s", saverScript("s", body));
    LuaScreensaverAnimator animator(metadataOf(folder));
    CellGrid grid;
    // The size has to be set before init, as the snippet draws at once and anything outside the
    // grid is lost.
    grid.resize(rows, cols);
    animator.init(grid);
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a grid.
    EXPECT_TRUE(animator.loaded()) << log.text();
    return grid;
}

TEST(ScreensaverTerm, FillTakesCornersInEitherOrder) {
    // Both calls name the block of rows 3 to 5 and columns 2 to 4, corners included; the second
    // swaps the corners. Counted from 0 that is rows 2 to 4, with the x marks starting at index 1.
    for (const char* call : {"term:fill(5, 2, 3, 4, 'x')", "term:fill(3, 4, 5, 2, 'x')"}) {
        const CellGrid grid = drawn(call);
        EXPECT_EQ(rowText(grid, 1), "            ") << call;
        for (int r = 2; r <= 4; ++r) EXPECT_EQ(rowText(grid, r), " xxx        ") << call;
        EXPECT_EQ(rowText(grid, 5), "            ") << call;
    }
}

TEST(ScreensaverTerm, CharactersAndLineOptions) {
    // An empty character means something different to each call: set stores code point 0, hline
    // falls back to its default line and fill uses a space. Of a longer text, set takes only the
    // first character.
    const CellGrid grid = drawn("term:set(1, 1, '')\n"
                                "term:set(1, 2, 'é…')\n"
                                "term:hline(2, 1, 10, {char = '━'})\n"
                                "term:hline(3, 1, 10, {char = ''})\n"
                                "term:box(4, 1, 4, 10)\n"
                                "term:fill(5, 1, 5, 3, '')\n");
    EXPECT_EQ(grid.get(0, 0).codePoint, 0u);
    EXPECT_EQ(grid.get(0, 1).codePoint, U'é');
    EXPECT_EQ(rowText(grid, 1), "━━━━━━━━━━  ");
    EXPECT_EQ(rowText(grid, 2), "──────────  ");
    // A box one row high has no room for a top and a bottom edge, so nothing is drawn.
    EXPECT_EQ(rowText(grid, 3), "            ");
    EXPECT_EQ(rowText(grid, 4), "            ");  // an empty fill character is a space
}

TEST(ScreensaverTerm, StylesTakeOnlyWellFormedColoursAndBooleanFlags) {
    const CellGrid grid = drawn("term:set(1, 1, 'a', {fg = '#ff0000', bold = 1})\n"
                                "term:set(1, 2, 'b', {fg = '#80FF0000', bold = true, reverse = true})\n"
                                "term:set(1, 3, 'c', {fg = 'red', bg = '#00ff00'})\n"
                                "term:set(1, 4, 'd', 'not a table')\n");
    // Cells hold colours with alpha in the top byte and red in the lowest, the reverse of the
    // order in the text: '#ff0000' becomes FF 00 00 FF, with full alpha filled in.
    EXPECT_EQ(grid.get(0, 0).fg, 0xFF0000FFu);
    // 1 counts as true in Lua, but the flag must be a real boolean, so no attribute is set.
    EXPECT_EQ(grid.get(0, 0).attributes, 0);
    // With eight digits the first two are the alpha: '#80FF0000' is alpha 80 and red FF, stored as
    // 80 00 00 FF.
    EXPECT_EQ(grid.get(0, 1).fg, 0x800000FFu);
    EXPECT_EQ(grid.get(0, 1).attributes, screensaver::kBold | screensaver::kReverse);
    // A colour name is not understood and leaves the default white, without spoiling the valid
    // background in the same table.
    EXPECT_EQ(grid.get(0, 2).fg, screensaver::kOpaqueWhite);
    EXPECT_EQ(grid.get(0, 2).bg, 0xFF00FF00u);
    // A style that is no table is ignored instead of raising an error, so the cell equals one
    // drawn with no style.
    EXPECT_EQ(grid.get(0, 3), (screensaver::Cell{U'd'}));
}

TEST(ScreensaverTerm, GetReturnsTheCellAndTheBlankOutside) {
    const CellGrid grid = drawn(
        "term:set(1, 1, '')\n"
        "term:set(1, 2, '😀', {fg = '#102030', bg = '#40506070', underline = true})\n"
        "local function show(t) return t.char .. '|' .. t.fg .. '|' .. t.bg .. '|' .. tostring(t.underline) ..\n"
        "  '|' .. tostring(t.bold) end\n"
        "local zero = term:get(1, 1).char\n"
        "term:print(2, 1, show(term:get(1, 2)))\n"
        "term:print(3, 1, show(term:get(99, 99)))\n"
        "term:print(4, 1, tostring(#zero) .. tostring(zero:byte()))\n"
        "term:print(5, 1, tostring(term:theme_color('accent')))\n",
        6, 40);
    // substr counts bytes: 4 for the emoji, 8 for each colour with its bar, 5 for |true and 6 for
    // |false make 31. The background was set with alpha 40, which get() leaves out of the text it
    // returns.
    EXPECT_EQ(rowText(grid, 1).substr(0, 31), "😀|#102030|#506070|true|false");
    // A position off the grid reads as a blank cell, a space in white on black, and is no error.
    EXPECT_EQ(rowText(grid, 2).substr(0, 30), " |#FFFFFF|#000000|false|false ");
    // Code point 0 comes back as a string of one zero byte, not as an empty string: length 1, then
    // byte 0.
    EXPECT_EQ(rowText(grid, 3).substr(0, 2), "10");
    EXPECT_EQ(rowText(grid, 4).substr(0, 3), "nil");
}

TEST(ScreensaverTerm, HostileArgumentsNeitherCrashNorWrap) {
    CapturedLog log;
    // 2^40 would narrow to 0 and draw on row 1; it must stay off the grid. Huge and NaN numbers to the helpers.
    const CellGrid grid = drawn("term:set(2^40 + 1, 1, 'x')\n"
                                "term:fill(-2^62, -2^62, 2^62, 2^62, 'y')\n"
                                "term:print(1, math.mininteger, string.rep('z', 100))\n"
                                "term:box(math.mininteger, math.mininteger, math.maxinteger, math.maxinteger)\n"
                                "local s = noise(0/0, 1e300) .. hsv(0/0, 1/0, -1/0) .. lerp_color('#000000', '#ffffff', 0/0)\n"
                                "s = s .. noise(-1e300, 1/0) .. hsv(1e300, 0.5, 0.5)\n",
                                2, 3);
    // Only the fill reaches the grid, clipped to its 2 × 3 cells. The 100 characters printed from
    // the smallest integer end far left of column 1, and the edges of the box lie outside on every
    // side. The helper results are merely joined, since the point is that they return at all.
    EXPECT_EQ(rowText(grid, 0), "yyy");
    EXPECT_EQ(rowText(grid, 1), "yyy");
}

TEST(ScreensaverTerm, BadArgumentsAreLuaErrorsThatSwitchTheAnimatorOff) {
    TempDir dir;
    CapturedLog log;
    // 1.5 is a number but has no integer form, so the call raises an error instead of rounding.
    const auto folder = writeSaver(dir.path(), "s", saverScript("s", "term:set(1.5, 1, 'x')"));
    LuaScreensaverAnimator animator(metadataOf(folder, "bad-args"));
    CellGrid grid;
    grid.resize(2, 2);
    animator.init(grid);
    // The repeat must not run the script again: the failed animator stays off, so the warning
    // below is counted once, not twice.
    animator.init(grid);
    EXPECT_FALSE(animator.loaded());
    EXPECT_EQ(log.count(spdlog::level::warn, "LuaScreensaverAnimator: init() error in 'bad-args'"), 1) << log.text();
    EXPECT_TRUE(log.contains("number has no integer representation")) << log.text();
}

TEST(ScreensaverTerm, TheMetatableIsOutOfReach) {
    // A __gc planted on the host's metatable would ride along on every later term and run outside the budget.
    const CellGrid grid = drawn("local mt = getmetatable(term)\n"
                                "local index = term.__index\n"
                                "term:print(1, 1, tostring(mt) .. ' ' .. tostring(index))\n",
                                1, 20);
    // getmetatable returns false, so the script gets no table to change, and __index is not
    // visible as a field of term either. The rest of the row is blank.
    EXPECT_EQ(rowText(grid, 0), "false nil           ");
}

struct ColourCase {
    const char* expression;
    const char* expected;
};

class ScreensaverHelpersTest : public ::testing::TestWithParam<ColourCase> {};

// Registration runs inside protect(), so a Lua error during it is reported through the result and
// the error text; it has to come before the expression is evaluated.
TEST_P(ScreensaverHelpersTest, Returns) {
    LuaSandbox sandbox;
    TempDir dir;
    std::string error;
    ASSERT_TRUE(sandbox.protect([&](lua_State* L) { screensaver::registerScreensaverApi(L, dir.path().string()); },
                                error));
    EXPECT_EQ(evalText(sandbox, dir, GetParam().expression), GetParam().expected) << GetParam().expression;
}

// Halfway from 0 to 255 is 127.5, rounded to 128, hence 80. The short form '#000' is not accepted
// and gives black instead of a blend. A factor of 2 is held at 1, and the alpha of the end colour
// is dropped. Hue -120 wraps to 240, saturation 2 is held at 1 and a NaN hue acts as 0. map() with
// an empty input range returns the low output 7, avoiding a division by zero, and clamp(5, 3, 1)
// applies the upper bound last. noise() takes a missing second coordinate as 0.
INSTANTIATE_TEST_SUITE_P(
    Globals, ScreensaverHelpersTest,
    ::testing::Values(ColourCase{"lerp_color('#000000', '#FFFFFF', 0.5)", "#808080"},
                      ColourCase{"lerp_color('#000', '#FFFFFF', 0.5)", "#000000"},
                      ColourCase{"lerp_color('#FF000000', '#ff0000ff', 2)", "#0000FF"},
                      ColourCase{"hsv(-120, 1, 1)", "#0000FF"}, ColourCase{"hsv(240, 1, 1)", "#0000FF"},
                      ColourCase{"hsv(0, 2, 1)", "#FF0000"}, ColourCase{"hsv(0/0, 1, 1)", "#FF0000"},
                      ColourCase{"tostring(map(5, 2, 2, 7, 9))", "7.0"},
                      ColourCase{"tostring(clamp(5, 3, 1))", "1.0"},
                      ColourCase{"tostring(noise(3, 4) == noise(3.0, 4.0) and noise(2.5) == noise(2.5, 0))", "true"},
                      ColourCase{"select(2, pcall(noise, 'x'))", "bad argument #1 to 'noise' (number expected, got string)"}));

TEST(ScreensaverHelpers, NoiseIsTheCellHashAtIntegersAndStaysInRange) {
    // The hash of (3, 4) worked by hand from the mixing steps.
    uint32_t k = (3u * 73856093u) ^ (4u * 19349663u);
    // The arithmetic stays in uint32_t because the hash relies on products wrapping at 32 bits.
    k = (k ^ 61u) ^ (k >> 16);
    k *= 9u;
    k ^= k >> 4;
    k *= 0x27D4EB2Du;
    k ^= k >> 15;
    // The low 24 bits divided by 2^24 give at most 16777215/16777216, so 1 is never reached.
    EXPECT_DOUBLE_EQ(screensaver::valueNoise(3, 4), static_cast<double>(k & 0xFFFFFF) / 16777216.0);
    // Covers values no integer type can hold, infinity, NaN, and a point whose right-hand
    // neighbour cell is 2147483648, just past the signed 32-bit range.
    for (double x : {0.0, -0.5, 1e9 + 0.25, -1e300, 1e300, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(), 2147483647.5}) {
        const double v = screensaver::valueNoise(x, x);
        // Both comparisons are false for NaN, so a NaN result fails as well.
        EXPECT_TRUE(v >= 0.0 && v < 1.0) << x << " gave " << v;
    }
}

class LoadAssetTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "saver" / "sub");
        // The explicit length keeps the zero byte in the middle. A result of "ok 3" therefore
        // shows that the contents are not cut off there.
        writeFile(dir.path() / "saver" / "fish.txt", std::string("a\0b", 3));
        writeFile(dir.path() / "outside.txt", "secret");
        writeFile(dir.path() / "saver" / "big.bin", std::string(2 * 1024 * 1024, 'x'));
        std::filesystem::create_symlink("/etc/hostname", dir.path() / "saver" / "host");
        std::filesystem::create_symlink(dir.path() / "saver" / "fish.txt", dir.path() / "saver" / "alias");
        // No writer ever opens it: a blocking open would wait for good.
        ASSERT_EQ(mkfifo((dir.path() / "saver" / "pipe").c_str(), 0600), 0);
        std::string error;
        // The root given to the API is the saver folder, not the temporary directory, which makes
        // outside.txt a real file one step beyond the boundary.
        ASSERT_TRUE(sandbox.protect(
            [&](lua_State* L) { screensaver::registerScreensaverApi(L, (dir.path() / "saver").string()); }, error));
    }
    // The message of a failing call, or "ok <length>".
    std::string loadAsset(const std::string& path) {
        // evalText takes an expression, so the call is wrapped in a function that is invoked on
        // the spot and returns either the length or the message. The path is pasted between single
        // quotes unescaped, so it must not contain quotes or backslashes.
        return evalText(sandbox, dir,
                        "(function() local data, err = load_asset('" + path +
                            "') if data then return 'ok ' .. #data end return err end)()");
    }

    TempDir dir;
    LuaSandbox sandbox;
};

TEST_F(LoadAssetTest, ReadsOnlyRegularFilesInsideTheFolder) {
    // Paths are judged after links and '..' are resolved: sub/../fish.txt and a link to a file
    // inside are allowed, while a link leading out is refused like a plain '../'. A directory and
    // a FIFO get the same answer as a missing file.
    const std::pair<std::string, std::string> cases[] = {
        {"fish.txt", "ok 3"},
        {"sub/../fish.txt", "ok 3"},
        {"alias", "ok 3"},  // a link to a file inside resolves to that file
        {"../outside.txt", "load_asset: path escapes screensaver directory"},
        {(dir.path() / "outside.txt").string(), "load_asset: path escapes screensaver directory"},
        {"host", "load_asset: path escapes screensaver directory"},
        {"big.bin", "load_asset: file too large"},
        {"sub", "load_asset: file not found"},
        {"missing.txt", "load_asset: file not found"},
        {"pipe", "load_asset: file not found"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(loadAsset(path), expected) << path;
}

TEST_F(LoadAssetTest, ASiblingFolderWithTheSamePrefixIsOutside) {
    // As plain text, the path of saver2/x.txt begins with the path of saver, so a check by string
    // prefix would let it through; the comparison has to respect whole path components.
    std::filesystem::create_directories(dir.path() / "saver2");
    writeFile(dir.path() / "saver2" / "x.txt", "x");
    EXPECT_EQ(loadAsset("../saver2/x.txt"), "load_asset: path escapes screensaver directory");
}

} // namespace
} // namespace ovrin::test
