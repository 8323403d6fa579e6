// The multipart drivers against a recording HTTP client: the part-size rule, the part loop, and the clean-up that
// aborts an unfinished upload whatever made it fail.
#include "s3/core/S3Multipart.h"

#include "tests/s3/S3TestConfig.h"
#include "tests/s3/FakeHttpClient.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <atomic>

namespace ovrin::test {
namespace {

using namespace ovrin::s3;

// Both units are 64-bit so that products such as 100 * GiB, far beyond 32 bits, are computed
// without wrapping.
constexpr uint64_t MiB = 1048576;
constexpr uint64_t GiB = 1024 * MiB;

// Sizes are in bytes: the part size the caller asks for, the size of the whole object, and the
// part size that must actually be used.
struct PartSizeCase {
    uint64_t requested;
    uint64_t total;
    uint64_t expected;
};

class S3PartSizeTest : public ::testing::TestWithParam<PartSizeCase> {};

TEST_P(S3PartSizeTest, KeepsPartsAtLeastFiveMiBAndAtMostTenThousand) {
    const auto& c = GetParam();
    EXPECT_EQ(effectivePartSize(c.requested, c.total), c.expected) << c.requested << " of " << c.total;
}

// In these rows the result is the largest of three values: the requested size, 5 MiB, and the
// total divided by 10000 rounded up. 50000 MiB is the turning point, because it is exactly 10000
// parts of 5 MiB; one byte more would need a 10001st part, so the size grows to 5 MiB + 1. A
// request that is already large enough, like 128 MiB, is left alone.
INSTANTIATE_TEST_SUITE_P(S3Multipart, S3PartSizeTest,
                         ::testing::Values(PartSizeCase{16 * MiB, 20 * MiB, 16 * MiB},
                                           PartSizeCase{1 * MiB, 20 * MiB, 5 * MiB}, PartSizeCase{0, 0, 5 * MiB},
                                           // 100 GiB / 10000 = 10737418.24, rounded up to a whole byte
                                           PartSizeCase{5 * MiB, 100 * GiB, 10737419},
                                           PartSizeCase{5 * MiB, 50000 * MiB, 5 * MiB},
                                           PartSizeCase{5 * MiB, 50000 * MiB + 1, 5 * MiB + 1},
                                           PartSizeCase{128 * MiB, 100 * GiB, 128 * MiB}));

S3ClientConfig testConfig() {
    return test::fakeStoreConfig(3, "http://localhost:9000");
}

// The message is derived from the code, so a test can recognise in a log line or an error which
// reply it came from.
std::string errorDoc(const std::string& code) {
    return "<Error><Code>" + code + "</Code><Message>" + code + " happened</Message></Error>";
}

// A store that accepts every multipart step; a test overrides single answers through `override`.
struct Store {
    // Must be declared before the client, which receives its address during construction. Members
    // are destroyed in reverse order, so the client is also gone before the fake it points to.
    FakeHttpClient fake;
    S3Client client{testConfig(), &fake};
    // Returning nullopt lets the request fall through to the normal answer, so a test has to spell
    // out only the step it wants to change.
    std::function<std::optional<http::HttpResult>(const http::HttpRequest&)> override;
    std::vector<std::string> answered;  // "METHOD url" of every request the store answered

    // The handler captures this, so a Store must stay where it was built; a copy's handler would
    // go on writing to the original. The order of the checks matters too: the creation is
    // recognised before other POSTs, and a part copy before a plain PUT.
    Store() {
        fake.setHandler([this](const http::HttpRequest& r) {
            // Recorded before the override is asked, so requests that a test makes fail are
            // counted as well.
            answered.push_back(r.method + " " + r.url);
            if (override)
                if (auto special = override(r)) return *special;
            // Creation and completion are both POSTs to the same key. Only the creation ends in
            // "?uploads"; the completion carries an uploadId and takes the next branch.
            if (r.method == "POST" && r.url.ends_with("?uploads"))
                return FakeHttpClient::reply(200, "<InitiateMultipartUploadResult><UploadId>up1</UploadId>"
                                                  "</InitiateMultipartUploadResult>");
            if (r.method == "POST")
                return FakeHttpClient::reply(200, "<CompleteMultipartUploadResult><ETag>\"final\"</ETag>"
                                                  "</CompleteMultipartUploadResult>");
            // A copied part returns its entity tag in the body, an uploaded part in a header. The
            // prefixes c and e keep the two apart, and the part number in the tag shows whether
            // tags were matched to the right parts.
            if (r.method == "PUT" && r.headers.count("x-amz-copy-source"))
                return FakeHttpClient::reply(200, "<CopyPartResult><ETag>\"c" + partOf(r.url) +
                                                      "\"</ETag></CopyPartResult>");
            if (r.method == "PUT") return FakeHttpClient::reply(200, {}, {{"etag", "\"e" + partOf(r.url) + "\""}});
            return FakeHttpClient::reply(204);
        });
    }

    // The 11 is the length of "partNumber=". For "k?partNumber=12&uploadId=up1" the result is
    // "12". Should no '&' follow, the count becomes huge and substr stops at the end of the
    // string. A URL without a part number gives an empty string.
    static std::string partOf(const std::string& url) {
        size_t at = url.find("partNumber=");
        if (at == std::string::npos) return "";
        return url.substr(at + 11, url.find('&', at) - at - 11);
    }

    size_t countStartingWith(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& a : answered) n += a.starts_with(prefix);
        return n;
    }
};

// Each byte depends only on its position in the source, so a part read from the wrong offset shows
// up: byte 16777216 is 'o', because 16777216 % 26 is 14. The shortBy value is read on each call,
// so it must outlive the reader, and it must not exceed the requested length or the subtraction
// wraps. A short read still returns true, which leaves the driver to notice the missing bytes.
PartReader patternReader(uint64_t* shortBy = nullptr) {
    return [shortBy](uint64_t offset, uint64_t length, std::string& out) {
        out.resize(length - (shortBy ? *shortBy : 0));
        for (uint64_t i = 0; i < out.size(); ++i) out[i] = char('a' + (offset + i) % 26);
        return true;
    };
}

// Zero bytes must not open a multipart upload: the single recorded request is a plain PUT, with no
// creation before it and no completion after it.
TEST(S3Multipart, AnEmptyUploadIsOnePutObject) {
    Store s;
    auto r = multipartUpload(s.client, "b", "k", 0, patternReader(), "text/plain", nullptr, {}, 16 * MiB);
    ASSERT_TRUE(r.ok()) << r.error.message;
    const auto reqs = s.fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "PUT");
    EXPECT_EQ(reqs[0].url, "http://localhost:9000/b/k");
    EXPECT_TRUE(reqs[0].body.empty());
    EXPECT_EQ(reqs[0].headers.at("Content-Type"), "text/plain");
}

// 20 MiB in parts of 16 MiB leaves 4 MiB for the second part. That is under the 5 MiB minimum,
// which is allowed because it does not apply to the last part.
TEST(S3Multipart, TwentyMiBInSixteenMiBPartsIsTwoPartsAndOneCompletion) {
    Store s;
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    auto r = multipartUpload(
        s.client, "b", "k", 20 * MiB, patternReader(), "", nullptr,
        [&](uint64_t done, uint64_t total) { progress.emplace_back(done, total); }, 16 * MiB);
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(*r.value, "final");

    const auto reqs = s.fake.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].url, "http://localhost:9000/b/k?uploads");
    EXPECT_EQ(reqs[0].headers.count("Content-Type"), 0u);
    EXPECT_EQ(reqs[1].url, "http://localhost:9000/b/k?partNumber=1&uploadId=up1");
    EXPECT_EQ(reqs[1].body.size(), 16 * MiB);
    EXPECT_EQ(reqs[2].url, "http://localhost:9000/b/k?partNumber=2&uploadId=up1");
    EXPECT_EQ(reqs[2].body.size(), 4 * MiB);
    // The second part carries the source from 16 MiB on.
    EXPECT_EQ(reqs[2].body[0], char('a' + (16 * MiB) % 26));
    EXPECT_EQ(reqs[3].url, "http://localhost:9000/b/k?uploadId=up1");
    // The tags appear without the quotes the store sent, and in part order.
    EXPECT_EQ(reqs[3].body, buildCompleteMultipartUploadXml({{1, "e1"}, {2, "e2"}}));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(20 * MiB, 20 * MiB));
    // Progress may repeat a value but must never go back, and the last report has to equal the
    // total.
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1].first, progress[i].first);
}

// The first part asks for 5 MiB and gets one byte less. No PUT may go out with the short data, but
// the upload already exists at that point, so it has to be deleted. The status is 0 since the
// failure is local.
TEST(S3Multipart, AShortReaderAbortsTheUpload) {
    Store s;
    uint64_t shortBy = 1;
    auto r = multipartUpload(s.client, "b", "k", 6 * MiB, patternReader(&shortBy), "", nullptr, {}, 5 * MiB);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.kind, Other);
    EXPECT_EQ(r.error.message, "The data to upload could not be read");
    EXPECT_EQ(r.error.httpStatus, 0);
    EXPECT_EQ(s.countStartingWith("PUT"), 0u);
    EXPECT_EQ(s.answered.back(), "DELETE http://localhost:9000/b/k?uploadId=up1");
}

// Two failures happen in a row, a 403 on the part and a 405 on the abort. The caller must get the
// first, because it explains why the upload failed; the second goes only to the log, with bucket
// and key so the leftover can be found.
TEST(S3Multipart, AFailedAbortIsLoggedAndTheCallerSeesThePartsError) {
    Store s;
    CapturedLog log;
    s.override = [](const http::HttpRequest& r) -> std::optional<http::HttpResult> {
        if (r.method == "PUT") return FakeHttpClient::reply(403, errorDoc("AccessDenied"));
        if (r.method == "DELETE") return FakeHttpClient::reply(405, errorDoc("MethodNotAllowed"));
        return std::nullopt;
    };
    auto r = multipartUpload(s.client, "b", "dir/k", 6 * MiB, patternReader(), "", nullptr, {}, 5 * MiB);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.kind, AccessDenied);
    EXPECT_EQ(s.countStartingWith("DELETE"), 1u);
    EXPECT_EQ(log.count(spdlog::level::warn,
                        "S3: could not abort the unfinished upload of b/dir/k: MethodNotAllowed happened"),
              1)
        << log.text();
}

// 20 MiB makes four parts of 5 MiB. The third one raises the flag and comes back as cancelled, so
// three PUTs are seen and the fourth is never sent.
TEST(S3Multipart, ACancelDuringAPartAbortsWithoutTheCancelFlag) {
    Store s;
    std::atomic<bool> cancel{false};
    s.override = [&](const http::HttpRequest& r) -> std::optional<http::HttpResult> {
        if (r.method == "PUT" && r.url.find("partNumber=3&") != std::string::npos) {
            cancel = true;
            http::HttpResult cancelled;
            cancelled.cancelled = true;
            return cancelled;
        }
        return std::nullopt;
    };
    auto r = multipartUpload(s.client, "b", "k", 20 * MiB, patternReader(), "", &cancel, {}, 5 * MiB);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.kind, Cancelled);
    // The store answered the abort, so it went out without the raised flag (the HTTP client would refuse it).
    EXPECT_EQ(s.answered.back(), "DELETE http://localhost:9000/b/k?uploadId=up1");
    EXPECT_EQ(s.countStartingWith("PUT"), 3u);
}

// Without an upload ID there is nothing to delete, so the failed POST must remain the only
// request.
TEST(S3Multipart, AFailedCreationIsReturnedWithNothingToAbort) {
    Store s;
    s.override = [](const http::HttpRequest&) -> std::optional<http::HttpResult> {
        return FakeHttpClient::reply(404, errorDoc("NoSuchBucket"));
    };
    auto r = multipartUpload(s.client, "b", "k", 6 * MiB, patternReader(), "", nullptr, {}, 5 * MiB);
    EXPECT_EQ(r.error.kind, NoSuchBucket);
    EXPECT_EQ(s.answered.size(), 1u);
}

TEST(S3Multipart, AFailedCompletionAbortsTheUpload) {
    Store s;
    s.override = [](const http::HttpRequest& r) -> std::optional<http::HttpResult> {
        // The creation URL contains "uploads" but no "uploadId=", so this matches the completion
        // alone.
        if (r.method == "POST" && r.url.find("uploadId=") != std::string::npos)
            return FakeHttpClient::reply(400, errorDoc("InvalidPart"));
        return std::nullopt;
    };
    auto r = multipartUpload(s.client, "b", "k", 6 * MiB, patternReader(), "", nullptr, {}, 5 * MiB);
    EXPECT_EQ(r.error.code, "InvalidPart");
    EXPECT_EQ(s.answered.back(), "DELETE http://localhost:9000/b/k?uploadId=up1");
}

TEST(S3Multipart, AnEmptyCopyIsOneCopyObject) {
    Store s;
    // The store's standard answer to a copying PUT is a CopyPartResult, whereas an empty source is
    // copied with CopyObject, which needs its own result document.
    s.override = [](const http::HttpRequest&) -> std::optional<http::HttpResult> {
        return FakeHttpClient::reply(200, "<CopyObjectResult><ETag>\"c\"</ETag></CopyObjectResult>");
    };
    auto r = multipartCopy(s.client, "src", "a", 0, "dst", "b", {}, nullptr, {}, 16 * MiB);
    ASSERT_TRUE(r.ok()) << r.error.message;
    const auto reqs = s.fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].url, "http://localhost:9000/dst/b");
    EXPECT_EQ(reqs[0].headers.at("x-amz-copy-source"), "/src/a");
}

// 6 GiB is 6144 MiB, which gives 384 parts of 16 MiB. Request 0 is the creation, requests 1 to 384
// are the parts and request 385 is the completion. The size is handed in by the caller, so no
// request is spent on asking for it.
TEST(S3Multipart, ASixGiBCopyIsRangedPartCopiesOnTheDestinationsUpload) {
    Store s;
    auto r = multipartCopy(s.client, "src", "big file", 6 * GiB, "dst", "copy", S3ObjectAttributes{"video/mp4", "", {}},
                           nullptr, {}, 16 * MiB);
    ASSERT_TRUE(r.ok()) << r.error.message;
    const auto reqs = s.fake.requests();
    ASSERT_EQ(reqs.size(), 384u + 2u);
    EXPECT_EQ(reqs[0].url, "http://localhost:9000/dst/copy?uploads");
    EXPECT_EQ(reqs[0].headers.at("Content-Type"), "video/mp4");
    EXPECT_EQ(reqs[1].url, "http://localhost:9000/dst/copy?partNumber=1&uploadId=up1");
    EXPECT_EQ(reqs[1].headers.at("x-amz-copy-source"), "/src/big%20file");
    EXPECT_EQ(reqs[1].headers.at("x-amz-copy-source-range"), "bytes=0-16777215");
    EXPECT_EQ(reqs[2].headers.at("x-amz-copy-source-range"), "bytes=16777216-33554431");
    // Ranges include both ends. The last part starts at 383 * 16 MiB, which is 6 GiB - 16 MiB, and
    // ends at the last byte, one below the total.
    EXPECT_EQ(reqs[384].headers.at("x-amz-copy-source-range"),
              "bytes=" + std::to_string(6 * GiB - 16 * MiB) + "-" + std::to_string(6 * GiB - 1));
    std::vector<S3CompletedPart> parts;
    for (int i = 1; i <= 384; ++i) parts.push_back({i, "c" + std::to_string(i)});
    EXPECT_EQ(reqs[385].body, buildCompleteMultipartUploadXml(parts));
}

} // namespace
} // namespace ovrin::test
