// A download through the running program, counted against wall-clock time: the frames it presents while a script
// waits for the file. Other tests loading every core stretch the program's frames and the transfer unevenly (a
// loaded machine drew half again as many over a short download), so this runs while nothing else runs.
#include "tests/support/ProgramSshdTest.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace ovrin {
namespace {

class SftpDownloadFramesSerialGlTest : public test::ProgramSshdTest {
protected:
    SftpDownloadFramesSerialGlTest() : ProgramSshdTest("ovrin-sftp-frames") {}
};

// Seconds since midnight of the log line holding `text` ("[2026-12-15 21:21:29.123] ..."), -1 when none does.
double loggedAt(const std::string& log, const std::string& text) {
    const size_t at = log.find(text);
    if (at == std::string::npos) return -1;
    const size_t start = log.rfind('\n', at);
    int h = 0, m = 0, s = 0, ms = 0;
    if (std::sscanf(log.c_str() + (start == std::string::npos ? 0 : start + 1), "[%*d-%*d-%*d %d:%d:%d.%d]", &h, &m,
                    &s, &ms) != 4)
        return -1;
    return h * 3600.0 + m * 60.0 + s + ms / 1000.0;
}

// A script waiting for a download's file looks at its condition every few milliseconds; the frames presented
// meanwhile are the transfer's progress (four a second) and what really changed, not one per look.
TEST_F(SftpDownloadFramesSerialGlTest, ADownloadWaitedForByAScriptDrawsProgressFramesNotAFramePerPoll) {
    const int id = addProfile("box");
    test::TempDir remote{"ovrin-sftp-big"};
    test::TempDir local{"ovrin-sftp-big-local"};
    // A gibibyte, long enough that the frames of the click's own movement are a small part of the count; a hole
    // (read as zeros) keeps it off the disk.
    constexpr uintmax_t kSize = uintmax_t{1} << 30;
    { std::ofstream(remote.path() / "big.bin", std::ios::binary); }
    std::filesystem::resize_file(remote.path() / "big.bin", kSize);
    const auto saved = local.path() / "big.bin";
    test::ScopedEnv pickSave("OVRIN_UITEST_PICK_SAVE", saved.string());
    test::writeFile(program.config() / "window-state.json",
                    "{\"activeTabIndex\": 0, \"tabs\": [{\"kind\": \"sftp\", \"profileId\": " + std::to_string(id) +
                        ", \"cwd\": \"" + remote.path().string() + "\"}]}\n");
    std::string script = "wait 5\nwaituntil 20000 shows big.bin\n";
    script += "rclickon big.bin\nwaituntil 5000 shows Download\u2026\nmetrics\nclickon Download\u2026\n";
    script += "waituntil 120000 file " + saved.string() + "\nmetrics\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const std::string l = log();
    ASSERT_EQ(std::filesystem::file_size(saved), kSize) << l;
    const double started = loggedAt(l, "TransferQueue: Enqueued download"), ended = loggedAt(l, "finished job");
    ASSERT_GE(started, 0) << l;
    ASSERT_GE(ended, started) << l;
    const size_t second = l.rfind("Metrics now: ");
    ASSERT_NE(second, std::string::npos) << l;
    const auto before = test::loggedMetrics(l.substr(0, second), "Metrics now: ");
    const auto after = test::loggedMetrics(l, "Metrics now: ");
    ASSERT_TRUE(before.count("main.frames.presented") && after.count("main.frames.presented")) << l;
    const double frames = after.at("main.frames.presented") - before.at("main.frames.presented");
    // Four progress frames a second, plus the frames of what the click sets moving and of the job starting and
    // ending and the list read again: between 17 and 91 over a three-to-four-second gibibyte here, the spread being
    // how long the click's movement lasts. A frame per look at the condition would be fifty a second on top; the
    // main loop's own test shows a waiting script draws none while nothing moves.
    const size_t first = l.find("Metrics now: ");
    EXPECT_LE(frames, 15 * (ended - started) + 75)
        << "over " << ended - started << " s; what the program did meanwhile:\n"
        << l.substr(first, l.find('\n', second) - first);
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
}

} // namespace
} // namespace ovrin
