// The views a new user meets first, in the running program's default 1280 x 800 window: the sidebar and its four
// panes' strip, the Tunnels pane, the Keys pane with a key's details and its Deploy dialog, the SSH-config import
// review, the command palette, the settings page and a strip of twelve tabs of one connection. In none of them
// may a text lose letters at an edge: what does not fit is shortened with "…". The program lists the texts its
// last frame showed only in part ("dump clipped"), and the test wants that list empty.
#include "connections/ConnectionDb.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// The first row of the connections list in the default window, opened with a double click.
constexpr const char* kOpenFirstProfile = "move 120 196\nclick 120 196\nclick 120 196\nwaitms 600\n";
constexpr const char* kSelectKey = "cmd view.keys\nwaituntil 30000 shows id_ed25519 \u2014 Ed25519 \u00b7 256\n"
                                   "clickon id_ed25519 \u2014 Ed25519 \u00b7 256\nwaituntil 30000 shows Key Details\n";

std::string twelveTabs() {
    std::string script;
    for (int i = 0; i < 12; ++i) script += kOpenFirstProfile;
    return script + "waituntil 30000 drawn (12)\n";
}

struct ClipCase {
    const char* name;
    std::string script;
    // A text the frame must have drawn (whole or as the start of a shortened one), so the view was really there.
    const char* drawn;
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class ClippedTextGlTest : public ::testing::TestWithParam<ClipCase> {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        const fs::path ssh = home / ".ssh";
        fs::create_directories(ssh);
        std::string out;
        ASSERT_EQ(test::runCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C",
                                    "ovrintester@workstation-with-a-long-host-name.example.com", "-f",
                                    (ssh / "id_ed25519").string()},
                                   &out),
                  0)
            << out;
        test::writeFile(ssh / "config", "Host staging-web-01\n  HostName 10.20.30.41\n  User ovrintester\n"
                                        "  Port 39210\n  IdentityFile ~/.ssh/id_ed25519\n"
                                        "Host prod-db\n  HostName db.internal.example.com\n  User postgres-admin\n"
                                        "  Port 2222\n");
        ConnectionDb db((program.config() / "connections.db").string());
        ConnectionProfile p;
        p.name = "loopback";
        p.hostname = "127.0.0.1";
        p.port = 1;  // nothing listens: every tab fails at once and stays
        p.username = "ovrintester";
        p.authMethod = "password";
        const int id = db.createProfile(p);
        addForward(db, id, PortForwardType::Local, 39781, "127.0.0.1", 8080, "web admin console");
        addForward(db, id, PortForwardType::Remote, 39782, "db.internal.example.com", 5432, "db replica");
        addForward(db, id, PortForwardType::Dynamic, 39783, "", 0, "socks proxy for the build farm");
    }
    static void addForward(ConnectionDb& db, int connectionId, PortForwardType type, int port, const char* host,
                           int remotePort, const char* label) {
        PortForwardDef f;
        f.connectionId = connectionId;
        f.type = type;
        f.localHost = "localhost";
        f.localPort = port;
        f.remoteHost = host;
        f.remotePort = remotePort;
        f.label = label;
        db.createPortForward(f);
    }

    test::TempDir dir{"ovrin-clipped"};
    fs::path home = dir.path() / "home";
    test::ScopedEnv agentSocket{"SSH_AUTH_SOCK", std::nullopt};
    test::ProgramUnderTest program{dir.path(), home};
};

TEST_P(ClippedTextGlTest, NoTextIsCutAtAnEdge) {
    const ClipCase& c = GetParam();
    const fs::path clipped = dir.path() / "clipped.txt", drawn = dir.path() / "drawn.txt";
    std::string out;
    ASSERT_EQ(program.run("wait 5\n" + c.script + "waitms 800\ndump clipped " + clipped.string() + "\ndrawn " +
                              drawn.string() + "\nquit\n",
                          &out),
              0)
        << out;
    const std::string log = program.log();
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_EQ(log.find("nothing shows that text"), std::string::npos) << log;
    EXPECT_NE(test::readFile(drawn).find(c.drawn), std::string::npos) << test::readFile(drawn);
    EXPECT_EQ(test::readFile(clipped), "") << "texts cut at an edge in " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    DefaultWindow, ClippedTextGlTest,
    ::testing::Values(
        ClipCase{"the connections pane and the sidebar's strip", "", "Transfers"},
        ClipCase{"the tunnels pane", "cmd tunnels.show\nwaituntil 20000 shows loopback  \u2014 saved, inactive\n",
                 "web admin console"},
        ClipCase{"the keys pane with a key's details", kSelectKey, "Fingerprint"},
        ClipCase{"the deploy dialog",
                 std::string(kSelectKey) + "clickon Deploy the selected key\nwaituntil 30000 shows Deploy Public Key\n",
                 "Key: id_ed25519"},
        ClipCase{"the ssh config import review",
                 "cmd connections.importSshConfig\nwaituntil 30000 shows Import 2 Selected\n", "postgres-admin"},
        ClipCase{"the command palette", "cmd app.command_palette\nwaituntil 20000 drawn [View]\n",
                 "\u2014 "},
        ClipCase{"the settings page's power section",
                 "cmd view.settings\nwaituntil 20000 shows Show only changed\nclickon Power\n"
                 "waituntil 20000 shows Frame Rate Cap\n",
                 "Match the display"},
        ClipCase{"a strip of twelve tabs of one connection", twelveTabs(), "(12)"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

} // namespace
} // namespace ovrin
