// A server's names in the running program's log: a file whose name holds a line feed and words that look like the
// program's own line reaches ovrin.log as one line, the line feed escaped, through a folder download of the SFTP
// pane and the transfer queue.
#include "tests/support/ProgramSshdTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshdServer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace ovrin {
namespace {

class RemoteNamesInTheLogGlTest : public test::ProgramSshdTest {
protected:
    RemoteNamesInTheLogGlTest() : ProgramSshdTest("ovrin-forged-log") {}
    test::SshdServer::Options options() const override {
        test::SshdServer::Options o;
        o.sftpSubsystem = test::SshdServer::hostileSftpSubsystem();
        return o;
    }
};

TEST_F(RemoteNamesInTheLogGlTest, AForgedNameReachesTheLogAsOneEscapedLine) {
    const int id = addProfile("hostile");
    const auto local = dir.path() / "downloads";
    std::filesystem::create_directories(local);
    test::ScopedEnv pick("OVRIN_UITEST_PICK_FOLDER", local.string());
    test::writeFile(program.config() / "window-state.json",
                    "{\"activeTabIndex\": 0, \"tabs\": [{\"kind\": \"sftp\", \"profileId\": " + std::to_string(id) +
                        ", \"cwd\": \"/\"}]}\n");
    std::string script = "wait 5\nwaituntil 30000 shows forged\n";
    script += "rclickon forged\nwaituntil 5000 shows Download Folder\u2026\nclickon Download Folder\u2026\n";
    script += "waituntil 30000 log Directory walk complete for '/forged'\nwaituntil 30000 log finished job\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();

    const std::string l = log();
    EXPECT_NE(l.find("TransferQueue: Enqueued download '/forged/a\\nSSH: Connected to root@evil' -> '"),
              std::string::npos)
        << l;
    std::istringstream lines(l);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("SSH: Connected to root@evil", 0), std::string::npos) << "a forged line: " << line;
        // Every line of the log is one of its own entries, time stamp first.
        EXPECT_EQ(line.rfind("[", 0), 0u) << "a line that is no entry: " << line;
    }
}

} // namespace
} // namespace ovrin
