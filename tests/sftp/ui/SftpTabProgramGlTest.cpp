// SFTP tabs in the running program: opened from a profile's menu, held for the VPN question like a terminal, and
// saved at quit to come back in their folder at the next start; the file list renames, downloads and asks before
// replacing through its menus.
#include "tests/support/ProgramSshdTest.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace ovrin {
namespace {

using test::occurrences;

// The first profile's row in the connections sidebar, and its menu's "SFTP".
constexpr const char* kOpenSftpFromMenu = "click 120 196 r\nwaituntil 10000 shows SFTP\nclickon SFTP\n";

class SftpTabProgramGlTest : public test::ProgramSshdTest {
protected:
    SftpTabProgramGlTest() : ProgramSshdTest("ovrin-sftp-tab") {}

    // Starts the script, which ends by waiting for the marker file; returns once the log holds `text` `times`
    // times, then lets the script quit.
    void runUntilLogged(const std::string& script, const std::string& text, size_t times) {
        const auto marker = dir.path() / "seen";
        program.start(script + "waituntil 300000 file " + marker.string() + "\nquit\n");
        const bool seen = program.waitForLog(text, 300000, times);
        test::writeFile(marker, "");
        ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
        ASSERT_TRUE(seen) << log();
    }
};

TEST_F(SftpTabProgramGlTest, SftpTwiceFromAProfilesMenuOpensTwoTabsThatAreSavedWithTheirFolder) {
    addProfile("box");
    std::string script = "wait 5\n";
    script += kOpenSftpFromMenu;
    script += "waituntil 10000 nolayer\n";
    script += kOpenSftpFromMenu;
    ASSERT_NO_FATAL_FAILURE(runUntilLogged(script, "SFTP: Connected to 'box', home=", 2));
    const std::string l = log();
    EXPECT_EQ(occurrences(l, "Opened SFTP tab for 'box'"), 2u) << l;
    const auto tabs = savedTabs();
    ASSERT_EQ(tabs.size(), 2u) << tabs.dump(2);
    for (const auto& tab : tabs) {
        EXPECT_EQ(tab.at("kind"), "sftp") << tabs.dump(2);
        EXPECT_FALSE(tab.value("cwd", std::string()).empty()) << tabs.dump(2);
    }
}

TEST_F(SftpTabProgramGlTest, AVpnProfilesSftpTabAsksBeforeItConnects) {
    addProfile("guarded", true);
    test::ScopedEnv vpn("OVRIN_VPN_OVERRIDE", "notdetected");
    std::string script = "wait 5\n";
    script += kOpenSftpFromMenu;
    script += "waituntil 20000 shows Connect Anyway\nclickon Connect Anyway\n";
    ASSERT_NO_FATAL_FAILURE(runUntilLogged(script, "SFTP: Connected to 'guarded', home=", 1));
    const std::string l = log();
    const size_t asked = l.find("Question: VPN Required");
    const size_t connecting = l.find("SFTP: Connecting to 'guarded'");
    ASSERT_NE(asked, std::string::npos) << l;
    ASSERT_NE(connecting, std::string::npos) << l;
    EXPECT_LT(asked, connecting) << "the question comes before any connect\n" << l;
    EXPECT_NE(l.find("requires a VPN and none is detected"), std::string::npos) << l;
}

TEST_F(SftpTabProgramGlTest, ASavedSftpTabComesBackInItsFolder) {
    const int id = addProfile("box");
    test::TempDir remote{"ovrin-sftp-remote"};
    const auto folder = remote.path() / "srv" / "www";
    std::filesystem::create_directories(folder);
    test::writeFile(program.config() / "window-state.json",
                    "{\"activeTabIndex\": 0, \"tabs\": [{\"kind\": \"sftp\", \"profileId\": " + std::to_string(id) +
                        ", \"cwd\": \"" + folder.string() + "\"}]}\n");
    ASSERT_NO_FATAL_FAILURE(runUntilLogged("wait 5\n", "SFTP: Connected to 'box', home=", 1));
    EXPECT_NE(log().find("Restored 1 tab(s)"), std::string::npos) << log();
    const auto tabs = savedTabs();
    ASSERT_EQ(tabs.size(), 1u) << tabs.dump(2);
    EXPECT_EQ(tabs[0].at("kind"), "sftp");
    EXPECT_EQ(tabs[0].at("profileId"), id);
    EXPECT_EQ(tabs[0].value("cwd", std::string()), folder.string()) << tabs.dump(2);
}

TEST_F(SftpTabProgramGlTest, TheFileListRenamesDownloadsAndAsksBeforeReplacingThroughItsMenus) {
    const int id = addProfile("box");
    test::TempDir remote{"ovrin-sftp-files"};
    test::TempDir local{"ovrin-sftp-local"};
    test::writeFile(remote.path() / "notes.txt", "remote notes\n");
    test::writeFile(remote.path() / "old.txt", "old\n");
    test::writeFile(local.path() / "notes.txt", "local notes\n");
    const auto saved = local.path() / "saved-notes.txt";
    test::ScopedEnv pickSave("OVRIN_UITEST_PICK_SAVE", saved.string());
    test::ScopedEnv pickFile("OVRIN_UITEST_PICK_FILES", (local.path() / "notes.txt").string());
    test::writeFile(program.config() / "window-state.json",
                    "{\"activeTabIndex\": 0, \"tabs\": [{\"kind\": \"sftp\", \"profileId\": " + std::to_string(id) +
                        ", \"cwd\": \"" + remote.path().string() + "\"}]}\n");
    std::string script = "wait 5\nwaituntil 20000 shows old.txt\n";
    // Rename through the file menu: the row becomes a field holding the name.
    script += "rclickon old.txt\nwaituntil 5000 shows Rename\nclickon Rename\nwaituntil 5000 nolayer\n";
    script += "chord ctrl+a\ntext new.txt\nkey enter\nwaituntil 20000 shows new.txt\n";
    // Download through the file menu into the save dialog's answer.
    script += "rclickon notes.txt\nwaituntil 5000 shows Download\u2026\nclickon Download\u2026\n";
    script += "waituntil 30000 file " + saved.string() + "\n";
    // Upload a file of the same name through the empty area's menu, below the last row: the pane asks first.
    // The menu fades out first: while it closes, the locator looks only inside it.
    script += "waituntil 5000 nolayer\n";
    script += "rclickrel 20 90 notes.txt\nwaituntil 5000 shows Upload\u2026\nclickon Upload\u2026\n";
    script += "waituntil 5000 shows Replace\nclickon Cancel\nwaituntil 5000 nolayer\n";
    // Again, answering Replace: once the upload ends, the status bar drops its transfer count and the list shows
    // the new size by themselves, without any input to repaint the window.
    script += "rclickrel 20 90 notes.txt\nwaituntil 5000 shows Upload\u2026\nclickon Upload\u2026\n";
    script += "waituntil 5000 shows Replace\nclickon Replace\nwaituntil 30000 log finished job\n";
    script += "waituntil 10000 not statusbar Transfers:\n";
    // The list reads the folder again once the upload is over, so the replaced file shows its new size.
    script += "waituntil 10000 log uploads ended, listing\n";
    ASSERT_NO_FATAL_FAILURE(runUntilLogged(script, "SFTP: asking before replacing", 2));
    EXPECT_TRUE(std::filesystem::exists(remote.path() / "new.txt")) << log();
    EXPECT_FALSE(std::filesystem::exists(remote.path() / "old.txt")) << log();
    ASSERT_TRUE(std::filesystem::exists(saved)) << log();
    EXPECT_EQ(test::readFile(saved), "remote notes\n");
    EXPECT_EQ(test::readFile(remote.path() / "notes.txt"), "local notes\n") << "the second answer was Replace";
    EXPECT_EQ(log().find("gave up"), std::string::npos) << log();
}

// Sizes read the same everywhere, in binary units named as such: 21 bytes are "21 B" (never "21.0 B"), and
// one and a half mebibytes "1.5 MiB".
TEST_F(SftpTabProgramGlTest, TheFileListShowsSizesInTheProgramsOneFormat) {
    const int id = addProfile("box");
    test::TempDir remote{"ovrin-sftp-sizes"};
    test::writeFile(remote.path() / "small.txt", std::string(21, 's'));
    test::writeFile(remote.path() / "large.bin", std::string(1536 * 1024, 'l'));
    test::writeFile(program.config() / "window-state.json",
                    "{\"activeTabIndex\": 0, \"tabs\": [{\"kind\": \"sftp\", \"profileId\": " + std::to_string(id) +
                        ", \"cwd\": \"" + remote.path().string() + "\"}]}\n");
    const auto drawn = dir.path() / "drawn.txt";
    std::string script = "wait 5\nwaituntil 20000 shows small.txt\nwaituntil 10000 drawn 1.5 MiB\n";
    script += "drawn " + drawn.string() + "\n";
    ASSERT_NO_FATAL_FAILURE(runUntilLogged(script, "SFTP: Connected to 'box', home=", 1));
    const std::string texts = "\n" + test::readFile(drawn);
    EXPECT_NE(texts.find("\n21 B\n"), std::string::npos) << texts;
    EXPECT_NE(texts.find("\n1.5 MiB\n"), std::string::npos) << texts;
    EXPECT_EQ(texts.find("21.0 B"), std::string::npos) << texts;
    EXPECT_EQ(texts.find(" MB"), std::string::npos) << texts;
}

} // namespace
} // namespace ovrin
