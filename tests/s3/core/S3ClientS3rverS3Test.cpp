/*
 * Runs the client against a live s3rver and checks uploads, ranged reads, batch deletes and
 * multipart uploads by their content and by the requests they took. The fixture starts a server
 * with one bucket for each test and puts a counting HTTP client under the S3 client. Tests store
 * data, read it back or list it, and ask the counter how many requests of a kind were sent.
 */
#include "s3/core/S3Client.h"
#include "s3/core/S3Multipart.h"

#include "app/platform/SigV4Signer.h"
#include "tests/s3/CountingHttpClient.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/S3rverServer.h"

#include <gtest/gtest.h>

#include <random>

namespace ovrin::s3 {
namespace {

using test::S3rverServer;

constexpr uint64_t kMiB = 1024 * 1024;

// The same seed yields the same bytes on each run, because the standard fixes mt19937's output.
std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng() & 0xff);
    return out;
}

// The client's main paths against s3rver, a store written by others.
class S3ClientS3rverTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        server_ = S3rverServer::start({"bucket"}, error);
        ASSERT_TRUE(server_) << error;
        S3ClientConfig c;
        c.endpointUrl = server_->endpointUrl();
        c.accessKeyId = S3rverServer::kAccessKeyId;
        c.secretKey = S3rverServer::kSecretKey;
        client_ = std::make_unique<S3Client>(c, &http_);
    }

    // EXPECT is used because a GoogleTest ASSERT cannot return from a function with a result; on
    // failure the caller gets the bytes received so far and info stays untouched.
    std::string get(const std::string& key, const std::optional<S3ByteRange>& range, S3ObjectInfo* info = nullptr) {
        std::string out;
        auto sink = [&](std::string_view chunk) {
            out.append(chunk);
            return true;
        };
        auto r = client_->getObject("bucket", key, sink, range, nullptr, {});
        EXPECT_TRUE(r.ok()) << key << ": " << r.error.message;
        if (info && r.ok()) *info = *r.value;
        return out;
    }

    // The client is given a pointer to http_, so http_ is declared first: members are destroyed in
    // reverse order, and the client goes before what it uses.
    test::CountingHttpClient http_;
    std::unique_ptr<S3rverServer> server_;
    std::unique_ptr<S3Client> client_;
};

TEST_F(S3ClientS3rverTest, PutsHeadsAndGetsOneMebibyteIntact) {
    const std::string data = randomBytes(kMiB, 1);
    auto put = client_->putObject("bucket", "dir/one.bin", data, "application/octet-stream", nullptr, {});
    ASSERT_TRUE(put.ok()) << put.error.message;
    EXPECT_FALSE(put.value->empty());
    auto head = client_->headObject("bucket", "dir/one.bin", nullptr);
    ASSERT_TRUE(head.ok()) << head.error.message;
    EXPECT_EQ(head.value->size, kMiB);
    EXPECT_EQ(head.value->etag, *put.value);
    EXPECT_EQ(head.value->contentType, "application/octet-stream");
    // Comparing digests keeps a failure message short; comparing the strings would print a
    // mebibyte of binary data.
    EXPECT_EQ(http::sha256Hex(get("dir/one.bin", std::nullopt)), http::sha256Hex(data));
}

TEST_F(S3ClientS3rverTest, ReadsRangesAndPreviews) {
    const std::string data = randomBytes(1000, 2);
    ASSERT_TRUE(client_->putObject("bucket", "thousand", data, "", nullptr, {}).ok());
    ASSERT_TRUE(client_->putObject("bucket", "ten", "0123456789", "", nullptr, {}).ok());

    S3ObjectInfo info;
    // Both ends of the range are included: 100 to 199 is 100 bytes.
    EXPECT_EQ(get("thousand", S3ByteRange{100, 199}, &info), data.substr(100, 100));
    EXPECT_EQ(info.size, 1000u) << "the whole object's size, from Content-Range";

    auto preview = client_->readObject("bucket", "ten", 512, nullptr);
    ASSERT_TRUE(preview.ok()) << preview.error.message;
    EXPECT_EQ(*preview.value, "0123456789");
    auto missing = client_->headObject("bucket", "nothing-here", nullptr);
    EXPECT_EQ(missing.error.kind, NoSuchKey);
}

TEST_F(S3ClientS3rverTest, Deletes2500KeysInThreeBatches) {
    std::vector<S3ObjectIdentifier> ids;
    for (int i = 0; i < 2500; ++i) {
        std::string key = "many/" + std::to_string(i);
        ASSERT_TRUE(client_->putObject("bucket", key, "x", "", nullptr, {}).ok()) << key;
        ids.push_back({key, ""});
    }
    // Forgets the 2500 PUTs above, so the counts below cover the deletion alone.
    http_.clear();
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    auto result = client_->deleteObjects("bucket", ids, nullptr,
                                         [&](uint64_t done, uint64_t total) { progress.emplace_back(done, total); });
    EXPECT_EQ(result.error.kind, None) << result.error.message;
    EXPECT_EQ(result.deleted, 2500u);
    EXPECT_TRUE(result.failures.empty());
    std::string sent;
    for (const auto& s : http_.sent()) sent += s.method + " " + s.url + " -> " + std::to_string(s.status) + "\n";
    // S3 takes at most 1000 keys in one delete request, so 2500 keys go as 1000, 1000 and 500.
    // Three in total also shows that none was repeated.
    EXPECT_EQ(http_.count("POST", "?delete"), 3) << sent;
    EXPECT_EQ(http_.sent().size(), 3u) << sent;
    EXPECT_EQ(progress, (std::vector<std::pair<uint64_t, uint64_t>>{{1000, 2500}, {2000, 2500}, {2500, 2500}}));
    auto left = client_->listObjectsPage("bucket", "many/", "", "", 1000, nullptr);
    ASSERT_TRUE(left.ok()) << left.error.message;
    EXPECT_TRUE(left.value->objects.empty());
}

TEST_F(S3ClientS3rverTest, Uploads20MiBInTwo16MiBPartsAndOneCompletion) {
    const std::string data = randomBytes(20 * kMiB, 3);
    auto reader = [&](uint64_t offset, uint64_t length, std::string& out) {
        out.assign(data, offset, length);
        return true;
    };
    uint64_t lastDone = 0;
    // 20 MiB at 16 MiB a part gives 16 + 4; S3 allows the last part to be below its 5 MiB minimum.
    auto r = multipartUpload(*client_, "bucket", "big.bin", data.size(), reader, "application/octet-stream", nullptr,
                             [&](uint64_t done, uint64_t) { lastDone = done; }, 16 * kMiB);
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(lastDone, data.size());
    // The fragments tell the steps apart: "?uploads" opens the upload, PUTs with a part number
    // carry data, and a POST with an upload id completes it.
    EXPECT_EQ(http_.count("POST", "?uploads"), 1);
    EXPECT_EQ(http_.count("PUT", "partNumber="), 2);
    EXPECT_EQ(http_.count("POST", "uploadId="), 1);
    EXPECT_EQ(http::sha256Hex(get("big.bin", std::nullopt)), http::sha256Hex(data));
}

// s3rver cannot abort an upload (405): the attempt is made, its failure logged, and the reader's failure returned.
TEST_F(S3ClientS3rverTest, AShortReaderAbortsTheUploadAndLogsTheAbortsFailure) {
    test::CapturedLog log;
    // Claims success but hands over one byte too few, so the upload has to notice the length
    // itself. This happens at the first part, before any part is sent.
    auto shortReader = [](uint64_t, uint64_t length, std::string& out) {
        out.assign(length - 1, 'x');
        return true;
    };
    auto r = multipartUpload(*client_, "bucket", "short.bin", 6 * kMiB, shortReader, "", nullptr, {}, 5 * kMiB);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error.message, "The data to upload could not be read");
    EXPECT_EQ(http_.count("PUT", "partNumber="), 0);
    EXPECT_EQ(http_.count("DELETE", "uploadId="), 1);
    EXPECT_EQ(log.count(spdlog::level::warn, "S3: could not abort the unfinished upload of bucket/short.bin"), 1)
        << log.text();
    EXPECT_EQ(client_->headObject("bucket", "short.bin", nullptr).error.kind, NoSuchKey);
}

} // namespace
} // namespace ovrin::s3
