/*
 * Runs a child program that crashes in a chosen way, then checks its exit code and the file it
 * leaves in the crash folder. runChild starts the child, crashFiles turns that folder into lists
 * of lines, and frameNaming finds a function among the frames. Reading through crashFiles also
 * rewrites each file on disk with names added, so a test that wants the raw text has to look at it
 * first. The last test starts no crashing child: it checks which library unwinds exceptions in
 * this test program.
 */
#include "app/platform/CrashHandler.h"

#include "app/platform/CrashSymbols.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <dlfcn.h>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <unwind.h>
#include <vector>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// lines[0] is the JSON header, lines[1] the "---" separator, and frame n stands at lines[n + 2].
struct CrashFile {
    std::string name;
    std::vector<std::string> lines;
    // std::getline drops the line ends, so the lines alone could not tell a whole file from one
    // cut off in its last line.
    bool endsWithNewline = false;
};

// The crash files as the next start reads them: with their frames named first.
std::vector<CrashFile> crashFiles(const fs::path& configDir) {
    std::vector<CrashFile> out;
    const fs::path dir = configDir / "crash";
    // A child that wrote nothing may leave no folder. That reads as an empty list, whereas the
    // iterator would throw on a missing path.
    if (!fs::exists(dir)) return out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // rfind from position 0 matches at the start only, so other files in the folder are
        // neither named nor counted.
        if (entry.path().filename().string().rfind("crash-", 0) != 0) continue;
        std::string error;
        // ASSERT_TRUE cannot be used in a function that returns a value. A failed naming is
        // recorded and the file is still read, so later checks show its content.
        EXPECT_TRUE(nameCrashFile(entry.path().string(), &error)) << error;
        CrashFile file;
        file.name = entry.path().filename().string();
        const std::string text = test::readFile(entry.path());
        file.endsWithNewline = !text.empty() && text.back() == '\n';
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) file.lines.push_back(line);
        out.push_back(std::move(file));
    }
    return out;
}

// Index of the first frame line naming `function`, or -1.
int frameNaming(const CrashFile& file, const std::string& function) {
    // Starts past the header and the separator: a match in lines[2] is frame 0, one in lines[7] is
    // frame 5.
    for (size_t i = 2; i < file.lines.size(); ++i) {
        if (file.lines[i].find(function) != std::string::npos) return static_cast<int>(i - 2);
    }
    return -1;
}

test::CapturedRun runChild(const fs::path& configDir, const std::string& which) {
    return test::runCaptured({OVRIN_CRASH_CHILD, configDir.string(), which}, {}, 60000);
}

struct CrashCase {
    const char* name;
    int signal;
    const char* function;  // a frame naming it
    bool frameZero;        // ... and it is frame 0 (a fault in the function itself, not a signal sent by a call)
};

// GoogleTest finds this by argument lookup and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class CrashHandlerChildTest : public ::testing::TestWithParam<CrashCase> {
protected:
    void SetUp() override {
        if (!crashHandlerSupported()) GTEST_SKIP() << "sanitizer build: the sanitizer reports crashes";
    }
};

// The monotonic clock has the same starting point in every process of the machine, so the number
// the child prints can be subtracted from one taken here.
long long monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

TEST_P(CrashHandlerChildTest, DiesOfTheSignalLeavingOneCrashFileWithItsFrames) {
    const CrashCase& c = GetParam();
    test::TempDir dir("crash-handler");
    const auto run = runChild(dir.path(), c.name);
    // Taken before any file is read or named, so that work does not count towards the child's
    // time.
    const long long ended = monotonicNs();
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    // 128 plus the signal number stands for death by that signal: 139 for SIGSEGV (11), 134 for
    // SIGABRT (6).
    EXPECT_EQ(run.exitCode, 128 + c.signal) << run.err;
    // From just before the crash to the process gone, its file written: the handler never waits on anything.
    EXPECT_LT(ended - std::stoll(run.out), 2000000000LL) << run.out;

    // What the crashed process wrote: raw addresses, then its executable mappings; nothing named.
    const fs::path crashDir = dir.path() / "crash";
    ASSERT_TRUE(fs::exists(crashDir));
    // Has to come before crashFiles below, which puts the names in and would make these checks
    // fail.
    for (const auto& entry : fs::directory_iterator(crashDir)) {
        const std::string raw = test::readFile(entry.path());
        // The line must end right after the address, so a name written behind it by the crashed
        // process breaks the match.
        EXPECT_TRUE(std::regex_search(raw, std::regex(R"(\n---\n0  0x[0-9a-f]+\n)"))) << raw.substr(0, 300);
        EXPECT_NE(raw.find(std::string("\n") + kCrashModulesLine + "\n"), std::string::npos);
        EXPECT_EQ(raw.find(c.function), std::string::npos) << "named in the crashed process";
    }

    const auto files = crashFiles(dir.path());
    ASSERT_EQ(files.size(), 1u);
    const CrashFile& file = files[0];
    EXPECT_TRUE(std::regex_match(file.name, std::regex(R"(crash-\d{14}\.json)"))) << file.name;
    ASSERT_GE(file.lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(file.lines[0], std::regex(R"(\{"signal": (11|6), "timestamp": \d+\})")))
        << file.lines[0];
    // The pattern above takes either signal; this one pins the case's own. The comma ends the
    // number, so 6 cannot match a longer one such as 64.
    EXPECT_EQ(file.lines[0].rfind("{\"signal\": " + std::to_string(c.signal) + ",", 0), 0u) << file.lines[0];
    EXPECT_EQ(file.lines[1], "---");
    // Something must follow the address, so a frame that naming passed over fails here.
    const std::regex frameLine(R"((\d+)  0x[0-9a-f]+  (\S.*))");
    for (size_t i = 2; i < file.lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(file.lines[i], m, frameLine)) << file.lines[i];
        // Frames count up from 0 without a gap: lines[2] starts with 0, lines[5] with 3.
        EXPECT_EQ(m[1].str(), std::to_string(i - 2));
    }
    EXPECT_TRUE(file.endsWithNewline);
    const int at = frameNaming(file, c.function);
    EXPECT_GE(at, 0) << "no frame names " << c.function;
    // After abort() the top frames belong to the C library, so the function is only required to
    // appear somewhere below them.
    if (c.frameZero) {
        EXPECT_EQ(at, 0) << file.lines[2];
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CrashHandlerChildTest,
    ::testing::Values(
        // crashByNullWrite is internal (anonymous namespace) and the child is not linked with -rdynamic.
        CrashCase{"null-write", SIGSEGV, "crashByNullWrite", true},
        CrashCase{"abort", SIGABRT, "crashByAbort", false},
        CrashCase{"worker-exception", SIGABRT, "throwFromWorker", false},
        CrashCase{"main-overflow", SIGSEGV, "recurseForever", true},
        CrashCase{"worker-overflow", SIGSEGV, "recurseForever", true},
        CrashCase{"thread-overflow", SIGSEGV, "recurseForever", true},
        CrashCase{"heap-corruption", SIGABRT, "corruptHeapAndFree", false}),
    [](const auto& info) {
        // GoogleTest allows no dashes in a parameter name, so "null-write" becomes "nullwrite".
        std::string n = info.param.name;
        std::erase(n, '-');
        return n;
    });

TEST(CrashHandlerTest, TwoThreadsCrashingAtOnceLeaveOneWholeFile) {
    if (!crashHandlerSupported()) GTEST_SKIP() << "sanitizer build";
    // The race is timing-dependent: several rounds make a torn or doubled file likely to show.
    for (int round = 0; round < 5; ++round) {
        // A new folder for each round, so the count of one file below speaks of this round's crash
        // alone.
        test::TempDir dir("crash-handler");
        const auto run = runChild(dir.path(), "two-threads");
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 128 + SIGSEGV);
        const auto files = crashFiles(dir.path());
        ASSERT_EQ(files.size(), 1u);
        const CrashFile& file = files[0];
        ASSERT_GE(file.lines.size(), 3u);
        EXPECT_EQ(file.lines[0].rfind("{\"signal\": 11, \"timestamp\": ", 0), 0u);
        EXPECT_EQ(file.lines[1], "---");
        EXPECT_EQ(frameNaming(file, "crashByNullWrite"), 0);
        // Two threads writing into the same file would leave two header lines, which the file
        // count alone cannot show.
        int headers = 0;
        for (const auto& line : file.lines) headers += line.rfind("{\"signal\"", 0) == 0 ? 1 : 0;
        EXPECT_EQ(headers, 1);
        EXPECT_TRUE(file.endsWithNewline);
    }
}

// Deeper than the file holds: a recursion (one name, looked up once and reused) and 140 different functions (each
// frame its own name: a reused name would show here).
TEST(CrashHandlerTest, DeepStackIsCutAt128FramesEachWithItsOwnName) {
    if (!crashHandlerSupported()) GTEST_SKIP() << "sanitizer build";
    for (const std::string which : {"deep", "distinct"}) {
        SCOPED_TRACE(which);
        test::TempDir dir("crash-handler");
        const auto run = runChild(dir.path(), which);
        EXPECT_EQ(run.exitCode, 128 + SIGSEGV);
        const auto files = crashFiles(dir.path());
        ASSERT_EQ(files.size(), 1u);
        const auto& lines = files[0].lines;
        // Header, separator and 128 frames make 130 lines, so the last one is frame 127.
        ASSERT_EQ(lines.size(), 2u + 128u);
        EXPECT_EQ(lines.back().rfind("127  0x", 0), 0u);
        EXPECT_NE(lines[2].find("crashByNullWrite"), std::string::npos) << lines[2];
        for (int frame = 1; frame < 128; ++frame) {
            // Frame 1 is distinctFrames<0>.
            const std::string expected =
                which == "deep" ? "recurseThenCrash" : "distinctFrames<" + std::to_string(frame - 1) + ">";
            // The closing bracket keeps the numbers apart: frame 2 wants distinctFrames<1>, which
            // distinctFrames<12> does not contain.
            ASSERT_NE(lines[2 + frame].find(expected), std::string::npos) << lines[2 + frame];
        }
    }
}

TEST(CrashHandlerTest, LongConfigPathGetsItsFileAndMissingCrashFolderIsMade) {
    if (!crashHandlerSupported()) GTEST_SKIP() << "sanitizer build";
    test::TempDir dir("crash-handler");
    // The path grows by parts of 200 bytes because common Linux file systems limit one name to
    // 255. From 30 bytes it goes 231, 432, 633, 834 and stops there.
    fs::path config = dir.path();
    while (config.string().size() < 700) config /= std::string(200, 'd');  // 700 to 900 bytes
    // Makes the config folder but not the crash folder inside it, which is left to the child.
    fs::create_directories(config);
    const auto run = runChild(config, "null-write");
    EXPECT_EQ(run.exitCode, 128 + SIGSEGV);
    const auto files = crashFiles(config);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(frameNaming(files[0], "crashByNullWrite"), 0);
}

TEST(CrashHandlerTest, TwentyCrashesLeaveTheNewestTenAndTheCountOfTheOthers) {
    if (!crashHandlerSupported()) GTEST_SKIP() << "sanitizer build";
    test::TempDir dir("crash-handler");
    for (int i = 0; i < 20; ++i) {
        const auto run = runChild(dir.path(), "abort");
        ASSERT_EQ(run.exitCode, 128 + SIGABRT) << run.err;
    }
    const auto files = crashFiles(dir.path());
    EXPECT_EQ(files.size(), static_cast<size_t>(kCrashFilesKept));
    for (const CrashFile& file : files) EXPECT_GE(frameNaming(file, "crashByAbort"), 0) << file.name;
    // The 10 is the twenty runs less the files kept, so it has to change together with
    // kCrashFilesKept.
    EXPECT_EQ(crashFilesNotKept((dir.path() / "crash").string()), 10u);
    forgetCrashFilesNotKept((dir.path() / "crash").string());
    EXPECT_EQ(crashFilesNotKept((dir.path() / "crash").string()), 0u);
}

TEST(CrashHandlerTest, WithoutTheHandlerNoFileIsWritten) {
    test::TempDir dir("crash-handler");
    const auto run = runChild(dir.path(), "deep-no-handler");
    EXPECT_EQ(run.exitCode, 128 + SIGSEGV);
    EXPECT_TRUE(crashFiles(dir.path()).empty());
}

// libunwind exports _Unwind_RaiseException too; linked before libgcc_s it would unwind every C++ exception. This
// program is linked as the ovrin program is (through ovrin_app_platform's link interface).
TEST(CrashHandlerTest, ExceptionsUnwindThroughLibgccS) {
    Dl_info info{};
    // dladdr returns 0 on failure, the reverse of most C calls. On success dli_fname is the path
    // of the library that holds the address.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&_Unwind_RaiseException), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    EXPECT_NE(std::string(info.dli_fname).find("libgcc_s"), std::string::npos) << info.dli_fname;

    std::string dynamic;
    // The link is resolved here because /proc/self/exe read by readelf would lead to readelf
    // itself.
    ASSERT_EQ(test::runCommand({"readelf", "-d", fs::read_symlink("/proc/self/exe").string()}, &dynamic), 0);
    const auto gcc = dynamic.find("[libgcc_s.so");
    const auto unwind = dynamic.find("[libunwind.so");
    ASSERT_NE(gcc, std::string::npos) << dynamic;
    // The loader searches the libraries in the order readelf lists them and takes the first
    // definition, so libgcc_s has to stand before libunwind. Without libunwind in the list there
    // is no order to check.
    if (unwind != std::string::npos) {
        EXPECT_LT(gcc, unwind) << dynamic;
    }

    bool caught = false;
    try {
        throw std::runtime_error("through libgcc_s");
    } catch (const std::runtime_error&) {
        caught = true;
    }
    EXPECT_TRUE(caught);
}

} // namespace
} // namespace ovrin
