// Broadcast as a user switches it on: two live panes of one tab, the command, the question listing the other
// session, and a line typed once that runs in both shells. The program runs as its own process.
#include "connections/ConnectionDb.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

namespace ovrin {
namespace {

class BroadcastGlTest : public test::SshdTest {};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(BroadcastGlTest, TheConfirmedToggleSendsTypedLinesToBothSessions) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    const char* bin = std::getenv("OVRIN_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    test::TempDir dir{"ovrin-broadcast"};
    const auto config = dir.path() / "config";
    const auto home = dir.path() / "home";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(home / ".ssh");
    {
        ConnectionProfile p = test::keyProfile(*server, "both");
        ConnectionDb db((config / "connections.db").string());
        db.createProfile(p);
    }
    const auto pids = dir.path() / "pids.txt";
    const auto done = dir.path() / "done";
    // The first sidebar row opens the profile; the split's new pane connects on its own. Escape declines the
    // first question; the second is answered from the keyboard (Tab reaches "Start Broadcasting"). Typing waits
    // until the question is gone, since it holds the keyboard while it fades out.
    const std::string script =
        "wait 5\nmove 120 196\nclick 120 196\nclick 120 196\n"
        "waituntil 300000 connected\n"
        "cmd pane.splitVertical\n"
        "waituntil 300000 log (pane 2)\n"
        "waituntil 300000 connected\n"
        "click 1000 300\n"
        "cmd terminal.broadcast_toggle\n"
        "waituntil 60000 log Question: Start broadcasting?\n"
        "wait 10\nkey esc\n"
        "waituntil 60000 log Question closed: declined\n"
        "cmd terminal.broadcast_toggle\n"
        "waituntil 60000 log Question: Start broadcasting?\n"
        "wait 10\nkey tab\nkey enter\n"
        "waituntil 60000 log Question closed: confirmed\n"
        "text echo $$ >> " + pids.string() + "; test $(wc -l < " + pids.string() + ") -ge 2 && touch " +
        done.string() + "\n"
        "key enter\n"
        "waituntil 300000 file " + done.string() + "\n"
        "cmd terminal.broadcast_toggle\n"
        "wait 5\nquit\n";
    test::writeFile(dir.path() / "script.txt", script);
    test::ScopedEnv s1("OVRIN_CONFIG_DIR", config.string());
    test::ScopedEnv s2("OVRIN_UITEST", (dir.path() / "script.txt").string());
    test::ScopedEnv s3("HOME", home.string());
    test::ScopedEnv s4("SDL_AUDIODRIVER", "dummy");
    std::string out;
    ASSERT_EQ(test::runCommand({std::string(bin) + "/ovrin"}, &out), 0) << out;
    const std::string log = test::readFile(config / "logs" / "ovrin.log");
    const std::string label = server->user() + "@" + server->host();
    // The question is logged on one line as it reads, without the escapes its line breaks would become.
    EXPECT_EQ(count(log, "Question: Start broadcasting? Everything you type will be sent to 1 other session: " + label +
                             "\n"),
              2u)
        << log;
    EXPECT_EQ(count(log, "Broadcast: on — 1 session(s): " + label), 1u) << log;
    EXPECT_LT(log.find("Question closed: declined"), log.find("Broadcast: on")) << log;
    EXPECT_NE(log.find("Broadcast: off"), std::string::npos) << log;
    std::istringstream in(test::readFile(pids));
    std::set<std::string> seen;
    for (std::string line; std::getline(in, line);) seen.insert(line);
    EXPECT_EQ(seen.size(), 2u) << test::readFile(pids) << log;
}

} // namespace
} // namespace ovrin
