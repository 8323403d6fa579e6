// Timing program: SFTP transfers through the transfer queue next to OpenSSH's sftp client on the same local sshd,
// all files on tmpfs. One large file down and up (the median of several runs, connect included on both sides, with
// the CPU time each client spent: this process for the queue, sftp and its ssh for OpenSSH), then a folder of small
// files down and up (a directory walk against sftp -r).
// Arguments: [MiB, 1024] [runs, 5] [small files, 1000] [small file bytes, 4096].
#include "app/MainLoopWake.h"
#include "bench/sftp/SftpBenchSupport.h"
#include "sftp/transfer/SftpTransferTransport.h"
#include "sftp/transfer/SftpTransportSpec.h"
#include "sftp/transfer/TransferQueue.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"

#include <spdlog/spdlog.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace ovrin;
using bench::Clock;
namespace fs = std::filesystem;

namespace {

using bench::median;
using bench::sameBytes;
using bench::secondsSince;
using bench::writeRandomFile;

// CPU seconds of the children this process has reaped (sftp, with the ssh it waited for).
double reapedChildrenCpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(r.ru_utime) + seconds(r.ru_stime);
}

// The queue rings the main loop's doorbell as a job starts or ends and as a walk ends. The bench waits on that ring
// as the program's loop does, rather than polling the queue from the process whose CPU time it measures (a poll
// every millisecond takes the queue's lock and copies its jobs a thousand times a second).
struct Doorbell {
    std::mutex mutex;
    std::condition_variable rung;
    bool rang = false;
};

Doorbell& doorbell() {
    static Doorbell bell;
    return bell;
}

void installDoorbell() {
    MainLoopWake::setHandler([](MainLoopWake::Source) {
        Doorbell& bell = doorbell();
        {
            const std::lock_guard lock(bell.mutex);
            bell.rang = true;
        }
        bell.rung.notify_all();
    });
}

void waitFor(const std::function<bool()>& done) {
    Doorbell& bell = doorbell();
    while (true) {
        // Re-armed before looking: a ring after the look reaches the handler and ends the wait below at once.
        MainLoopWake::resetFlags();
        if (done()) return;
        std::unique_lock lock(bell.mutex);
        // The timer only guards against a ring this wait does not know of; every change it waits for rings.
        bell.rung.wait_for(lock, std::chrono::milliseconds(250), [&] { return bell.rang; });
        bell.rang = false;
    }
}

struct Bench {
    test::SshdServer& server;
    fs::path base;
    std::vector<HopConfig> hops;
    TransferQueue queue{2};
    unsigned owner = TransferQueue::nextOwnerId();

    // CPU seconds of the last transfer: this process for the queue's, sftp and ssh for OpenSSH's.
    double lastCpu = 0;

    // Runs `batch` through OpenSSH's sftp client; returns the wall time, process start and connect included.
    double openssh(const std::string& batch) {
        const double cpu = reapedChildrenCpuSeconds();
        const double s = bench::runOpensshSftp(server, base, batch);
        lastCpu = reapedChildrenCpuSeconds() - cpu;
        return s;
    }

    double one(TransferDirection direction, const fs::path& from, const fs::path& to) {
        fs::remove(to);
        const double cpu = bench::processCpuSeconds(getpid());
        const auto t = Clock::now();
        const std::string id = direction == TransferDirection::Download
                                   ? queue.enqueueDownload(hops, owner, from.string(), to.string(), 0, false, 0)
                                   : queue.enqueueUpload(hops, owner, from.string(), to.string(), 0644);
        TransferQueue::JobInfo job;
        waitFor([&] {
            for (auto& j : queue.snapshot(owner))
                if (j.id == id) job = j;
            return isFinished(job.state);
        });
        const double s = secondsSince(t);
        lastCpu = bench::processCpuSeconds(getpid()) - cpu;
        if (job.state != TransferState::Done) {
            std::fprintf(stderr, "transfer failed: %s\n", job.error.c_str());
            std::exit(1);
        }
        queue.clearCompleted();
        return s;
    }

    double walk(TransferDirection direction, const fs::path& from, const fs::path& to) {
        fs::remove_all(to);
        const auto t = Clock::now();
        if (direction == TransferDirection::Download) {
            queue.enqueueDirectoryDownload(hops, owner, from.string(), to.string(), false);
        } else {
            fs::create_directories(to);
            queue.enqueueDirectoryUploadVia(makeSftpTransportSpec(hops), owner, from.string(), to.string(), {});
        }
        waitFor([&] {
            const auto s = queue.stats(owner);
            return queue.walkCount(owner) == 0 && s.queued == 0 && s.active == 0;
        });
        const double s = secondsSince(t);
        const auto stats = queue.stats(owner);
        if (stats.failed != 0) {
            std::fprintf(stderr, "%d transfers of the walk failed\n", stats.failed);
            std::exit(1);
        }
        queue.clearCompleted();
        return s;
    }
};

void line(const char* what, double mib, const std::vector<double>& ours, const std::vector<double>& theirs) {
    const double a = median(ours), b = median(theirs);
    std::printf("%-26s ours median %.3f s (%.0f MiB/s)   sftp median %.3f s (%.0f MiB/s)   ratio ours/sftp %.2f\n",
                what, a, mib / a, b, mib / b, b / a);
}

void cpuLine(const char* what, const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::printf("%-26s ours median %.2f s CPU   sftp median %.2f s CPU\n", what, median(ours), median(theirs));
}

} // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const int smallCount = argc > 3 ? std::atoi(argv[3]) : 1000;
    const uint64_t smallBytes = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 4096;
    spdlog::set_level(spdlog::level::warn);

    char tmpl[] = "/dev/shm/ovrin-sftpbench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path base = tmpl;
    // The client's known_hosts goes to a throw-away home.
    fs::create_directories(base / "home");
    setenv("HOME", (base / "home").c_str(), 1);

    std::string error;
    auto server = test::SshdServer::start(error);
    if (!server) {
        std::fprintf(stderr, "sshd: %s\n", error.c_str());
        return 1;
    }
    registerSftpTransferTransport();
    installDoorbell();
    Bench bench{*server, base, {test::keyHop(*server, "bench")}};

    const fs::path remote = base / "remote", local = base / "local";
    fs::create_directories(remote);
    fs::create_directories(local);
    writeRandomFile(remote / "big", mib << 20, 1);
    writeRandomFile(local / "big", mib << 20, 2);
    std::printf("file %llu MiB, %d runs, tmpfs %s\n", static_cast<unsigned long long>(mib), runs, base.c_str());

    // Each copy is checked once and removed after its run, so tmpfs holds at most three of the file at a time.
    const auto check = [&](const fs::path& source, const fs::path& copy, bool first) {
        if (first && !sameBytes(source, copy)) {
            std::fprintf(stderr, "%s differs from its source\n", copy.c_str());
            std::exit(1);
        }
        fs::remove(copy);
    };
    std::vector<double> oursDown, oursUp, sftpDown, sftpUp;
    std::vector<double> cpuOursDown, cpuOursUp, cpuSftpDown, cpuSftpUp;
    for (int i = 0; i < runs; ++i) {
        oursDown.push_back(bench.one(TransferDirection::Download, remote / "big", local / "big.down"));
        cpuOursDown.push_back(bench.lastCpu);
        check(remote / "big", local / "big.down", i == 0);
        oursUp.push_back(bench.one(TransferDirection::Upload, local / "big", remote / "big.up"));
        cpuOursUp.push_back(bench.lastCpu);
        check(local / "big", remote / "big.up", i == 0);
        sftpDown.push_back(bench.openssh("get " + (remote / "big").string() + " " + (local / "big.sftp").string() + "\n"));
        cpuSftpDown.push_back(bench.lastCpu);
        check(remote / "big", local / "big.sftp", i == 0);
        sftpUp.push_back(bench.openssh("put " + (local / "big").string() + " " + (remote / "big.sftp").string() + "\n"));
        cpuSftpUp.push_back(bench.lastCpu);
        check(local / "big", remote / "big.sftp", i == 0);
        std::printf("run %d: down ours %.3f s sftp %.3f s   up ours %.3f s sftp %.3f s\n", i + 1, oursDown.back(),
                    sftpDown.back(), oursUp.back(), sftpUp.back());
    }
    line("download", static_cast<double>(mib), oursDown, sftpDown);
    line("upload", static_cast<double>(mib), oursUp, sftpUp);
    cpuLine("download", cpuOursDown, cpuSftpDown);
    cpuLine("upload", cpuOursUp, cpuSftpUp);
    fs::remove(remote / "big");
    fs::remove(local / "big");

    fs::create_directories(remote / "small");
    fs::create_directories(local / "small");
    for (int i = 0; i < smallCount; ++i) {
        writeRandomFile(remote / "small" / ("f" + std::to_string(i)), smallBytes, 10 + i);
        writeRandomFile(local / "small" / ("f" + std::to_string(i)), smallBytes, 5000 + i);
    }
    std::vector<double> oursWalkDown, oursWalkUp, sftpWalkDown, sftpWalkUp;
    for (int i = 0; i < runs; ++i) {
        oursWalkDown.push_back(bench.walk(TransferDirection::Download, remote / "small", local / "small.down"));
        oursWalkUp.push_back(bench.walk(TransferDirection::Upload, local / "small", remote / "small.up"));
        fs::remove_all(local / "small.sftp");
        sftpWalkDown.push_back(
            bench.openssh("get -r " + (remote / "small").string() + " " + (local / "small.sftp").string() + "\n"));
        fs::remove_all(remote / "small.sftp");
        sftpWalkUp.push_back(
            bench.openssh("put -r " + (local / "small").string() + " " + (remote / "small.sftp").string() + "\n"));
    }
    for (int i = 0; i < smallCount; ++i) {
        const std::string name = "f" + std::to_string(i);
        if (!sameBytes(remote / "small" / name, local / "small.down" / name) ||
            !sameBytes(local / "small" / name, remote / "small.up" / name)) {
            std::fprintf(stderr, "small file %s differs from its source\n", name.c_str());
            return 1;
        }
    }
    const double smallMib = static_cast<double>(smallCount) * static_cast<double>(smallBytes) / (1 << 20);
    std::printf("%d files of %llu bytes, two workers\n", smallCount, static_cast<unsigned long long>(smallBytes));
    line("folder download", smallMib, oursWalkDown, sftpWalkDown);
    line("folder upload", smallMib, oursWalkUp, sftpWalkUp);

    bench.queue.stop();
    server.reset();
    fs::remove_all(base);
    return 0;
}
