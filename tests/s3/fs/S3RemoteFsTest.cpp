/*
 * Checks how the S3 file system splits paths, translates errors and turns its calls into S3
 * requests. The first part tests the two free functions with tables of cases. The rest runs the
 * file system against a fake store, reached through a forwarding HTTP client, so a test can look
 * at the requests sent as well as at the results. A closing slash marks a path as a folder, and
 * calls that the path alone rules out must fail without a request.
 */
#include "s3/fs/S3RemoteFs.h"

#include "tests/s3/S3TestConfig.h"
#include "tests/s3/fs/FakeS3Store.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ovrin::s3 {
namespace {

using test::FakeHttpClient;
using test::FakeS3Store;

// A path and the two parts expected from it. The first slash belongs to neither part.
struct SplitCase {
    const char* path;
    const char* bucket;
    const char* rest;
};
// The quotation marks keep the empty path visible in test output.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class SplitS3PathTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitS3PathTest, SplitsAtTheFirstSlashOnly) {
    const auto& c = GetParam();
    // Both outputs start with old text, so a part that comes out empty proves that the function
    // clears it and does not leave it as it was.
    std::string bucket = "stale";
    std::string rest = "stale";
    splitS3Path(c.path, bucket, rest);
    EXPECT_EQ(bucket, c.bucket) << c.path;
    EXPECT_EQ(rest, c.rest) << c.path;
}

// A leading slash means an empty bucket name, with everything after it as the rest. In "p//a" only
// the first slash separates, so the rest keeps its own: "/a".
INSTANTIATE_TEST_SUITE_P(S3RemoteFs, SplitS3PathTest, ::testing::Values(
    SplitCase{"", "", ""}, SplitCase{"photos", "photos", ""}, SplitCase{"photos/", "photos", ""},
    SplitCase{"photos/2024/", "photos", "2024/"}, SplitCase{"photos/2024/a.jpg", "photos", "2024/a.jpg"},
    SplitCase{"/photos/a", "", "photos/a"}, SplitCase{"p//a", "p", "/a"}));

// Pairs a kind of S3 error with the file system kind that callers get to see.
struct MapCase {
    uint32_t s3Kind;
    int remoteKind;
};
void PrintTo(const MapCase& c, std::ostream* os) { *os << "S3 kind " << c.s3Kind; }

class ToRemoteErrorKindTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(ToRemoteErrorKindTest, MapsEveryKind) {
    S3Error error;
    error.kind = GetParam().s3Kind;
    error.message = "m";
    EXPECT_EQ(toRemoteError(error).kind, GetParam().remoteKind) << "S3 kind " << GetParam().s3Kind;
}

// The mapping loses detail on purpose of the narrower set: a missing bucket, key or upload all
// become NotFound, and WrongRegion, Throttled and Other share Failed.
INSTANTIATE_TEST_SUITE_P(S3RemoteFs, ToRemoteErrorKindTest, ::testing::Values(
    MapCase{None, remotefs::None}, MapCase{AccessDenied, remotefs::AccessDenied},
    MapCase{NoSuchBucket, remotefs::NotFound}, MapCase{NoSuchKey, remotefs::NotFound},
    MapCase{NoSuchUpload, remotefs::NotFound}, MapCase{BadCredentials, remotefs::BadCredentials},
    MapCase{ClockSkew, remotefs::ClockSkew}, MapCase{WrongRegion, remotefs::Failed},
    MapCase{Throttled, remotefs::Failed}, MapCase{NotImplemented, remotefs::Unsupported},
    MapCase{Network, remotefs::Network}, MapCase{Cancelled, remotefs::Cancelled}, MapCase{Other, remotefs::Failed}));

// The separator appears only when both parts are there, so a missing code or request id leaves no
// stray dot, and two empty parts give an empty detail.
TEST(ToRemoteErrorTest, TheDetailQuotesTheCodeAndTheRequestId) {
    const struct {
        const char* code;
        const char* requestId;
        const char* detail;
    } cases[] = {{"AccessDenied", "R1", "AccessDenied \u00b7 request R1"},
                 {"", "R1", "request R1"},
                 {"AccessDenied", "", "AccessDenied"},
                 {"", "", ""}};
    for (const auto& c : cases) {
        // The status 403 and the region are filled in too, yet neither may show up in the detail.
        S3Error error{AccessDenied, c.code, "Access Denied", 403, c.requestId, "eu-west-1"};
        const auto remote = toRemoteError(error);
        EXPECT_EQ(remote.kind, remotefs::AccessDenied);
        EXPECT_EQ(remote.message, "Access Denied");
        EXPECT_EQ(remote.detail, c.detail) << c.code << "/" << c.requestId;
    }
}

// The store is reached through the file system's own HTTP client, which the store's fake answers.
class S3RemoteFsTest : public ::testing::Test {
protected:
    // Must be declared before the file system, whose HTTP client refers to the store's fake and so
    // must be destroyed first.
    FakeS3Store store;
    std::unique_ptr<S3RemoteFs> fs;
    std::atomic<bool> cancel{false};

    void SetUp() override { makeFs(1000); }

    // Builds a new file system on the same store. The objects and the recorded requests stay, and
    // only the page size changes.
    void makeFs(int pageSize) {
        fs = std::make_unique<S3RemoteFs>(test::fakeStoreConfig(), std::make_unique<Forwarder>(store.fake), pageSize);
    }

    // Marks directories with a slash, so a comparison covers name, kind and order at once.
    static std::vector<std::string> names(const remotefs::ListPage& page) {
        std::vector<std::string> out;
        for (const auto& e : page.entries) out.push_back(e.name + (e.isDirectory ? "/" : ""));
        return out;
    }

private:
    // The file system owns its HTTP client; the store keeps the one that records.
    class Forwarder : public http::IHttpClient {
    public:
        explicit Forwarder(FakeHttpClient& target) : target_(target) {}
        http::HttpResult perform(const http::HttpRequest& request) override { return target_.perform(request); }

    private:
        // A reference and not an owner: requests end up in the store's record whichever file
        // system sent them.
        FakeHttpClient& target_;
    };
};

TEST_F(S3RemoteFsTest, TheRootListsEveryBucketAsAFolderOnOnePage) {
    // Indexing the map is enough to create an empty bucket.
    store.buckets["alpha"];
    store.buckets["beta"];
    auto page = fs->list("", "", &cancel);
    ASSERT_TRUE(page.ok()) << page.error.message;
    EXPECT_EQ(names(*page.value), (std::vector<std::string>{"alpha/", "beta/"}));
    EXPECT_EQ(page.value->entries[0].modified, 1704164645);  // 2024-01-02T03:04:05Z
    // The root is never continued: all buckets come from one ListBuckets request, so there is no
    // token to pass on.
    EXPECT_FALSE(page.value->hasMore);
    EXPECT_TRUE(page.value->continuationToken.empty());
    EXPECT_EQ(store.operations(), std::vector<std::string>{"ListBuckets"});
}

TEST_F(S3RemoteFsTest, AFolderListsItsSubfoldersFirstAndHidesItsOwnMarker) {
    for (const char* key : {"2024/", "2024/a.jpg", "2024/raw/b.cr2", "2025/c"}) store.put("photos", key);
    auto page = fs->list("photos/2024/", "", &cancel);
    ASSERT_TRUE(page.ok()) << page.error.message;
    // "2024/raw/b.cr2" is folded into "raw/" by the delimiter, and "2025/c" falls outside the
    // prefix. The marker "2024/" would have an empty name once the prefix is removed, so it is
    // left out.
    EXPECT_EQ(names(*page.value), (std::vector<std::string>{"raw/", "a.jpg"}));
    const auto& file = page.value->entries[1];
    EXPECT_EQ(file.size, 1u);
    EXPECT_EQ(file.etag, "e");
    EXPECT_EQ(file.storageClass, "STANDARD");
    EXPECT_GT(file.modified, 0);
    const auto& sent = store.seen.at(0);
    EXPECT_EQ(sent.query.at("prefix"), "2024/");
    EXPECT_EQ(sent.query.at("delimiter"), "/");
    EXPECT_EQ(sent.query.at("max-keys"), "1000");
}

TEST_F(S3RemoteFsTest, PagesCarryTheStoresTokenAndTheConfiguredSize) {
    // Two keys a page for three keys, so the second page holds one entry and ends the listing.
    makeFs(2);
    for (const char* key : {"a", "b", "c"}) store.put("bk", key);
    auto first = fs->list("bk", "", &cancel);
    ASSERT_TRUE(first.ok()) << first.error.message;
    EXPECT_EQ(names(*first.value), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(first.value->hasMore);
    // The token goes back exactly as the first page gave it. A call with an empty token would
    // start from the beginning again.
    auto second = fs->list("bk", first.value->continuationToken, &cancel);
    ASSERT_TRUE(second.ok()) << second.error.message;
    EXPECT_EQ(names(*second.value), std::vector<std::string>{"c"});
    EXPECT_FALSE(second.value->hasMore);
    EXPECT_EQ(store.seen.at(0).query.at("max-keys"), "2");
}

TEST_F(S3RemoteFsTest, CommonPrefixesThatLeaveNoNameGiveNoEntry) {
    store.buckets["p"];
    // Answers the listing of "d/" with three prefixes. Without the listed prefix and the closing
    // slash, "d/" and "d//" leave nothing and "d/x/" leaves "x", so just one entry may appear.
    store.intercept = [](const FakeS3Store::Seen&) -> std::optional<http::HttpResult> {
        return FakeHttpClient::reply(200, "<ListBucketResult><CommonPrefixes><Prefix>d/</Prefix></CommonPrefixes>"
                                          "<CommonPrefixes><Prefix>d//</Prefix></CommonPrefixes>"
                                          "<CommonPrefixes><Prefix>d/x/</Prefix></CommonPrefixes>"
                                          "<IsTruncated>false</IsTruncated></ListBucketResult>");
    };
    auto page = fs->list("p/d/", "", &cancel);
    ASSERT_TRUE(page.ok()) << page.error.message;
    EXPECT_EQ(names(*page.value), std::vector<std::string>{"x/"});
}

TEST_F(S3RemoteFsTest, AMissingBucketListsAsNotFound) {
    auto page = fs->list("nothing/", "", &cancel);
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error.kind, remotefs::NotFound);
    // The detail carries the store's own code, which tells a missing bucket from a missing key
    // although both have the kind NotFound.
    EXPECT_EQ(page.error.detail, "NoSuchBucket \u00b7 request R1");
}

// A folder below a bucket is taken at its word: "photos/nothing/" succeeds with no request
// although no key lies there. A bucket is looked up with or without the closing slash, and the
// root needs no lookup.
TEST_F(S3RemoteFsTest, StatAsksOnlyAboutBucketsAndObjects) {
    store.buckets["photos"]["2024/a.jpg"] = FakeS3Store::Object{"12345", 5, "image/jpeg", "GLACIER"};
    const struct {
        const char* path;
        const char* name;
        bool isDirectory;
        const char* request;  // empty: none
    } cases[] = {{"", "", true, ""},
                 {"photos/2024/", "2024", true, ""},
                 {"photos/nothing/", "nothing", true, ""},
                 {"photos", "photos", true, "HeadBucket"},
                 {"photos/", "photos", true, "HeadBucket"},
                 {"photos/2024/a.jpg", "a.jpg", false, "HeadObject"}};
    for (const auto& c : cases) {
        // Forgets the requests of the case before, so that the comparison below sees only what
        // this path caused.
        store.seen.clear();
        auto entry = fs->stat(c.path, &cancel);
        ASSERT_TRUE(entry.ok()) << c.path << ": " << entry.error.message;
        EXPECT_EQ(entry.value->name, c.name) << c.path;
        EXPECT_EQ(entry.value->isDirectory, c.isDirectory) << c.path;
        EXPECT_EQ(store.operations(),
                  *c.request ? std::vector<std::string>{c.request} : std::vector<std::string>{})
            << c.path;
    }
    // A second look at the one real file, for the fields that the table leaves out.
    auto file = fs->stat("photos/2024/a.jpg", &cancel);
    EXPECT_EQ(file.value->size, 5u);
    EXPECT_EQ(file.value->etag, "e");
    EXPECT_EQ(file.value->contentType, "image/jpeg");
    EXPECT_EQ(file.value->storageClass, "GLACIER");
    EXPECT_EQ(file.value->modified, 784111777);
    EXPECT_EQ(file.value->metadata, (std::map<std::string, std::string>{{"owner", "ann"}}));
}

TEST_F(S3RemoteFsTest, StatOfWhatIsNotThereIsNotFound) {
    store.buckets["photos"];
    // A missing key and a missing bucket go through different requests, HeadObject and HeadBucket,
    // and must end in the same kind.
    for (const char* path : {"photos/missing.jpg", "nobucket"}) {
        auto entry = fs->stat(path, &cancel);
        ASSERT_FALSE(entry.ok()) << path;
        EXPECT_EQ(entry.error.kind, remotefs::NotFound) << path;
    }
}

TEST_F(S3RemoteFsTest, ReadTakesTheFirstBytesOfFilesOnly) {
    store.put("photos", "notes.txt", "0123456789");
    // A folder, a bucket with and without its slash, and the root: none of them can be read, and
    // the path alone is enough to tell.
    for (const char* path : {"photos/2024/", "photos", "photos/", ""}) {
        auto data = fs->read(path, 4, &cancel);
        ASSERT_FALSE(data.ok()) << path;
        EXPECT_EQ(data.error.kind, remotefs::Failed) << path;
        EXPECT_EQ(data.error.message, "That is a folder, not a file") << path;
        EXPECT_TRUE(data.error.detail.empty()) << path;
    }
    EXPECT_TRUE(store.seen.empty());
    auto head = fs->read("photos/notes.txt", 4, &cancel);
    ASSERT_TRUE(head.ok()) << head.error.message;
    EXPECT_EQ(*head.value, "0123");
    // A limit of zero is answered with an empty value and no request, which is why GetObject is
    // still counted once, for the read of four bytes.
    auto none = fs->read("photos/notes.txt", 0, &cancel);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none.value, "");
    EXPECT_EQ(store.count("GetObject"), 1);
}

TEST_F(S3RemoteFsTest, RemoveDeletesAFileOrAFolderWithEverythingBelowIt) {
    for (const char* key : {"a.txt", "docs/", "docs/x", "docs/sub/y", "keep"}) store.put("b", key);
    auto file = fs->remove("b/a.txt", &cancel);
    ASSERT_TRUE(file.ok()) << file.error.message;
    // Even a single file goes through the batch request, so its refusal comes back as a record for
    // the key and not as a failed request.
    EXPECT_EQ(store.operations(), std::vector<std::string>{"DeleteObjects"});
    // Removes "docs/", "docs/x" and "docs/sub/y" in one call.
    auto folder = fs->remove("b/docs/", &cancel);
    ASSERT_TRUE(folder.ok()) << folder.error.message;
    EXPECT_EQ(store.keys("b"), std::vector<std::string>{"keep"});
}

TEST_F(S3RemoteFsTest, RemoveReportsTheFirstRefusedKey) {
    for (const char* key : {"d/1", "d/2"}) store.put("b", key);
    // Two keys are refused for different reasons, but the file system returns one error, so the
    // first record supplies both message and detail.
    store.refuseDelete = {{"d/1", "AccessDenied"}, {"d/2", "InternalError"}};
    auto refused = fs->remove("b/d/", &cancel);
    ASSERT_FALSE(refused.ok());
    // The kind stays Failed although the code is AccessDenied: codes of single keys are passed on
    // in the detail and do not choose the kind.
    EXPECT_EQ(refused.error.kind, remotefs::Failed);
    EXPECT_EQ(refused.error.message, "Refused: d/1");
    EXPECT_EQ(refused.error.detail, "AccessDenied");

    store.intercept = [](const FakeS3Store::Seen& s) -> std::optional<http::HttpResult> {
        if (s.operation != "DeleteObjects") return std::nullopt;
        // This record has a code but no message, so a general sentence stands in for it and the
        // code still reaches the detail.
        return FakeHttpClient::reply(200, "<DeleteResult><Error><Key>d/1</Key><Code>Busy</Code></Error></DeleteResult>");
    };
    auto silent = fs->remove("b/d/1", &cancel);
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error.message, "Some objects could not be removed");
    EXPECT_EQ(silent.error.detail, "Busy");
}

TEST_F(S3RemoteFsTest, OutsideABucketNothingIsRemovedRenamedOrMade) {
    // Each case wraps one call and keeps only its error, which lets calls with different result
    // types share a table. The file system comes in as a parameter, while the cancel flag is
    // captured from the fixture.
    const struct {
        const char* what;
        std::function<remotefs::RemoteError(S3RemoteFs&)> run;
        int kind;
        const char* message;
    } cases[] = {
        {"remove bucket", [&](S3RemoteFs& f) { return f.remove("photos", &cancel).error; }, remotefs::Failed,
         "That can only be done inside a bucket"},
        {"remove bucket/", [&](S3RemoteFs& f) { return f.remove("photos/", &cancel).error; }, remotefs::Failed,
         "That can only be done inside a bucket"},
        {"remove root", [&](S3RemoteFs& f) { return f.remove("", &cancel).error; }, remotefs::Failed,
         "That can only be done inside a bucket"},
        {"folder at bucket", [&](S3RemoteFs& f) { return f.makeDirectory("photos/", &cancel).error; },
         remotefs::Failed, "That can only be done inside a bucket"},
        {"rename across buckets", [&](S3RemoteFs& f) { return f.rename("a/x.txt", "b/x.txt", &cancel).error; },
         remotefs::Failed, "That can only be done inside a bucket"},
        {"rename to bucket", [&](S3RemoteFs& f) { return f.rename("a/x.txt", "a/", &cancel).error; },
         remotefs::Failed, "That can only be done inside a bucket"},
        {"rename a bucket", [&](S3RemoteFs& f) { return f.rename("a", "a/y", &cancel).error; }, remotefs::Failed,
         "That can only be done inside a bucket"},
        {"rename a folder", [&](S3RemoteFs& f) { return f.rename("a/dir/", "a/new/", &cancel).error; },
         remotefs::Unsupported, "Folders cannot be renamed"},
        {"rename into a folder name", [&](S3RemoteFs& f) { return f.rename("a/x", "a/new/", &cancel).error; },
         remotefs::Unsupported, "Folders cannot be renamed"},
    };
    // Besides the kind and the message, the detail must be empty, as no store reply is involved.
    // Two rules are covered: both ends must be keys inside the same bucket, and neither end of a
    // rename may be a folder.
    for (const auto& c : cases) {
        const auto error = c.run(*fs);
        EXPECT_EQ(error.kind, c.kind) << c.what;
        EXPECT_EQ(error.message, c.message) << c.what;
        EXPECT_TRUE(error.detail.empty()) << c.what;
    }
    // One check after the loop covers all the cases, since a request from any of them would still
    // be in the record.
    EXPECT_TRUE(store.seen.empty());
}

TEST_F(S3RemoteFsTest, RenameMovesAnObjectAndMapsAFailure) {
    store.put("a", "x.txt", "abc");
    // The same path twice succeeds without a request, so the object is neither copied onto itself
    // nor deleted.
    auto same = fs->rename("a/x.txt", "a/x.txt", &cancel);
    ASSERT_TRUE(same.ok());
    EXPECT_TRUE(store.seen.empty());

    auto moved = fs->rename("a/x.txt", "a/y.txt", &cancel);
    ASSERT_TRUE(moved.ok()) << moved.error.message;
    EXPECT_EQ(store.keys("a"), std::vector<std::string>{"y.txt"});

    // The move has just taken "x.txt" away, so the missing source must come back as NotFound.
    auto missing = fs->rename("a/x.txt", "a/z.txt", &cancel);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error.kind, remotefs::NotFound);
}

TEST_F(S3RemoteFsTest, MakeDirectoryPutsOneMarker) {
    store.buckets["photos"];
    // With or without the closing slash the marker is "new/", so the second call writes the same
    // key again and succeeds.
    for (const char* path : {"photos/new", "photos/new/"}) {
        auto made = fs->makeDirectory(path, &cancel);
        ASSERT_TRUE(made.ok()) << path << ": " << made.error.message;
    }
    EXPECT_EQ(store.keys("photos"), std::vector<std::string>{"new/"});
    EXPECT_EQ(store.count("PutObject"), 2);
}

TEST_F(S3RemoteFsTest, ACancelledRequestComesBackAsCancelled) {
    store.put("b", "k");
    // The flag is up before the call, and the key exists, so the cancel is the only reason left
    // for the call to fail.
    cancel = true;
    auto entry = fs->stat("b/k", &cancel);
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error.kind, remotefs::Cancelled);
    EXPECT_EQ(entry.error.message, "Cancelled");
}

TEST_F(S3RemoteFsTest, CapabilitiesOfferMetadataStorageClassesAndPagedListing) {
    const auto caps = fs->capabilities();
    // None of these may be offered. A rename in particular is a copy followed by a delete, and a
    // failure in between can leave both objects.
    EXPECT_FALSE(caps.permissions || caps.symbolicLinks || caps.appendWrites || caps.atomicRename);
    EXPECT_TRUE(caps.metadata && caps.storageClasses && caps.pagedListing);
}

} // namespace
} // namespace ovrin::s3
