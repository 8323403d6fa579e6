// Uploads from the object browser in the running program against a local store: the picked files are checked
// against what is there, the prompt counts them, and "Skip Existing" leaves the stored object untouched.
#include "app/platform/HttpClient.h"
#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "connections/InMemoryCredentialStore.h"
#include "s3/core/S3Client.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/S3rverServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ovrin {
namespace {

using test::S3rverServer;

class S3PaneTransfersProgramGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        std::string error;
        server = S3rverServer::start({"bkt"}, error);
        ASSERT_TRUE(server) << error;
        s3::S3ClientConfig config;
        config.endpointUrl = server->endpointUrl();
        config.addressingStyle = s3::Path;
        config.accessKeyId = S3rverServer::kAccessKeyId;
        config.secretKey = S3rverServer::kSecretKey;
        client = std::make_unique<s3::S3Client>(config, http.get());
    }

    // A saved connection whose tab the program restores at bkt/<prefix>, with its secret handed in for UI tests.
    void restoreTabAt(const std::string& prefix) {
        S3ConnectionDef c;
        c.name = "local";
        c.endpointUrl = server->endpointUrl();
        c.addressingStyle = "path";
        c.accessKeyId = S3rverServer::kAccessKeyId;
        ConnectionDb db((program.config() / "connections.db").string());
        const int id = db.createS3Connection(c);
        InMemoryCredentialStore store;
        ASSERT_TRUE(saveS3Secret(db, &store, id, S3rverServer::kSecretKey));
        test::writeFile(dir.path() / "secrets.json", "{\"" + db.getS3Connection(id)->credentialRef + "\": \"" +
                                                         std::string(S3rverServer::kSecretKey) + "\"}");
        test::writeFile(program.config() / "window-state.json",
                        "{\"activeTabIndex\": 0, \"tabs\": [{\"kind\": \"s3\", \"profileId\": 0, \"s3ConnectionId\": " +
                            std::to_string(id) + ", \"bucket\": \"bkt\", \"prefix\": \"" + prefix + "\"}]}\n");
    }
    std::string etagOf(const std::string& key) {
        auto head = client->headObject("bkt", key, nullptr);
        return head.ok() ? head.value->etag : std::string();
    }
    std::string log() const { return test::readFile(program.config() / "logs" / "ovrin.log"); }
    void run(const std::string& script) {
        std::string out;
        ASSERT_EQ(program.run(script + "quit\n", &out), 0) << out;
        EXPECT_EQ(log().find("gave up"), std::string::npos) << "a wait ran out\n" << log();
        EXPECT_EQ(log().find("nothing shows that text"), std::string::npos) << log();
    }

    test::TempDir dir{"ovrin-s3-xfer"};
    std::unique_ptr<S3rverServer> server;
    std::unique_ptr<http::IHttpClient> http = http::makeCurlHttpClient();
    std::unique_ptr<s3::S3Client> client;
    test::ScopedEnv secrets{"OVRIN_UITEST_SECRETS", (dir.path() / "secrets.json").string()};
    test::ProgramUnderTest program{dir.path()};
};

TEST_F(S3PaneTransfersProgramGlTest, PickingThreeFilesWithOnePresentAsksAndSkipExistingKeepsIt) {
    ASSERT_TRUE(client->putObject("bkt", "d/b.txt", "stored b", "", nullptr, {}).ok());
    const std::string storedTag = etagOf("d/b.txt");
    std::string picked;
    std::filesystem::create_directories(dir.path() / "up");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        test::writeFile(dir.path() / "up" / name, std::string("new ") + name);
        picked += (picked.empty() ? "" : ";") + (dir.path() / "up" / name).string();
    }
    test::ScopedEnv pick{"OVRIN_UITEST_PICK_FILES", picked};
    restoreTabAt("d/");
    std::string script = "wait 5\nwaituntil 30000 shows 1 item\n";
    script += "clickon Upload\nwaituntil 30000 shows Files\u2026\nclickon Files\u2026\n";
    script += "waituntil 30000 shows 1 of 3 files already exists in bkt/d/.\n";
    script += "clickon Skip Existing\n";
    // The folder is listed again once both uploads are over.
    script += "waituntil 30000 shows 3 items\n";
    ASSERT_NO_FATAL_FAILURE(run(script));
    EXPECT_EQ(etagOf("d/b.txt"), storedTag);
    EXPECT_FALSE(etagOf("d/a.txt").empty());
    EXPECT_FALSE(etagOf("d/c.txt").empty());
}

} // namespace
} // namespace ovrin
