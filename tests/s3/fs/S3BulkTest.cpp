/*
 * Checks bulk deletion, bucket emptying, renaming and folder creation against a fake store that
 * records the requests it gets, so a test can assert both which keys remain and which requests led
 * there. The client sends through the store's fake HTTP client. Tests shape the answers with the
 * store's page size, its refusal maps and an intercept hook, where an empty optional lets the
 * store answer by itself. Progress calls and the cancel flag live in the fixture, and the rename
 * tests hold the operation to one order: look at the source, copy, confirm the copy, and only then
 * delete the source.
 */
#include "s3/fs/S3Bulk.h"

#include "tests/s3/S3TestConfig.h"
#include "tests/s3/fs/FakeS3Store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

namespace ovrin::s3 {
namespace {

using test::FakeHttpClient;
using test::FakeS3Store;
using Support = FakeS3Store::Support;

S3ClientConfig testConfig() { return test::fakeStoreConfig(); }

class S3BulkTest : public ::testing::Test {
protected:
    // Must stay above the client, whose initializer takes the address of a member of the store.
    FakeS3Store store;
    S3Client client{testConfig(), &store.fake};
    std::atomic<bool> cancel{false};
    std::vector<uint64_t> counts;
    DeleteProgress progress = [this](uint64_t count, const std::string&) { counts.push_back(count); };

    // Five padded digits make the text order of the keys equal their numeric order, so pages come
    // out in the order of i.
    void fill(const std::string& prefix, int n) {
        for (int i = 0; i < n; ++i) {
            char name[16];
            snprintf(name, sizeof name, "%05d", i);
            store.put("b", prefix + name);
        }
    }
    // Equal neighbours pass, and so does a list of fewer than two counts, so tests that care about
    // the final figure also check the last element.
    bool countsOnlyGrow() const {
        for (size_t i = 1; i < counts.size(); ++i)
            if (counts[i] < counts[i - 1]) return false;
        return true;
    }
};

TEST_F(S3BulkTest, RemovesFilesInOneBatchThenEveryKeyUnderAFolderIncludingItsMarker) {
    for (const char* key : {"a.txt", "b.txt", "c.txt", "docs/", "docs/x", "docs/deep/y", "docsy", "other/z"})
        store.put("b", key);
    // The files go together in the first batch although "docs" stands between them, and the entry
    // with the empty key is dropped. The five deletions are "a.txt" and "b.txt", then "docs/",
    // "docs/x" and "docs/deep/y".
    auto result = removeEntries(client, "b", {{"a.txt", false}, {"docs", true}, {"b.txt", false}, {"", false}},
                                &cancel, progress);
    EXPECT_EQ(result.error.kind, None) << result.error.message;
    EXPECT_EQ(result.deleted, 5u);
    // "docsy" survives because the folder name gets a slash before it is used as a prefix.
    EXPECT_EQ(store.keys("b"), (std::vector<std::string>{"c.txt", "docsy", "other/z"}));
    EXPECT_EQ(store.operations(), (std::vector<std::string>{"DeleteObjects", "ListObjects", "DeleteObjects"}));
    const auto& listing = store.seen[1];
    EXPECT_EQ(listing.query.at("prefix"), "docs/");
    // With a delimiter the store would fold "docs/deep/y" into a common prefix, and the key itself
    // would not be listed for deletion.
    EXPECT_FALSE(listing.query.count("delimiter"));
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), 5u);
    EXPECT_TRUE(countsOnlyGrow());
}

TEST_F(S3BulkTest, AFolderOf2500KeysGoesPageByPageInBatchesOfAtMost1000) {
    fill("big/", 2500);
    // A folder key that already ends in a slash is used as it is. 2500 keys make pages of 1000,
    // 1000 and 500, each followed by its own delete batch.
    auto result = removeEntries(client, "b", {{"big/", true}}, &cancel, progress);
    EXPECT_EQ(result.error.kind, None) << result.error.message;
    EXPECT_EQ(result.deleted, 2500u);
    EXPECT_TRUE(store.keys("b").empty());
    EXPECT_EQ(store.count("ListObjects"), 3);
    EXPECT_EQ(store.count("DeleteObjects"), 3);
    EXPECT_EQ(counts.back(), 2500u);
    EXPECT_TRUE(countsOnlyGrow());
}

TEST_F(S3BulkTest, AFailedFileBatchLeavesEveryFolderAlone) {
    store.put("b", "a.txt");
    store.put("b", "docs/x");
    // The whole DeleteObjects request is refused here, unlike a refusal of a single key inside a
    // successful reply, which would only add a failure record.
    store.intercept = [](const FakeS3Store::Seen& s) -> std::optional<http::HttpResult> {
        if (s.operation == "DeleteObjects") return FakeS3Store::error(403, "AccessDenied", "Access Denied");
        return std::nullopt;
    };
    auto result = removeEntries(client, "b", {{"a.txt", false}, {"docs", true}}, &cancel, progress);
    EXPECT_EQ(result.error.kind, AccessDenied);
    // Files go first, and their error ends the operation before a folder is even listed.
    EXPECT_EQ(store.count("ListObjects"), 0);
}

TEST_F(S3BulkTest, TheFirstFailingFolderStopsTheRest) {
    store.put("b", "one/x");
    store.put("b", "two/x");
    store.intercept = [](const FakeS3Store::Seen& s) -> std::optional<http::HttpResult> {
        // Only the listing of "one/" fails. A single ListObjects in the count therefore shows that
        // "two/" was never asked for.
        if (s.operation == "ListObjects" && s.query.at("prefix") == "one/")
            return FakeS3Store::error(403, "AccessDenied", "Access Denied");
        return std::nullopt;
    };
    auto result = removeEntries(client, "b", {{"one", true}, {"two", true}}, &cancel, progress);
    EXPECT_EQ(result.error.kind, AccessDenied);
    EXPECT_EQ(store.count("ListObjects"), 1);
    EXPECT_EQ(store.keys("b").size(), 2u);
}

TEST_F(S3BulkTest, OneRefusedKeyOfThreeIsAFailureRecordNotAnError) {
    for (const char* key : {"a", "b", "c"}) store.put("b", key);
    store.refuseDelete["b"] = "AccessDenied";
    auto result = removeEntries(client, "b", {{"a", false}, {"b", false}, {"c", false}}, &cancel, progress);
    EXPECT_EQ(result.error.kind, None);
    EXPECT_EQ(result.deleted, 2u);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].key, "b");
    EXPECT_EQ(result.failures[0].code, "AccessDenied");
    EXPECT_EQ(result.failures[0].message, "Refused: b");
    // Progress counts keys handled, refused ones included, so it reaches 3 while the result
    // reports 2 deleted.
    EXPECT_EQ(counts.back(), 3u);
}

TEST_F(S3BulkTest, CancelBetweenPagesKeepsTheCountsOfThePagesDone) {
    fill("f/", 5);
    store.maxPage = 2;
    // Raises the flag from inside the progress call, which is after the first page of two keys is
    // deleted and before the second page is requested. That leaves 2 deleted, 3 of the 5 keys in
    // place and one listing sent.
    DeleteProgress raise = [&](uint64_t count, const std::string&) {
        counts.push_back(count);
        cancel = true;
    };
    auto result = removeEntries(client, "b", {{"f", true}}, &cancel, raise);
    EXPECT_EQ(result.error.kind, Cancelled);
    EXPECT_EQ(result.error.message, "Cancelled");
    EXPECT_EQ(result.deleted, 2u);
    EXPECT_EQ(store.count("ListObjects"), 1);
    EXPECT_EQ(store.keys("b").size(), 3u);
}

// One kind of store: how it answers a versions listing and an uploads listing, and whether the
// result must then say that uploads are unsupported.
struct EmptyCase {
    const char* name;
    Support versions;
    Support uploads;
    bool uploadsUnsupported;
};
// gtest finds this by argument-dependent lookup and prints the case name in place of the raw bytes
// of the struct.
void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }

class EmptyBucketTest : public S3BulkTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyBucketTest, DeletesEverythingTheStoreCanListAndSaysWhatItCouldNot) {
    const auto& c = GetParam();
    store.versions = c.versions;
    store.uploadListing = c.uploads;
    // A page of two forces continuation in the listings: five keys need three pages.
    store.maxPage = 2;
    fill("k/", 5);
    store.uploads["b"] = {{"u/1", "id1"}, {"u/2", "id2"}, {"u/3", "id3"}};
    auto result = emptyBucket(client, "b", &cancel, progress);
    EXPECT_EQ(result.error.kind, None) << c.name << ": " << result.error.message;
    EXPECT_TRUE(store.keys("b").empty()) << c.name;
    EXPECT_EQ(result.deleted, 5u) << c.name;
    EXPECT_EQ(result.uploadsUnsupported, c.uploadsUnsupported) << c.name;
    // Where uploads cannot be listed there is nothing to abort, so the count stays 0 and the flag
    // tells the caller why; the operation itself still succeeds.
    EXPECT_EQ(result.uploadsAborted, c.uploadsUnsupported ? 0u : 3u) << c.name;
    // The versions listing is tried on every store, so one request proves nothing. Only a store
    // that supports it gets a second one, for the next page.
    EXPECT_EQ(store.count("ListObjectVersions") > 1, c.versions == Support::Yes) << c.name;
    // The plain listing is the fallback and must not run when the versions listing has already
    // done the work.
    EXPECT_EQ(store.count("ListObjects") > 0, c.versions != Support::Yes) << c.name;
    EXPECT_TRUE(countsOnlyGrow()) << c.name;
}

// Both 501 and 405 on the first request count as "not supported" and not as an error, for versions
// as well as for the store that lacks both listings.
INSTANTIATE_TEST_SUITE_P(S3Bulk, EmptyBucketTest, ::testing::Values(
    EmptyCase{"versions and uploads", Support::Yes, Support::Yes, false},
    EmptyCase{"no versions (501)", Support::NotImplemented501, Support::Yes, false},
    EmptyCase{"versions refused with 405", Support::MethodNotAllowed405, Support::Yes, false},
    EmptyCase{"neither versions nor uploads", Support::MethodNotAllowed405, Support::NotImplemented501, true},
    EmptyCase{"versions but no uploads", Support::Yes, Support::NotImplemented501, true}));

TEST_F(S3BulkTest, EmptyingDeletesDeleteMarkersWithTheirVersionIds) {
    store.put("b", "a");
    // A delete marker has no object behind it, so a plain key listing would not show it. Together
    // with the version of "a" it makes two deletions.
    store.deleteMarkers = {{"gone", "dm1"}};
    auto result = emptyBucket(client, "b", &cancel, progress);
    EXPECT_EQ(result.error.kind, None);
    EXPECT_EQ(result.deleted, 2u);
    EXPECT_TRUE(store.deleteMarkers.empty());
    // Request 0 is the versions listing, request 1 the batch built from it.
    const auto& batch = store.seen.at(1);
    ASSERT_EQ(batch.operation, "DeleteObjects");
    // The version id is what removes the marker itself. In S3 a delete without one adds a further
    // marker on a versioned bucket.
    EXPECT_NE(batch.body.find("<VersionId>dm1</VersionId>"), std::string::npos);
}

// A 405 means "no versions here" only on the first page. Once a page has been served the store
// plainly supports the listing, so the same status is a real error, and there is no fallback to
// the plain listing and no step on to the uploads.
TEST_F(S3BulkTest, A405OnALaterVersionsPageIsAnError) {
    fill("k/", 5);
    store.maxPage = 2;
    int pages = 0;
    store.intercept = [&](const FakeS3Store::Seen& s) -> std::optional<http::HttpResult> {
        // The counter moves only for versions listings, since the operation is compared first;
        // delete batches in between do not shift it.
        if (s.operation == "ListObjectVersions" && ++pages == 2)
            return FakeS3Store::error(405, "MethodNotAllowed", "Not allowed");
        return std::nullopt;
    };
    auto result = emptyBucket(client, "b", &cancel, progress);
    EXPECT_EQ(result.error.httpStatus, 405);
    EXPECT_EQ(result.deleted, 2u);
    EXPECT_EQ(store.count("ListObjects"), 0);
    EXPECT_EQ(store.count("ListMultipartUploads"), 0);
}

TEST_F(S3BulkTest, ARefusedAbortIsRecordedAndTheLoopGoesOn) {
    // Indexing the map creates the bucket, empty, so that only uploads are left to deal with.
    store.buckets["b"];
    store.uploads["b"] = {{"u/1", "id1"}, {"u/2", "id2"}};
    store.refuseAbort["u/1"] = "AccessDenied";
    auto result = emptyBucket(client, "b", &cancel, progress);
    EXPECT_EQ(result.error.kind, None);
    EXPECT_EQ(result.uploadsAborted, 1u);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].key, "u/1");
    EXPECT_EQ(result.failures[0].code, "AccessDenied");
    EXPECT_EQ(result.failures[0].message, "Unfinished upload could not be discarded: Access Denied");
    // The refused upload advances the progress as well, just as a refused key does, which gives 1
    // and then 2 for one abort that worked.
    EXPECT_EQ(counts, (std::vector<uint64_t>{1, 2}));
}

TEST_F(S3BulkTest, AnAbortCutOffByTheCancelFlagEndsTheOperation) {
    store.buckets["b"];
    store.uploads["b"] = {{"u/1", "id1"}, {"u/2", "id2"}};
    // Imitates a request that is cut off while under way: the flag goes up and the reply is marked
    // as cancelled.
    store.intercept = [&](const FakeS3Store::Seen& s) -> std::optional<http::HttpResult> {
        if (s.operation != "AbortMultipartUpload") return std::nullopt;
        cancel = true;
        http::HttpResult cut;
        cut.cancelled = true;
        return cut;
    };
    auto result = emptyBucket(client, "b", &cancel, progress);
    EXPECT_EQ(result.error.kind, Cancelled);
    EXPECT_EQ(store.count("AbortMultipartUpload"), 1);
    // A cancelled abort is no refusal by the store. It ends the loop before the second upload and
    // leaves no failure record for the first.
    EXPECT_TRUE(result.failures.empty());
}

// Adds a record of the byte progress to the shared fixture. Each entry is a pair of bytes done and
// bytes in total.
class RenameTest : public S3BulkTest {
protected:
    std::vector<std::pair<uint64_t, uint64_t>> bytes;
    RenameProgress renameProgress = [this](uint64_t done, uint64_t total) { bytes.emplace_back(done, total); };

    // Takes over the n-th request of an operation.
    void failNth(const std::string& operation, int n, http::HttpResult reply) {
        // The counter is shared because the lambda is stored in a std::function, and copies of
        // that must keep counting together. Each call starts again at zero and replaces the hook
        // set before it. Counting begins at 1, so n = 2 lets the first matching request through to
        // the store.
        auto seenCount = std::make_shared<int>(0);
        store.intercept = [=](const FakeS3Store::Seen& s) -> std::optional<http::HttpResult> {
            if (s.operation == operation && ++*seenCount == n) return reply;
            return std::nullopt;
        };
    }
};

TEST_F(RenameTest, CopiesConfirmsAndThenDeletesTheSource) {
    // The blank and the plus sign in the key only survive if the copy names its source with proper
    // encoding.
    store.put("b", "a b+c.txt", "0123456789");
    auto result = renameObject(client, "b", "a b+c.txt", "new.txt", &cancel, renameProgress);
    EXPECT_EQ(result.error.kind, None) << result.error.message;
    EXPECT_TRUE(result.copied && result.sourceRemoved && result.copyMayExist);
    EXPECT_EQ(store.keys("b"), std::vector<std::string>{"new.txt"});
    // The first HeadObject looks at the source, the second at the copy. The delete comes last, so
    // a failure at an earlier step leaves the source in place.
    EXPECT_EQ(store.operations(),
              (std::vector<std::string>{"HeadObject", "CopyObject", "HeadObject", "DeleteObject"}));
    EXPECT_EQ(bytes, (std::vector<std::pair<uint64_t, uint64_t>>{{10, 10}}));
}

TEST_F(RenameTest, EqualKeysDoNothingAndAnEmptyKeyNeedsAName) {
    // Equal keys count as a finished rename even though "a" does not exist in the store, because
    // no request is sent to find out.
    auto same = renameObject(client, "b", "a", "a", &cancel, renameProgress);
    EXPECT_TRUE(same.copied && same.sourceRemoved);
    auto empty = renameObject(client, "b", "a", "", &cancel, renameProgress);
    EXPECT_EQ(empty.error.kind, Other);
    EXPECT_EQ(empty.error.message, "A name is needed");
    EXPECT_EQ(store.fake.requestCount(), 0u);
}

TEST_F(RenameTest, ObjectsAbove5GiBAreCopiedInParts) {
    // The size is stored apart from the data, so objects of this size need no memory. The first is
    // exactly 5 × 1024³ bytes, the second one byte more.
    store.buckets["b"]["five"] = FakeS3Store::Object{{}, 5368709120ull, {}, {}};
    store.buckets["b"]["more"] = FakeS3Store::Object{{}, 5368709121ull, {}, {}};
    auto five = renameObject(client, "b", "five", "five2", &cancel, renameProgress);
    EXPECT_TRUE(five.sourceRemoved) << five.error.message;
    // The limit is inclusive: exactly 5 GiB still goes through a single CopyObject.
    EXPECT_EQ(store.count("CopyObject"), 1);
    EXPECT_EQ(store.count("UploadPartCopy"), 0);

    auto more = renameObject(client, "b", "more", "more2", &cancel, renameProgress);
    EXPECT_TRUE(more.sourceRemoved) << more.error.message;
    // The counts run over both renames, so a CopyObject count that stays at 1 shows that the
    // larger object was copied only in parts.
    EXPECT_EQ(store.count("CopyObject"), 1);
    // Parts are 16777216 bytes. 5368709120 divides into exactly 320 of them, and the one byte left
    // over becomes part 321, whose range starts and ends at the same offset because both ends are
    // inclusive.
    ASSERT_EQ(store.copiedParts.size(), 321u);
    EXPECT_EQ(store.copiedParts[0], "bytes=0-16777215");
    EXPECT_EQ(store.copiedParts[320], "bytes=5368709120-5368709120");
    EXPECT_EQ(store.count("CompleteMultipartUpload"), 1);
    EXPECT_EQ(bytes.back(), (std::pair<uint64_t, uint64_t>{5368709121ull, 5368709121ull}));
}

// A reply to the copy request, and whether the caller must then reckon with an object under the
// new name.
struct CopyFailureCase {
    const char* name;
    http::HttpResult reply;
    bool copyMayExist;
};
void PrintTo(const CopyFailureCase& c, std::ostream* os) { *os << c.name; }

class RenameCopyFailureTest : public RenameTest, public ::testing::WithParamInterface<CopyFailureCase> {};

TEST_P(RenameCopyFailureTest, SaysWhetherACopyMayHaveBeenWritten) {
    const auto& c = GetParam();
    store.put("b", "a");
    failNth("CopyObject", 1, c.reply);
    auto result = renameObject(client, "b", "a", "z", &cancel, renameProgress);
    EXPECT_FALSE(result.copied) << c.name;
    EXPECT_FALSE(result.sourceRemoved) << c.name;
    EXPECT_EQ(result.copyMayExist, c.copyMayExist) << c.name;
    EXPECT_NE(result.error.kind, None) << c.name;
    // Whatever made the copy fail, the source must not be touched, and no progress is reported for
    // it.
    EXPECT_EQ(store.count("DeleteObject"), 0) << c.name;
    EXPECT_TRUE(bytes.empty()) << c.name;
}

// A lost connection may hide a copy that the store went on to finish, so the answer is "maybe". A
// 403 is a definite refusal, so nothing was written.
INSTANTIATE_TEST_SUITE_P(S3Bulk, RenameCopyFailureTest, ::testing::Values(
    CopyFailureCase{"network", FakeHttpClient::transportFailure("Connection reset by peer"), true},
    CopyFailureCase{"access denied", FakeS3Store::error(403, "AccessDenied", "Access Denied"), false}));

TEST_F(RenameTest, ACancelAfterTheConfirmedCopyKeepsBothObjects) {
    store.put("b", "a");
    int heads = 0;
    store.intercept = [&](const FakeS3Store::Seen& s) -> std::optional<http::HttpResult> {
        // The flag goes up during the second HeadObject, but the store still answers it. The copy
        // is therefore confirmed, and the cancel takes effect just before the delete.
        if (s.operation == "HeadObject" && ++heads == 2) cancel = true;
        return std::nullopt;
    };
    auto result = renameObject(client, "b", "a", "z", &cancel, renameProgress);
    EXPECT_TRUE(result.copied);
    EXPECT_FALSE(result.sourceRemoved);
    EXPECT_EQ(result.error.kind, Cancelled);
    EXPECT_EQ(result.error.message, "Cancelled");
    EXPECT_EQ(store.keys("b"), (std::vector<std::string>{"a", "z"}));
}

TEST_F(RenameTest, TheSourceStaysWhenTheCopyCannotBeConfirmed) {
    store.put("b", "a", "0123456789");
    // The source has 10 bytes and the confirming reply claims 9, so the copy may be there but does
    // not count as done.
    failNth("HeadObject", 2, FakeHttpClient::reply(200, {}, {{"content-length", "9"}}));
    auto sized = renameObject(client, "b", "a", "z", &cancel, renameProgress);
    EXPECT_EQ(sized.error.kind, Other);
    EXPECT_EQ(sized.error.message, "The copy is not the same size as the original, so the original was kept");
    EXPECT_FALSE(sized.copied);
    EXPECT_TRUE(sized.copyMayExist);

    // Emptying the record limits the delete count below to the second rename. The final check that
    // "a" still exists covers both.
    store.seen.clear();
    failNth("HeadObject", 2, FakeS3Store::error(403, "AccessDenied", "Access Denied"));
    auto refused = renameObject(client, "b", "a", "y", &cancel, renameProgress);
    EXPECT_EQ(refused.error.kind, AccessDenied);
    EXPECT_EQ(refused.error.code, "AccessDenied");
    // The text explains what was kept, while kind and code still come from the store's reply.
    EXPECT_EQ(refused.error.message, "The copy could not be confirmed, so the original was kept: Access Denied");
    EXPECT_EQ(store.count("DeleteObject"), 0);
    EXPECT_TRUE(store.buckets["b"].count("a"));
}

TEST_F(RenameTest, AFailedSourceDeleteSaysTheCopyExists) {
    store.put("b", "a");
    failNth("DeleteObject", 1, FakeS3Store::error(403, "AccessDenied", "Access Denied"));
    auto result = renameObject(client, "b", "a", "z", &cancel, renameProgress);
    // The copy stands although the result carries an error, so a caller has to read the flags as
    // well as the error to know that both objects exist.
    EXPECT_TRUE(result.copied);
    EXPECT_FALSE(result.sourceRemoved);
    EXPECT_EQ(result.error.kind, AccessDenied);
    EXPECT_EQ(result.error.message, "Copied, but the original could not be removed: Access Denied");
}

TEST_F(S3BulkTest, AFolderMarkerEndsInOneSlashAndNeedsAName) {
    store.buckets["b"];
    // Both spellings lead to the key "new/", so the second call overwrites the first marker: two
    // puts, one key, no data.
    for (const char* name : {"new", "new/"}) {
        auto made = createFolder(client, "b", name, &cancel);
        EXPECT_TRUE(made.ok()) << name << ": " << made.error.message;
    }
    EXPECT_EQ(store.keys("b"), std::vector<std::string>{"new/"});
    EXPECT_EQ(store.count("PutObject"), 2);
    EXPECT_EQ(store.buckets["b"]["new/"].data, "");

    auto unnamed = createFolder(client, "b", "", &cancel);
    EXPECT_EQ(unnamed.error.kind, Other);
    EXPECT_EQ(unnamed.error.message, "A folder needs a name");
    // Still 2, so the missing name was noticed before a request went out.
    EXPECT_EQ(store.count("PutObject"), 2);
}

} // namespace
} // namespace ovrin::s3
