#include "app/platform/Logging.h"

#include "app/platform/LogEscape.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <thread>
#include <unistd.h>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// Silences standard error (the coloured sink) while a test floods the log.
class QuietStderr final {
public:
    QuietStderr() : saved_(::dup(2)) {
        std::fflush(stderr);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 2);
        ::close(null);
    }
    ~QuietStderr() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_;
};

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = spdlog::default_logger(); }
    void TearDown() override { spdlog::set_default_logger(previous_); }

    test::TempDir dir_{"ovrin-logging"};
    std::string logDir() const { return (dir_.path() / "logs" / "nested").string(); }
    std::string logFile() const { return logDir() + "/ovrin.log"; }

private:
    std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(LoggingTest, BuildsTheDefaultLoggerWritingFileAndRing) {
    auto ring = initLogging(logDir());
    ASSERT_TRUE(ring);
    auto logger = spdlog::default_logger();
    EXPECT_EQ(logger->name(), "ovrin");
    ASSERT_EQ(logger->sinks().size(), 3u);
    EXPECT_EQ(logger->sinks()[2], ring);

    spdlog::trace("Test: hidden");
    spdlog::debug("Test: visible {}", 1);
    spdlog::info("");
    spdlog::warn("Test: flush now");  // flushes everything before it too

    const auto entries = ring->snapshot();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message, "Test: visible 1");
    EXPECT_EQ(entries[0].level, 1);
    EXPECT_EQ(entries[1].message, "");
    EXPECT_EQ(entries[1].level, 2);
    EXPECT_EQ(entries[2].level, 3);

    const std::string text = test::readFile(logFile());
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    // Local time (TZ=UTC in tests) in the file's pattern, matching the entry's own time stamp.
    const std::time_t t = static_cast<std::time_t>(entries[0].time / 10'000'000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    EXPECT_TRUE(std::regex_search(text, std::regex("^\\[" + std::string(stamp) + "\\.\\d{3}\\] \\[debug\\] Test: visible 1\n")))
        << text;
    EXPECT_NE(text.find("] [warning] Test: flush now\n"), std::string::npos) << text;
}

// Whatever a log call hands over, each message is one line of the file and one entry of the ring: a server's text
// that reached a message unescaped cannot start a line of its own, and one already escaped passes unchanged.
TEST_F(LoggingTest, EveryMessageStaysOneLine) {
    auto ring = initLogging(logDir());
    QuietStderr quiet;
    spdlog::warn("SFTP: {}", "a\nSSH: Connected to root@evil\r\x1b[2K");
    spdlog::warn("SFTP: {}", escapeForLog("b\nC:\\dir"));
    const auto entries = ring->snapshot();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "SFTP: a\\nSSH: Connected to root@evil\\r\\x1B[2K");
    EXPECT_EQ(entries[1].message, "SFTP: b\\nC:\\\\dir");
    const std::string text = test::readFile(logFile());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_EQ(text.find("\nSSH: Connected"), std::string::npos) << text;
}

TEST_F(LoggingTest, FileIsFlushedOnlyFromWarningsOn) {
    initLogging(logDir());
    spdlog::info("Test: buffered line");
    EXPECT_EQ(test::readFile(logFile()).find("buffered line"), std::string::npos);
    spdlog::error("Test: error line");
    const std::string text = test::readFile(logFile());
    EXPECT_NE(text.find("buffered line"), std::string::npos);
    EXPECT_NE(text.find("error line"), std::string::npos);
}

TEST_F(LoggingTest, RingKeepsTheLatestTenThousand) {
    auto ring = initLogging(logDir());
    QuietStderr quiet;
    for (int i = 0; i < 10001; ++i) spdlog::info("m{}", i);
    const auto entries = ring->snapshot();
    ASSERT_EQ(entries.size(), 10000u);
    EXPECT_EQ(entries.front().message, "m1");
    EXPECT_EQ(entries.back().message, "m10000");
}

// A line of a mebibyte (a script's print, a server's reply) reaches the file and the ring cut to 8 KiB, saying how
// much went, in the file's own pattern; a line of control bytes, four times longer once escaped, stays within too.
TEST_F(LoggingTest, LongLinesAreCutWithANoteInFileAndRing) {
    auto ring = initLogging(logDir());
    QuietStderr quiet;
    spdlog::warn("Plugin: {}", std::string(1 << 20, 'x'));
    spdlog::warn("Plugin: {}", std::string(1 << 20, '\x01'));
    const auto entries = ring->snapshot();
    ASSERT_EQ(entries.size(), 2u);
    for (const LogEntry& entry : entries) EXPECT_LE(entry.message.size(), kMaxLogEntryBytes);
    EXPECT_TRUE(entries[0].message.starts_with("Plugin: xxx"));
    EXPECT_TRUE(entries[0].message.ends_with(" [... " + std::to_string((1 << 20) + 8 - 8152) + " bytes cut]"))
        << entries[0].message.substr(entries[0].message.size() - 40);
    EXPECT_TRUE(entries[1].message.starts_with("Plugin: \\x01\\x01"));
    EXPECT_TRUE(entries[1].message.ends_with(" bytes cut]"));

    const std::string text = test::readFile(logFile());
    EXPECT_LT(text.size(), 2 * (kMaxLogEntryBytes + 64));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[warning\] Plugin: xxx)")));
}

struct CutCase {
    const char* name;
    std::string message;
    size_t limit;
    std::string expected;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutLogMessageTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutLogMessageTest, KeepsTheStartAndSaysHowMuchWent) {
    const CutCase& c = GetParam();
    const std::string cut = cutLogMessage(c.message, c.limit);
    EXPECT_EQ(cut, c.expected);
    EXPECT_LE(cut.size(), c.limit);
}

INSTANTIATE_TEST_SUITE_P(Logging, CutLogMessageTest, ::testing::Values(
    CutCase{"fits", "short", 50, "short"},
    CutCase{"exactly the limit", std::string(50, 'a'), 50, std::string(50, 'a')},
    CutCase{"one past", std::string(51, 'a'), 50, std::string(10, 'a') + " [... 41 bytes cut]"},
    // "é" is two bytes: a cut through it keeps neither half.
    CutCase{"utf-8 character kept whole", std::string(9, 'a') + "\xC3\xA9" + std::string(50, 'b'), 50,
            std::string(9, 'a') + " [... 52 bytes cut]"}));

// A producer floods the ring with mebibyte lines while the activity log's reader takes what is new: the ring keeps
// its byte bound, and every take copies only the entries logged since the last.
TEST(RingBufferSinkTest, BytesStayBoundedAndReadersTakeOnlyWhatIsNew) {
    auto ring = std::make_shared<detail::RingBufferSink>();
    spdlog::logger logger("ring-flood", ring);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        const std::string big(1 << 20, 'p');
        for (int i = 0; i < 200 && !stop; ++i) {
            for (int k = 0; k < 4; ++k) logger.info("print {} {}", i, big);
            for (int k = 0; k < 50; ++k) logger.info("small {} {}", i, k);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    uint64_t next = 0;
    size_t maxBytes = 0;
    for (int round = 0; round < 400 && next < 200 * 54; ++round) {
        const LogBatch batch = ring->entriesFrom(next);
        EXPECT_EQ(batch.entries.size(), batch.end - std::max(next, batch.first));
        EXPECT_LE(batch.entries.size(), detail::RingBufferSink::kCapacity);
        next = batch.end;
        maxBytes = std::max(maxBytes, ring->bytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    producer.join();
    EXPECT_LE(maxBytes, detail::RingBufferSink::kMaxBytes);
    EXPECT_LE(ring->bytes(), detail::RingBufferSink::kMaxBytes);
    // Nothing new: an empty take.
    const LogBatch last = ring->entriesFrom(ring->entriesFrom(0).end);
    EXPECT_TRUE(last.entries.empty());
}

// A flood of long lines pushes older entries out before the count does; ordinary lines keep all 10,000.
TEST(RingBufferSinkTest, LongLinesEvictByBytesShortOnesByCount) {
    auto ring = std::make_shared<detail::RingBufferSink>();
    spdlog::logger logger("ring-bytes", ring);
    for (int i = 0; i < 10000; ++i) logger.info("{}", std::string(kMaxLogEntryBytes, 'L'));
    EXPECT_LT(ring->snapshot().size(), detail::RingBufferSink::kCapacity);
    EXPECT_LE(ring->bytes(), detail::RingBufferSink::kMaxBytes);
    for (int i = 0; i < 10000; ++i) logger.info("m{}", i);
    const auto entries = ring->snapshot();
    EXPECT_EQ(entries.size(), detail::RingBufferSink::kCapacity);
    EXPECT_EQ(entries.front().message, "m0");
    EXPECT_EQ(ring->bytes(), [&] {
        size_t n = 0;
        for (const LogEntry& e : entries) n += e.message.size();
        return n;
    }());
}

TEST_F(LoggingTest, RotatesAtTenMebibytesKeepingThreeOldFiles) {
    initLogging(logDir());
    QuietStderr quiet;
    const std::string line(4096, 'x');
    // About 4.5 files' worth: three rotations happen, a fourth would need a fifth file.
    for (int i = 0; i < 4 * 2560 + 1300; ++i) spdlog::info("{}", line);
    spdlog::warn("Test: last");
    ASSERT_TRUE(fs::exists(logFile()));
    for (const char* name : {"ovrin.1.log", "ovrin.2.log", "ovrin.3.log"}) {
        ASSERT_TRUE(fs::exists(logDir() + "/" + name)) << name;
        EXPECT_LE(fs::file_size(logDir() + "/" + name), 10u * 1024 * 1024) << name;
    }
    EXPECT_FALSE(fs::exists(logDir() + "/ovrin.4.log"));
    EXPECT_NE(test::readFile(logFile()).find("Test: last"), std::string::npos);
}

TEST_F(LoggingTest, FolderThatCannotBeCreatedThrows) {
    test::writeFile(dir_ / "file", "x");
    try {
        initLogging((dir_ / "file" / "logs").string());
        FAIL() << "expected filesystem_error";
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("create_directories"), std::string::npos) << e.what();
    }
}

TEST(RingBufferSinkTest, SnapshotIsConsistentWhileOthersLog) {
    auto ring = std::make_shared<detail::RingBufferSink>();
    auto logger = std::make_shared<spdlog::logger>("ring-only", ring);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) logger->info("n{}", i);
    });
    for (int i = 0; i < 50; ++i) {
        const auto entries = ring->snapshot();
        ASSERT_LE(entries.size(), detail::RingBufferSink::kCapacity);
        for (size_t k = 1; k < entries.size(); ++k)
            ASSERT_EQ(std::stoi(entries[k].message.substr(1)), std::stoi(entries[k - 1].message.substr(1)) + 1);
    }
    stop = true;
    writer.join();
}

// Once the ring is full its size stays put while messages keep coming: the sequence is what tells a reader that
// there is something new. A clear moves it too, and a snapshot says which sequence it belongs to.
TEST(RingBufferSinkTest, SequenceMovesWithEveryMessageAndEveryClear) {
    auto ring = std::make_shared<detail::RingBufferSink>();
    spdlog::logger logger("ring-sequence", ring);
    for (size_t i = 0; i < detail::RingBufferSink::kCapacity; ++i) logger.info("m{}", i);
    const uint64_t full = ring->sequence();
    logger.info("one more");
    EXPECT_EQ(ring->sequence(), full + 1);
    uint64_t taken = 0;
    const auto entries = ring->snapshot(&taken);
    EXPECT_EQ(taken, full + 1);
    ASSERT_EQ(entries.size(), detail::RingBufferSink::kCapacity);
    EXPECT_EQ(entries.back().message, "one more");
    EXPECT_EQ(entries.front().message, "m1");
    ring->clear();
    EXPECT_EQ(ring->sequence(), full + 2);
    EXPECT_TRUE(ring->snapshot().empty());
    EXPECT_EQ(ring->logged(), detail::RingBufferSink::kCapacity + 1) << "the count of messages ever logged stays";
}

TEST(RingBufferSinkTest, EntryTimesCountTenthsOfAMicrosecondSince1970) {
    using namespace std::chrono;
    const system_clock::time_point t = sys_days{year{2026} / December / 14} + hours{14} + minutes{3} + seconds{7} +
                                       milliseconds{250} + microseconds{3};
    EXPECT_EQ(logTicksSinceEpoch(t), 1797256987LL * 10'000'000 + 2'500'030);
    auto ring = std::make_shared<detail::RingBufferSink>();
    spdlog::logger logger("ring-time", ring);
    const int64_t before = logTicksSinceEpoch(system_clock::now());
    logger.info("now");
    const int64_t after = logTicksSinceEpoch(system_clock::now());
    const int64_t at = ring->snapshot().at(0).time;
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);
}

} // namespace
} // namespace ovrin
