// Timing program: the object browser pane against s3rver, next to the command-line tools on the same store in the
// same run. (1) Listing a folder of 10,000 objects through the pane ("Load All", pages of 1000, every page handed to
// the browser model on the calling thread as the pane's per-frame update does) next to `s3cmd ls`. (2) A 1 GiB
// download started from the pane (its single-object download, answered by the UI-test save path) through the
// transfer queue next to `rclone copyto`. Everything on tmpfs; the median of several runs.
// Arguments: [objects, 10000] [download MiB, 1024] [runs, 3].
#include "bench/BenchSupport.h"
#include "app/platform/HttpClient.h"
#include "s3/core/S3Client.h"
#include "s3/transfer/S3TransferTransport.h"
#include "s3/ui/S3PaneContent.h"
#include "sftp/transfer/TransferQueue.h"
#include "terminal/tabs/TabHostContext.h"
#include "tests/support/S3rverServer.h"
#include "tests/support/Subprocess.h"

#include <spdlog/spdlog.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace ovrin;
using bench::Clock;
using bench::median;
using bench::secondsSince;
namespace fs = std::filesystem;

namespace {

constexpr const char* kListBucket = "many";
constexpr const char* kBigBucket = "big";

// Path style puts the bucket in the URL path; the store is reached at a numeric address and port,
// where a bucket name can't be put in front as a subdomain. The secret key is not part of this
// definition: the panes receive it as a separate argument.
S3ConnectionDef connectionFor(const test::S3rverServer& store) {
    S3ConnectionDef c;
    c.id = 1;
    c.name = "bench";
    c.endpointUrl = store.endpointUrl();
    c.addressingStyle = "path";
    c.accessKeyId = test::S3rverServer::kAccessKeyId;
    return c;
}

// Settings for the plain client that fills the bucket before anything is timed. Unlike the pane's
// definition, they carry the secret key.
s3::S3ClientConfig clientConfig(const test::S3rverServer& store) {
    s3::S3ClientConfig c;
    c.endpointUrl = store.endpointUrl();
    c.addressingStyle = s3::Path;
    c.accessKeyId = test::S3rverServer::kAccessKeyId;
    c.secretKey = test::S3rverServer::kSecretKey;
    return c;
}

// count small objects, eight writers at once.
void fillBucket(const test::S3rverServer& store, int count) {
    // The writers share one counter, and next++ hands each index to exactly one of them. A writer
    // stops on drawing an index of count or more, so for 10,000 objects the counter ends at
    // 10,008.
    std::atomic<int> next{0}, failed{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w)
        writers.emplace_back([&] {
            // Each writer has its own HTTP client and S3 client, so the threads share only the two
            // counters and the read-only store reference.
            auto http = http::makeCurlHttpClient();
            s3::S3Client client(clientConfig(store), http.get());
            for (int i = next++; i < count; i = next++) {
                char key[32];
                std::snprintf(key, sizeof key, "obj-%06d.txt", i);
                if (!client.putObject(kListBucket, key, "x", "text/plain", nullptr, {}).ok()) ++failed;
            }
        });
    for (auto& t : writers) t.join();
    // Stops here because a missing object would otherwise show up only later, as a wrong entry
    // count in paneListing.
    if (failed > 0) {
        std::fprintf(stderr, "%d objects could not be stored\n", failed.load());
        std::exit(1);
    }
}

// Lists the folder through a new pane until the listing ends; the seconds it took.
double paneListing(const test::S3rverServer& store, size_t expected) {
    // Declared before the pane, which gets its address, so that it is destroyed after the pane.
    S3PaneContent::RetiredTextures retired;
    S3PaneContent pane(connectionFor(store), test::S3rverServer::kSecretKey, nullptr, nullptr, &retired);
    TabHostContext host;
    const auto t = Clock::now();
    pane.initialLocation = std::string(kListBucket) + "/";
    pane.hasInitialLocation = true;
    pane.loadAll = true;
    pane.update(host);  // the first update navigates and asks for the first page
    pane.loadAll = true;
    // Waits while a request is running or further pages remain. A capped model ends the loop too,
    // even with more to fetch, and the count check below then reports the short listing. Results
    // reach the model through update on this thread, so without that call the loop would not end.
    while (pane.model.loading || (pane.model.hasMore && !pane.model.capped)) {
        // Sleeping keeps the wait from using up a core, at the price of a delay of about this
        // length before an arrived page is noticed.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        pane.update(host);
    }
    const double seconds = secondsSince(t);
    // A listing that broke off early would look fast, so the time counts only if there was no
    // error and the number of entries is exact.
    if (pane.model.error.kind != 0 || pane.model.entries.size() != expected) {
        std::fprintf(stderr, "pane listing: %zu entries, error '%s'\n", pane.model.entries.size(),
                     pane.model.error.message.c_str());
        std::exit(1);
    }
    return seconds;
}

// Downloads the big object through a new pane's single-object download; the seconds until the queue has it.
double paneDownload(const test::S3rverServer& store, TransferQueue& queue, const fs::path& target, uint64_t size) {
    S3PaneContent::RetiredTextures retired;
    S3PaneContent pane(connectionFor(store), test::S3rverServer::kSecretKey, &queue, nullptr, &retired);
    // Has to be set before downloadEntries, which takes the target path from here instead of
    // waiting for someone to choose one.
    setenv("OVRIN_UITEST_PICK_SAVE", target.c_str(), 1);
    // The entry is filled in by hand, so no listing is needed first. Its name is relative to the
    // location set below, and the size has to be that of the uploaded object.
    remotefs::RemoteEntry entry;
    entry.name = "big";
    entry.size = size;
    pane.model.setLocation(std::string(kBigBucket) + "/");
    const auto t = Clock::now();
    pane.downloadEntries({entry});
    TransferQueue::JobInfo job;
    // Until the job has shown up in a snapshot, its default state says nothing, hence the seen
    // flag. The snapshot is limited to this pane's owner id, which keeps out jobs of earlier panes
    // on the shared queue. Polling each millisecond can add about that much to the result.
    for (bool seen = false; !seen || !isFinished(job.state);) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (auto& j : queue.snapshot(pane.transferOwnerId)) {
            job = j;
            seen = true;
        }
    }
    const double seconds = secondsSince(t);
    if (job.state != TransferState::Done) {
        std::fprintf(stderr, "pane download failed: %s\n", job.error.c_str());
        std::exit(1);
    }
    // The queue serves all runs, so finished jobs are dropped before the next one.
    queue.clearCompleted();
    return seconds;
}

// Measures the command from process start to exit. Its output is captured, which keeps it out of
// the report and lets a failure show it.
double timed(const std::vector<std::string>& argv) {
    const auto t = Clock::now();
    std::string output;
    if (test::runCommand(argv, &output) != 0) {
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), output.c_str());
        std::exit(1);
    }
    return secondsSince(t);
}

// "command -v" is built into the shell, so it needs sh -c. The name goes into the shell text
// unquoted and has to be a plain word.
bool onPath(const std::string& program) { return test::runCommand({"sh", "-c", "command -v " + program}) == 0; }

// A reference of 0 means that this line is the reference, and no ratio is printed. Otherwise the
// ratio is this median over ours: 3 s against 2 s gives 1.50, so above 1 the pane is faster.
// Flushing shows each line at once, even when the output goes to a pipe.
void line(const char* what, const std::vector<double>& runs, double reference) {
    std::printf("%-36s median %8.3f s", what, median(runs));
    if (reference > 0) std::printf("   ratio to ours %.2f", median(runs) / reference);
    std::printf("   runs:");
    for (double r : runs) std::printf(" %.3f", r);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const int objects = argc > 1 ? std::atoi(argv[1]) : 10000;
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    spdlog::set_level(spdlog::level::warn);
    // Set before the first pane is created, so that it is in place for every pane in the run.
    setenv("OVRIN_UITEST", "1", 1);

    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/dev/shm/ovrin-panebench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path base = tmpl;
    std::string error;
    auto store = test::S3rverServer::start({kListBucket, kBigBucket}, error);
    if (!store) {
        std::fprintf(stderr, "s3rver: %s\n", error.c_str());
        return 1;
    }
    // Has to come before the first download, since the queue needs the S3 transport to run the
    // pane's job.
    s3::registerS3TransferTransport();
    const std::string host = "127.0.0.1:" + std::to_string(store->port());
    // The empty configuration keeps the user's own s3cmd settings out. Giving the plain host as
    // --host-bucket, with no bucket placeholder, makes s3cmd put the bucket in the path, as the
    // pane does.
    const std::vector<std::string> s3cmd = {"s3cmd", "--config=/dev/null", "--access_key=S3RVER",
                                            "--secret_key=S3RVER", "--host=" + host, "--host-bucket=" + host,
                                            "--no-ssl", "--region=us-east-1"};

    std::printf("listing %d objects, %d runs\n", objects, runs);
    fillBucket(*store, objects);
    std::vector<double> pane, cli;
    for (int i = 0; i < runs; ++i) pane.push_back(paneListing(*store, static_cast<size_t>(objects)));
    line("pane listing (Load All)", pane, 0);
    if (onPath("s3cmd")) {
        std::vector<std::string> ls = s3cmd;
        ls.push_back("ls");
        ls.push_back(std::string("s3://") + kListBucket + "/");
        for (int i = 0; i < runs; ++i) cli.push_back(timed(ls));
        line("s3cmd ls", cli, median(pane));
    } else {
        std::printf("s3cmd is not installed; bench/s3/s3_transfer_bench.sh installs it\n");
    }

    std::printf("downloading %llu MiB, %d runs\n", static_cast<unsigned long long>(mib), runs);
    const fs::path source = base / "big", copy = base / "big.down";
    // Shifting by 20 turns MiB into bytes: 1,024 becomes 1,073,741,824.
    bench::writeRandomFile(source, mib << 20, 1);
    {
        std::vector<std::string> put = s3cmd;
        for (const char* arg : {"--multipart-chunk-size-mb=64", "--no-progress", "put"}) put.push_back(arg);
        put.push_back(source.string());
        put.push_back(std::string("s3://") + kBigBucket + "/big");
        // s3cmd is required from here on, unlike for the listing, because it uploads the object
        // both downloads fetch. A failed upload ends the program inside timed, so this return is
        // taken when s3cmd is absent.
        if (!onPath("s3cmd") || timed(put) < 0) return 1;
    }
    TransferQueue queue(1);
    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
        ours.push_back(paneDownload(*store, queue, copy, mib << 20));
        // Comparing the files once, outside the measured time, shows that the download path
        // delivers the right bytes; later runs skip reading both files again.
        if (i == 0 && !bench::sameBytes(source, copy)) {
            std::fprintf(stderr, "the pane's download differs from the object\n");
            return 1;
        }
        // Each run then starts without a target file, and the memory the copy takes on tmpfs is
        // given back.
        fs::remove(copy);
    }
    line("pane download", ours, 0);
    std::printf("  %.0f MiB/s\n", static_cast<double>(mib) / median(ours));
    if (onPath("rclone")) {
        unsetenv("AWS_CA_BUNDLE");
        // The ":s3:" remote below is defined on the spot and takes its settings from the
        // RCLONE_S3_ variables, so the user's configuration file plays no part. These must be set
        // before timed starts rclone, which inherits them.
        setenv("RCLONE_CONFIG", "/dev/null", 1);
        setenv("RCLONE_S3_PROVIDER", "Other", 1);
        setenv("RCLONE_S3_ENDPOINT", store->endpointUrl().c_str(), 1);
        setenv("RCLONE_S3_ACCESS_KEY_ID", "S3RVER", 1);
        setenv("RCLONE_S3_SECRET_ACCESS_KEY", "S3RVER", 1);
        setenv("RCLONE_S3_FORCE_PATH_STYLE", "true", 1);
        for (int i = 0; i < runs; ++i) {
            theirs.push_back(timed({"rclone", "copyto", std::string(":s3:") + kBigBucket + "/big", copy.string()}));
            fs::remove(copy);
        }
        line("rclone copyto", theirs, median(ours));
        std::printf("  %.0f MiB/s\n", static_cast<double>(mib) / median(theirs));
    } else {
        std::printf("rclone is not installed; bench/s3/s3_transfer_bench.sh installs it\n");
    }
    // The order matters: the queue stops while its server still runs, then the server goes, and
    // last the folder with the files.
    queue.stop();
    store.reset();
    fs::remove_all(base);
    return 0;
}
