// The object browser's row menu, properties, clipboard, rename and bucket emptying in the running program against
// s3rver. Rows are painted, not widgets, so the scripts reach them below the "Buckets" crumb: the crumb's button is
// lineHeight(1.1) + 14 = 35.3 px high, the list starts 6 px lower, its header is 31.3 px and each row 30.6 px.
#include "app/platform/HttpClient.h"
#include "s3/core/S3Client.h"
#include "tests/s3/ui/S3ProgramTest.h"
#include "tests/support/S3rverServer.h"
#include "tests/support/ScriptedS3Server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using test::S3rverServer;

// "rclickrel"/"clickrel" arguments that reach row n of the list (in the Name column).
std::string row(int n) { return "40 " + std::to_string(static_cast<int>(88 + 30.6 * n)) + " Buckets"; }

// Each test fills a store, restores a tab on it, plays a script against the program with run(),
// and then reads the store again through a client. That last step shows what really happened to
// the objects, apart from what the window or the log says.
class S3PaneOpsProgramGlTest : public test::S3ProgramTest {
protected:
    // A saved connection with its secret, and its tab restored at bucket/prefix ("" and "" for the bucket list).
    void openTabAt(const std::string& bucket, const std::string& prefix, std::string endpoint = {},
                   const std::string& accessKey = S3rverServer::kAccessKeyId,
                   const std::string& secret = S3rverServer::kSecretKey) {
        // An empty endpoint means the fixture's own store. The test with refused keys passes the
        // scripted server's address and keys instead, so the tab and the test's client must be
        // given the same server.
        restoreTabAt(addConnection("local", endpoint.empty() ? server->endpointUrl() : endpoint, accessKey, secret),
                     bucket, prefix);
    }
    // An object with user metadata, which only a multipart upload sets here.
    void putWithMetadata(const std::string& key, const std::string& data, std::map<std::string, std::string> meta) {
        s3::S3ObjectAttributes attributes;
        attributes.contentType = "application/octet-stream";
        attributes.metadata = std::move(meta);
        // The upload id from this call ties the three requests together, and the value returned
        // for part 1 has to be handed back when the upload is completed. S3 sets its minimum part
        // size for every part but the last, so a single part of 1536 bytes is accepted.
        auto upload = client->createMultipartUpload("bkt", key, attributes, nullptr);
        ASSERT_TRUE(upload.ok()) << upload.error.message;
        auto part = client->uploadPart("bkt", key, *upload.value, 1, data, nullptr, {});
        ASSERT_TRUE(part.ok()) << part.error.message;
        auto done = client->completeMultipartUpload("bkt", key, *upload.value, {{1, *part.value}}, nullptr);
        ASSERT_TRUE(done.ok()) << done.error.message;
    }
    std::vector<std::string> keys() {
        // Reads one page of at most 1000 keys, so the result is complete only for a small bucket.
        // A failed listing returns an empty vector, which looks like an emptied bucket, but the
        // EXPECT has by then failed the test.
        auto page = client->listObjectsPage("bkt", "", "", "", 1000, nullptr);
        EXPECT_TRUE(page.ok()) << page.error.message;
        std::vector<std::string> out;
        if (page.ok())
            for (const auto& o : page.value->objects) out.push_back(o.key);
        return out;
    }
};

TEST_F(S3PaneOpsProgramGlTest, TheMenuActsOnTheSelectionAndPropertiesCopyTheKey) {
    // The size is picked for the properties text: 1536 / 1024 = 1.5, shown as "1.5 KiB (1536
    // bytes)". The map sorts its keys, so the order b, a written here is not the order in which
    // they are sent on.
    ASSERT_NO_FATAL_FAILURE(putWithMetadata("d/a.txt", std::string(1536, 'a'), {{"b", "second"}, {"a", "first"}}));
    ASSERT_NO_FATAL_FAILURE(put("d/b.txt"));
    ASSERT_NO_FATAL_FAILURE(put("d/c.txt"));
    openTabAt("bkt", "d/");
    std::string script = "wait 5\nwaituntil 30000 shows 3 items\n";
    script += "clickrel " + row(0) + "\nchord ctrl+a\n";
    script += "waituntil 30000 shows 3 items  \u00B7  3 selected\n";
    // row(1) is 88 + 30.6 = 118.6, cut to 118. By the sizes at the top of the file, row 1 spans
    // about 103.2 to 133.8 below the crumb, so the click lands near its middle. The row is already
    // selected, and the menu must then speak for all three items.
    script += "rclickrel " + row(1) + "\n";
    script += "waituntil 30000 shows Download 3 Items\u2026\n";
    script += "waituntil 30000 shows Delete 3 Items\u2026\n";
    script += "waituntil 30000 not shows Rename\u2026\n";
    script += "key esc\nwaituntil 30000 shows 3 items  \u00B7  3 selected\n";
    // All three rows are still selected here, yet the dialog must describe the row under the
    // pointer: 1536 bytes and two metadata entries belong to d/a.txt alone.
    script += "rclickrel " + row(0) + "\nclickon Properties\u2026\n";
    script += "waituntil 30000 shows Metadata: a\nwaituntil 30000 shows Metadata: b\n";
    script += "waituntil 30000 shows 1.5 KiB (1536 bytes)\n";
    script += "clickon Copy Key\nclickon Close\n";
    // The key comes back from the system clipboard into the path box.
    script += "waituntil 30000 shows bkt/d/\nclickon bkt/d/\nchord ctrl+a\nchord ctrl+v\n";
    // The copied key has no bucket in front, so the pasted text differs from the bkt/d/ it
    // replaces. No Enter is sent, so the text stays in the box to be read.
    script += "waituntil 30000 shows d/a.txt\n";
    ASSERT_NO_FATAL_FAILURE(run(script));
}

TEST_F(S3PaneOpsProgramGlTest, RenameFromTheRowMenu) {
    ASSERT_NO_FATAL_FAILURE(put("d/a.txt", "the content"));
    openTabAt("bkt", "d/");
    std::string script = "wait 5\nwaituntil 30000 shows 1 item\n";
    script += "rclickrel " + row(0) + "\nclickon Rename\u2026\n";
    // Selecting everything in the name field first makes the typed text replace the old name
    // instead of being added to it. Only the last part of the key is typed; the folder d/ is kept.
    script += "waituntil 30000 shows In bkt/d/\nchord ctrl+a\ntext b.txt\nkey enter\n";
    // The log line is the real signal that the rename is over. The footer said "1 item" before it
    // as well, so waiting for the footer alone would pass too early.
    script += "waituntil 30000 log S3: renamed bkt/d/a.txt to bkt/d/b.txt\n";
    script += "waituntil 30000 shows 1 item\n";
    ASSERT_NO_FATAL_FAILURE(run(script));
    EXPECT_EQ(keys(), (std::vector<std::string>{"d/b.txt"}));
}

TEST_F(S3PaneOpsProgramGlTest, EmptyBucketWaitsForTheExactName) {
    ASSERT_NO_FATAL_FAILURE(put("d/a.txt"));
    ASSERT_NO_FATAL_FAILURE(put("top.txt"));
    // With no bucket and no prefix the tab opens at the bucket list, so row 0 is the bucket itself
    // and its menu offers to empty it.
    openTabAt("", "");
    std::string script = "wait 5\nwaituntil 30000 shows 1 bucket\n";
    script += "rclickrel " + row(0) + "\nclickon Empty Bucket\u2026\n";
    script += "waituntil 30000 shows Type the bucket's name to confirm.\n";
    // The dialog's button sits just left of Cancel.
    script += "text BKT\nclickrel -20 10 Cancel\nkey enter\nwaitms 500\n";
    // The wrong-case name has been tried with both the button and Enter, and half a second has
    // passed. Finding the prompt still there shows that neither was accepted.
    script += "waituntil 30000 shows Type the bucket's name to confirm.\n";
    // Without the select-all the field would hold "BKTbkt" and the name would still not match.
    script += "chord ctrl+a\ntext bkt\nclickrel -20 10 Cancel\n";
    // The two objects are top.txt and d/a.txt, so emptying reaches keys inside folders as well as
    // those at the top.
    script += "waituntil 30000 log S3: emptying a bucket ended: Removed 2 objects.\n";
    script += "waituntil 30000 shows Close\n";
    ASSERT_NO_FATAL_FAILURE(run(script));
    EXPECT_TRUE(keys().empty());
}



TEST_F(S3PaneOpsProgramGlTest, DeletingAFolderOf1250ObjectsFromTheRowMenu) {
    // S3 caps both a listing page and a DeleteObjects request at 1000 keys. 1250 objects therefore
    // force the delete past one page and one batch, and a delete that stopped after the first
    // would leave 250 behind.
    for (int i = 0; i < 1250; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "d/big/%04d", i);
        ASSERT_NO_FATAL_FAILURE(put(key));
    }
    ASSERT_NO_FATAL_FAILURE(put("d/keep.txt"));
    openTabAt("bkt", "d/");
    // The folder counts as one item whatever it holds, so big/ and keep.txt make two, and row 0 is
    // the folder.
    std::string script = "wait 5\nwaituntil 30000 shows 2 items\n";
    script += "rclickrel " + row(0) + "\nclickon Delete\u2026\n";
    script += "waituntil 30000 shows Delete?\nclickon Delete\n";
    script += "waituntil 30000 log S3: delete in bkt/d/ ended: Removed 1,250 objects.\n";
    script += "waituntil 30000 shows Close\nclickon Close\nwaituntil 30000 shows 1 item\n";
    ASSERT_NO_FATAL_FAILURE(run(script));
    EXPECT_EQ(keys(), (std::vector<std::string>{"d/keep.txt"}));
}

TEST_F(S3PaneOpsProgramGlTest, FiftyOneRefusedKeysStayAndTheDeleteSaysSo) {
    std::string error;
    auto scripted = test::ScriptedS3Server::start({"bkt"}, error);
    ASSERT_TRUE(scripted) << error;
    s3::S3ClientConfig config;
    config.endpointUrl = scripted->endpointUrl();
    config.addressingStyle = s3::Path;
    config.accessKeyId = test::ScriptedS3Server::kAccessKeyId;
    config.secretKey = test::ScriptedS3Server::kSecretKey;
    // A separate client bound to the scripted store, used to fill it and later to count what is
    // left. keys() is not used here.
    s3::S3Client direct(config, httpClient.get());
    test::ScriptedS3Server::Rule refuse;
    refuse.op = "DeleteObjects";
    refuse.times = -1;
    for (int i = 0; i < 51; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "d/big/%02d.txt", i);
        ASSERT_TRUE(direct.putObject("bkt", key, "x", "", nullptr, {}).ok());
        // The refusal is set per key, as DeleteObjects reports errors: the request itself is
        // answered and each listed key carries its own error code.
        refuse.deleteFailures[key] = "AccessDenied";
    }
    // The rule names only DeleteObjects, so the listings by the pane and by the test still work
    // while it is in force.
    ASSERT_TRUE(scripted->addRule(refuse, error)) << error;
    openTabAt("bkt", "d/", scripted->endpointUrl(), test::ScriptedS3Server::kAccessKeyId,
              test::ScriptedS3Server::kSecretKey);
    std::string script = "wait 5\nwaituntil 30000 shows 1 item\n";
    script += "rclickrel " + row(0) + "\nclickon Delete\u2026\n";
    script += "waituntil 30000 shows Delete?\nclickon Delete\n";
    script += "waituntil 30000 log S3: delete in bkt/d/ ended: Removed 0 objects. 51 refused.\n";
    // The folder exists only as the common prefix of its keys. Since all 51 stay, it must still be
    // listed as the one item after the dialog closes.
    script += "waituntil 30000 shows Close\nclickon Close\nwaituntil 30000 shows 1 item\n";
    ASSERT_NO_FATAL_FAILURE(run(script));
    // 51 keys fit well inside one page of 1000, so this single call sees them all.
    auto page = direct.listObjectsPage("bkt", "d/big/", "", "", 1000, nullptr);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page.value->objects.size(), 51u);
}

} // namespace
} // namespace ovrin
