// Timing program: one large file up and down through the transfer queue's object-storage transport against s3rver,
// everything on tmpfs, at two part sizes; the median of several runs with the program's peak resident memory during
// the run and the CPU time s3rver spent on it. Then s3cmd (upload) and rclone (download) on the same s3rver, when
// they are installed (bench/s3/s3_transfer_bench.sh installs them), for comparison.
// Arguments: [MiB, 1024] [runs, 3] [part sizes in MiB, "16,64"].
#include "bench/BenchSupport.h"
#include "s3/transfer/S3TransferTransport.h"
#include "sftp/transfer/TransferQueue.h"
#include "tests/support/S3rverServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/ResidentMemory.h"

#include <spdlog/spdlog.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace ovrin;
using bench::Clock;
using bench::median;
using bench::sameBytes;
using bench::secondsSince;
using bench::writeRandomFile;
namespace fs = std::filesystem;

namespace {

constexpr const char* kBucket = "bench";

// User plus system CPU seconds of a process, from /proc/<pid>/stat.
double cpuSeconds(pid_t pid) {
    // The file is read afresh on each call, so a caller takes one value before the work and one
    // after and keeps the difference. If the process is gone the text stays empty, no parenthesis
    // is found and the result is 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the command name in parentheses and may itself hold spaces or
    // parentheses, so the split starts from the last one. Skipping two characters lands on the
    // state field.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    // State is field 3, so eleven reads consume fields 3 to 13 and the next two are utime (14) and
    // stime (15).
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    unsigned long long utime = 0, stime = 0;
    fields >> utime >> stime;
    // Both values are in clock ticks: at 100 ticks a second, 250 user and 50 system ticks give 3.0
    // s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The peak resident size since the last resetPeakResident, in MiB.
double peakRssMiB() { return static_cast<double>(test::residentKiB("VmHWM:")) / 1024.0; }

// One measured transfer. A peakRss of 0 means it was not measured, and report() then leaves that
// column out.
struct Run {
    double seconds = 0;
    double storeCpu = 0;
    double peakRss = 0;
};

// Holds the store by reference, so the store must outlive every transfer. It is initialised as an
// aggregate from store and base alone, so those two must stay the first members.
struct Bench {
    test::S3rverServer& store;
    fs::path base;
    TransferQueue queue{1};
    unsigned owner = TransferQueue::nextOwnerId();

    s3::S3ClientConfig config() const {
        s3::S3ClientConfig c;
        c.endpointUrl = store.endpointUrl();
        // Path style puts the bucket in the URL's path, so no host name per bucket has to resolve
        // to the local server.
        c.addressingStyle = s3::Path;
        c.accessKeyId = test::S3rverServer::kAccessKeyId;
        c.secretKey = test::S3rverServer::kSecretKey;
        return c;
    }

    Run ours(TransferDirection direction, uint64_t partMiB, const std::string& key, const fs::path& local) {
        // The shift turns MiB into bytes: 16 becomes 16,777,216.
        const TransportSpec spec = s3::makeS3TransportSpec(1, config(), partMiB << 20);
        const std::string remote = std::string(kBucket) + "/" + key;
        // Without this the peak of an earlier run, perhaps with larger parts, would be reported
        // for this one too.
        test::resetPeakResident();
        const double cpu = cpuSeconds(store.pid());
        const auto t = Clock::now();
        const std::string id = direction == TransferDirection::Download
                                   ? queue.enqueueDownload(spec, owner, remote, local.string(), 0, false, 0)
                                   : queue.enqueueUpload(spec, owner, local.string(), remote, 0644);
        TransferQueue::JobInfo job;
        // Polling once a millisecond can add about that much to the wall time, which is little
        // next to a large file. The CPU figure is the store's own, so this loop's work is not in
        // it.
        while (!isFinished(job.state)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (auto& j : queue.snapshot(owner))
                if (j.id == id) job = j;
        }
        // Braced initialisers run left to right, so the clock is read before the time spent on the
        // /proc reads.
        Run run{secondsSince(t), cpuSeconds(store.pid()) - cpu, peakRssMiB()};
        if (job.state != TransferState::Done) {
            std::fprintf(stderr, "transfer failed: %s\n", job.error.c_str());
            std::exit(1);
        }
        queue.clearCompleted();
        return run;
    }

    // Another program on the same store: wall time and the store's CPU time.
    Run other(const std::vector<std::string>& argv) const {
        const double cpu = cpuSeconds(store.pid());
        const auto t = Clock::now();
        std::string output;
        if (test::runCommand(argv, &output) != 0) {
            std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), output.c_str());
            std::exit(1);
        }
        // The client runs in a process of its own, so this program's peak memory says nothing
        // about it and 0 is stored. The wall time includes the client's start.
        return Run{secondsSince(t), cpuSeconds(store.pid()) - cpu, 0};
    }
};

void report(const char* what, double mib, const std::vector<Run>& runs) {
    std::vector<double> seconds, cpu, rss;
    for (const auto& r : runs) {
        seconds.push_back(r.seconds);
        cpu.push_back(r.storeCpu);
        rss.push_back(r.peakRss);
    }
    const double s = median(seconds);
    // The rate comes from the median time: 1024 MiB in 2 s prints 512 MiB/s.
    std::printf("%-34s median %7.3f s  %6.0f MiB/s   s3rver CPU %6.2f s", what, s, mib / s, median(cpu));
    // The median only tells whether memory was measured; the figure printed is the highest of the
    // runs.
    if (median(rss) > 0) std::printf("   peak RSS %6.0f MiB", *std::max_element(rss.begin(), rss.end()));
    std::printf("   runs:");
    for (const auto& r : runs) std::printf(" %.2f", r.seconds);
    std::printf("\n");
    std::fflush(stdout);
}

// The name goes into the shell command unquoted, so pass plain program names only.
bool onPath(const std::string& program) { return test::runCommand({"sh", "-c", "command -v " + program}) == 0; }

} // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<uint64_t> parts;
    {
        std::istringstream list(argc > 3 ? argv[3] : "16,64");
        for (std::string item; std::getline(list, item, ',');) parts.push_back(std::strtoull(item.c_str(), nullptr, 10));
    }
    spdlog::set_level(spdlog::level::warn);

    // mkdtemp writes the final name into this array, so it can't be a pointer to a literal.
    char tmpl[] = "/dev/shm/ovrin-s3bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path base = tmpl;
    std::string error;
    auto store = test::S3rverServer::start({kBucket}, error);
    if (!store) {
        std::fprintf(stderr, "s3rver: %s\n", error.c_str());
        return 1;
    }
    s3::registerS3TransferTransport();
    Bench bench{*store, base};
    const fs::path source = base / "big", copy = base / "big.down";
    writeRandomFile(source, mib << 20, 1);
    std::printf("file %llu MiB, %d runs, one worker, tmpfs %s and s3rver data in %s\n",
                static_cast<unsigned long long>(mib), runs, base.c_str(), store->dataDir().c_str());

    for (const uint64_t part : parts) {
        std::vector<Run> up, down;
        for (int i = 0; i < runs; ++i) {
            // The upload goes first because the download reads back the object it has just stored.
            // Every run overwrites the same key.
            up.push_back(bench.ours(TransferDirection::Upload, part, "big", source));
            down.push_back(bench.ours(TransferDirection::Download, part, "big", copy));
            // Compared once per part size, outside the timed spans.
            if (i == 0 && !sameBytes(source, copy)) {
                std::fprintf(stderr, "the download differs from the upload's source\n");
                return 1;
            }
            fs::remove(copy);
        }
        const std::string label = std::to_string(part) + " MiB parts";
        report(("upload, " + label).c_str(), static_cast<double>(mib), up);
        report(("download, " + label).c_str(), static_cast<double>(mib), down);
    }

    const std::string host = "127.0.0.1:" + std::to_string(store->port());
    if (onPath("s3cmd")) {
        std::vector<Run> up;
        // An empty config keeps the user's settings out, and a host-bucket without a bucket
        // placeholder makes s3cmd use path style as well.
        for (int i = 0; i < runs; ++i)
            up.push_back(bench.other({"s3cmd", "--config=/dev/null", "--access_key=S3RVER", "--secret_key=S3RVER",
                                      "--host=" + host, "--host-bucket=" + host, "--no-ssl", "--region=us-east-1",
                                      "--multipart-chunk-size-mb=16", "--no-progress", "put", source.string(),
                                      std::string("s3://") + kBucket + "/s3cmd"}));
        report("s3cmd upload, 16 MiB parts", static_cast<double>(mib), up);
    } else {
        std::printf("s3cmd is not installed; bench/s3/s3_transfer_bench.sh installs it\n");
    }
    if (onPath("rclone")) {
        // rclone refuses any custom CA bundle with its own HTTP transport, and the store is plain http anyway.
        unsetenv("AWS_CA_BUNDLE");
        // These variables define the on-the-fly ":s3:" remote used below, so no config file is
        // needed.
        setenv("RCLONE_CONFIG", "/dev/null", 1);
        setenv("RCLONE_S3_PROVIDER", "Other", 1);
        setenv("RCLONE_S3_ENDPOINT", store->endpointUrl().c_str(), 1);
        setenv("RCLONE_S3_ACCESS_KEY_ID", "S3RVER", 1);
        setenv("RCLONE_S3_SECRET_ACCESS_KEY", "S3RVER", 1);
        setenv("RCLONE_S3_FORCE_PATH_STYLE", "true", 1);
        std::vector<Run> down;
        for (int i = 0; i < runs; ++i) {
            // This fetches the object left by the last upload of the part-size loop. With copyto
            // the destination is the file's own name, not a folder.
            down.push_back(bench.other({"rclone", "copyto", std::string(":s3:") + kBucket + "/big", copy.string()}));
            // rclone skips a file that is already there unchanged, so a leftover copy would make
            // the next run transfer nothing.
            fs::remove(copy);
        }
        report("rclone download", static_cast<double>(mib), down);
    } else {
        std::printf("rclone is not installed; bench/s3/s3_transfer_bench.sh installs it\n");
    }

    // The queue stops while the server still exists; after the reset bench.store dangles and must
    // not be used.
    bench.queue.stop();
    store.reset();
    fs::remove_all(base);
    return 0;
}
