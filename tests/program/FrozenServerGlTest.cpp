// The running program against servers that stop answering: each remote action (SFTP connect, listing, rename and
// delete; an object-store listing; port discovery; a comparison run; quitting with a command still running) starts
// on a server frozen with SIGSTOP or on a peer that never speaks. While it waits the window keeps presenting frames
// and a command typed into another tab's shell reaches that shell; the action ends by its own time-out or by
// Cancel, with its sentence on the window; quitting returns within 2 s.
#include "app/WindowState.h"
#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "connections/InMemoryCredentialStore.h"
#include "tests/support/ProgramSshdTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SilentPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using Clock = std::chrono::steady_clock;

// What the window holds when the action starts; the first tab is always a terminal.
enum class Scene {
    SftpOnFrozenServer,   // a live shell, then an SFTP tab on the frozen server, listed in its folder
    SftpOnSilentPeer,     // a live shell, then an SFTP tab connecting to a peer that never speaks
    StoreOnSilentPeer,    // a live shell, then an object-storage tab whose store never answers
    ShellOnFrozenServer,  // a live shell, then a shell on the frozen server
    FrozenShellAlone,     // only the shell on the frozen server
};

// What the script's rows can name: the server's account, for the sidebar's row of the frozen profile.
struct RowContext {
    std::string user;
};

struct Row {
    const char* name;
    Scene scene;
    // The tab (1-based) the action runs in, which the script goes back to after typing into the live shell.
    int actionTab;
    // The action's dialog owns the keyboard, so no key can reach another tab's shell while it is open; the
    // frames it presents are shown by the pointer alone.
    bool modal;
    // Script lines once the scene is ready and before the server freezes (opening what the action needs).
    std::string (*prepare)(const RowContext&);
    // Lines that start the action and wait until the window says it waits.
    std::string (*start)(const RowContext&);
    // Lines that end it: a Cancel, or a wait for the sentence of its time-out.
    const char* finish;
    // The log line of the action's end; empty when the row quits with the action still running.
    const char* ended;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string none(const RowContext&) { return {}; }

// The comparison picker of the frozen profile's row in the sidebar, for its table snippet.
std::string startComparison(const RowContext& c) {
    return "rclickon frozen \u2014 " + c.user + "@127.0.0.1\nwaituntil 10000 shows Run Snippet\u2026\n"
           "clickon Run Snippet\u2026\nwaituntil 10000 shows Pick a snippet to run on: frozen\n"
           "clickon Compare across the selected connections\nwaituntil 10000 shows Running on 1 more host(s)\u2026\n";
}

const Row kRows[] = {
    {"SftpConnect", Scene::SftpOnSilentPeer, 2, false, none,
     [](const RowContext&) { return std::string("waituntil 60000 shows Connecting\u2026\n"); },
     "clickon Cancel\nwaituntil 10000 shows Disconnected\n", "SFTP: connecting to 'silent' cancelled"},
    {"SftpListing", Scene::SftpOnFrozenServer, 2, false, none,
     [](const RowContext&) { return std::string("clickon Refresh\nwaituntil 10000 shows Loading\u2026\n"); },
     "waituntil 300000 shows The connection was lost: The server did not answer within 30 seconds.\n",
     "SFTP: the connection to 'frozen' was lost: The server did not answer within 30 seconds."},
    {"SftpRename", Scene::SftpOnFrozenServer, 2, false, none,
     [](const RowContext&) {
         return std::string("rclickon a.txt\nwaituntil 10000 shows Rename\nclickon Rename\nwaituntil 10000 nolayer\n"
                            "chord ctrl+a\ntext b.txt\nkey enter\nwaituntil 10000 shows Renaming \u201Ca.txt\u201D\u2026\n");
     },
     // Cancel returns at once; the listing read again after it waits for the server and finds it gone.
     "clickon Cancel\nwaituntil 10000 not shows Renaming \u201Ca.txt\u201D\u2026\n"
     "waituntil 300000 shows The connection was lost: The server did not answer within 30 seconds.\n",
     "SFTP: the connection to 'frozen' was lost: The server did not answer within 30 seconds."},
    {"SftpDelete", Scene::SftpOnFrozenServer, 2, false, none,
     [](const RowContext&) {
         return std::string("rclickon a.txt\nwaituntil 10000 shows Delete\nclickon Delete\n"
                            "waituntil 10000 shows Delete file \"a.txt\"?\nclickon Delete\n"
                            "waituntil 10000 shows Deleting \u201Ca.txt\u201D\u2026\n");
     },
     "waituntil 300000 shows The connection was lost: The server did not answer within 30 seconds.\n",
     "SFTP: the connection to 'frozen' was lost: The server did not answer within 30 seconds."},
    {"StoreListing", Scene::StoreOnSilentPeer, 2, false, none,
     [](const RowContext&) { return std::string("waituntil 60000 shows Loading\u2026\n"); },
     "waituntil 400000 shows The store could not be reached. Check the endpoint address and your network "
     "connection.\n",
     "S3: listing bkt/ failed: "},
    {"PortDiscovery", Scene::FrozenShellAlone, 1, true,
     [](const RowContext&) {
         return std::string("cmd tunnels.show\nwaituntil 10000 shows frozen  (0 active)\nclickon + New Tunnel here\n"
                            "waituntil 10000 shows Discover open ports\u2026\n");
     },
     [](const RowContext&) {
         return std::string("clickon Discover open ports\u2026\n"
                            "waituntil 10000 shows Discovering open ports on the host\u2026\n");
     },
     "waituntil 120000 shows Discovery failed: Timeout opening exec channel\n",
     "PortDiscovery: exec exit=-1 stdout=0 bytes; Timeout opening exec channel"},
    {"ComparisonRun", Scene::ShellOnFrozenServer, 3, false, none, startComparison,
     "waituntil 120000 drawn not included: frozen (Timeout opening exec channel)\n",
     "Comparison: frozen \u2014 Timeout opening exec channel"},
    {"QuitWithAHungCommand", Scene::ShellOnFrozenServer, 3, false, none, startComparison, "", ""},
};

// The counters of every "Metrics now" line of the log, in order.
std::vector<std::map<std::string, double>> scriptMetricLines(const std::string& log) {
    std::vector<std::map<std::string, double>> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Metrics now: ") != std::string::npos)
            out.push_back(test::loggedMetrics(line, "Metrics now: "));
    return out;
}

// Where the n-th (from 1) line holding the text starts; npos when there are fewer.
size_t nthLine(const std::string& log, const std::string& text, int n) {
    size_t at = std::string::npos;
    for (size_t from = 0; n > 0; --n, from = at + 1)
        if ((at = log.find(text, from)) == std::string::npos) break;
    return at;
}

class FrozenServerGlTest : public test::ProgramSshdTest, public ::testing::WithParamInterface<Row> {
protected:
    FrozenServerGlTest() : ProgramSshdTest("ovrin-frozen-server") {}

    void SetUp() override {
        ProgramSshdTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string error;
        live = test::SshdServer::start(error);
        ASSERT_TRUE(live) << error;
        test::writeFile(secrets, "{}");
    }
    void TearDown() override {
        // A session process still stopped would outlive the server that started it.
        if (server) server->resumeConnections();
        ProgramSshdTest::TearDown();
    }

    int addProfileOn(const test::SshdServer& host, const std::string& name, int port = 0) {
        ConnectionProfile p = test::keyProfile(host, name);
        if (port) p.port = port;
        ConnectionDb db((program.config() / "connections.db").string());
        return db.createProfile(p);
    }
    // An object-storage connection to the silent peer; its secret reaches the program through the UI-test
    // secrets file.
    int addSilentStore() {
        S3ConnectionDef c;
        c.name = "silent-store";
        c.endpointUrl = "http://127.0.0.1:" + std::to_string(silent.port());
        c.addressingStyle = "path";
        c.accessKeyId = "AKIDFROZEN";
        ConnectionDb db((program.config() / "connections.db").string());
        const int id = db.createS3Connection(c);
        InMemoryCredentialStore store;
        EXPECT_TRUE(saveS3Secret(db, &store, id, "frozen-secret"));
        test::writeFile(secrets, "{\"" + db.getS3Connection(id)->credentialRef + "\": \"frozen-secret\"}");
        return id;
    }
    static TabState terminalTab(int profileId) {
        TabState tab;
        tab.profileId = tab.splitTree.profileId = profileId;
        return tab;
    }
    // Saves the scene's tabs for the program to restore; the first tab is active.
    void restoreScene(Scene scene) {
        WindowState state;
        if (scene != Scene::FrozenShellAlone) state.tabs.push_back(terminalTab(addProfileOn(*live, "live")));
        TabState tab;
        switch (scene) {
        case Scene::SftpOnFrozenServer:
            test::writeFile(remote.path() / "a.txt", "frozen\n");
            tab.kind = "sftp";
            tab.profileId = addProfileOn(*server, "frozen");
            tab.cwd = remote.path().string();
            break;
        case Scene::SftpOnSilentPeer:
            tab.kind = "sftp";
            tab.profileId = addProfileOn(*server, "silent", silent.port());
            break;
        case Scene::StoreOnSilentPeer:
            tab.kind = "s3";
            tab.s3ConnectionId = addSilentStore();
            tab.bucket = "bkt";
            break;
        case Scene::ShellOnFrozenServer:
        case Scene::FrozenShellAlone: {
            tab = terminalTab(addProfileOn(*server, "frozen"));
            Snippet snippet;
            snippet.name = "Columns";
            snippet.command = "echo A B; echo 1 2";
            snippet.tableMode = 1;
            ConnectionDb db((program.config() / "connections.db").string());
            db.createSnippet(snippet);
            break;
        }
        }
        state.tabs.push_back(tab);
        ASSERT_TRUE(saveWindowState((program.config() / "window-state.json").string(), state));
    }
    bool freezes(Scene scene) const { return scene != Scene::SftpOnSilentPeer && scene != Scene::StoreOnSilentPeer; }

    // The script of a row. Its "metrics" lines mark its stages for the test: 1 the scene is ready (the test then
    // freezes the server), 2 the action waits, 3 the window has shown it lives, 4 the action has ended.
    std::string script(const Row& row) const {
        const RowContext context{server->user()};
        const std::string action = "cmd tab." + std::to_string(row.actionTab) + "\n";
        std::string s = "wait 5\ncmd tab.1\nwaituntil 120000 connected\n";
        if (row.actionTab != 1) s += action;
        if (row.scene == Scene::SftpOnFrozenServer) s += "waituntil 120000 shows a.txt\n";
        if (row.scene == Scene::ShellOnFrozenServer) s += "waituntil 120000 connected\n";
        s += row.prepare(context) + "metrics\nwaituntil 3600000 file " + (dir.path() / "frozen").string() + "\n";
        s += row.start(context) + "metrics\n";
        if (!row.modal) {
            // A command typed into the live shell of the first tab runs there.
            s += "cmd tab.1\nwaituntil 30000 connected\nclick 800 300\ntext touch " + (dir.path() / "typed").string() +
                 "\nkey enter\nwaituntil 60000 file " + (dir.path() / "typed").string() + "\n" + action;
        }
        for (int i = 0; i < 5; ++i) s += "move " + std::to_string(600 + 20 * i) + " 420\nwaitms 100\n";
        s += "metrics\n" + std::string(row.finish) + "metrics\n";
        s += "waituntil 3600000 file " + (dir.path() / "quit").string() + "\nquit\n";
        return s;
    }

    std::unique_ptr<test::SshdServer> live;
    test::SilentPeer silent;
    test::TempDir remote{"ovrin-frozen-remote"};
    std::filesystem::path secrets = dir.path() / "secrets.json";
    test::ScopedEnv secretsEnv{"OVRIN_UITEST_SECRETS", secrets.string()};
};

TEST_P(FrozenServerGlTest, TheWindowLivesTheActionEndsAndQuitReturnsAtOnce) {
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(restoreScene(row.scene));
    program.start(script(row));

    ASSERT_TRUE(program.waitForLog("Metrics now: ", 300000, 1)) << program.log();
    if (freezes(row.scene)) server->pauseConnections();
    test::writeFile(dir.path() / "frozen", "");
    // The whole row, its time-out included (an object store is asked four times, 30 s each).
    ASSERT_TRUE(program.waitForLog("Metrics now: ", 600000, 4)) << program.log();

    const auto quitAt = Clock::now();
    test::writeFile(dir.path() / "quit", "");
    const int status = program.waitForExit(60000);
    const auto quitTook = Clock::now() - quitAt;
    ASSERT_EQ(status, 0) << program.log();

    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    EXPECT_EQ(l.find("nothing shows that text"), std::string::npos) << l;
    EXPECT_LT(quitTook, std::chrono::seconds(2))
        << std::chrono::duration_cast<std::chrono::milliseconds>(quitTook).count() << " ms\n" << l;
    EXPECT_EQ(l.find("skipping network cleanup"), std::string::npos) << l;

    // Frames were presented while the action waited.
    const auto metrics = scriptMetricLines(l);
    ASSERT_EQ(metrics.size(), 4u) << l;
    EXPECT_GE(metrics[2].at("main.frames.presented"), metrics[1].at("main.frames.presented") + 3) << l;

    const size_t alive = nthLine(l, "Metrics now: ", 3);
    if (*row.ended) {
        // The key arrived and the frames came while the action still waited: it ended only afterwards.
        const size_t ended = l.find(row.ended);
        ASSERT_NE(ended, std::string::npos) << l;
        EXPECT_LT(alive, ended) << l;
    } else {
        EXPECT_EQ(l.find("Comparison: frozen"), std::string::npos) << "the command was no longer running\n" << l;
        EXPECT_EQ(l.find("Comparison: snippet \"Columns\" finished"), std::string::npos) << l;
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, FrozenServerGlTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
} // namespace ovrin
