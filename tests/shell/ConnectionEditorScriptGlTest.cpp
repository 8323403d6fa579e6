// The connection editor driven through the running program as a user drives it: the "+" menu, typing into the
// fields, Save; the new profile is in the database the next run opens.
#include "connections/ConnectionDb.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ovrin {
namespace {

TEST(ConnectionEditorScriptGlTest, TypedProfileIsSavedAndSurvivesARestart) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    test::TempDir dir{"ovrin-editor"};
    const auto config = dir.path() / "config";
    std::filesystem::create_directories(config);
    // Positions in the default 1280 x 800 window: the sidebar's "+" button (after Quick Connect's) and its "SSH"
    // item, then the editor's Name, Hostname and Username fields, the form scrolled down three steps to its Key
    // Path field (a key profile needs one; any existing entry will do), and its Save button.
    test::writeFile(dir.path() / "script.txt",
                    "wait 5\nclick 68 96\nwait 5\nclick 84 136\nwait 10\n"
                    "click 630 196\ntext scripted host\n"
                    "click 630 291\ntext 127.0.0.1\n"
                    "click 630 480\ntext alice\n"
                    "wheel 630 400 -3\nwait 5\nclick 570 645\ntext " + dir.path().string() + "\n"
                    "wait 3\nclick 393 722\nwait 10\nquit\n");
    test::ScopedEnv s1("OVRIN_CONFIG_DIR", config.string());
    test::ScopedEnv s2("OVRIN_UITEST", (dir.path() / "script.txt").string());
    test::ScopedEnv s3("HOME", dir.path().string());
    const std::string program = std::string(std::getenv("OVRIN_BINARY_DIR")) + "/ovrin";
    std::string out;
    ASSERT_EQ(test::runCommand({program}, &out), 0) << out;

    // A second run opens the same database and shows the row.
    test::writeFile(dir.path() / "script.txt", "wait 3\nquit\n");
    ASSERT_EQ(test::runCommand({program}, &out), 0) << out;

    ConnectionDb db((config / "connections.db").string());
    const auto profiles = db.allProfiles();
    ASSERT_EQ(profiles.size(), 1u) << test::readFile(config / "logs" / "ovrin.log");
    EXPECT_EQ(profiles[0].name, "scripted host");
    EXPECT_EQ(profiles[0].hostname, "127.0.0.1");
    EXPECT_EQ(profiles[0].username, "alice");
    EXPECT_EQ(profiles[0].port, 22);
    EXPECT_EQ(profiles[0].keyPath, dir.path().string());
}

// "Browse…" beside the key path opens the picker on the private key of the key folder, never on its ".pub"
// (the picker answers with what it showed selected). A key without an extension counts: it starts with a key
// header.
TEST(ConnectionEditorScriptGlTest, BrowseOffersThePrivateKeyNotItsPublicHalf) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    test::TempDir dir{"ovrin-editor"};
    const auto config = dir.path() / "config";
    const auto ssh = dir.path() / ".ssh";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(ssh);
    std::string out;
    ASSERT_EQ(test::runCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (ssh / "id_ed25519").string()},
                               &out),
              0)
        << out;
    test::writeFile(ssh / "config", "Host *\n");
    test::writeFile(dir.path() / "script.txt",
                    "wait 5\nclick 68 96\nwait 5\nclick 84 136\nwait 10\nwheel 630 400 -3\nwait 5\n"
                    "clickon Browse\u2026\nwaituntil 10000 shows " + (ssh / "id_ed25519").string() + "\nquit\n");
    test::ScopedEnv s1("OVRIN_CONFIG_DIR", config.string());
    test::ScopedEnv s2("OVRIN_UITEST", (dir.path() / "script.txt").string());
    test::ScopedEnv s3("HOME", dir.path().string());
    test::ScopedEnv s4("OVRIN_UITEST_PICK_FILES", "<preselected>");
    const std::string program = std::string(std::getenv("OVRIN_BINARY_DIR")) + "/ovrin";
    ASSERT_EQ(test::runCommand({program}, &out), 0) << out;
    const std::string log = test::readFile(config / "logs" / "ovrin.log");
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
    EXPECT_EQ(log.find("nothing shows that text"), std::string::npos) << log;
}

TEST(ConnectionEditorScriptGlTest, EditingThroughTheRowMenuKeepsTheConnectCount) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    test::TempDir dir{"ovrin-editor"};
    const auto config = dir.path() / "config";
    std::filesystem::create_directories(config);
    int id = 0;
    {
        ConnectionDb db((config / "connections.db").string());
        ConnectionProfile p;
        p.name = "road";
        p.hostname = "127.0.0.1";
        p.username = "root";
        p.authMethod = "password";
        id = db.createProfile(p);
        for (int i = 0; i < 7; ++i) db.recordConnect(id);
    }
    // Right-click the row, "Edit", add a letter to the user name, Save.
    test::writeFile(dir.path() / "script.txt",
                    "wait 5\nclick 120 196 r\nwait 5\nclick 160 338\nwait 10\n"
                    "click 900 480\nkey end\ntext 2\nwait 3\nclick 393 722\nwait 10\nquit\n");
    test::ScopedEnv s1("OVRIN_CONFIG_DIR", config.string());
    test::ScopedEnv s2("OVRIN_UITEST", (dir.path() / "script.txt").string());
    test::ScopedEnv s3("HOME", dir.path().string());
    std::string out;
    ASSERT_EQ(test::runCommand({std::string(std::getenv("OVRIN_BINARY_DIR")) + "/ovrin"}, &out), 0) << out;

    ConnectionDb db((config / "connections.db").string());
    const auto p = db.getProfile(id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->username, "root2") << test::readFile(config / "logs" / "ovrin.log");
    EXPECT_EQ(p->connectCount, 7);
}

} // namespace
} // namespace ovrin
