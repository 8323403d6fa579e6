// Timing program for the comparison tab.
// 1. Wall time from TabManager::openComparison to the finished table, for 8 live sessions to a local sshd running
//    `df -h`, next to 8 OpenSSH clients (`ssh host df -h`) started together against the same server.
// 2. UI-thread cost of one host's 4 MiB whitespace table: parsing it, and merging it into the shown table.
//
// Usage: ComparisonBench [rounds, 20]

#include "bench/terminal/CatFixture.h"
#include "app/EventBus.h"
#include "app/Events.h"
#include "app/commands/CommandRegistry.h"
#include "connections/ConnectionDb.h"
#include "terminal/FontManager.h"
#include "terminal/snippets/ComparisonParse.h"
#include "terminal/snippets/ComparisonTabContent.h"
#include "terminal/tabs/TabManager.h"
#include "terminal/tabs/TerminalPane.h"
#include "tests/support/TempDir.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace ovrin;
using Clock = std::chrono::steady_clock;

namespace {

// Shared by both sides of the comparison: the profiles opened, the live sessions waited for and
// the OpenSSH clients started in parallel, so changing it keeps the two loads equal.
constexpr int kHosts = 8;
// sshd puts a client's requested command in SSH_ORIGINAL_COMMAND, so `df -h` runs through /bin/sh
// -c; a plain shell request leaves it empty and gets an interactive /bin/sh instead.
constexpr const char* kPlainShell =
    "SetEnv SHLVL=1\n"
    "ForceCommand if [ -n \"$SSH_ORIGINAL_COMMAND\" ]; then exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"; "
    "else exec /bin/sh -i; fi\n";

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Sorts its own copy, so the caller's samples keep their order. The vector must not be empty. An
// even count yields the upper middle value: 20 samples give index 10, the 11th smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Member order matters: destruction runs in reverse, so the tab manager goes before the objects
// passed to its constructor, and the temporary directory goes after the members whose files lie in
// it.
struct World {
    test::TempDir dir{"ovrin-comparison-bench"};
    EventBus bus;
    CommandRegistry commands;
    ConnectionDb connections{(dir.path() / "connections.db").string()};
    SettingsManager settings{(dir.path() / "settings.json").string(), &bus};
    FontManager fonts{14.0f, std::string(OVRIN_BENCH_BINARY_DIR) + "/assets/fonts/JetBrainsMono-Regular.ttf"};
    std::unique_ptr<TabManager> tabs;
    std::vector<int> profileIds;

    World() {
        catbench::addTabManagerSettings(settings);
        tabs = std::make_unique<TabManager>(fonts, bus, connections, commands, settings, nullptr,
                                            TabManager::VpnStateSource{});
    }

    // One profile and one connected terminal tab per host.
    bool connect(const test::SshdServer& server) {
        for (int i = 0; i < kHosts; ++i) {
            ConnectionProfile p;
            p.name = "host" + std::to_string(i + 1);
            p.hostname = server.host();
            p.port = server.port();
            p.username = server.user();
            p.authMethod = "key";
            p.keyPath = server.userKey().string();
            profileIds.push_back(connections.createProfile(p));
            // No tab is opened by a direct call; the request travels over the bus that the tab
            // manager was constructed with.
            bus.publish(Events::ConnectRequest{profileIds.back()});
        }
        const auto deadline = Clock::now() + std::chrono::minutes(5);
        while (Clock::now() < deadline) {
            // No main loop runs here, so this thread has to do its per-turn work until the
            // sessions are up.
            tabs->drainAllInbound();
            tabs->tickReconnections(0.01f);
            int live = 0;
            for (const auto& s : tabs->collectSessions()) live += s.live ? 1 : 0;
            // An exact match, which relies on this manager holding no other live sessions: a ninth
            // would keep the loop going until the deadline.
            if (live == kHosts) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

// Polled as the main loop would after each exec wake: a short wait between looks, never a blocking one.
double oursOnce(World& world, const Snippet& snippet, size_t& rows) {
    const auto t0 = Clock::now();
    const uint32_t tabId = world.tabs->openComparison(snippet, world.profileIds);
    // The tab owns the content, so this pointer is good only until closeTab below; the row count
    // is read before that.
    auto* content = dynamic_cast<ComparisonTabContent*>(world.tabs->findTab(tabId)->content.get());
    while (true) {
        content->pollResults();
        if (content->pending() == 0) break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Taken before the tab is closed, so teardown stays out of the figure, while opening the tab
    // and up to one polling sleep after the last result are in it.
    const double ms = msSince(t0);
    rows = content->table().rows.size();
    world.tabs->closeTab(tabId);
    return ms;
}

// Each client makes a fresh connection and logs in, unlike the comparison tab, which uses sessions
// already open. The options ignore the user's ssh configuration and rule out prompts that would
// stall the run.
double opensshOnce(const test::SshdServer& server) {
    std::string ssh = "ssh -F /dev/null -i '" + server.userKey().string() + "' -p " + std::to_string(server.port()) +
                      " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
                      " -o IdentitiesOnly=yes " + server.user() + "@" + server.host() + " 'df -h' > /dev/null";
    std::string script;
    // Each client goes to the background and the closing `wait` holds the shell until all have
    // exited, so the time is that of the slowest client plus the shell's own start.
    for (int i = 0; i < kHosts; ++i) script += ssh + " & ";
    script += "wait";
    const auto t0 = Clock::now();
    test::runCommand({"sh", "-c", script});
    return msSince(t0);
}

std::string fourMiBTable() {
    const size_t limit = ComparisonTabContent::kMaxHostOutputBytes;
    std::string out = "Filesystem      Size  Used Avail Use% Mounted on\n";
    for (int i = 0;; ++i) {
        const std::string n = std::to_string(i);
        std::string line = "/dev/mapper/vg-lv" + n + "  20G  5.1G   14G  27% /srv/volume" + n + "\n";
        // Stops before a line that would cross the limit, so the table ends on a whole row. Lines
        // grow with the index: row 0 takes 54 bytes, row 10 takes 56.
        if (out.size() + line.size() > limit) break;
        out += line;
    }
    return out;
}

void parseCost(int rounds) {
    const std::string output = fourMiBTable();
    Snippet settings;
    settings.tableMode = 1;
    std::vector<double> parse, merge;
    size_t rows = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        ComparisonTable table = parseComparisonOutput(output, settings);
        parse.push_back(msSince(t0));
        // Counted before the next statement moves the rows out of the table.
        rows = table.rows.size();
        std::vector<ComparisonHostResult> hosts{{"host1", std::move(table.columns), std::move(table.rows), {}}};
        // Restarted so that building the host list is not charged to the merge.
        t0 = Clock::now();
        const ComparisonTable merged = mergeHostResults(hosts);
        merge.push_back(msSince(t0));
    }
    std::printf("4 MiB whitespace table (%zu bytes, %zu rows): parse median %.1f ms, merge median %.1f ms "
                "(%d rounds)\n",
                output.size(), rows, median(parse), median(merge), rounds);
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 and is raised to 1, so each median has at least one
    // sample.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    spdlog::set_level(spdlog::level::warn);
    parseCost(rounds);

    libssh2_init(0);
    test::TempDir home("ovrin-comparison-home");
    std::filesystem::create_directories(home.path() / ".ssh");
    // Set before the server, the tab manager and the ssh clients start, so whatever looks up HOME
    // finds this empty one and not the user's.
    setenv("HOME", home.path().c_str(), 1);
    std::string error;
    auto server = test::SshdServer::start({.extraConfig = kPlainShell}, error);
    if (!server) {
        std::fprintf(stderr, "sshd: %s\n", error.c_str());
        return 1;
    }
    // Declared after the server and therefore destroyed before it, so the sessions end while sshd
    // is still there.
    World world;
    if (!world.connect(*server)) {
        std::fprintf(stderr, "the %d sessions did not all connect\n", kHosts);
        return 1;
    }
    Snippet snippet;
    snippet.name = "Disk usage";
    snippet.command = "df -h";
    snippet.tableMode = 1;
    std::vector<double> ours, theirs;
    size_t rows = 0;
    oursOnce(world, snippet, rows);  // the first exec channel of each session opens its channel machinery
    // The two sides alternate within each round, so a drift in machine load falls on both alike.
    for (int i = 0; i < rounds; ++i) {
        ours.push_back(oursOnce(world, snippet, rows));
        theirs.push_back(opensshOnce(*server));
    }
    std::printf("df -h on %d hosts: comparison tab (live sessions) median %.1f ms, min %.1f ms, %zu rows; "
                "%d parallel OpenSSH clients median %.1f ms, min %.1f ms (%d rounds)\n",
                kHosts, median(ours), *std::min_element(ours.begin(), ours.end()), rows, kHosts, median(theirs),
                *std::min_element(theirs.begin(), theirs.end()), rounds);
    world.tabs->closeAllTabs();
    return 0;
}
