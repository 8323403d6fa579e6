/*
 * Drives the transport, its download helper and the key search against a fake HTTP client, so that
 * the store's answers are scripted and the requests can be inspected. Answers come either from
 * replies queued with push or from a handler that looks at the request. The fixture gives the fake
 * to the transport and keeps a plain pointer to it; the upload and walk tests build on that
 * fixture, while the key search has a client of its own. Failures surface as exceptions from the
 * transport and as error values from the functions that take a client.
 */
#include "s3/transfer/S3TransferTransport.h"

#include "tests/s3/S3TestConfig.h"
#include "tests/s3/FakeHttpClient.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovrin::s3 {
namespace {

namespace fs = std::filesystem;
using test::FakeHttpClient;
using test::readFile;
using test::TempDir;
using test::writeFile;

constexpr uint64_t kMiB = 1048576;

S3ClientConfig localConfig() { return test::fakeStoreConfig(0, "http://127.0.0.1:9"); }

// Builds an S3 error body around whatever code is passed, so it also serves for refusals such as
// AccessDenied.
std::string notFound(const char* code) {
    return std::string("<?xml version=\"1.0\"?><Error><Code>") + code + "</Code><Message>gone</Message></Error>";
}

// Builds one page of a bucket listing. An empty nextToken makes it the last page; otherwise it is
// marked truncated and carries the token for the next request. Keys go in unescaped, so they must
// not contain characters such as & or <.
std::string listing(const std::vector<std::pair<std::string, uint64_t>>& keys, const std::string& nextToken) {
    std::string xml = "<?xml version=\"1.0\"?><ListBucketResult><Name>b</Name>";
    xml += nextToken.empty() ? "<IsTruncated>false</IsTruncated>"
                             : "<IsTruncated>true</IsTruncated><NextContinuationToken>" + nextToken +
                                   "</NextContinuationToken>";
    for (const auto& [key, size] : keys)
        xml += "<Contents><Key>" + key + "</Key><LastModified>2024-03-01T12:00:00.000Z</LastModified><Size>" +
               std::to_string(size) + "</Size><ETag>\"e\"</ETag></Contents>";
    return xml + "</ListBucketResult>";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A transport or a bare client over one fake HTTP client, with a private folder for local files.
class S3TransferFixture : public ::testing::Test {
protected:
    TempDir dir{"ovrin-s3-xfer"};
    // Owned by transport, so it is valid only as long as transport is.
    FakeHttpClient* http = nullptr;
    std::unique_ptr<S3TransferTransport> transport;

    void SetUp() override {
        auto fake = std::make_unique<FakeHttpClient>();
        http = fake.get();
        transport = std::make_unique<S3TransferTransport>(localConfig(), std::move(fake), 5 * kMiB);
    }

    std::vector<std::string> partFiles() const {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            if (e.path().string().ends_with(".ovrin-part")) found.push_back(e.path().string());
        return found;
    }

    static void prepare(TransferJob& job, const std::string& local, const std::string& remote) {
        // The id matters for downloads, since it becomes part of the temporary file's name.
        job.id = "xfer-7";
        job.localPath = local;
        job.remotePath = remote;
    }
};

TEST_F(S3TransferFixture, DownloadCreatesMissingFoldersAndLeavesOnlyTheTarget) {
    const std::string body(10000, 'x');
    http->push(FakeHttpClient::reply(200, body, {{"content-length", "10000"}}));
    TransferJob job;
    // Neither a nor a/b exists yet. The first component of the remote path is the bucket and the
    // rest is the key.
    prepare(job, (dir / "a/b/report.pdf").string(), "bucket/docs/report.pdf");
    transport->download(job);

    EXPECT_EQ(readFile(dir / "a/b/report.pdf"), body);
    EXPECT_EQ(job.transferredBytes.load(), 10000u);
    EXPECT_TRUE(partFiles().empty());
    ASSERT_EQ(http->requestCount(), 1u);
    EXPECT_EQ(http->requests()[0].method, "GET");
    EXPECT_TRUE(contains(http->requests()[0].url, "/bucket/docs/report.pdf"));
    EXPECT_TRUE(http->requests()[0].hadSink) << "the object must stream, not sit in memory";
}

TEST_F(S3TransferFixture, DownloadOfAnEmptyObjectGivesAnEmptyFile) {
    // The old content makes sure that an empty body still replaces the file and is not skipped as
    // nothing to write.
    writeFile(dir / "empty", "old");
    http->push(FakeHttpClient::reply(200, "", {{"content-length", "0"}}));
    TransferJob job;
    prepare(job, (dir / "empty").string(), "bucket/empty");
    transport->download(job);
    EXPECT_TRUE(fs::exists(dir / "empty"));
    EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
}

TEST_F(S3TransferFixture, FailedOrCancelledDownloadsLeaveTheEarlierFileAndNoPartFile) {
    writeFile(dir / "keep.txt", "earlier");
    {
        http->push(FakeHttpClient::reply(403, notFound("AccessDenied")));
        TransferJob job;
        prepare(job, (dir / "keep.txt").string(), "bucket/keep.txt");
        try {
            transport->download(job);
            ADD_FAILURE() << "a refused download must throw";
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
        }
    }
    {
        // The job is cancelled once the first chunk is on disk.
        http->chunkSize = 1000;
        // At 1000 bytes a chunk the body takes ten, and the callback raises the flag at its first
        // call, so the cancel falls well before the end.
        http->push(FakeHttpClient::reply(200, std::string(10000, 'n')));
        TransferJob job;
        prepare(job, (dir / "keep.txt").string(), "bucket/keep.txt");
        // A second client on the same fake: the transport's download takes only a job, so the
        // progress callback and the S3Error can be reached only through the helper.
        S3Client client(localConfig(), http);
        const S3Error error = downloadObjectToFile(client, "bucket", "keep.txt", dir / "keep.txt", job.id, &job.cancel,
                                                   [&job](uint64_t) { job.cancel = true; });
        EXPECT_EQ(error.kind, Cancelled);
        EXPECT_EQ(error.message, "Cancelled");
        // Through the transport a cancel is no failure.
        http->push(FakeHttpClient::reply(200, std::string(10000, 'n')));
        job.cancel = true;
        // A caller has to look at the job's cancel flag, as a quiet return does not mean that the
        // file was written.
        EXPECT_NO_THROW(transport->download(job));
    }
    EXPECT_EQ(readFile(dir / "keep.txt"), "earlier");
    EXPECT_TRUE(partFiles().empty());
}

TEST_F(S3TransferFixture, DownloadNamesTheLocalCauseOfAFailure) {
    S3Client client(localConfig(), http);
    // A plain file where a folder must go: nothing can be written.
    writeFile(dir / "file", "x");
    const fs::path unwritable = dir / "file" / "inside.txt";
    const S3Error write = downloadObjectToFile(client, "b", "k", unwritable, "t", nullptr, {});
    EXPECT_EQ(write.kind, Other);
    EXPECT_EQ(write.message, "Could not write to " + unwritable.string());
    // The local file therefore has to be opened before the request goes out.
    EXPECT_EQ(http->requestCount(), 0u) << "nothing is fetched that could not be kept";
    // A folder in the target's place: the finished download cannot be moved onto it.
    fs::create_directories(dir / "taken" / "child");
    http->push(FakeHttpClient::reply(200, "data"));
    const S3Error save = downloadObjectToFile(client, "b", "k", dir / "taken", "t", nullptr, {});
    EXPECT_EQ(save.kind, Other);
    EXPECT_TRUE(save.message.starts_with("Could not save " + (dir / "taken").string() + ": ")) << save.message;
    // Some text must follow the colon, naming the cause. Its wording depends on the platform, so
    // only its presence is checked.
    EXPECT_GT(save.message.size(), ("Could not save " + (dir / "taken").string() + ": ").size());
    EXPECT_TRUE(partFiles().empty());
    EXPECT_TRUE(fs::is_directory(dir / "taken" / "child"));
}

TEST_F(S3TransferFixture, DownloadWritesThroughATemporaryFileNamedAfterTheJob) {
    std::vector<std::string> seenDuringTransfer;
    http->setHandler([&](const http::HttpRequest&) {
        return FakeHttpClient::reply(200, "payload");
    });
    S3Client client(localConfig(), http);
    const fs::path target = dir / "report.pdf";
    // The progress callback runs before the part file is moved to its final name, which makes it
    // the place to look into the folder.
    const S3Error error = downloadObjectToFile(client, "b", "report.pdf", target, "xfer-7", nullptr, [&](uint64_t) {
        for (const auto& e : fs::directory_iterator(dir.path())) seenDuringTransfer.push_back(e.path().filename());
    });
    EXPECT_EQ(error.kind, None);
    ASSERT_FALSE(seenDuringTransfer.empty());
    // Target name, job id and a fixed ending, joined by dots. The id keeps two jobs with the same
    // target from sharing a part file.
    EXPECT_EQ(seenDuringTransfer[0], "report.pdf.xfer-7.ovrin-part");
    EXPECT_EQ(readFile(target), "payload");
}

struct UploadCase {
    const char* name;
    uint64_t size;
    std::vector<std::string> requests;  // method and the URL's query, in order
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class S3UploadTest : public S3TransferFixture, public ::testing::WithParamInterface<UploadCase> {};

// One request up to the part size inclusive; beyond it the multipart steps.
TEST_P(S3UploadTest, PicksOneRequestOrPartsByTheSize) {
    const auto& c = GetParam();
    // Answers each step of a multipart upload. The check for ?uploads has to come first, since the
    // second branch takes any other POST as the completing one. PUT answers carry an ETag because
    // S3 wants the ETag of each part in the completing request.
    http->setHandler([](const http::HttpRequest& r) {
        if (r.method == "POST" && r.url.ends_with("?uploads"))
            return FakeHttpClient::reply(200, "<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key>"
                                              "<UploadId>up1</UploadId></InitiateMultipartUploadResult>");
        if (r.method == "POST")
            return FakeHttpClient::reply(200, "<CompleteMultipartUploadResult><ETag>\"all\"</ETag>"
                                              "</CompleteMultipartUploadResult>");
        return FakeHttpClient::reply(200, "", {{"etag", "\"p\""}});
    });
    writeFile(dir / "data.json", std::string(c.size, 'u'));
    TransferJob job;
    job.direction = TransferDirection::Upload;
    prepare(job, (dir / "data.json").string(), "bucket/in/data.json");
    transport->upload(job);

    const auto sent = http->requests();
    std::vector<std::string> seen;
    uint64_t bytes = 0;
    for (const auto& r : sent) {
        // Reduces a request to its method and query: a PUT to a URL ending in
        // ?partNumber=1&uploadId=up1 is noted as "PUT partNumber=1&uploadId=up1", and one without
        // a query as plain "PUT".
        const size_t q = r.url.find('?');
        seen.push_back(r.method + (q == std::string::npos ? "" : " " + r.url.substr(q + 1)));
        // Only PUT bodies hold file data; the body of the completing POST would spoil the sum.
        if (r.method == "PUT") bytes += r.body.size();
    }
    EXPECT_EQ(seen, c.requests) << c.name;
    EXPECT_EQ(bytes, c.size);
    EXPECT_EQ(job.transferredBytes.load(), c.size);
    // Either spelling of the header will do, but it must be there once. For a multipart upload the
    // first request is the POST that opens it, which is where S3 takes the type from.
    EXPECT_EQ(sent.front().headers.count("Content-Type") + sent.front().headers.count("content-type"), 1u)
        << "a .json file declares its type";
}

// The limit is inclusive: 5242880 bytes go in one PUT, 5242881 need two parts. An empty file still
// sends its PUT, since the empty object has to be created.
INSTANTIATE_TEST_SUITE_P(S3Transfer, S3UploadTest,
                         ::testing::Values(UploadCase{"empty", 0, {"PUT"}},
                                           UploadCase{"exactly one part", 5 * kMiB, {"PUT"}},
                                           UploadCase{"one byte more", 5 * kMiB + 1,
                                                      {"POST uploads", "PUT partNumber=1&uploadId=up1",
                                                       "PUT partNumber=2&uploadId=up1", "POST uploadId=up1"}}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == ' ') ch = '_';
                             return n;
                         });

TEST_F(S3TransferFixture, UploadFailuresNameTheFileOrTheStoresAnswer) {
    TransferJob missing;
    prepare(missing, (dir / "missing.bin").string(), "bucket/missing.bin");
    try {
        transport->upload(missing);
        ADD_FAILURE() << "a missing file must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Could not read " + missing.localPath + ": ")) << e.what();
    }
    // The missing file must be noticed before anything is sent.
    EXPECT_EQ(http->requestCount(), 0u);

    writeFile(dir / "a.txt", "abc");
    http->push(FakeHttpClient::reply(404, notFound("NoSuchBucket")));
    TransferJob refused;
    prepare(refused, (dir / "a.txt").string(), "nobucket/a.txt");
    EXPECT_THROW(transport->upload(refused), std::runtime_error);

    // The reply is there in case the request goes out before the flag is looked at; the test
    // accepts both.
    http->push(FakeHttpClient::reply(200, "", {{"etag", "\"e\""}}));
    TransferJob cancelled;
    prepare(cancelled, (dir / "a.txt").string(), "bucket/a.txt");
    cancelled.cancel = true;
    EXPECT_NO_THROW(transport->upload(cancelled));
}

// Serves a two-page listing below photos/ in bucket media and records the prefixes asked for.
class S3WalkTest : public S3TransferFixture {
protected:
    void SetUp() override {
        // The base must run first, because it sets http.
        S3TransferFixture::SetUp();
        http->setHandler([this](const http::HttpRequest& r) {
            urls.push_back(r.url);
            // Only the token in the URL tells the pages apart, so the handler keeps no count and
            // can serve several walks in one test.
            if (!contains(r.url, "continuation-token"))
                return FakeHttpClient::reply(
                    200, listing({{"photos/", 0}, {"photos/2024/", 0}, {"photos/2024/a.jpg", 10}}, "page2"));
            return FakeHttpClient::reply(200, listing({{"photos/2024/A.JPG", 20}, {"photos/../x", 3}}, ""));
        });
    }

    std::vector<WalkEntry> walk(const std::string& dirName) {
        std::vector<WalkEntry> entries;
        std::atomic<bool> cancel{false};
        transport->walk(dirName, [&](const WalkEntry& e) { entries.push_back(e); }, cancel);
        return entries;
    }

    std::vector<std::string> urls;
};

TEST_F(S3WalkTest, ListsEveryKeyBelowTheFolderWithSafeRelativePaths) {
    const auto entries = walk("media/photos");
    // Five keys are listed but four entries come out: photos/ is the marker of the walked folder
    // itself and is left out.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(entries[0].isDirectory);
    EXPECT_EQ(entries[0].relativePath, "2024");
    EXPECT_EQ(entries[0].remotePath, "media/photos/2024/");
    EXPECT_EQ(entries[1].relativePath, "2024/a.jpg");
    EXPECT_EQ(entries[1].size, 10u);
    // This is 2024-03-01T12:00:00Z, the LastModified that listing writes for each key, in seconds
    // since 1970.
    EXPECT_EQ(entries[1].mtime, 1709294400);
    // The clash spans two pages, as a.jpg came with the first. The names given out must be kept
    // for the whole walk, not for one page.
    EXPECT_EQ(entries[2].relativePath, "2024/A (2).JPG");
    EXPECT_EQ(entries[3].relativePath, "_/x");
    // The remote path keeps .. as the store knows it, although the local path has _ in its place;
    // a changed key would ask for another object.
    EXPECT_EQ(entries[3].remotePath, "media/photos/../x");
    ASSERT_EQ(urls.size(), 2u);
    // The encoded slash closes the prefix; without it a key such as photos2/x would be listed as
    // well.
    EXPECT_TRUE(contains(urls[0], "prefix=photos%2F")) << urls[0];
    EXPECT_FALSE(contains(urls[0], "delimiter=")) << "every depth in one listing";
    EXPECT_TRUE(contains(urls[1], "continuation-token=page2")) << urls[1];

    urls.clear();
    // A trailing slash must make no difference. Equal paths also show that names do not carry over
    // from the first walk, which would put numbers on the second one's files.
    const auto withSlash = walk("media/photos/");
    ASSERT_EQ(withSlash.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(withSlash[i].relativePath, entries[i].relativePath);
}

TEST_F(S3WalkTest, StopsOnCancelAndThrowsOnAFailedPage) {
    std::atomic<bool> cancel{false};
    int seen = 0;
    transport->walk("media/photos", [&](const WalkEntry&) {
        ++seen;
        cancel = true;
    }, cancel);
    // The first page holds a further entry, so the flag must be checked between entries and not
    // just between pages. The single URL shows that the second page was not fetched.
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(urls.size(), 1u);

    http->setHandler([](const http::HttpRequest&) { return FakeHttpClient::reply(404, notFound("NoSuchBucket")); });
    std::atomic<bool> open{false};
    EXPECT_THROW(transport->walk("nobucket", [](const WalkEntry&) {}, open), std::runtime_error);
}

// HEADs answer 200 for the keys in `present`; listings return `present` on pages of `perPage`.
class FindExistingKeysTest : public ::testing::Test {
protected:
    // Declared before client, which is given its address: members are destroyed in reverse order,
    // so the client goes first.
    FakeHttpClient http;
    S3Client client{localConfig(), &http};
    std::vector<std::string> present;
    size_t perPage = 1000;
    int lists = 0;
    int heads = 0;

    void SetUp() override {
        http.setHandler([this](const http::HttpRequest& r) {
            if (r.method == "HEAD") {
                ++heads;
                // Takes what follows the bucket b, so a URL ending in /b/up/a gives up/a.
                // Percent-encoding is not undone, so keys in these tests must need none.
                const std::string key = r.url.substr(r.url.find("/b/") + 3);
                for (const auto& p : present)
                    if (p == key) return FakeHttpClient::reply(200, "", {{"content-length", "1"}});
                return FakeHttpClient::reply(404);
            }
            // The page number is the count of listings so far, not the token in the URL. A test
            // that searches twice has to set lists back to 0, or the second search would start on
            // a later page.
            const size_t page = static_cast<size_t>(lists++);
            std::vector<std::pair<std::string, uint64_t>> keys;
            for (size_t i = page * perPage; i < present.size() && i < (page + 1) * perPage; ++i)
                keys.emplace_back(present[i], 1);
            const bool more = (page + 1) * perPage < present.size();
            return FakeHttpClient::reply(200, listing(keys, more ? "t" + std::to_string(page + 1) : ""));
        });
    }
};

TEST_F(FindExistingKeysTest, AFewKeysAreHeadedOneByOne) {
    present = {"up/a", "up/c"};
    // Four keys are passed, but up/c twice, so three HEADs are enough. The result follows the
    // order of the question, not that of the store, and names the doubled key once.
    const auto found = findExistingKeys(client, "b", "up/", "/", {"up/c", "up/b", "up/a", "up/c"}, nullptr);
    ASSERT_TRUE(found.ok()) << found.error.message;
    EXPECT_EQ(*found.value, (std::vector<std::string>{"up/c", "up/a"}));
    EXPECT_EQ(lists, 0);
    EXPECT_EQ(heads, 3);
}

TEST_F(FindExistingKeysTest, ManyKeysAreListedFirstWithinABudgetOfPages) {
    present = {"up/1", "up/2", "up/3", "up/4"};
    const std::vector<std::string> wanted = {"up/1", "up/2", "up/3", "up/4", "up/5"};
    // Five keys are enough for a listing. It finds four of them, and up/5, which it does not show,
    // still gets a HEAD of its own.
    auto found = findExistingKeys(client, "b", "up/", "", wanted, nullptr);
    ASSERT_TRUE(found.ok()) << found.error.message;
    EXPECT_EQ(*found.value, (std::vector<std::string>{"up/1", "up/2", "up/3", "up/4"}));
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(heads, 1);

    // One key per page: the listing stops once it has cost as many requests as HEADs would.
    perPage = 1;
    lists = heads = 0;
    present.clear();
    for (int i = 0; i < 40; ++i) present.push_back("up/z" + std::to_string(i));
    // Forty pages of one key each, none of them wanted. The search stops after five listings, as
    // many as there are wanted keys, and settles them with five HEADs: ten requests instead of
    // forty listings.
    found = findExistingKeys(client, "b", "up/", "", wanted, nullptr);
    ASSERT_TRUE(found.ok()) << found.error.message;
    EXPECT_TRUE(found.value->empty());
    EXPECT_EQ(lists, 5);
    EXPECT_EQ(heads, 5);
}

TEST_F(FindExistingKeysTest, AFailedHeadOtherThanMissingIsTheResult) {
    // The reply has no body, so the kind can only come from the status. Were the 403 read as a
    // missing key, a caller could take the name for free.
    http.setHandler([](const http::HttpRequest&) { return FakeHttpClient::reply(403); });
    const auto found = findExistingKeys(client, "b", "", "/", {"a"}, nullptr);
    EXPECT_FALSE(found.ok());
    EXPECT_EQ(found.error.kind, AccessDenied);
}

TEST(S3TransferFactory, RefusesAnyOtherDescription) {
    TransportSpec sftp;
    sftp.kind = "sftp";
    // The config fits and only the kind is wrong; bare is the reverse, with the right kind and a
    // null config. Each fault must be refused by itself.
    sftp.config = std::make_shared<S3TransferConfig>();
    TransportSpec bare;
    bare.kind = "s3";
    for (const auto* spec : {&sftp, &bare}) {
        try {
            makeS3TransferTransport(*spec);
            ADD_FAILURE() << "kind " << spec->kind;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "not an S3 transfer");
        }
    }
    const auto made = makeS3TransferTransport(makeS3TransportSpec(3, localConfig(), 0));
    ASSERT_TRUE(made);
    // The transport counts as connected as soon as it is made, before any transfer, and a part
    // size of 0 does not stop the factory.
    EXPECT_TRUE(made->isConnected());
}

} // namespace
} // namespace ovrin::s3
