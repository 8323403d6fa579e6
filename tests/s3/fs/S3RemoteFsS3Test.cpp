/*
 * Exercises the S3 file system against a store served over real HTTP, with paths in the form
 * "bucket/key". The fixture starts a store with one bucket to fill and one left empty, writes a
 * small tree through the file system's own client, and keeps the file system in a pointer so a
 * test can swap in one with another page size or access key. Listings are read page by page to the
 * end, which is also how the changing calls are checked.
 */
#include "s3/fs/S3RemoteFs.h"

#include "tests/support/S3rverServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ovrin::s3 {
namespace {

using test::S3rverServer;

class S3RemoteFsS3Test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        server = S3rverServer::start({"photos", "empty"}, error);
        ASSERT_TRUE(server) << error;
        fs = makeFs(S3rverServer::kAccessKeyId, 1000);
        // "2024/" is a folder marker, while the folder "2024/raw/" exists only through the key
        // below it. Each object holds its own key followed by " data", so its expected size and
        // content can be worked out from the name.
        for (const char* key : {"2024/", "2024/a.jpg", "2024/raw/b.cr2", "2024/z b+c.txt", "top.txt"}) {
            auto done = fs->client().putObject("photos", key, std::string(key) + " data", "text/plain", nullptr, {});
            ASSERT_TRUE(done.ok()) << key << ": " << done.error.message;
        }
    }

    // Reads the address of the running store, so it can only be called once the store has started.
    std::unique_ptr<S3RemoteFs> makeFs(const std::string& accessKeyId, int pageSize) {
        S3ClientConfig config;
        config.endpointUrl = server->endpointUrl();
        config.addressingStyle = Path;
        config.accessKeyId = accessKeyId;
        config.secretKey = S3rverServer::kSecretKey;
        return std::make_unique<S3RemoteFs>(config, http::makeCurlHttpClient(), pageSize);
    }

    // Adds a slash to directory names, so one list of strings shows both the order and the kind of
    // the entries. A failing page records the failure and ends the loop.
    std::vector<std::string> names(const std::string& path) {
        std::vector<std::string> out;
        std::string token;
        for (;;) {
            auto page = fs->list(path, token, &cancel);
            EXPECT_TRUE(page.ok()) << path << ": " << page.error.message;
            if (!page.ok()) return out;
            for (const auto& e : page.value->entries) out.push_back(e.name + (e.isDirectory ? "/" : ""));
            if (!page.value->hasMore) return out;
            token = page.value->continuationToken;
        }
    }

    // Outlives the file system, which is declared below it and so destroyed first.
    std::unique_ptr<S3rverServer> server;
    std::unique_ptr<S3RemoteFs> fs;
    std::atomic<bool> cancel{false};
};

TEST_F(S3RemoteFsS3Test, ListsBucketsFoldersAndFilesPageByPage) {
    EXPECT_EQ(names(""), (std::vector<std::string>{"empty/", "photos/"}));
    EXPECT_EQ(names("photos"), (std::vector<std::string>{"2024/", "top.txt"}));
    // Folders come before files, and the marker "2024/" does not appear in its own listing.
    EXPECT_EQ(names("photos/2024/"), (std::vector<std::string>{"raw/", "a.jpg", "z b+c.txt"}));
    EXPECT_TRUE(names("empty/").empty());
    // One key a page: the store repeats a common prefix on the pages after it, which the listing passes on.
    fs = makeFs(S3rverServer::kAccessKeyId, 1);
    const auto paged = names("photos/2024/");
    // The set removes the repeats, so this checks which names turn up and not how often or in what
    // order.
    EXPECT_EQ(std::set<std::string>(paged.begin(), paged.end()), (std::set<std::string>{"raw/", "a.jpg", "z b+c.txt"}));
}

TEST_F(S3RemoteFsS3Test, StatAndReadAnObject) {
    auto entry = fs->stat("photos/2024/z b+c.txt", &cancel);
    ASSERT_TRUE(entry.ok()) << entry.error.message;
    EXPECT_EQ(entry.value->name, "z b+c.txt");
    EXPECT_EQ(entry.value->size, std::string("2024/z b+c.txt data").size());
    EXPECT_EQ(entry.value->contentType, "text/plain");
    EXPECT_GT(entry.value->modified, 0);
    EXPECT_FALSE(entry.value->etag.empty());

    auto bucket = fs->stat("photos", &cancel);
    ASSERT_TRUE(bucket.ok()) << bucket.error.message;
    EXPECT_TRUE(bucket.value->isDirectory);

    // A limit below the object's size cuts it to the first bytes, while one above it, 512 against
    // 12 bytes, returns the whole object and no error.
    auto head = fs->read("photos/top.txt", 3, &cancel);
    ASSERT_TRUE(head.ok()) << head.error.message;
    EXPECT_EQ(*head.value, "top");
    auto whole = fs->read("photos/top.txt", 512, &cancel);
    ASSERT_TRUE(whole.ok()) << whole.error.message;
    EXPECT_EQ(*whole.value, "top.txt data");

    // An absent key, an absent bucket and a key in an absent bucket all have to come out as the
    // same kind.
    for (const char* path : {"photos/none.txt", "nobucket", "nobucket/x"}) {
        auto missing = fs->stat(path, &cancel);
        ASSERT_FALSE(missing.ok()) << path;
        EXPECT_EQ(missing.error.kind, remotefs::NotFound) << path;
    }
}

// The steps build on each other: each one starts from the tree the last one left.
TEST_F(S3RemoteFsS3Test, MakeRenameAndRemoveEntries) {
    ASSERT_TRUE(fs->makeDirectory("photos/new", &cancel).ok());
    EXPECT_EQ(names("photos"), (std::vector<std::string>{"2024/", "new/", "top.txt"}));

    // The target lies in another folder of the same bucket, so a rename can also move a file.
    auto renamed = fs->rename("photos/top.txt", "photos/new/top.txt", &cancel);
    ASSERT_TRUE(renamed.ok()) << renamed.error.message;
    EXPECT_EQ(names("photos/new/"), std::vector<std::string>{"top.txt"});
    EXPECT_EQ(names("photos"), (std::vector<std::string>{"2024/", "new/"}));

    auto file = fs->remove("photos/2024/a.jpg", &cancel);
    ASSERT_TRUE(file.ok()) << file.error.message << " / " << file.error.detail;
    EXPECT_EQ(names("photos/2024/"), (std::vector<std::string>{"raw/", "z b+c.txt"}));
    // The closing slash asks for the folder, which takes the marker, "raw/b.cr2" and "z b+c.txt"
    // with it.
    auto folder = fs->remove("photos/2024/", &cancel);
    ASSERT_TRUE(folder.ok()) << folder.error.message << " / " << folder.error.detail;
    EXPECT_EQ(names("photos"), std::vector<std::string>{"new/"});
}

TEST_F(S3RemoteFsS3Test, AnUnknownAccessKeyIsRefused) {
    // The secret stays right and only the id is unknown. The checks ask for some error with a
    // message and a detail and leave its kind open.
    fs = makeFs("NOT-S3RVER", 1000);
    auto page = fs->list("photos", "", &cancel);
    ASSERT_FALSE(page.ok());
    EXPECT_NE(page.error.kind, remotefs::None);
    EXPECT_FALSE(page.error.message.empty());
    EXPECT_FALSE(page.error.detail.empty());
}

} // namespace
} // namespace ovrin::s3
