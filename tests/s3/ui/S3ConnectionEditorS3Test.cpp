// The editor's connection test against a local store: what it lists (the buckets, or the default bucket) and how
// it reads the store's refusals, with the secret taken from the credential store when the field is left alone.
#include <gtest/gtest.h>

#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "connections/InMemoryCredentialStore.h"
#include "s3/ui/S3ConnectionEditor.h"
#include "tests/shell/HostedViewHarness.h"
#include "tests/support/S3rverServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace ovrin {
namespace {

// One store setup and the exact outcome the editor must report for it. An empty bucket means the
// connection has no default bucket, so the test lists buckets instead.
struct StoreCase {
    const char* name;
    const char* accessKey;
    const char* bucket;
    bool ok;
    const char* message;
};

class S3ConnectionEditorS3Test : public ::testing::TestWithParam<StoreCase> {
protected:
    static void SetUpTestSuite() {
        std::string error;
        // The server is started once for the whole suite and released into a raw static pointer,
        // which TearDownTestSuite deletes. If the start fails, the pointer stays null and each
        // case stops at its own null check.
        server = test::S3rverServer::start({"bkt", "other"}, error).release();
        ASSERT_NE(server, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    static test::S3rverServer* server;
    test::TempDir dir{"ovrin-s3-editor-store"};
    // The editor holds pointers to db and store, so both are declared before it and outlive it.
    ConnectionDb db{(dir.path() / "connections.db").string()};
    InMemoryCredentialStore store;
    S3ConnectionEditor editor{&db, &store};
    test::HostedViewHarness ui{editor};
};

test::S3rverServer* S3ConnectionEditorS3Test::server = nullptr;

TEST_P(S3ConnectionEditorS3Test, AnUntouchedSecretFieldTestsWithTheStoredSecret) {
    const StoreCase& c = GetParam();
    ASSERT_NE(server, nullptr);
    ui.r.width = 1600;
    ui.r.height = 1000;
    S3ConnectionDef def;
    def.name = "Local";
    def.endpointUrl = server->endpointUrl();
    def.accessKeyId = c.accessKey;
    def.defaultBucket = c.bucket;
    const int id = db.createS3Connection(def);
    // The secret goes only into the credential store and the form field is never touched, so a
    // successful test shows that the editor loaded it from there.
    ASSERT_TRUE(saveS3Secret(db, &store, id, test::S3rverServer::kSecretKey));

    editor.openEdit(id);
    ui.frames();
    ui.click("Test Connection");
    // Frames are drawn inside the wait, so the editor keeps running while the request is under
    // way.
    ASSERT_TRUE(test::waitUntil([&] {
        ui.frames();
        return !editor.testing;
    })) << c.name;
    ui.frames();
    EXPECT_EQ(editor.testOk, c.ok) << c.name;
    EXPECT_EQ(editor.testMessage, c.message) << c.name;
    EXPECT_TRUE(ui.shows(c.message)) << c.name;
}

// The count of 2 in the first case comes from the two buckets the suite starts with, "bkt" and
// "other".
INSTANTIATE_TEST_SUITE_P(
    EditorStore, S3ConnectionEditorS3Test,
    ::testing::Values(StoreCase{"bucket list", "S3RVER", "", true, "Connected. 2 buckets visible."},
                      StoreCase{"default bucket", "S3RVER", "bkt", true, "Connected. Bucket \"bkt\" is readable."},
                      StoreCase{"missing bucket", "S3RVER", "nope", false,
                                "Bucket \"nope\" was not found at this endpoint.  (NoSuchBucket)"},
                      StoreCase{"unknown key", "NOT-A-KEY", "", false,
                                "The store rejected the access key or secret key.  (InvalidAccessKeyId)"}),
    [](const ::testing::TestParamInfo<StoreCase>& info) {
        std::string name = info.param.name;
        // GoogleTest allows only letters, digits and underscores in these names, so "bucket list"
        // becomes "bucket_list". Case names must stay unique after that change.
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

} // namespace
} // namespace ovrin
