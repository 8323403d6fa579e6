// The object-storage connection editor in the running program against a local store: a new connection is tested,
// saved without its secret in the connections database and deleted; a preset with a placeholder left in cannot
// be saved.
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/S3rverServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace ovrin {
namespace {

// s3rver checks the access key only, so the secret can be one that no other column could hold by chance.
constexpr const char* kSecret = "editor-secret-7f3a91";
constexpr const char* kUnencrypted =
    "This endpoint is not encrypted: everything sent to it can be read on the network. Use it only for a store on a "
    "network you trust.";

// Every row of the connections database as SQL text, as the sqlite3 shell dumps it.
std::string dumpDatabase(const std::filesystem::path& db) {
    std::string out;
    const std::string command = "sqlite3 '" + db.string() + "' .dump 2>&1";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
        pclose(pipe);
    }
    return out;
}

// Clicks into the text field under a form label, then types.
std::string typeUnder(const std::string& label, const std::string& text) {
    return "clickrel 20 44 " + label + "\ntext " + text + "\n";
}

class S3ConnectionEditorProgramGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        std::string error;
        server = test::S3rverServer::start({"bkt"}, error);
        ASSERT_NE(server, nullptr) << error;
    }
    std::string log() const { return test::readFile(program.config() / "logs" / "ovrin.log"); }
    std::filesystem::path database() const { return program.config() / "connections.db"; }

    test::TempDir dir{"ovrin-s3-editor-program"};
    test::ProgramUnderTest program{dir.path()};
    std::unique_ptr<test::S3rverServer> server;
};

TEST_F(S3ConnectionEditorProgramGlTest, ANewConnectionIsTestedSavedWithoutItsSecretAndDeleted) {
    const auto saved = dir.path() / "checked";
    std::string script = "wait 5\ncmd s3.connection.new\nwaituntil 30000 shows New Object Storage Connection\n";
    script += typeUnder("Name", "Editor Store");
    script += typeUnder("Endpoint URL", server->endpointUrl());
    script += typeUnder("Access key", test::S3rverServer::kAccessKeyId);
    script += typeUnder("Secret key", kSecret);
    script += "clickon Test Connection\nwaituntil 30000 shows Connected. 1 bucket visible.\n";
    script += std::string("waituntil 30000 shows ") + kUnencrypted + "\n";
    script += "clickon Save\nwaituntil 30000 shows Object Storage Connections\nwaituntil 30000 shows Editor Store\n";
    // The test reads the database while the program waits.
    script += "waituntil 300000 file " + saved.string() + "\n";
    script += "clickon Delete this connection\nwaituntil 30000 not shows Editor Store\n";
    script += "waituntil 30000 shows No connections yet. Add one to browse an S3-compatible store: AWS S3, Linode, "
              "DigitalOcean Spaces, Backblaze B2, Cloudflare R2, MinIO and others.\nquit\n";
    program.start(script);

    // The row is written first and its secret's key after the secret is stored, so the test waits for both.
    std::string rows;
    const bool stored = test::waitUntil([&] {
        rows = dumpDatabase(database());
        return rows.find("'Editor Store'") != std::string::npos && rows.find("s3-connection:") != std::string::npos;
    }, std::chrono::minutes(4));
    test::writeFile(saved, "");
    ASSERT_EQ(program.waitForExit(120000), 0) << log();
    ASSERT_TRUE(stored) << "the saved row names its secret's key\n" << rows << log();
    EXPECT_EQ(rows.find(kSecret), std::string::npos) << rows;
    const std::string after = dumpDatabase(database());
    EXPECT_EQ(after.find("'Editor Store'"), std::string::npos) << after;
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    EXPECT_EQ(l.find("nothing shows that text"), std::string::npos) << l;
    EXPECT_EQ(l.find(kSecret), std::string::npos) << "secrets are never logged";
}

TEST_F(S3ConnectionEditorProgramGlTest, ThePlaceholderPresetSavedUnchangedAsksForTheAccount) {
    std::string script = "wait 5\ncmd s3.connection.new\nwaituntil 30000 shows New Object Storage Connection\n";
    script += typeUnder("Name", "R2 Store");
    script += "clickon Custom\nwaituntil 30000 shows Cloudflare R2\nclickon Cloudflare R2\n";
    script += "waituntil 30000 shows Replace <account_id> with your own value.\n";
    script += typeUnder("Access key", "AKIA-R2");
    script += "clickon Save\nwaituntil 30000 shows Replace the placeholder in the endpoint with your own value.\n";
    script += "quit\n";
    ASSERT_EQ(program.run(script), 0) << log();
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    EXPECT_EQ(l.find("nothing shows that text"), std::string::npos) << l;
    EXPECT_EQ(dumpDatabase(database()).find("'R2 Store'"), std::string::npos) << "nothing was saved";
}

} // namespace
} // namespace ovrin
