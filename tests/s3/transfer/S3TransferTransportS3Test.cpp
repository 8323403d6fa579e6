// The object-storage transport through the real transfer queue, against s3rver.
#include "s3/transfer/S3TransferTransport.h"

#include "app/platform/SigV4Signer.h"
#include "sftp/transfer/TransferQueue.h"
#include "sftp/transfer/TransportRegistry.h"
#include "tests/support/S3rverServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ovrin::s3 {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::S3rverServer;
using test::TempDir;
using test::waitUntil;
using test::writeFile;

constexpr uint64_t kMiB = 1048576;

// A fixed seed gives the same bytes on every run, and different seeds keep the test files
// distinguishable.
std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

S3ClientConfig configFor(const S3rverServer& server) {
    S3ClientConfig c;
    c.endpointUrl = server.endpointUrl();
    c.addressingStyle = Path;
    c.accessKeyId = S3rverServer::kAccessKeyId;
    c.secretKey = S3rverServer::kSecretKey;
    return c;
}

std::unique_ptr<S3rverServer> startStore() {
    std::string error;
    auto server = S3rverServer::start({"data"}, error);
    // ASSERT_TRUE cannot be used in a function that returns a value. A failed start is reported
    // here and the null pointer goes back to the caller, which has to assert on it.
    EXPECT_TRUE(server) << error;
    return server;
}

// Searches the snapshot of owner 0, although the jobs are enqueued under the fixture's owner, so
// it relies on 0 covering all owners. An id that is not found reads as Failed.
TransferState stateOf(const TransferQueue& queue, const std::string& id, std::string* error = nullptr) {
    for (const auto& job : queue.snapshot(0))
        if (job.id == id) {
            if (error) *error = job.error;
            return job.state;
        }
    return TransferState::Failed;
}

// Waits until the job has finished and tells its end, with the job's error text for a failure message.
::testing::AssertionResult endsAs(const TransferQueue& queue, const std::string& id, TransferState expected) {
    std::string error;
    if (!waitUntil([&] { return isFinished(stateOf(queue, id)); }))
        return ::testing::AssertionFailure() << id << " did not finish";
    // The second read fetches the error text along with the state, which the polling above has no
    // use for.
    const TransferState state = stateOf(queue, id, &error);
    if (state == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << id << " ended as " << static_cast<int>(state) << ": " << error;
}

// Looks through subfolders too, because a part file lies beside its target and not in one common
// place.
std::vector<std::string> partFiles(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().string().ends_with(".ovrin-part")) found.push_back(e.path().string());
    return found;
}

// Runs transfers on two workers against a store started afresh for each test. The enqueue calls
// return an id while the job is still to be done, so a test waits with endsAs before it looks at
// files or objects.
class S3TransferQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerS3TransferTransport();
        store = startStore();
        ASSERT_TRUE(store);
    }
    void TearDown() override {
        queue.stop();
        // The cancel test replaces the s3 factory with one that holds its downloads. Registering
        // the normal one again keeps that from reaching later tests.
        registerS3TransferTransport();
    }

    bool exists(const S3rverServer& server, const std::string& key) {
        // Asks the given store with a client of its own, so the answer does not depend on a
        // transport the queue may have kept.
        auto http = http::makeCurlHttpClient();
        S3Client client(configFor(server), http.get());
        return client.headObject("data", key, nullptr).ok();
    }

    TempDir dir{"ovrin-s3-queue"};
    std::unique_ptr<S3rverServer> store;
    TransferQueue queue{2};
    const unsigned owner = TransferQueue::nextOwnerId();
};

TEST_F(S3TransferQueueTest, UploadAndDownloadKeepEveryByteAndLeaveNoPartFile) {
    const TransportSpec spec = makeS3TransportSpec(7, configFor(*store), 5 * kMiB);
    // One file that goes up in one request, one that needs parts.
    const std::string small = randomBytes(1 * kMiB, 1);
    // More than two parts of 5 MiB, with an odd tail, so a split that handles only whole parts
    // would show in the hashes.
    const std::string large = randomBytes(11 * kMiB + 5, 2);
    writeFile(dir / "small.bin", small);
    writeFile(dir / "large.bin", large);
    const std::string upSmall = queue.enqueueUpload(spec, owner, (dir / "small.bin").string(), "data/in/small.bin", 0644);
    const std::string upLarge = queue.enqueueUpload(spec, owner, (dir / "large.bin").string(), "data/in/large.bin", 0644);
    ASSERT_TRUE(endsAs(queue, upSmall, TransferState::Done));
    // Both uploads must be done before the downloads are enqueued; with two workers a download
    // could otherwise overtake the upload of its object.
    ASSERT_TRUE(endsAs(queue, upLarge, TransferState::Done));

    fs::create_directories(dir / "back");
    // The large download must replace this file, while the small one goes into back/new, which
    // does not exist yet.
    writeFile(dir / "back" / "large.bin", "an earlier file of the same name");
    const std::string downSmall = queue.enqueueDownload(spec, owner, "data/in/small.bin",
                                                        (dir / "back" / "new" / "small.bin").string(), small.size(),
                                                        false, 0);
    const std::string downLarge = queue.enqueueDownload(spec, owner, "data/in/large.bin",
                                                        (dir / "back" / "large.bin").string(), large.size(), false, 0);
    ASSERT_TRUE(endsAs(queue, downSmall, TransferState::Done));
    ASSERT_TRUE(endsAs(queue, downLarge, TransferState::Done));
    // Comparing hashes keeps a mismatch readable: it prints two short strings instead of megabytes
    // of random bytes.
    EXPECT_EQ(http::sha256Hex(readFile(dir / "back" / "new" / "small.bin")), http::sha256Hex(small));
    EXPECT_EQ(http::sha256Hex(readFile(dir / "back" / "large.bin")), http::sha256Hex(large));
    EXPECT_TRUE(partFiles(dir.path()).empty());
    for (const auto& job : queue.snapshot(owner)) EXPECT_EQ(job.transferredBytes, job.totalBytes) << job.id;

    // A missing object fails the job with the store's sentence and leaves nothing behind.
    const std::string missing = queue.enqueueDownload(spec, owner, "data/in/none.bin", (dir / "none.bin").string(),
                                                      0, false, 0);
    ASSERT_TRUE(endsAs(queue, missing, TransferState::Failed));
    EXPECT_FALSE(fs::exists(dir / "none.bin"));
    EXPECT_TRUE(partFiles(dir.path()).empty());
}

// The real HTTP client, held after the first chunk of a download until the job's cancel flag is up, so the cancel
// surely arrives mid-transfer.
class HoldingHttpClient final : public http::IHttpClient {
public:
    explicit HoldingHttpClient(std::atomic<bool>& started) : inner_(http::makeCurlHttpClient()), started_(started) {}

    http::HttpResult perform(const http::HttpRequest& request) override {
        // Without a body sink there are no chunks to hold, so the request passes through
        // unchanged.
        if (!request.onBody) return inner_->perform(request);
        // The request is const, so the sink is exchanged in a copy. The new sink refers back to
        // the original, which stays alive because perform returns only with the result.
        http::HttpRequest held = request;
        held.onBody = [&request, this](std::string_view chunk) {
            // The chunk is passed on before the hold, so the job has received part of the object
            // when the cancel comes.
            const bool keep = request.onBody(chunk);
            // exchange returns the old value, so only the first chunk finds false and waits.
            // Setting the flag also tells the test that it may cancel now.
            if (!started_.exchange(true))
                waitUntil([&] { return request.cancel && request.cancel->load(); });
            return keep;
        };
        return inner_->perform(held);
    }

private:
    std::unique_ptr<http::IHttpClient> inner_;
    // Owned by the test, and must outlive every transport built around this client.
    std::atomic<bool>& started_;
};

TEST_F(S3TransferQueueTest, CancelMidDownloadLeavesTheEarlierFileAsItWas) {
    // Static storage lets the factory lambda use the flag without a capture and keeps it alive
    // beyond the test body. The value would also survive into a repeated run, hence the reset that
    // follows.
    static std::atomic<bool> started{false};
    started = false;
    registerTransportFactory("s3", [](const TransportSpec& spec,
                                      const std::shared_ptr<CancelToken>&) -> std::unique_ptr<ITransferTransport> {
        // The cast is unchecked, so it relies on each s3 spec carrying an S3TransferConfig, as
        // those from makeS3TransportSpec do.
        const auto config = std::static_pointer_cast<const S3TransferConfig>(spec.config);
        return std::make_unique<S3TransferTransport>(static_cast<const S3ClientConfig&>(*config),
                                                     std::make_unique<HoldingHttpClient>(started), config->partSize);
    });
    const TransportSpec spec = makeS3TransportSpec(7, configFor(*store), 16 * kMiB);
    {
        auto http = http::makeCurlHttpClient();
        S3Client client(configFor(*store), http.get());
        const std::string object = randomBytes(8 * kMiB, 3);
        ASSERT_TRUE(client.putObject("data", "big.bin", object, "", nullptr, {}).ok());
    }
    const std::string earlier = "the file that was here before";
    writeFile(dir / "big.bin", earlier);
    const std::string id =
        queue.enqueueDownload(spec, owner, "data/big.bin", (dir / "big.bin").string(), 8 * kMiB, false, 0);
    // An earlier cancel could hit the job while it is still queued, and the test would then say
    // nothing about a running download.
    ASSERT_TRUE(waitUntil([] { return started.load(); }));
    queue.cancel(id);
    ASSERT_TRUE(endsAs(queue, id, TransferState::Cancelled));
    EXPECT_EQ(http::sha256Hex(readFile(dir / "big.bin")), http::sha256Hex(earlier));
    EXPECT_TRUE(partFiles(dir.path()).empty());
}

TEST_F(S3TransferQueueTest, AfterTheEndpointIsEditedTheNextJobReachesTheNewStore) {
    const auto other = startStore();
    ASSERT_TRUE(other);
    // One worker, which keeps its transport between jobs of the same key.
    TransferQueue single(1);
    writeFile(dir / "a.txt", "first");
    writeFile(dir / "b.txt", "second");
    const std::string first =
        single.enqueueUpload(makeS3TransportSpec(7, configFor(*store), 16 * kMiB), owner, (dir / "a.txt").string(),
                             "data/a.txt", 0644);
    ASSERT_TRUE(endsAs(single, first, TransferState::Done));
    // Same 7 and same worker as the first job, with only the endpoint changed: a transport reused
    // on the strength of the 7 alone would send b.txt to the first store.
    const std::string second =
        single.enqueueUpload(makeS3TransportSpec(7, configFor(*other), 16 * kMiB), owner, (dir / "b.txt").string(),
                             "data/b.txt", 0644);
    ASSERT_TRUE(endsAs(single, second, TransferState::Done));
    single.stop();

    // Both stores are asked, since b.txt missing from the old one could also mean that it arrived
    // nowhere.
    EXPECT_TRUE(exists(*store, "a.txt"));
    EXPECT_TRUE(exists(*other, "b.txt"));
    EXPECT_FALSE(exists(*store, "b.txt")) << "the edited connection's job ran on the old store's transport";
}

} // namespace
} // namespace ovrin::s3
