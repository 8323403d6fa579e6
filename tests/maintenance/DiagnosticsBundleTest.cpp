#include "maintenance/DiagnosticsBundle.h"

#include "tests/support/CapturedLog.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::TempDir;
using test::writeFile;

std::vector<std::string> memberNames(const json& object) {
    std::vector<std::string> names;
    for (const auto& [key, value] : object.items()) names.push_back(key);
    return names;
}

// --- crash files -----------------------------------------------------------------------------------------------

struct CrashCase {
    const char* name;
    std::string text;
    json expected;  // the "crash" member; null when there is none
};

// The frames carry nothing the redaction touches, so they come back as written.
const CrashCase kCrashCases[] = {
    {"segfault", "{\"signal\": 11, \"timestamp\": 1700000000}\n---\n0  0x4011d6  crashHere\n1  0x401200  main\n",
     {{"signal", 11}, {"signal_name", "SIGSEGV"}, {"timestamp", 1700000000},
      {"stack_trace", {"0  0x4011d6  crashHere", "1  0x401200  main"}}}},
    {"abort without frames", "{\"signal\": 6, \"timestamp\": 5}\n---\n",
     {{"signal", 6}, {"signal_name", "SIGABRT"}, {"timestamp", 5}, {"stack_trace", json::array()}}},
    {"code above the signed range reads negative", "{\"signal\": 3221225477, \"timestamp\": 1}\n---\n0  0x1  f",
     {{"signal", -1073741819}, {"signal_name", "SIG-1073741819"}, {"timestamp", 1}, {"stack_trace", {"0  0x1  f"}}}},
    {"empty lines among the frames", "{\"signal\": 7, \"timestamp\": 2}\n---\n\n0  0x1  a\n\n\n1  0x2  b\n\n",
     {{"signal", 7}, {"signal_name", "SIGBUS"}, {"timestamp", 2}, {"stack_trace", {"0  0x1  a", "1  0x2  b"}}}},
    {"absent members read as 0", "{}\n---\n",
     {{"signal", 0}, {"signal_name", "SIG0"}, {"timestamp", 0}, {"stack_trace", json::array()}}},
    {"a timestamp past 2038 stays whole", "{\"signal\": 11, \"timestamp\": 4102444800}\n---\n",
     {{"signal", 11}, {"signal_name", "SIGSEGV"}, {"timestamp", 4102444800LL}, {"stack_trace", json::array()}}},
    {"no separator", "{\"signal\": 11, \"timestamp\": 1}\n0  0x1  f\n", nullptr},
    {"separator without the line feed before it", "---\n0  0x1  f\n", nullptr},
    {"empty file", "", nullptr},
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class CrashFileTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashFileTest, ParsesHeaderAndFrames) {
    const auto& c = GetParam();
    const ParsedCrashFile parsed = parseCrashFile(c.text);
    EXPECT_EQ(parsed.hasSeparator, !c.expected.is_null());
    EXPECT_EQ(parsed.error, "");
    if (!c.expected.is_null()) {
        EXPECT_EQ(parsed.crash, c.expected) << parsed.crash.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(CrashFiles, CrashFileTest, ::testing::ValuesIn(kCrashCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A header that is not a JSON object of numbers gives only "parse_error", with the parser's words.
TEST(CrashFileTest, UnreadableHeadersGiveParseError) {
    const char* headers[] = {"not json", "[11, 5]", "{\"signal\": \"11\"}", "{\"signal\": 1e300}",
                             "{\"timestamp\": null}", "{\"signal\": 11, \"timestamp\": 1", "\xff\xfe{}"};
    for (const char* header : headers) {
        const ParsedCrashFile parsed = parseCrashFile(std::string(header) + "\n---\n0  0x1  f\n");
        EXPECT_TRUE(parsed.hasSeparator) << header;
        EXPECT_NE(parsed.error, "") << header;
        EXPECT_EQ(parsed.crash, json({{"parse_error", parsed.error}})) << header;
    }
}

// Through the file: a crash file that is missing makes a support bundle; one without the separator or one that
// cannot be read makes a crash bundle without "crash"; a malformed header is logged.
TEST(DiagnosticsBundleTest, CrashFileOnDisk) {
    TempDir dir;
    const fs::path crashDir = dir / "crash";
    fs::create_directories(crashDir / "crash-20260101000000.json");  // a folder where a file is expected
    writeFile(crashDir / "no-separator.json", "{\"signal\": 11, \"timestamp\": 1}\n0  0x1  f\n");
    writeFile(crashDir / "bad-header.json", "{oops\n---\n0  0x1  f\n");
    ASSERT_EQ(::mkfifo((crashDir / "crash-fifo.json").c_str(), 0600), 0);  // no writer will come
    ASSERT_EQ(::mkfifo((dir / "settings.json").c_str(), 0600), 0);

    const json missing = buildDiagnosticsBundle(dir.path().string(), (crashDir / "gone.json").string());
    EXPECT_EQ(missing["bundle_type"], "support");
    EXPECT_FALSE(missing.contains("crash"));

    for (const char* name : {"crash-20260101000000.json", "no-separator.json", "crash-fifo.json"}) {
        const json bundle = buildDiagnosticsBundle(dir.path().string(), (crashDir / name).string());
        EXPECT_EQ(bundle["bundle_type"], "crash") << name;
        EXPECT_FALSE(bundle.contains("crash")) << name;
        EXPECT_EQ(bundle["settings"], json::object()) << name;
    }

    test::CapturedLog log;
    const std::string bad = (crashDir / "bad-header.json").string();
    const json bundle = buildDiagnosticsBundle(dir.path().string(), bad);
    ASSERT_TRUE(bundle["crash"].contains("parse_error"));
    EXPECT_EQ(bundle["crash"].size(), 1u);
    EXPECT_EQ(log.count(spdlog::level::warn, "Failed to parse crash file " + bad + ": "), 1) << log.text();
}

// A path whose existence cannot even be tested (a symbolic link to itself: ELOOP) is logged, never thrown: the bundle
// is built at start-up, where an escaping filesystem error would end the program.
TEST(DiagnosticsBundleTest, PathsThatCannotBeLookedAtAreLoggedNotThrown) {
    TempDir dir;
    fs::create_directories(dir / "crash");
    fs::create_directories(dir / "logs");
    for (const fs::path& loop : {dir / "crash" / "crash-1.json", dir / "settings.json", dir / "logs" / "ovrin.log"})
        fs::create_symlink(loop.filename(), loop);

    test::CapturedLog log;
    json bundle;
    ASSERT_NO_THROW(bundle = buildDiagnosticsBundle(dir.path().string(), (dir / "crash" / "crash-1.json").string()));
    EXPECT_EQ(bundle["bundle_type"], "crash");
    EXPECT_FALSE(bundle.contains("crash"));
    EXPECT_EQ(bundle["settings"], json::object());
    EXPECT_EQ(bundle["log_tail"], "(could not read log file)");
    EXPECT_EQ(log.count(spdlog::level::warn, "Cannot check crash file "), 1) << log.text();
    EXPECT_EQ(log.count(spdlog::level::warn, "Cannot check settings file "), 1) << log.text();
}

TEST(DiagnosticsBundleTest, SignalNames) {
    const std::pair<int32_t, const char*> cases[] = {{11, "SIGSEGV"}, {6, "SIGABRT"},  {7, "SIGBUS"},
                                                     {4, "SIGILL"},   {8, "SIGFPE"},   {9, "SIG9"},
                                                     {0, "SIG0"},     {-5, "SIG-5"},   {INT32_MIN, "SIG-2147483648"}};
    for (const auto& [number, name] : cases) EXPECT_EQ(signalName(number), name) << number;
}

// --- the bundle ----------------------------------------------------------------------------------------------

// Members at every level come out in ascending order of their names, with the Part's names and types.
TEST(DiagnosticsBundleTest, MembersAndTheirOrder) {
    TempDir dir;
    fs::create_directories(dir / "crash");
    writeFile(dir / "crash" / "crash-1.json", "{\"signal\": 11, \"timestamp\": 9}\n---\n0  0x1  f\n");
    const json bundle = buildDiagnosticsBundle(dir.path().string(), (dir / "crash" / "crash-1.json").string());

    EXPECT_EQ(memberNames(bundle), (std::vector<std::string>{"bundle_type", "crash", "generated_at", "log_tail",
                                                             "schema_version", "settings", "system"}));
    EXPECT_EQ(memberNames(bundle["system"]),
              (std::vector<std::string>{"architecture", "build_type", "cpu_model", "os_name", "os_version",
                                        "ovrin_version", "ram_bytes"}));
    EXPECT_EQ(bundle["schema_version"], 2);
    EXPECT_EQ(bundle["system"]["os_name"], "Linux");
    EXPECT_EQ(bundle["system"]["ovrin_version"], "0.30");
    EXPECT_EQ(bundle["system"]["build_type"], "Release");
    EXPECT_TRUE(bundle["system"]["ram_bytes"].is_number_unsigned());
    EXPECT_TRUE(std::regex_match(bundle["generated_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(bundle["log_tail"], "(no log file found)");
    EXPECT_EQ(bundle["settings"], json::object());

    // In the text too: each name of the top level appears after the one before it.
    const std::string text = serializeBundle(bundle);
    size_t at = 0;
    for (const auto& name : memberNames(bundle)) {
        const size_t found = text.find("\n  \"" + name + "\": ");
        ASSERT_NE(found, std::string::npos) << name;
        EXPECT_GT(found, at) << name;
        at = found;
    }
}

struct SettingsCase {
    const char* name;
    std::optional<std::string> file;  // nullopt: no settings.json
    json expected;
};

const SettingsCase kSettingsCases[] = {
    {"missing", std::nullopt, json::object()},
    {"array", "[1, 2]", nullptr},
    {"syntax error", "{\"ui.theme\": ", json::object()},
    {"none of the keys", "{\"plugins.enabled\": true}", nullptr},
    {"listed keys only, values unchanged",
     R"({"ui.theme": "dark", "terminal.font_size": 13.5, "terminal.auto_reconnect": false,
         "sftp.max_concurrent_transfers": 4, "s3.secret": "x", "general.crash_reporting": "ask"})",
     {{"ui.theme", "dark"}, {"terminal.font_size", 13.5}, {"terminal.auto_reconnect", false},
      {"sftp.max_concurrent_transfers", 4}, {"general.crash_reporting", "ask"}}},
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsSubsetTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsSubsetTest, CopiesTheListedKeys) {
    const auto& c = GetParam();
    TempDir dir;
    if (c.file) writeFile(dir / "settings.json", *c.file);
    EXPECT_EQ(buildDiagnosticsBundle(dir.path().string(), "")["settings"], c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsSubsetTest, ::testing::ValuesIn(kSettingsCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(DiagnosticsBundleTest, SerialisedWithIndentTwoAndValidUtf8) {
    const json bundle = {{"b", "caf\xc3\xa9"}, {"a", "bad\xff byte"}};
    EXPECT_EQ(serializeBundle(bundle), "{\n  \"a\": \"bad\xef\xbf\xbd byte\",\n  \"b\": \"caf\xc3\xa9\"\n}");
}

// --- the log tail ----------------------------------------------------------------------------------------------

std::string numberedLines(int first, int last, const std::string& prefix = "line ") {
    std::string out;
    for (int i = first; i <= last; ++i) out += prefix + std::to_string(i) + "\n";
    return out;
}

struct TailCase {
    const char* name;
    std::string log;
    std::string expected;
};

// Longer than a read block, and words, so the redaction leaves it as it is.
std::string words(size_t size) {
    std::string out;
    while (out.size() < size) out += "word ";
    out.resize(size);
    return out;
}

const std::string kLongLine = words(100000);

const TailCase kTailCases[] = {
    {"150 lines, all kept", numberedLines(1, 150), numberedLines(1, 150)},
    {"1000 lines, the last 200", numberedLines(1, 1000), numberedLines(801, 1000)},
    {"exactly 200", numberedLines(1, 200), numberedLines(1, 200)},
    {"201 lines", numberedLines(1, 201), numberedLines(2, 201)},
    {"no final line feed", "a\nb\nc", "a\nb\nc\n"},
    {"empty file", "", ""},
    {"one empty line", "\n", "\n"},
    {"empty lines count", numberedLines(1, 300) + "\n\n", numberedLines(103, 300) + "\n\n"},
    {"lines across read blocks", numberedLines(1, 300, words(70000) + " "),
     [] {
         std::string out;
         for (int i = 101; i <= 300; ++i) out += words(4094) + " [TRUNCATED]\n";
         return out;
     }()},
    // Before the word the cut splits, and marked.
    {"a long line is cut", "first\n" + kLongLine + "\nlast\n",
     "first\n" + kLongLine.substr(0, 4094) + " [TRUNCATED]\nlast\n"},
    // A plug-in's debug chatter after the failures that matter: info and more first, debug lines where room is left
    // (the newest of them), and how many were left out.
    {"debug lines give way", numberedLines(1, 100, "[t] [error] connect failed ") +
                                 numberedLines(1, 400, "[t] [debug] plugin poll ") +
                                 numberedLines(1, 10, "[t] [info] tick "),
     "(310 debug lines left out)\n" + numberedLines(1, 100, "[t] [error] connect failed ") +
         numberedLines(311, 400, "[t] [debug] plugin poll ") + numberedLines(1, 10, "[t] [info] tick ")},
    {"trace counts as debug", numberedLines(1, 150, "[t] [warning] w ") + numberedLines(1, 100, "[t] [trace] x "),
     "(50 debug lines left out)\n" + numberedLines(1, 150, "[t] [warning] w ") + numberedLines(51, 100, "[t] [trace] x ")},
    {"only debug lines: the newest", numberedLines(1, 300, "[t] [debug] d "), numberedLines(101, 300, "[t] [debug] d ")},
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class LogTailTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(LogTailTest, KeepsTheLastLines) {
    const auto& c = GetParam();
    TempDir dir;
    writeFile(dir / "ovrin.log", c.log);
    EXPECT_EQ(readLogTail(dir.path().string(), 200), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(LogTail, LogTailTest, ::testing::ValuesIn(kTailCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(LogTailTest, MissingOrUnreadableLog) {
    TempDir dir;
    EXPECT_EQ(readLogTail(dir.path().string(), 200), "(no log file found)");
    EXPECT_EQ(readLogTail((dir / "no-such-folder").string(), 200), "(no log file found)");
    writeFile(dir / "ovrin.1.log", "rotated\n");  // older files are not read
    EXPECT_EQ(readLogTail(dir.path().string(), 200), "(no log file found)");
    fs::create_directories(dir / "ovrin.log");
    EXPECT_EQ(readLogTail(dir.path().string(), 200), "(could not read log file)");
    // A pipe at the path has no writer: waiting on it would hang the UI thread.
    fs::create_directories(dir / "fifo");
    ASSERT_EQ(::mkfifo((dir / "fifo" / "ovrin.log").c_str(), 0600), 0);
    EXPECT_EQ(readLogTail((dir / "fifo").string(), 200), "(could not read log file)");
}

// The tail is read from the end: a log of 64 GiB (sparse, so it costs no disk) gives its last lines at once,
// where reading it from the start would take minutes.
TEST(LogTailTest, ReadsFromTheEndOfAHugeLog) {
    TempDir dir;
    const fs::path log = dir / "ovrin.log";
    {
        std::ofstream out(log, std::ios::binary);
        out << "head\n";
    }
    fs::resize_file(log, uint64_t{64} << 30);
    {
        std::ofstream out(log, std::ios::binary | std::ios::app);
        out << "\n" << numberedLines(1, 300);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readLogTail(dir.path().string(), 200), numberedLines(101, 300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// --- bundle files ----------------------------------------------------------------------------------------------

TEST(BundleFileTest, WrittenAsSerialisedAndReplacedWithinTheSameSecond) {
    TempDir dir;
    const std::string folder = (dir / "a" / "crash").string();  // created with its parent
    const json first = {{"n", 1}, {"t", "\xc3\xa9"}};
    const json second = {{"n", 2}};
    std::string firstPath, secondPath;
    // Both writes must fall in one second; try again when a second boundary fell between them.
    for (int attempt = 0; attempt < 5 && (firstPath.empty() || firstPath != secondPath); ++attempt) {
        firstPath = writeBundleFile(first, folder);
        EXPECT_EQ(test::readFile(firstPath), serializeBundle(first));
        secondPath = writeBundleFile(second, folder);
    }
    ASSERT_EQ(firstPath, secondPath);
    EXPECT_TRUE(std::regex_match(fs::path(secondPath).filename().string(), std::regex(R"(bundle-\d{10,}\.json)")));
    EXPECT_EQ(fs::path(secondPath).parent_path(), fs::path(folder));
    EXPECT_EQ(test::readFile(secondPath), "{\n  \"n\": 2\n}");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(BundleFileTest, FailuresAreLoggedNotThrown) {
    TempDir dir;
    writeFile(dir / "file", "x");
    test::CapturedLog log;
    EXPECT_EQ(writeBundleFile(json::object(), (dir / "file" / "crash").string()), "");
    EXPECT_NO_THROW(pruneOldBundles((dir / "file").string(), 5));        // not a folder
    EXPECT_NO_THROW(pruneOldBundles((dir / "file" / "x").string(), 5));  // below a file
    EXPECT_NO_THROW(pruneOldBundles((dir / "missing").string(), 5));
    EXPECT_EQ(log.count(spdlog::level::warn, "diagnostics bundle"), 2) << log.text();
}

struct PruneCase {
    const char* name;
    std::vector<std::string> bundles;
    int keep;
    std::vector<std::string> removed;
};

const PruneCase kPruneCases[] = {
    {"seven, keep five: the two lowest names go",
     {"bundle-1700000004.json", "bundle-1700000001.json", "bundle-1700000007.json", "bundle-1700000002.json",
      "bundle-1700000005.json", "bundle-1700000003.json", "bundle-1700000006.json"},
     5,
     {"bundle-1700000001.json", "bundle-1700000002.json"}},
    {"five, keep five", {"bundle-1.json", "bundle-2.json", "bundle-3.json", "bundle-4.json", "bundle-5.json"}, 5, {}},
    {"a shorter number is older", {"bundle-999999999.json", "bundle-1000000000.json"}, 1, {"bundle-999999999.json"}},
    {"keep none", {"bundle-1.json", "bundle-2.json"}, 0, {"bundle-1.json", "bundle-2.json"}},
};

void PrintTo(const PruneCase& c, std::ostream* os) { *os << c.name; }

class PruneTest : public ::testing::TestWithParam<PruneCase> {};

// Only regular files named bundle-*.json count; other files and folders stay whatever their names.
TEST_P(PruneTest, RemovesTheOldestBundles) {
    const auto& c = GetParam();
    TempDir dir;
    const std::vector<std::string> others{"crash-20260101000000.json", "bundle-1.txt", "Bundle-1.json", "bundle.json"};
    for (const auto& name : c.bundles) writeFile(dir / name, "{}");
    for (const auto& name : others) writeFile(dir / name, "{}");
    fs::create_directories(dir / "bundle-0.json");

    pruneOldBundles(dir.path().string(), c.keep);

    std::set<std::string> expected(c.bundles.begin(), c.bundles.end());
    for (const auto& name : c.removed) expected.erase(name);
    expected.insert(others.begin(), others.end());
    expected.insert("bundle-0.json");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Prune, PruneTest, ::testing::ValuesIn(kPruneCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// --- system facts ------------------------------------------------------------------------------------------------

std::string commandOutput(const std::string& shellCommand) {
    std::string out;
    EXPECT_EQ(test::runCommand({"sh", "-c", shellCommand}, &out), 0) << shellCommand;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(SystemInfoTest, MatchesUnameCpuinfoAndMeminfo) {
    const SystemInfo info = collectSystemInfo();
    EXPECT_EQ(info.osName, "Linux");
    EXPECT_EQ(info.osVersion, commandOutput("uname -r"));
    EXPECT_EQ(info.architecture, commandOutput("uname -m"));
    EXPECT_EQ(info.cpuModel, commandOutput("grep -m1 '^model name' /proc/cpuinfo | sed 's/^[^:]*:[[:space:]]*//'"));
    EXPECT_EQ(info.ramBytes, std::stoull(commandOutput("awk '/^MemTotal:/ {print $2}' /proc/meminfo")) * 1024);
    EXPECT_EQ(info.version, "0.30");
    EXPECT_EQ(info.buildType, "Release");
}

} // namespace
} // namespace ovrin
