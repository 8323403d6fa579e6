#pragma once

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

#include <memory>
#include <string>

namespace ovrin::test {

// The running program against s3rver (bucket "bkt"): saved connections with their secrets handed in for UI tests,
// tabs restored at a bucket and prefix, a direct client for setting up and checking the store, and scripts whose
// every wait must have held.
class S3ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        std::string error;
        server = S3rverServer::start({"bkt"}, error);
        ASSERT_TRUE(server) << error;
        s3::S3ClientConfig config;
        config.endpointUrl = server->endpointUrl();
        config.addressingStyle = s3::Path;
        config.accessKeyId = S3rverServer::kAccessKeyId;
        config.secretKey = S3rverServer::kSecretKey;
        client = std::make_unique<s3::S3Client>(config, httpClient.get());
    }

    // A saved connection whose secret the program takes from the UI-test secrets file; returns its id.
    int addConnection(const std::string& name, const std::string& endpoint,
                      const std::string& accessKey = S3rverServer::kAccessKeyId,
                      const std::string& secret = S3rverServer::kSecretKey) {
        S3ConnectionDef c;
        c.name = name;
        c.endpointUrl = endpoint;
        c.addressingStyle = "path";
        c.accessKeyId = accessKey;
        ConnectionDb db((program.config() / "connections.db").string());
        const int id = db.createS3Connection(c);
        InMemoryCredentialStore store;
        EXPECT_TRUE(saveS3Secret(db, &store, id, secret));
        writeFile(dir.path() / "secrets.json", "{\"" + db.getS3Connection(id)->credentialRef + "\": \"" + secret + "\"}");
        return id;
    }
    // The program starts with the connection's tab open at bucket/prefix ("" and "" for the bucket list).
    void restoreTabAt(int id, const std::string& bucket, const std::string& prefix) {
        writeFile(program.config() / "window-state.json",
                  "{\"activeTabIndex\": 0, \"tabs\": [{\"kind\": \"s3\", \"profileId\": 0, \"s3ConnectionId\": " +
                      std::to_string(id) + ", \"bucket\": \"" + bucket + "\", \"prefix\": \"" + prefix + "\"}]}\n");
    }
    void put(const std::string& key, const std::string& data = "x") {
        auto done = client->putObject("bkt", key, data, "", nullptr, {});
        ASSERT_TRUE(done.ok()) << key << ": " << done.error.message;
    }
    std::string log() const { return readFile(program.config() / "logs" / "ovrin.log"); }
    // Runs the script and quits; every wait of the script is a condition that must have held.
    void run(const std::string& script) {
        std::string out;
        ASSERT_EQ(program.run(script + "quit\n", &out), 0) << out;
        EXPECT_EQ(log().find("gave up"), std::string::npos) << "a wait ran out\n" << log();
        EXPECT_EQ(log().find("nothing shows that text"), std::string::npos) << log();
    }

    TempDir dir{"ovrin-s3-program"};
    std::unique_ptr<S3rverServer> server;
    ScopedEnv secrets{"OVRIN_UITEST_SECRETS", (dir.path() / "secrets.json").string()};
    std::unique_ptr<http::IHttpClient> httpClient = http::makeCurlHttpClient();
    std::unique_ptr<s3::S3Client> client;
    ProgramUnderTest program{dir.path()};
};

} // namespace ovrin::test
