// The bucket and object operations against a recording HTTP client: what each one puts on the wire, and how
// replies, odd replies and failures become values or errors.
#include "s3/core/S3Client.h"

#include "app/platform/SigV4Signer.h"
#include "tests/s3/FakeHttpClient.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace ovrin::test {
namespace {

using namespace ovrin::s3;

constexpr const char* kEndpoint = "http://localhost:9000";

// Path addressing puts the bucket into the URL path, which the expected URLs below depend on. The
// delays of 1 and 2 ms keep tests that run into retries fast.
S3ClientConfig testConfig() {
    S3ClientConfig config;
    config.endpointUrl = kEndpoint;
    config.addressingStyle = Path;
    config.accessKeyId = "AKIDEXAMPLE";
    config.secretKey = "secret";
    config.baseDelayMs = 1;
    config.maxDelayMs = 2;
    return config;
}

// The message repeats the code with a fixed suffix, so tests can check that it was carried through
// from the document.
std::string errorDoc(const std::string& code) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" + code +
           " happened</Message><RequestId>r1</RequestId></Error>";
}

// The fake comes first because the client is given its address; the reverse order of destruction
// then removes the client before the fake.
struct Fixture {
    FakeHttpClient fake;
    S3Client client{testConfig(), &fake};
};

// --- Requests ---------------------------------------------------------------------------------------------------

struct RequestCase {
    const char* name;
    // Performs one operation and drops its result, since this table is about the request and not
    // the outcome.
    std::function<void(S3Client&)> run;
    const char* method;
    std::string url;                                  // after the endpoint
    std::map<std::string, std::string> headers = {};  // must be present with these values
    std::vector<std::string> absent = {};             // must not be present
};

class S3OperationRequestTest : public ::testing::TestWithParam<RequestCase> {};

// The bare 200 lacks the document some operations need, so they may well report an error here.
// That does not matter: the checks look only at the first request, and the count is tested as a
// lower bound.
TEST_P(S3OperationRequestTest, PutsTheOperationOnTheWire) {
    const auto& c = GetParam();
    Fixture f;
    f.fake.push(FakeHttpClient::reply(200));
    c.run(f.client);
    ASSERT_GE(f.fake.requestCount(), 1u) << c.name;
    const auto req = f.fake.requests().front();
    EXPECT_EQ(req.method, c.method) << c.name;
    EXPECT_EQ(req.url, kEndpoint + c.url) << c.name;
    for (const auto& [name, value] : c.headers) {
        // Looked up with find and asserted first, so a missing header stops the case with its name
        // instead of dereferencing the end iterator.
        auto it = req.headers.find(name);
        ASSERT_NE(it, req.headers.end()) << c.name << ": " << name;
        EXPECT_EQ(it->second, value) << c.name << ": " << name;
    }
    for (const auto& name : c.absent) EXPECT_EQ(req.headers.count(name), 0u) << c.name << ": " << name;
    // The hash header must describe the body that is really sent. Checking it for each row covers
    // requests with an empty body as well, where it is the hash of zero bytes.
    EXPECT_EQ(req.headers.at("x-amz-content-sha256"), http::sha256Hex(req.body)) << c.name;
}

// The expected URLs carry two rules. Query parameters are sorted by name and fully
// percent-encoded, so a '/' in a prefix becomes %2F, and parameters without a value to send, such
// as an unused marker, are left out. In a key's path the '/' stays as it is while a blank becomes
// %20 and '+' becomes %2B. Dot segments are kept too: "a/../b" is a legal key, and collapsing it
// would address another object.
INSTANTIATE_TEST_SUITE_P(
    S3Operations, S3OperationRequestTest,
    ::testing::Values(
        RequestCase{"list buckets", [](S3Client& c) { c.listBuckets(nullptr); }, "GET", "/"},
        RequestCase{"head bucket", [](S3Client& c) { c.headBucket("b", nullptr); }, "HEAD", "/b"},
        RequestCase{"list objects, first page",
                    [](S3Client& c) { c.listObjectsPage("b", "photos/", "/", "", 1000, nullptr); }, "GET",
                    "/b?delimiter=%2F&encoding-type=url&list-type=2&max-keys=1000&prefix=photos%2F"},
        RequestCase{"list objects, next page, no prefix",
                    [](S3Client& c) { c.listObjectsPage("b", "", "", "t/1=", 5, nullptr); }, "GET",
                    "/b?continuation-token=t%2F1%3D&encoding-type=url&list-type=2&max-keys=5"},
        RequestCase{
            "list versions", [](S3Client& c) { c.listObjectVersionsPage("b", "p", "/", "k", "v", 10, nullptr); }, "GET",
            "/b?delimiter=%2F&encoding-type=url&key-marker=k&max-keys=10&prefix=p&version-id-marker=v&versions"},
        RequestCase{"list versions, bare",
                    [](S3Client& c) { c.listObjectVersionsPage("b", "", "", "", "", 1000, nullptr); }, "GET",
                    "/b?encoding-type=url&max-keys=1000&versions"},
        RequestCase{"list uploads", [](S3Client& c) { c.listMultipartUploadsPage("b", "p", "k", "u", 7, nullptr); },
                    "GET", "/b?encoding-type=url&key-marker=k&max-uploads=7&prefix=p&upload-id-marker=u&uploads"},
        RequestCase{"head object", [](S3Client& c) { c.headObject("b", "a b+c.txt", nullptr); }, "HEAD",
                    "/b/a%20b%2Bc.txt"},
        RequestCase{
            "get object range",
            [](S3Client& c) {
                // Both ends of an S3ByteRange are included, so {100, 199} is 100 bytes and goes
                // into the header unchanged.
                c.getObject("b", "k", [](std::string_view) { return true; }, S3ByteRange{100, 199}, nullptr, {});
            },
            "GET",
            "/b/k",
            {{"Range", "bytes=100-199"}}},
        RequestCase{"get object whole",
                    [](S3Client& c) {
                        // Without a range the header must be missing altogether, as an empty one
                        // would not be a valid request for the whole object.
                        c.getObject("b", "k", [](std::string_view) { return true; }, std::nullopt, nullptr, {});
                    },
                    "GET",
                    "/b/k",
                    {},
                    {"Range"}},
        RequestCase{"put object",
                    [](S3Client& c) { c.putObject("b", "dir/k", "data", "text/plain", nullptr, {}); },
                    "PUT",
                    "/b/dir/k",
                    {{"Content-Type", "text/plain"}}},
        RequestCase{"put object without type",
                    [](S3Client& c) { c.putObject("b", "k", "data", "", nullptr, {}); },
                    "PUT",
                    "/b/k",
                    {},
                    {"Content-Type"}},
        RequestCase{"copy object",
                    [](S3Client& c) { c.copyObject("src", "a b+c.txt", "dst", "d/k", nullptr, "STANDARD_IA"); },
                    "PUT",
                    "/dst/d/k",
                    {{"x-amz-copy-source", "/src/a%20b%2Bc.txt"}, {"x-amz-storage-class", "STANDARD_IA"}}},
        RequestCase{"copy object without class",
                    [](S3Client& c) { c.copyObject("src", "a/k", "dst", "k", nullptr, ""); },
                    "PUT",
                    "/dst/k",
                    {{"x-amz-copy-source", "/src/a/k"}},
                    {"x-amz-storage-class"}},
        RequestCase{"create upload, no type",
                    [](S3Client& c) { c.createMultipartUpload("b", "k", {}, nullptr); },
                    "POST",
                    "/b/k?uploads",
                    {},
                    {"Content-Type", "x-amz-storage-class"}},
        RequestCase{"create upload with attributes",
                    [](S3Client& c) {
                        // Metadata names are given bare; the client adds the "x-amz-meta-" prefix
                        // when it writes the headers.
                        c.createMultipartUpload("b", "k", S3ObjectAttributes{"image/png", "GLACIER", {{"owner", "me"}}},
                                                nullptr);
                    },
                    "POST",
                    "/b/k?uploads",
                    {{"Content-Type", "image/png"}, {"x-amz-storage-class", "GLACIER"}, {"x-amz-meta-owner", "me"}}},
        RequestCase{"upload part", [](S3Client& c) { c.uploadPart("b", "k", "a/b", 3, "xyz", nullptr, {}); }, "PUT",
                    "/b/k?partNumber=3&uploadId=a%2Fb"},
        RequestCase{"upload part copy",
                    [](S3Client& c) {
                        // The destination comes first here, then the upload, the part number and
                        // the source. copyObject takes its source first, so the two are easy to
                        // mix up.
                        c.uploadPartCopy("b", "k", "u1", 2, "src", "a b", S3ByteRange{5, 9}, nullptr);
                    },
                    "PUT",
                    "/b/k?partNumber=2&uploadId=u1",
                    {{"x-amz-copy-source", "/src/a%20b"}, {"x-amz-copy-source-range", "bytes=5-9"}}},
        RequestCase{"complete upload",
                    [](S3Client& c) {
                        // The numbers and tags travel in an XML body, which is why this POST has a
                        // content type although the one that creates an upload without attributes
                        // has none.
                        c.completeMultipartUpload("b", "k", "u1", {{1, "e1"}}, nullptr);
                    },
                    "POST",
                    "/b/k?uploadId=u1",
                    {{"Content-Type", "application/xml"}}},
        RequestCase{"abort upload", [](S3Client& c) { c.abortMultipartUpload("b", "k", "u1", nullptr); }, "DELETE",
                    "/b/k?uploadId=u1"},
        RequestCase{"delete object", [](S3Client& c) { c.deleteObject("b", "a/../b", "", nullptr); }, "DELETE",
                    "/b/a/../b"},
        RequestCase{"delete object version", [](S3Client& c) { c.deleteObject("b", "k", "v+1", nullptr); }, "DELETE",
                    "/b/k?versionId=v%2B1"}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in a test name, so "list objects,
        // first page" becomes "list_objects__first_page". Names that differ only in punctuation
        // would collide and be rejected.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(S3Operations, BodiesAreTheDocumentsAndTheDataAsGiven) {
    Fixture f;
    // A handler rather than a queued reply, because one answer has to serve three requests. The
    // results are ignored; only the recorded bodies count.
    f.fake.setHandler([](const http::HttpRequest&) { return FakeHttpClient::reply(200); });
    const std::vector<S3CompletedPart> parts{{1, "e1"}, {2, "e2"}};
    f.client.completeMultipartUpload("b", "k", "u1", parts, nullptr);
    f.client.putObject("b", "k", "payload", "", nullptr, {});
    const std::vector<S3ObjectIdentifier> ids{{"a", ""}, {"b", "v1"}};
    f.client.deleteObjects("b", ids, nullptr, {});

    const auto reqs = f.fake.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // The expected text comes from the same builder the client module offers, so this shows that
    // the parts reach the wire in order and unaltered; it does not check the XML format itself.
    EXPECT_EQ(reqs[0].body, buildCompleteMultipartUploadXml(parts));
    EXPECT_EQ(reqs[1].body, "payload");
    EXPECT_EQ(reqs[2].method, "POST");
    EXPECT_EQ(reqs[2].url, std::string(kEndpoint) + "/b?delete");
    EXPECT_EQ(reqs[2].body, buildDeleteXml(ids));
    // The digest must be computed over the exact bytes sent, after the document is built; a store
    // that verifies it rejects the request on any difference.
    EXPECT_EQ(reqs[2].headers.at("Content-MD5"), http::contentMd5Base64(reqs[2].body));
    EXPECT_EQ(reqs[2].headers.at("Content-Type"), "application/xml");
}

// --- Outcomes ---------------------------------------------------------------------------------------------------

TEST(S3Operations, ListingsClearTruncationOnlyWhenNoWayOnIsGiven) {
    // The replies are queued in the order of the calls below. Each claims to be truncated, but
    // only the second says where to continue.
    Fixture f;
    f.fake.push(FakeHttpClient::reply(
        200,
        "<ListBucketResult><Name>b</Name><IsTruncated>true</IsTruncated><KeyCount>0</KeyCount></ListBucketResult>"));
    f.fake.push(
        FakeHttpClient::reply(200, "<ListVersionsResult><IsTruncated>true</IsTruncated><NextKeyMarker></NextKeyMarker>"
                                   "<NextVersionIdMarker>v9</NextVersionIdMarker></ListVersionsResult>"));
    f.fake.push(FakeHttpClient::reply(200, "<ListMultipartUploadsResult><IsTruncated>true</IsTruncated>"
                                           "</ListMultipartUploadsResult>"));
    auto objects = f.client.listObjectsPage("b", "", "", "", 1000, nullptr);
    ASSERT_TRUE(objects.ok()) << objects.error.message;
    // Callers page for as long as isTruncated is set. If it stayed true without a continuation
    // token, they would request the first page again and again.
    EXPECT_FALSE(objects.value->isTruncated);
    auto versions = f.client.listObjectVersionsPage("b", "", "", "", "", 1000, nullptr);
    ASSERT_TRUE(versions.ok()) << versions.error.message;
    // The version marker alone is enough to keep the flag, even though the key marker came back
    // empty.
    EXPECT_TRUE(versions.value->isTruncated);
    EXPECT_EQ(versions.value->nextVersionIdMarker, "v9");
    auto uploads = f.client.listMultipartUploadsPage("b", "", "", "", 1000, nullptr);
    ASSERT_TRUE(uploads.ok()) << uploads.error.message;
    EXPECT_FALSE(uploads.value->isTruncated);
}

// A 200 does not make a call successful by itself; the data the operation promises has to be there
// too.
TEST(S3Operations, RepliesWithoutTheirDocumentAreNotUnderstood) {
    Fixture f;
    f.fake.push(FakeHttpClient::reply(200, "not xml", {{"x-amz-request-id", "rq"}}));
    auto r = f.client.listObjectsPage("b", "", "", "", 1000, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.kind, Other);
    EXPECT_EQ(r.error.message, "The store's reply to ListObjects could not be understood");
    // Kept from the headers, so a reply that could not be read can still be traced on the store's
    // side.
    EXPECT_EQ(r.error.requestId, "rq");

    // UploadPart takes its result from a header and not from a document. Without the tag the part
    // could not be listed in the completion, so the missing header has to count as a failure.
    f.fake.push(FakeHttpClient::reply(200));  // no etag
    auto part = f.client.uploadPart("b", "k", "u", 1, "x", nullptr, {});
    ASSERT_FALSE(part.ok());
    EXPECT_EQ(part.error.message, "The store's reply to UploadPart could not be understood");
}

TEST(S3Operations, ObjectInfoComesFromTheHeaders) {
    Fixture f;
    f.fake.push(FakeHttpClient::reply(200, {},
                                      {{"content-length", "1234"},
                                       {"last-modified", "Wed, 21 Oct 2015 07:28:00 GMT"},
                                       {"etag", "\"abc\""},
                                       {"content-type", "text/plain"},
                                       {"x-amz-storage-class", "STANDARD_IA"},
                                       {"x-amz-meta-owner", "me"}}));
    auto info = f.client.headObject("b", "k", nullptr);
    ASSERT_TRUE(info.ok()) << info.error.message;
    EXPECT_EQ(info.value->size, 1234u);
    // Seconds since 1970 in UTC: 16729 days of 86400 seconds make 1445385600, and 07:28:00 adds
    // 26880.
    EXPECT_EQ(info.value->lastModified, 1445412480);
    // The quotes belong to the header syntax and are removed, as is the "x-amz-meta-" prefix of
    // the metadata names below.
    EXPECT_EQ(info.value->etag, "abc");
    EXPECT_EQ(info.value->contentType, "text/plain");
    EXPECT_EQ(info.value->storageClass, "STANDARD_IA");
    EXPECT_EQ(info.value->metadata, (std::map<std::string, std::string>{{"owner", "me"}}));
}

// A bare 404 says nothing about what is missing, so each operation supplies its own reading.
// Writing an object needs no existing key, so the bucket must be absent; an uploaded part points
// to its upload; a copy points to its source object. Listing buckets names nothing that could be
// missing and stays Other.
TEST(S3Operations, MissingThingsGiveTheOperationsOwnNotFoundKind) {
    Fixture f;
    f.fake.setHandler([](const http::HttpRequest&) { return FakeHttpClient::reply(404); });
    auto object = f.client.headObject("b", "k", nullptr);
    EXPECT_EQ(object.error.kind, NoSuchKey);
    EXPECT_EQ(object.error.message, "HTTP 404");
    EXPECT_EQ(f.client.headBucket("b", nullptr).error.kind, NoSuchBucket);
    EXPECT_EQ(f.client.putObject("b", "k", "x", "", nullptr, {}).error.kind, NoSuchBucket);
    EXPECT_EQ(f.client.uploadPart("b", "k", "u", 1, "x", nullptr, {}).error.kind, NoSuchUpload);
    EXPECT_EQ(f.client.copyObject("s", "k", "d", "k", nullptr, "").error.kind, NoSuchKey);
    EXPECT_EQ(f.client.listBuckets(nullptr).error.kind, Other);
    // An upload that is already gone counts as aborted.
    EXPECT_TRUE(f.client.abortMultipartUpload("b", "k", "u", nullptr).ok());
}

// The first answer is a redirect whose header names the bucket's region. The client must use it to
// send the request once more by itself, so the caller sees only the success and the region. Two
// requests in total show that it neither gave up nor went on redirecting.
TEST(S3Operations, HeadBucketReturnsTheRegionAfterOneRedirect) {
    FakeHttpClient fake;
    S3ClientConfig config = testConfig();
    config.endpointUrl = "https://s3.amazonaws.com";
    config.addressingStyle = Auto;
    S3Client client(config, &fake);
    fake.push(FakeHttpClient::reply(301, {}, {{"x-amz-bucket-region", "eu-west-1"}}));
    fake.push(FakeHttpClient::reply(200, {}, {{"x-amz-bucket-region", "eu-west-1"}}));
    auto region = client.headBucket("my-bucket", nullptr);
    ASSERT_TRUE(region.ok()) << region.error.message;
    EXPECT_EQ(*region.value, "eu-west-1");
    EXPECT_EQ(fake.requestCount(), 2u);
}

// The status alone would pass this as a success, so the body has to be inspected before the retry
// decision is made. SlowDown is worth retrying: the same answer is received four times, the first
// attempt and three retries, and only then returned. The number of attempts is the config's
// default, since testConfig() changes only the delays.
TEST(S3Operations, AnErrorDocumentInA200CopyIsRetriedThenThrottled) {
    Fixture f;
    f.fake.setHandler([](const http::HttpRequest&) { return FakeHttpClient::reply(200, errorDoc("SlowDown")); });
    auto r = f.client.copyObject("s", "k", "d", "k", nullptr, "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.kind, Throttled);
    EXPECT_EQ(r.error.httpStatus, 200);
    EXPECT_EQ(f.fake.requestCount(), 4u);
}

TEST(S3Operations, CopyAndCompletionReturnTheirEntityTags) {
    Fixture f;
    f.fake.push(FakeHttpClient::reply(200, "<CopyObjectResult><ETag>\"c1\"</ETag></CopyObjectResult>"));
    f.fake.push(FakeHttpClient::reply(
        200, "<CompleteMultipartUploadResult><ETag>\"m-2\"</ETag></CompleteMultipartUploadResult>"));
    f.fake.push(FakeHttpClient::reply(200, "<InitiateMultipartUploadResult><UploadId>up/1</UploadId>"
                                           "</InitiateMultipartUploadResult>"));
    // A call that failed yields "?" here, so the comparison reports a mismatch instead of reading
    // an empty optional.
    EXPECT_EQ(f.client.copyObject("s", "k", "d", "k", nullptr, "").value.value_or("?"), "c1");
    EXPECT_EQ(f.client.completeMultipartUpload("b", "k", "u", {{1, "e"}}, nullptr).value.value_or("?"), "m-2");
    // The ID is returned exactly as the store gave it. Encoding its '/' is left to the moment it
    // is put into a URL, as the "upload part" request above shows; doing it here as well would
    // encode it twice.
    EXPECT_EQ(f.client.createMultipartUpload("b", "k", {}, nullptr).value.value_or("?"), "up/1");
}

// --- Reading data -----------------------------------------------------------------------------------------------

std::string bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
    return s;
}

// The two headers disagree on purpose: content-length is the 100 bytes of this reply, while
// content-range ends in the 1000 bytes of the whole object. The reported size must be the latter.
TEST(S3Operations, ARangedReadFeedsTheSinkAndReportsTheWholeSize) {
    Fixture f;
    f.fake.push(
        FakeHttpClient::reply(206, bytes(100), {{"content-range", "bytes 100-199/1000"}, {"content-length", "100"}}));
    std::string got;
    auto info = f.client.getObject("b", "k",
                                   [&](std::string_view c) {
                                       // Returning true asks for more data.
                                       got += c;
                                       return true;
                                   },
                                   S3ByteRange{100, 199}, nullptr, {});
    ASSERT_TRUE(info.ok()) << info.error.message;
    EXPECT_EQ(got, bytes(100));
    EXPECT_EQ(info.value->size, 1000u);
    // Tells the HTTP client which status to accept, so that any other reply is rejected before its
    // body is passed on.
    EXPECT_EQ(f.fake.requests()[0].expectedStatus, 206);
}

// A store may ignore the Range header and send the object from its start. Those bytes would be
// taken for the ones at offset 100, so none may reach the sink. The single request also shows that
// this is not retried.
TEST(S3Operations, ARangedReadAnsweredWithTheWholeObjectFailsBeforeTheSinkSeesAByte) {
    Fixture f;
    f.fake.push(FakeHttpClient::reply(200, bytes(1000)));
    std::string got;
    auto info = f.client.getObject("b", "k",
                                   [&](std::string_view c) {
                                       got += c;
                                       return true;
                                   },
                                   S3ByteRange{100, 199}, nullptr, {});
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error.kind, Other);
    EXPECT_EQ(info.error.message, "The store ignored the requested byte range");
    EXPECT_EQ(info.error.httpStatus, 200);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(f.fake.requestCount(), 1u);
}

// Unlike getObject with a range, this call wants the start of an object up to a limit, so a store
// that ignores the range still sends usable data. Each case has to end in success with at most 512
// bytes.
TEST(S3Operations, ReadObjectTakesAtMostWhatItAskedFor) {
    struct Case {
        const char* name;
        http::HttpResult reply;
        std::string expected;
    };
    // A 416 is what a store answers when the range starts beyond the end, which for a range
    // starting at 0 means that the object is empty, so it becomes an empty result and not an
    // error. A full 200 reply is cut to the first 512 of its 10000 bytes.
    const Case cases[] = {
        {"short object", FakeHttpClient::reply(206, bytes(10), {{"content-range", "bytes 0-9/10"}}), bytes(10)},
        {"empty object", FakeHttpClient::reply(416, errorDoc("InvalidRange")), ""},
        {"range ignored", FakeHttpClient::reply(200, bytes(10000)), bytes(512)},
        {"exactly full", FakeHttpClient::reply(206, bytes(512), {{"content-range", "bytes 0-511/9000"}}), bytes(512)},
    };
    for (const auto& c : cases) {
        Fixture f;
        // 512 is not a multiple of 100, so the limit falls inside a piece: after five pieces only
        // 12 bytes of the sixth may be kept.
        f.fake.chunkSize = 100;
        f.fake.push(c.reply);
        // A flag that is present but never raised. Stopping early at the limit must be told apart
        // from a cancel by the caller, and so be reported as success.
        std::atomic<bool> cancel{false};
        auto r = f.client.readObject("b", "k", 512, &cancel);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error.message;
        EXPECT_EQ(*r.value, c.expected) << c.name;
        // The last byte is the limit minus one, as ranges include both ends.
        EXPECT_EQ(f.fake.requests()[0].headers.at("Range"), "bytes=0-511") << c.name;
        // No particular status is demanded, because 200, 206 and 416 are all acceptable here.
        EXPECT_EQ(f.fake.requests()[0].expectedStatus, 0) << c.name;
    }
    // A limit of 0 cannot be written as a range with both ends included, so the answer is given
    // without asking the store.
    Fixture f;
    EXPECT_EQ(*f.client.readObject("b", "k", 0, nullptr).value, "");
    EXPECT_EQ(f.fake.requestCount(), 0u);
}

// The counterpart of the unraised flag above: here the read also ends early, but the caller raised
// the flag, so the partial data must not be returned as a result.
TEST(S3Operations, ReadObjectCancelledByTheCallerIsCancelled) {
    Fixture f;
    std::atomic<bool> cancel{false};
    f.fake.chunkSize = 100;
    f.fake.setHandler([&](const http::HttpRequest&) {
        cancel = true;  // raised while the body is on its way
        return FakeHttpClient::reply(206, bytes(512));
    });
    auto r = f.client.readObject("b", "k", 512, &cancel);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.kind, Cancelled);
    EXPECT_EQ(r.error.message, "Cancelled");
}

// --- Multi-object delete ----------------------------------------------------------------------------------------

std::vector<S3ObjectIdentifier> identifiers(size_t n) {
    std::vector<S3ObjectIdentifier> ids;
    // Keys run from k0 to k(n-1), so the last of 2500 is k2499. The version is left empty.
    for (size_t i = 0; i < n; ++i) ids.push_back({"k" + std::to_string(i), ""});
    return ids;
}

// The search resumes one character after each hit, so overlapping matches would be counted
// separately; a tag such as "<Key>" cannot overlap itself.
size_t countOf(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// A result without Error entries means that the whole chunk was deleted; the client works out the
// count from what it sent.
constexpr const char* kDeleteOk = "<DeleteResult></DeleteResult>";

// S3 accepts at most 1000 keys in one request, so 2500 keys become chunks of 1000, 1000 and 500.
// Progress is reported once after each chunk with the running total, not the size of the chunk.
TEST(S3Operations, DeleteObjectsSendsChunksOfAThousandWithProgress) {
    Fixture f;
    f.fake.setHandler([](const http::HttpRequest&) { return FakeHttpClient::reply(200, kDeleteOk); });
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    S3DeleteResult r = f.client.deleteObjects(
        "b", identifiers(2500), nullptr, [&](uint64_t done, uint64_t total) { progress.emplace_back(done, total); });
    EXPECT_EQ(r.error.kind, None);
    EXPECT_EQ(r.deleted, 2500u);
    const auto reqs = f.fake.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(countOf(reqs[0].body, "<Key>"), 1000u);
    EXPECT_EQ(countOf(reqs[1].body, "<Key>"), 1000u);
    EXPECT_EQ(countOf(reqs[2].body, "<Key>"), 500u);
    // Finding the very last key in the last body shows that the chunks advance through the list
    // and do not resend its beginning.
    EXPECT_NE(reqs[2].body.find("<Key>k2499</Key>"), std::string::npos);
    EXPECT_EQ(progress, (std::vector<std::pair<uint64_t, uint64_t>>{{1000, 2500}, {2000, 2500}, {2500, 2500}}));

    // Nothing to delete is a success without a request; a delete document without keys would be
    // malformed.
    Fixture empty;
    S3DeleteResult none = empty.client.deleteObjects("b", {}, nullptr, {});
    EXPECT_EQ(none.deleted, 0u);
    EXPECT_EQ(none.error.kind, None);
    EXPECT_EQ(empty.fake.requestCount(), 0u);
}

// Failures of single keys are data, not an error of the call: error stays None and the caller has
// to look at the failures as well. The count is the chunk size minus the reported entries, 10 - 3
// = 7.
TEST(S3Operations, DeleteObjectsCountsReportedFailures) {
    Fixture f;
    f.fake.push(FakeHttpClient::reply(200,
                                      "<DeleteResult>"
                                      "<Error><Key>k1</Key><Code>AccessDenied</Code><Message>no</Message></Error>"
                                      "<Error><Key>k4</Key><Code>AccessDenied</Code><Message>no</Message></Error>"
                                      "<Error><Key>k7</Key><Code>InternalError</Code><Message>later</Message></Error>"
                                      "</DeleteResult>"));
    S3DeleteResult r = f.client.deleteObjects("b", identifiers(10), nullptr, {});
    EXPECT_EQ(r.error.kind, None);
    EXPECT_EQ(r.deleted, 7u);
    ASSERT_EQ(r.failures.size(), 3u);
    EXPECT_EQ(r.failures[0].key, "k1");
    EXPECT_EQ(r.failures[2].code, "InternalError");
}

TEST(S3Operations, DeleteObjectsStopsOnAnErrorOrAnUnreadableReplyOrACancel) {
    {
        // 1500 keys need two chunks. The first succeeds and its 1000 keys stay counted, although
        // the second fails and ends the call with an error. A result can therefore hold both
        // progress and an error.
        Fixture f;
        f.fake.push(FakeHttpClient::reply(200, kDeleteOk));
        f.fake.push(FakeHttpClient::reply(403, errorDoc("AccessDenied")));
        S3DeleteResult r = f.client.deleteObjects("b", identifiers(1500), nullptr, {});
        EXPECT_EQ(r.deleted, 1000u);
        EXPECT_EQ(r.error.kind, AccessDenied);
    }
    {
        // After an unreadable reply it is unknown which keys are gone, so the call has to end with
        // an error instead of assuming success.
        Fixture f;
        f.fake.push(FakeHttpClient::reply(200, "garbage"));
        S3DeleteResult r = f.client.deleteObjects("b", identifiers(3), nullptr, {});
        EXPECT_EQ(r.error.message, "The store's reply to DeleteObjects could not be understood");
    }
    {
        // The flag goes up while the first chunk is being answered. That chunk did its work and is
        // counted; the cancel takes effect before the second one, so only one request is made.
        Fixture f;
        std::atomic<bool> cancel{false};
        f.fake.setHandler([&](const http::HttpRequest&) {
            cancel = true;
            return FakeHttpClient::reply(200, kDeleteOk);
        });
        S3DeleteResult r = f.client.deleteObjects("b", identifiers(2500), &cancel, {});
        EXPECT_EQ(r.deleted, 1000u);
        EXPECT_EQ(r.error.kind, Cancelled);
        EXPECT_EQ(f.fake.requestCount(), 1u);
    }
}

TEST(S3Operations, DeleteObjectsFallsBackToOneKeyAtATimeWhenTheBatchIsNotImplemented) {
    Fixture f;
    CapturedLog log;
    // k2 is refused, k4 cannot be reached: the refusal is recorded and the loop goes on; the network failure ends it.
    f.fake.setHandler([](const http::HttpRequest& request) {
        // The only POST is the batch request; the single deletes that replace it use DELETE and
        // reach the checks below.
        if (request.method == "POST") return FakeHttpClient::reply(501, errorDoc("NotImplemented"));
        if (request.url.ends_with("/k2")) return FakeHttpClient::reply(403, errorDoc("AccessDenied"));
        if (request.url.ends_with("/k4")) return FakeHttpClient::transportFailure("Couldn't connect to server");
        return FakeHttpClient::reply(204);
    });
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    S3DeleteResult r = f.client.deleteObjects(
        "b", identifiers(6), nullptr, [&](uint64_t done, uint64_t total) { progress.emplace_back(done, total); });
    // The key k5 comes after the network failure and is never tried, so it appears neither in the
    // count nor among the failures. A caller must not take the keys missing from the failures as
    // deleted when error is set.
    EXPECT_EQ(r.deleted, 3u);  // k0, k1, k3
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0].key, "k2");
    EXPECT_EQ(r.failures[0].code, "AccessDenied");
    EXPECT_EQ(r.failures[0].message, "AccessDenied happened");
    // A refusal concerns one key, so the loop may go on, but a store that cannot be reached would
    // fail for the remaining keys too.
    EXPECT_EQ(r.error.kind, Network);
    EXPECT_EQ(r.error.message, "Couldn't connect to server");
    // Progress is tied to finished chunks, and this one was broken off at k4.
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(log.count(spdlog::level::debug, "DeleteObjects is not implemented by this store"), 1);
}

TEST(S3Operations, TheOneByOneFallbackReportsProgressPerChunk) {
    Fixture f;
    int posts = 0;
    f.fake.setHandler([&](const http::HttpRequest& request) {
        if (request.method == "POST") {
            ++posts;
            // No error document this time: the status 501 alone must be enough to trigger the
            // fallback.
            return FakeHttpClient::reply(501);
        }
        return FakeHttpClient::reply(204);
    });
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    S3DeleteResult r = f.client.deleteObjects(
        "b", identifiers(1200), nullptr, [&](uint64_t done, uint64_t total) { progress.emplace_back(done, total); });
    // The chunk whose batch request was turned down is repeated key by key, so its first 1000 keys
    // are not lost from the count.
    EXPECT_EQ(r.deleted, 1200u);
    EXPECT_EQ(posts, 1);  // batch mode stays off for the rest of the call
    // The chunks still pace the reports although each key now has its own request: 1200 deletes
    // give two reports, not 1200.
    EXPECT_EQ(progress, (std::vector<std::pair<uint64_t, uint64_t>>{{1000, 1200}, {1200, 1200}}));
}

} // namespace
} // namespace ovrin::test
