// Updates in the running program, installed as a user unpacks it: a copy of the build in its own folder, a signed
// feed on a loopback TLS peer. The day's check shows the banner, Help > "Check for Updates" the dialog; the release
// is downloaded, verified, put in place, and after a normal quit the new "ovrin" takes over the same process.
#include "app/platform/SigV4Signer.h"
#include "tests/maintenance/UpdateFeed.h"
#include "tests/plugins/catalogue/ZipFixture.h"
#include "tests/support/HttpServerSuite.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void expectScriptRanClean(const std::string& log) {
    EXPECT_FALSE(holds(log, "gave up")) << log;
    EXPECT_FALSE(holds(log, "nothing shows that text")) << log;
}

// The release's "ovrin": a script that writes its process id and its arguments, one a line, beside itself.
constexpr const char* kReleaseProgram = "#!/bin/sh\n"
                                        "out=\"$(dirname \"$0\")/restarted.txt\"\n"
                                        "echo \"$$\" > \"$out\"\n"
                                        "for a in \"$@\"; do echo \"$a\" >> \"$out\"; done\n";

class UpdateProgramGlTest : public test::WithTlsServer<::testing::Test> {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        // The installed copy: the program (a hard link when the file system allows), the build's assets with the
        // peer's CA as the bundle the checker trusts, the portable marker and a data folder the update must keep.
        const char* bin = std::getenv("OVRIN_BINARY_DIR");
        const fs::path build = bin ? bin : ".";
        fs::create_directories(install);
        std::error_code linked;
        fs::create_hard_link(build / "ovrin", install / "ovrin", linked);
        if (linked) fs::copy_file(build / "ovrin", install / "ovrin");
        fs::copy(build / "assets", install / "assets", fs::copy_options::recursive);
        fs::copy_file(server_->caBundle(), install / "assets" / "cacert.pem", fs::copy_options::overwrite_existing);
        test::writeFile(install / "portable", "");
        fs::create_directories(install / "ovrin-data");
        test::writeFile(install / "ovrin-data" / "keep.txt", "mine");
        program.setExecutable(install / "ovrin");
    }

    // Publishes a release archive and a manifest signed by a test key offering it as 0.31 (critical when
    // minVersion is set), and points the program's settings at them.
    void publish(const std::string& minVersion = {}) {
        const fs::path zip = dir.path() / "release.zip";
        test::writeZip(zip, {{"entries",
                              {{{"name", "ovrin"}, {"text", kReleaseProgram}},
                               {{"name", "assets/release.txt"}, {"text", "0.31"}}}}});
        const std::string archive = test::readFile(zip);
        test::writeFile(server_->root() / (name + ".zip"), archive);
        nlohmann::json manifest =
            test::manifestFor("0.31", server_->baseUrl() + "/files/" + name + ".zip", http::sha256Hex(archive));
        if (!minVersion.empty()) manifest["min_version"] = minVersion;
        const std::string body = manifest.dump();
        test::writeFile(server_->root() / (name + ".json"), body);
        test::writeFile(server_->root() / (name + ".json.sig"), key.sign(body));
        test::writeFile(program.config() / "settings.json",
                        nlohmann::json{{"updates.signing_public_key", key.publicKeyBase64()},
                                       {"updates.manifest_url", server_->baseUrl() + "/files/" + name + ".json"}}
                            .dump());
    }
    std::string path(const char* file) const { return (dir.path() / file).string(); }
    std::string log() const { return test::readFile(program.config() / "logs" / "ovrin.log"); }

    test::TempDir dir{"ovrin-update-program"};
    fs::path install = dir.path() / "install";
    test::ReleaseKey key;
    test::ProgramUnderTest program{dir.path(), dir.path() / "home"};
    // Every test has its own names on the suite's peer.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(UpdateProgramGlTest, TheReleaseIsInstalledAndTakesOverTheProcessAfterANormalQuit) {
    publish();
    program.setArguments({"--keep-me", "two words"});
    program.start("wait 3\nwaituntil 60000 shows Ovrin v0.31 is available.\nwaitms 500\ndrawn " + path("banner") +
                  "\nclickon Help\nwaituntil 30000 shows Check for Updates\nclickon Check for Updates\n"
                  "waituntil 60000 shows Ovrin v0.31 is available!\nwaitms 500\ndrawn " + path("dialog") + "\n"
                  "clickon Download & Install\nwaituntil 120000 shows Update downloaded and verified.\nwaitms 500\n"
                  "drawn " + path("ready") + "\nclickon Restart Ovrin Now\nwaituntil 120000 log Ovrin shutting down\n"
                  "waitms 60000\n");
    const pid_t pid = program.pid();
    ASSERT_GT(pid, 0);
    // The program closes itself; the release's script then ends the same process.
    const int status = program.waitForExit(240000);
    ASSERT_EQ(status, 0) << program.log();

    const std::string banner = test::readFile(path("banner"));
    EXPECT_TRUE(holds(banner, "Ovrin v0.31 is available.")) << banner;
    EXPECT_FALSE(holds(banner, "critical")) << banner;
    const std::string dialog = test::readFile(path("dialog"));
    for (const char* text : {"Ovrin v0.31 is available!", "Download & Install", "Close"})
        EXPECT_TRUE(holds(dialog, text)) << text << "\n" << dialog;
    const std::string ready = test::readFile(path("ready"));
    for (const char* text : {"Update downloaded and verified.", "Restart Ovrin Now", "Later"})
        EXPECT_TRUE(holds(ready, text)) << text << "\n" << ready;

    // The script ran under the program's own process id, with its arguments.
    std::istringstream lines(test::readFile(install / "restarted.txt"));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    EXPECT_EQ(got, (std::vector<std::string>{std::to_string(pid), "--keep-me", "two words"}));

    const std::string l = log();
    // A normal quit first, then the new program.
    ASSERT_TRUE(holds(l, "Ovrin shutting down")) << l;
    ASSERT_TRUE(holds(l, "Starting the updated program")) << l;
    EXPECT_LT(l.find("Ovrin shutting down"), l.find("Starting the updated program")) << l;
    expectScriptRanClean(l);
    EXPECT_TRUE(fs::exists(program.config() / "window-state.json")) << "the window's state is saved by the quit";

    // The release is in place, the user's entries stay, and nothing of the swap is left.
    EXPECT_EQ(test::readFile(install / "ovrin"), kReleaseProgram);
    EXPECT_EQ(test::readFile(install / "assets" / "release.txt"), "0.31");
    EXPECT_TRUE(fs::exists(install / "portable"));
    EXPECT_EQ(test::readFile(install / "ovrin-data" / "keep.txt"), "mine");
    for (const auto& entry : fs::directory_iterator(install)) {
        const std::string entryName = entry.path().filename().string();
        EXPECT_NE(entryName.rfind(".ovrin-update-", 0), 0u) << "staging left: " << entryName;
        EXPECT_FALSE(holds(entryName, "journal")) << "journal left: " << entryName;
    }
}

// A release every older version must take: the banner and the dialog say so, in the alert colours.
TEST_F(UpdateProgramGlTest, AReleaseNamingThisVersionTooOldIsCritical) {
    publish("0.31");
    ASSERT_EQ(program.run("wait 3\nwaituntil 60000 drawn A critical update is available\nwaitms 500\ndrawn " +
                          path("banner") + "\nclickon Help\nwaituntil 30000 shows Check for Updates\n"
                          "clickon Check for Updates\nwaituntil 60000 drawn Critical update: Ovrin v0.31\nwaitms 500\n"
                          "drawn " + path("dialog") + "\nclickon Close\nwaituntil 30000 not shows Download & Install\n"
                          "quit\n"),
              0)
        << program.log();
    const std::string banner = test::readFile(path("banner"));
    EXPECT_TRUE(holds(banner, "A critical update is available — please update to Ovrin v0.31.")) << banner;
    const std::string dialog = test::readFile(path("dialog"));
    // The title is wider than the dialog: it wraps, whole, rather than being cut.
    EXPECT_TRUE(holds(dialog, "Critical update: Ovrin v0.31 is")) << dialog;
    EXPECT_TRUE(holds(dialog, "required!")) << dialog;
    EXPECT_FALSE(holds(dialog, "require…")) << dialog;
    // Nothing was fetched or put in place.
    EXPECT_FALSE(fs::exists(install / "restarted.txt"));
    EXPECT_FALSE(fs::exists(install / "assets" / "release.txt"));
    expectScriptRanClean(log());
}

} // namespace
} // namespace ovrin
