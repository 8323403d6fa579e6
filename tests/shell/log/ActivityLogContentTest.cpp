// The activity log over a real ring sink fed through a logger: display lines in local time (tests run in UTC),
// the level chips and the case-sensitive text filter, following the newest entry also once the ring is full, the
// copies and the row menu, drawn through the recording renderer.
#include "shell/log/ActivityLogContent.h"

#include "app/platform/RingBufferSink.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Menu.h"
#include "lumo/controls/MenuItem.h"
#include "lumo/text/Clipboard.h"
#include "shell/log/LevelChip.h"
#include "shell/log/LogList.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ovrin {
namespace {

// 2026-12-14 14:03:07 UTC in 100-nanosecond ticks.
constexpr int64_t kAt140307 = 1797256987LL * 10'000'000;

struct LineCase {
    const char* name;
    LogEntry entry;
    const char* expected;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// The test runner sets TZ=UTC, so local time is UTC here.
class FormatEntryTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(FormatEntryTest, PrintsLocalTimeTagAndMessage) {
    EXPECT_EQ(ActivityLogContent::formatEntry(GetParam().entry), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(ActivityLog, FormatEntryTest, ::testing::Values(
    LineCase{"warning", {kAt140307 + 2'500'000, 3, "msg"}, "14:03:07.250 [WRN] msg"},
    LineCase{"trace shows as debug", {kAt140307, 0, "t"}, "14:03:07.000 [DBG] t"},
    LineCase{"critical", {kAt140307 + 9'999'999, 5, "boom"}, "14:03:07.999 [CRT] boom"},
    LineCase{"unknown level", {kAt140307, 9, "odd"}, "14:03:07.000 [] odd"},
    LineCase{"before 1970", {-2'500'000, 2, "old"}, "23:59:59.750 [INF] old"}));

TEST(ActivityLogColours, UnknownLevelsTakeTheInfoColour) {
    EXPECT_EQ(logLevelColor(2), logLevelColor(42));
    EXPECT_EQ(logLevelColor(-1), logLevelColor(2));
    EXPECT_NE(logLevelColor(5), logLevelColor(4));
}

// A logger writing into the sink only, at every level.
class ActivityLogTest : public ::testing::Test {
protected:
    ActivityLogTest() {
        logger->set_level(spdlog::level::trace);
        lumo::setClipboardHandlers({}, {});
    }
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (const LogEntry* e : log.rows()) out.push_back(e->message);
        return out;
    }
    // One frame of the shell's order: refresh, then the toolkit's layout and paint.
    void frame() {
        log.refresh();
        r.calls.clear();
        r.beginFrame(0);
        ctx.frame(r, 1 / 60.0f, -1, -1);
        r.endFrame();
    }
    void build() { ctx.setRoot(log.build(ctx)); }
    template <typename W>
    W* find(lumo::Widget* w, const std::function<bool(W&)>& match) {
        if (auto* t = dynamic_cast<W*>(w); t && match(*t)) return t;
        for (auto& c : w->children)
            if (W* found = find<W>(c.get(), match)) return found;
        return nullptr;
    }
    void press(float x, float y, int button) {
        lumo::InputEvent e;
        e.type = lumo::InputEvent::ButtonDown;
        e.x = x;
        e.y = y;
        e.button = button;
        ctx.handleEvent(e);
        e.type = lumo::InputEvent::ButtonUp;
        ctx.handleEvent(e);
    }

    std::shared_ptr<detail::RingBufferSink> sink = std::make_shared<detail::RingBufferSink>();
    std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("activity-log-test", sink);
    ActivityLogContent log{*sink};
    lumo::Context ctx;
    lumo::test::FakeRenderer r;
};

struct FilterCase {
    const char* name;
    bool debug, info, warn, error;
    const char* filter;
    std::vector<std::string> expected;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class ActivityLogFilterTest : public ActivityLogTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ActivityLogFilterTest, LevelsAndTextDecideTheRows) {
    const FilterCase& c = GetParam();
    logger->trace("trace Alpha");
    logger->debug("debug alpha");
    logger->info("info Alpha");
    logger->warn("warn ALPHA");
    logger->error("error alpha");
    logger->critical("critical Alpha");
    log.refresh();
    log.showDebug = c.debug;
    log.showInfo = c.info;
    log.showWarn = c.warn;
    log.showError = c.error;
    log.setFilter(c.filter);
    // No new entry: the changed filters alone make the next refresh filter again.
    log.refresh();
    EXPECT_EQ(shown(), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(ActivityLog, ActivityLogFilterTest, ::testing::Values(
    FilterCase{"defaults", false, true, true, true, "",
               {"info Alpha", "warn ALPHA", "error alpha", "critical Alpha"}},
    FilterCase{"debug takes trace too", true, false, false, false, "", {"trace Alpha", "debug alpha"}},
    FilterCase{"critical follows the error chip", false, false, false, true, "", {"error alpha", "critical Alpha"}},
    FilterCase{"all chips off", false, false, false, false, "", {}},
    FilterCase{"case-sensitive", true, true, true, true, "alpha", {"debug alpha", "error alpha"}},
    FilterCase{"the tag is not searched", true, true, true, true, "WRN", {}}));

TEST_F(ActivityLogTest, AFilterKeepsItsFirst255Bytes) {
    log.setFilter(std::string(300, 'x'));
    EXPECT_EQ(log.filter(), std::string(255, 'x'));
}

// Once the ring is full its size stays 10,000 while entries keep coming. Here the entries that drop out are
// hidden debug lines and the new ones are shown, so the list grows at a constant entry count: it must still follow.
TEST_F(ActivityLogTest, NewEntriesScrollIntoViewPastAFullRing) {
    for (size_t i = 0; i < detail::RingBufferSink::kCapacity; ++i) logger->debug("hidden {}", i);
    build();
    frame();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 30; ++i) logger->info("shown {}-{}", round, i);
        ASSERT_EQ(sink->snapshot().size(), detail::RingBufferSink::kCapacity);
        const uint64_t copied = log.copiedEntries();
        frame();
        EXPECT_EQ(log.copiedEntries() - copied, 30u) << "a refresh copies the new entries, not the ring";
        LogList* list = log.list();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->rowCount(), 30 * (round + 1));
        EXPECT_FLOAT_EQ(list->scroll, list->maxScroll()) << "round " << round;
        bool newestDrawn = false;
        for (const auto& call : r.texts()) newestDrawn |= call.text.ends_with("shown " + std::to_string(round) + "-29");
        EXPECT_TRUE(newestDrawn) << "round " << round;
    }
}

// A plug-in printing four mebibyte lines every few milliseconds while the window refreshes: every entry is copied
// to the view once (the ring is never copied whole), and what the view holds stays within the ring's bounds.
TEST_F(ActivityLogTest, AFloodOfLongLinesIsCopiedOnceEntryByEntry) {
    build();
    frame();
    constexpr int kRounds = 100;
    constexpr int kPerRound = 4 + 10;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        const std::string big(1 << 20, 'p');
        for (int i = 0; i < kRounds; ++i) {
            for (int k = 0; k < 4; ++k) logger->info("Plugin: print {} {}", i, big);
            for (int k = 0; k < 10; ++k) logger->info("Plugin: line {}-{}", i, k);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        done = true;
    });
    int frames = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        frame();
        ++frames;
        EXPECT_LE(log.rows().size(), detail::RingBufferSink::kCapacity);
        for (const LogEntry* row : log.rows()) ASSERT_LE(row->message.size(), kMaxLogEntryBytes);
    }
    producer.join();
    frame();
    EXPECT_GT(frames, 1);
    EXPECT_EQ(log.copiedEntries(), static_cast<uint64_t>(kRounds * kPerRound));
    ASSERT_EQ(log.rows().size(), static_cast<size_t>(kRounds * kPerRound));
    EXPECT_EQ(log.rows().back()->message, "Plugin: line 99-9");
}

// With "Auto" off, entries that leave the full ring take their rows with them; the reader keeps the same lines in
// view and the same line selected.
TEST_F(ActivityLogTest, ARingThatDropsOldEntriesLeavesTheReaderOnTheSameLines) {
    for (size_t i = 0; i < detail::RingBufferSink::kCapacity; ++i) logger->info("line {}", i);
    build();
    frame();
    log.autoScroll = false;
    LogList* list = log.list();
    list->scroll = 500 * list->rowHeight;
    list->selectSingle(520);
    for (int i = 0; i < 100; ++i) logger->info("new {}", i);
    frame();
    EXPECT_EQ(log.rows()[static_cast<size_t>((list->scroll + 0.01f) / list->rowHeight)]->message, "line 500");
    ASSERT_GE(list->selected, 0);
    EXPECT_EQ(log.rows()[static_cast<size_t>(list->selected)]->message, "line 520");
}

TEST_F(ActivityLogTest, TheListStaysWhereTheUserLeftItWithAutoOff) {
    for (int i = 0; i < 400; ++i) logger->info("line {}", i);
    build();
    frame();
    log.autoScroll = false;
    log.list()->scroll = 0;
    logger->info("one more");
    frame();
    EXPECT_EQ(log.list()->scroll, 0);
}

// A level chip switched without new entries coming in: a reader following the log stays at the newest line, one
// who scrolled back keeps the line at the top of the view and the selected line.
TEST_F(ActivityLogTest, ALevelFilterChangeKeepsTheReadersPlace) {
    for (int i = 0; i < 300; ++i) {
        logger->info("line {}", i);
        logger->debug("detail {}", i);
    }
    build();
    frame();
    LogList* list = log.list();
    ASSERT_NE(list, nullptr);
    ASSERT_FLOAT_EQ(list->scroll, list->maxScroll());

    log.showDebug = true;
    frame();
    EXPECT_EQ(list->rowCount(), 600);
    EXPECT_FLOAT_EQ(list->scroll, list->maxScroll()) << "following the log, the view stays at the newest line";
    bool newestDrawn = false;
    for (const auto& call : r.texts()) newestDrawn |= call.text.ends_with("detail 299");
    EXPECT_TRUE(newestDrawn);

    const auto topMessage = [&] {
        return log.rows()[static_cast<size_t>((list->scroll + 0.01f) / list->rowHeight)]->message;
    };
    log.autoScroll = false;
    list->scroll = 201 * list->rowHeight;  // "detail 100" at the top
    list->selectSingle(241);                // "detail 120"
    frame();
    ASSERT_EQ(topMessage(), "detail 100");
    log.showDebug = false;
    frame();
    EXPECT_EQ(topMessage(), "line 101") << "a hidden top line gives way to the next one shown";
    EXPECT_EQ(list->selected, -1) << "the selected line is filtered out";
    list->selectSingle(110);  // "line 110"
    log.showDebug = true;
    frame();
    EXPECT_EQ(topMessage(), "line 101");
    ASSERT_GE(list->selected, 0);
    EXPECT_EQ(log.rows()[static_cast<size_t>(list->selected)]->message, "line 110");
    EXPECT_EQ(list->selection, std::set<int>{list->selected});
}

// A frame without new entries takes no copy: the rows still point into the same entries.
TEST_F(ActivityLogTest, AFrameWithoutNewEntriesCopiesNothing) {
    logger->info("a");
    log.refresh();
    const LogEntry* before = log.rows().at(0);
    log.refresh();
    EXPECT_EQ(log.rows().at(0), before);
    logger->info("b");
    log.refresh();
    ASSERT_EQ(shown(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ActivityLogTest, CopyAllPutsEveryShownRowOnItsOwnLine) {
    EXPECT_EQ(log.filteredText(), "");
    logger->info("first");
    logger->debug("hidden");
    logger->warn("second");
    build();
    frame();
    auto* copy = find<IconButton>(ctx.root(), [](IconButton& b) { return b.tooltip == "Copy all (filtered) to clipboard"; });
    ASSERT_NE(copy, nullptr);
    copy->onClick();
    const std::string text = lumo::clipboardGetText();
    const auto firstEnd = text.find('\n');
    ASSERT_NE(firstEnd, std::string::npos) << text;
    EXPECT_TRUE(text.substr(0, firstEnd).ends_with("[INF] first")) << text;
    EXPECT_TRUE(text.substr(firstEnd + 1).ends_with("[WRN] second\n")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST_F(ActivityLogTest, ClearEmptiesTheListAndTheNextEntryShows) {
    for (int i = 0; i < 300; ++i) logger->info("old {}", i);
    build();
    frame();
    auto* clear = find<IconButton>(ctx.root(), [](IconButton& b) { return b.tooltip == "Clear the log"; });
    ASSERT_NE(clear, nullptr);
    clear->onClick();
    frame();
    EXPECT_TRUE(log.rows().empty());
    logger->info("fresh");
    frame();
    EXPECT_EQ(shown(), std::vector<std::string>{"fresh"});
    EXPECT_NE(r.findText(ActivityLogContent::formatEntry(*log.rows()[0])), nullptr);
}

TEST_F(ActivityLogTest, AChipClickSwitchesItsLevelAtTheNextRefresh) {
    logger->debug("quiet");
    logger->info("loud");
    build();
    frame();
    auto* debug = find<LevelChip>(ctx.root(), [](LevelChip& c) { return c.label == "Debug"; });
    auto* info = find<LevelChip>(ctx.root(), [](LevelChip& c) { return c.label == "Info"; });
    ASSERT_TRUE(debug && info);
    EXPECT_FALSE(debug->on);
    debug->onClick();
    info->onClick();
    EXPECT_TRUE(log.showDebug);
    EXPECT_FALSE(log.showInfo);
    frame();
    EXPECT_EQ(shown(), std::vector<std::string>{"quiet"});
}

// A right click on a row offers its line and all lines; below the last row nothing opens.
TEST_F(ActivityLogTest, TheRowMenuCopiesItsRowOrAll) {
    logger->info("first");
    logger->info("second");
    build();
    frame();
    LogList* list = log.list();
    const float x = list->bounds.x + 40, rowY = list->bounds.y + list->rowHeight * 1.5f;
    press(x, list->bounds.y + list->rowHeight * 2.5f, 1);
    EXPECT_TRUE(ctx.layers().empty()) << "no row there";
    press(x, rowY, 1);
    ASSERT_EQ(ctx.layers().size(), 1u);
    auto* menu = dynamic_cast<lumo::Menu*>(ctx.layers()[0].get());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->items->children.size(), 2u);
    auto* copy = dynamic_cast<lumo::MenuItem*>(menu->items->children[0].get());
    auto* copyAll = dynamic_cast<lumo::MenuItem*>(menu->items->children[1].get());
    ASSERT_TRUE(copy && copyAll);
    EXPECT_EQ(copy->label, "Copy");
    EXPECT_EQ(copyAll->label, "Copy All");
    copy->onClick();
    EXPECT_EQ(lumo::clipboardGetText(), ActivityLogContent::formatEntry(*log.rows()[1]));
    copyAll->onClick();
    EXPECT_EQ(lumo::clipboardGetText(), log.filteredText());
    log.openRowMenu(5, 0, 0);
    EXPECT_EQ(ctx.layers().size(), 1u) << "a row that is not there opens nothing";
}

TEST_F(ActivityLogTest, NoRowMenuBeforeABuild) {
    logger->info("x");
    log.refresh();
    log.openRowMenu(0, 0, 0);
    EXPECT_TRUE(ctx.layers().empty());
}

} // namespace
} // namespace ovrin
