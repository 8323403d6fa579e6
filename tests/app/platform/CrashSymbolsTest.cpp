/*
 * Feeds crash texts built by hand to nameCrashFrames and checks the frame lines that come back.
 * rawCrash joins the header, frames and mappings into one text. One test fills it with this
 * process's own mappings and a real function address, to get a real name back and then to have it
 * withheld. The others pass broken, unsuitable or absent mappings and expect unknown frames or
 * unchanged text.
 */
#include "app/platform/CrashSymbols.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace ovrin {
namespace {

// noinline keeps a separate body in the program, whose address goes into the frame and whose name
// is looked up.
__attribute__((noinline)) int namedHere(int x) { return x * 3 + 1; }

// This process's executable mappings, as the handler copies them.
std::string executableMappings() {
    std::ifstream in("/proc/self/maps");
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        // The permissions follow the first space, so the execute flag is three characters after
        // it: in "1000-2000 r-xp" the space is at 9 and the x at 12. The size check covers shorter
        // lines.
        if (space != std::string::npos && space + 3 < line.size() && line[space + 3] == 'x') out += line + "\n";
    }
    return out;
}

// The frames have to end with a newline, because the modules line is appended straight after them
// and must stand on a line of its own.
std::string rawCrash(long long timestamp, const std::string& frames, const std::string& mappings) {
    return "{\"signal\": 11, \"timestamp\": " + std::to_string(timestamp) + "}\n---\n" + frames +
           std::string(kCrashModulesLine) + "\n" + mappings;
}

std::string hex(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

TEST(CrashSymbolsTest, NamesAFunctionOfALoadedModuleUnlessTheModuleChangedSinceTheCrash) {
    const std::string frame = "0  " + hex(reinterpret_cast<void*>(&namedHere)) + "\n";
    // A crash time one minute ahead is later than the program file even when that was built a
    // moment ago, so the module counts as unchanged.
    const std::string named = nameCrashFrames(rawCrash(std::time(nullptr) + 60, frame, executableMappings()));
    EXPECT_NE(named.find("namedHere(int) [app_unit_tests+0x"), std::string::npos) << named;
    EXPECT_EQ(named.find(kCrashModulesLine), std::string::npos) << "the mappings are dropped";
    EXPECT_EQ(named.rfind("{\"signal\": 11, \"timestamp\": ", 0), 0u);

    // A crash older than the module file: another build now stands there, whose symbols would mislead.
    const std::string stale = nameCrashFrames(rawCrash(1, frame, executableMappings()));
    EXPECT_NE(stale.find("<unknown> [app_unit_tests+0x"), std::string::npos) << stale;
    EXPECT_NE(stale.find("(changed since the crash)"), std::string::npos) << stale;
    EXPECT_EQ(stale.find("namedHere"), std::string::npos) << stale;
}

struct HostileCase {
    const char* name;
    std::string frames;
    std::string mappings;
    std::string expectedFrame;  // the first frame line after naming
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class CrashSymbolsHostileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(CrashSymbolsHostileTest, GivesUnknownFramesNeverACrash) {
    const HostileCase& c = GetParam();
    // This time lies decades ahead, so no module file looks newer than the crash and the expected
    // lines need no note about a changed module.
    const std::string named = nameCrashFrames(rawCrash(4000000000LL, c.frames, c.mappings));
    const size_t sep = named.find("\n---\n");
    ASSERT_NE(sep, std::string::npos);
    // Skips the five characters of the separator, leaving the first frame at the start.
    std::istringstream lines(named.substr(sep + 5));
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first, c.expectedFrame) << named;
}

// Where a mapping with a path covers the address, the module and offset are still given without a
// name: 0x1500 in a mapping that starts at 0x1000 with file offset 0 is +0x500. Without a usable
// path or range only <unknown> is left. Lines that are not a bare address come back as they were.
INSTANTIATE_TEST_SUITE_P(Cases, CrashSymbolsHostileTest,
    ::testing::Values(
        HostileCase{"no_mappings", "0  0x1000\n", "", "0  0x1000  <unknown>"},
        HostileCase{"garbage_mapping", "0  0x1000\n", "zz-qq r-xp nothing\n\n    \n", "0  0x1000  <unknown>"},
        HostileCase{"overlong_hex", "0  0x1000\n", "10000000000000000000-20000 r-xp 0 08:01 1 /bin/sh\n",
                    "0  0x1000  <unknown>"},
        HostileCase{"end_before_start", "0  0x1500\n", "2000-1000 r-xp 0 08:01 1 /bin/sh\n", "0  0x1500  <unknown>"},
        HostileCase{"not_an_elf_file", "0  0x1500\n", "1000-2000 r-xp 0 00:00 0 /proc/self/status\n",
                    "0  0x1500  <unknown> [status+0x500]"},
        HostileCase{"a_folder", "0  0x1500\n", "1000-2000 r-xp 0 00:00 0 /tmp\n", "0  0x1500  <unknown> [tmp+0x500]"},
        HostileCase{"no_path", "0  0x1500\n", "1000-2000 r-xp 0 00:00 0\n", "0  0x1500  <unknown>"},
        HostileCase{"frame_not_raw", "0  0x15zz\nx\n", "1000-2000 r-xp 0 00:00 0\n", "0  0x15zz"},
        HostileCase{"already_named", "0  0x1500  someName\n", "1000-2000 r-xp 0 00:00 0\n", "0  0x1500  someName"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first text already has its names and no mappings, the second is empty and the third lacks
// the "---" line before the frames; each must come back byte for byte.
TEST(CrashSymbolsTest, TextWithoutMappingsIsLeftAsItIs) {
    const std::string text = "{\"signal\": 11, \"timestamp\": 1}\n---\n0  0x401000  crashHere\n";
    EXPECT_EQ(nameCrashFrames(text), text);
    EXPECT_EQ(nameCrashFrames(""), "");
    EXPECT_EQ(nameCrashFrames("no separator\n--- modules\n"), "no separator\n--- modules\n");
}

} // namespace
} // namespace ovrin
