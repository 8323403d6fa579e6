// The object-storage transport through the real transfer queue, against the scripted store, which checks every
// request's signature and records the requests.
#include "s3/transfer/S3TransferTransport.h"

#include "s3/core/PageMarkers.h"
#include "sftp/transfer/TransferQueue.h"
#include "tests/support/ScriptedS3Server.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ovrin::s3 {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ScriptedS3Server;
using test::TempDir;
using test::waitUntil;
using test::writeFile;

// 5 MiB is the smallest size S3 allows for a part other than the last, so the multipart path is
// reached with little data.
constexpr uint64_t kPart = 5 * 1048576;

// Each test gets its own store, folder and queue. Jobs run on the queue's workers, so a test
// enqueues, waits until the queue is idle and only then reads files or recorded requests.
class S3TransferScriptedTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerS3TransferTransport();
        std::string error;
        store = ScriptedS3Server::start({"data"}, error);
        // A failed start ends SetUp here, before the null store is used. TearDown still runs,
        // hence its own null check.
        ASSERT_TRUE(store) << error;
        config.endpointUrl = store->endpointUrl();
        config.addressingStyle = Path;
        config.accessKeyId = ScriptedS3Server::kAccessKeyId;
        config.secretKey = ScriptedS3Server::kSecretKey;
        spec = makeS3TransportSpec(9, config, kPart);
    }
    void TearDown() override {
        // The workers are stopped first, so that no job is still sending when the refused
        // signatures are counted.
        queue.stop();
        if (store) {
            EXPECT_EQ(store->signatureFailures(), 0) << store->refusals();
        }
    }

    // Waits until every job of the owner has finished and no walk runs; false on a deadline or a job not Done.
    ::testing::AssertionResult allDone(size_t expectedJobs) {
        // A walk adds jobs while it runs, so zero queued and active jobs alone would not prove the
        // end; the walk count has to be zero as well.
        if (!waitUntil([&] {
                const auto stats = queue.stats(owner);
                return queue.walkCount(owner) == 0 && stats.queued == 0 && stats.active == 0;
            }))
            return ::testing::AssertionFailure() << "the jobs did not finish";
        const auto jobs = queue.snapshot(owner);
        // Without this check an empty snapshot would pass the loop below.
        if (jobs.size() != expectedJobs) return ::testing::AssertionFailure() << jobs.size() << " jobs";
        for (const auto& job : jobs)
            if (job.state != TransferState::Done)
                return ::testing::AssertionFailure() << job.remotePath << " -> " << job.localPath << ": " << job.error;
        return ::testing::AssertionSuccess();
    }

    std::vector<std::string> operations() {
        std::vector<std::string> ops;
        for (const auto& r : store->requests()) ops.push_back(r.op);
        return ops;
    }

    TempDir dir{"ovrin-s3-scripted"};
    std::unique_ptr<ScriptedS3Server> store;
    S3ClientConfig config;
    TransportSpec spec;
    TransferQueue queue{2};
    const unsigned owner = TransferQueue::nextOwnerId();
};

TEST_F(S3TransferScriptedTest, AFileOfThePartSizeGoesInOneRequestAndOneByteMoreInParts) {
    writeFile(dir / "exact.bin", std::string(kPart, 'e'));
    queue.enqueueUpload(spec, owner, (dir / "exact.bin").string(), "data/exact.bin", 0644);
    ASSERT_TRUE(allDone(1));
    EXPECT_EQ(operations(), (std::vector<std::string>{"PutObject"}));

    std::string error;
    // Drops the recorded requests, so that the second list of operations holds only the second
    // upload.
    ASSERT_TRUE(store->reset(error)) << error;
    // The snapshot includes finished jobs; without this the first upload would make the count two.
    queue.clearCompleted();
    writeFile(dir / "more.bin", std::string(kPart + 1, 'm'));
    queue.enqueueUpload(spec, owner, (dir / "more.bin").string(), "data/more.bin", 0644);
    ASSERT_TRUE(allDone(1));
    EXPECT_EQ(operations(), (std::vector<std::string>{"CreateMultipartUpload", "UploadPart", "UploadPart",
                                                      "CompleteMultipartUpload"}));
    const auto parts = store->requests("UploadPart");
    ASSERT_EQ(parts.size(), 2u);
    // 5242881 bytes in all: the split must neither lose nor repeat the byte past the limit.
    EXPECT_EQ(parts[0].bodyLength + parts[1].bodyLength, kPart + 1);
}

TEST_F(S3TransferScriptedTest, AWalkOfClashingAndHostileKeysWritesOnlyInsideTheChosenFolder) {
    {
        auto http = http::makeCurlHttpClient();
        S3Client client(config, http.get());
        // The first two keys clash on a disk that ignores case, and the third would climb out of
        // the target folder if .. were used as a folder name.
        for (const char* key : {"walk/Photo.JPG", "walk/photo.jpg", "walk/../evil"})
            ASSERT_TRUE(client.putObject("data", key, std::string("body of ") + key, "", nullptr, {}).ok()) << key;
    }
    const fs::path target = dir / "out" / "walk";
    queue.enqueueDirectoryDownloadVia(spec, owner, "data/walk", target.string(), false, true);
    ASSERT_TRUE(allDone(3));

    EXPECT_EQ(readFile(target / "Photo.JPG"), "body of walk/Photo.JPG");
    EXPECT_EQ(readFile(target / "photo (2).jpg"), "body of walk/photo.jpg");
    EXPECT_EQ(readFile(target / "_" / "evil"), "body of walk/../evil");
    std::set<std::string> written;
    // The scan starts one level above the target, so a file that escaped from walk into out would
    // show up as an extra entry.
    for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
        written.insert(e.path().lexically_relative(dir / "out").generic_string());
    EXPECT_EQ(written, (std::set<std::string>{"walk", "walk/Photo.JPG", "walk/photo (2).jpg", "walk/_", "walk/_/evil"}));
}

// A store that names the page it was asked for as the next one: the walk takes the keys of the first page, then
// stops with its sentence as a failed job instead of listing for ever.
TEST_F(S3TransferScriptedTest, AWalkRefusesAContinuationTokenItWasGivenBefore) {
    {
        auto http = http::makeCurlHttpClient();
        S3Client client(config, http.get());
        for (const char* key : {"loop/a.txt", "loop/b.txt"})
            ASSERT_TRUE(client.putObject("data", key, std::string("body of ") + key, "", nullptr, {}).ok()) << key;
    }
    std::string error;
    // Only the record of the uploads may go here: both objects must still be in the store, as the
    // walk is expected to download them.
    ASSERT_TRUE(store->reset(error)) << error;
    ASSERT_TRUE(store->addRule({.op = "ListObjects", .times = -1, .repeatToken = true}, error)) << error;
    queue.enqueueDirectoryDownloadVia(spec, owner, "data/loop", (dir / "out").string(), false, true);
    // allDone does not fit here, because it reports a job that is not Done as a failure and this
    // walk is meant to leave one.
    ASSERT_TRUE(waitUntil([&] {
        const auto stats = queue.stats(owner);
        return queue.walkCount(owner) == 0 && stats.queued == 0 && stats.active == 0;
    }));

    std::vector<std::string> failures;
    size_t done = 0;
    for (const auto& job : queue.snapshot(owner)) {
        if (job.state == TransferState::Done) ++done;
        if (job.state == TransferState::Failed) failures.push_back(job.error);
    }
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(failures, std::vector<std::string>{"Could not read this folder: " + PageMarkers::repeatedError().message});
    // The first listing hands out a token, and the second, asked with it, names the same token
    // again. That is the earliest point at which the repetition can be seen.
    EXPECT_EQ(store->requests("ListObjects").size(), 2u);
}

} // namespace
} // namespace ovrin::s3
