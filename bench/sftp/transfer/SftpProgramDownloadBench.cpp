// Timing program: a large file downloaded through the running program, next to OpenSSH's sftp client on the same
// local sshd in the same run. The program starts with an SFTP tab open in the remote folder; its UI-test script
// opens the file's menu, picks "Download…" (the save dialog answered through OVRIN_UITEST_PICK_SAVE) and waits for
// the downloaded file with a plain condition wait, then quits. Our time runs from the queue's "Enqueued download"
// log line to its "finished job" line (the worker's connect included, as sftp's is); the frames presented in
// between, and the main loop's wakes, come from the script's "metrics" lines around the wait. All files on tmpfs;
// the median of several runs. Given the folder of another build's program, the bench runs it too, interleaved with
// this build's, so a change to the program is measured against the program before it in the same run.
//
// Usage: SftpProgramDownloadBench [MiB, 1024] [runs, 5] [other build's folder]   (needs a display: DISPLAY=:N under Xvfb)
#include "bench/sftp/SftpBenchSupport.h"
#include "connections/ConnectionDb.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/TempDir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace ovrin;
using bench::median;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "bench-download.bin";
constexpr const char* kMetricsMarker = "Metrics now: ";

// Seconds since midnight of a log line "[2026-12-15 21:21:29.123] ...".
std::optional<double> lineSeconds(const std::string& log, size_t at) {
    const size_t start = log.rfind('\n', at);
    int h = 0, m = 0, s = 0, ms = 0;
    if (std::sscanf(log.c_str() + (start == std::string::npos ? 0 : start + 1), "[%*d-%*d-%*d %d:%d:%d.%d]", &h, &m,
                    &s, &ms) != 4)
        return std::nullopt;
    return h * 3600.0 + m * 60.0 + s + ms / 1000.0;
}

std::optional<double> secondsBetween(const std::string& log, const std::string& from, const std::string& to) {
    const size_t a = log.find(from);
    const size_t b = a == std::string::npos ? a : log.find(to, a);
    if (b == std::string::npos) return std::nullopt;
    const auto t0 = lineSeconds(log, a), t1 = lineSeconds(log, b);
    if (!t0 || !t1) return std::nullopt;
    return *t1 >= *t0 ? *t1 - *t0 : *t1 + 86400.0 - *t0;
}

struct ProgramRun {
    double seconds = 0;
    double frames = 0;
    double wakeups = 0;
};

// One download through a fresh program of the build in `binaryDir`; exits the bench when it does not finish.
ProgramRun downloadThroughProgram(const std::string& binaryDir, const test::SshdServer& server,
                                  const fs::path& remoteDir, const fs::path& saved, const fs::path& scratch) {
    const fs::path work = scratch / "program";
    fs::remove_all(work);
    fs::create_directories(work / "home" / ".ssh");
    const test::ScopedEnv binary("OVRIN_BINARY_DIR", binaryDir);
    test::ProgramUnderTest program(work, work / "home");
    int id = 0;
    {
        ConnectionDb db((program.config() / "connections.db").string());
        id = db.createProfile(test::keyProfile(server, "bench"));
    }
    test::writeFile(program.config() / "window-state.json",
                    "{\"activeTabIndex\": 0, \"tabs\": [{\"kind\": \"sftp\", \"profileId\": " + std::to_string(id) +
                        ", \"cwd\": \"" + remoteDir.string() + "\"}]}\n");
    test::ScopedEnv pickSave("OVRIN_UITEST_PICK_SAVE", saved.string());
    std::string script = "wait 5\nwaituntil 30000 shows " + std::string(kFileName) + "\n";
    script += "rclickon " + std::string(kFileName) + "\nwaituntil 5000 shows Download\u2026\n";
    script += "metrics\nclickon Download\u2026\n";
    script += "waituntil 600000 file " + saved.string() + "\nmetrics\nquit\n";
    std::string out;
    const int status = program.run(script, &out);
    const std::string log = test::readFile(program.config() / "logs" / "ovrin.log");
    const auto seconds = secondsBetween(log, "TransferQueue: Enqueued download", "finished job");
    const size_t second = log.rfind(kMetricsMarker);
    const size_t first = second == std::string::npos ? second : log.rfind(kMetricsMarker, second - 1);
    if (status != 0 || !seconds || first == std::string::npos || log.find("gave up") != std::string::npos ||
        !fs::exists(saved)) {
        std::fprintf(stderr, "the program's download did not finish (status %d):\n%s\n", status, log.c_str());
        std::exit(1);
    }
    const auto before = test::loggedMetrics(log.substr(0, second), kMetricsMarker);
    const auto after = test::loggedMetrics(log, kMetricsMarker);
    ProgramRun run;
    run.seconds = *seconds;
    run.frames = after.at("main.frames.presented") - before.at("main.frames.presented");
    run.wakeups = after.at("main.loop.wakeups") - before.at("main.loop.wakeups");
    return run;
}

struct Runs {
    std::vector<double> seconds, frames, wakeups;
    void add(const ProgramRun& run) {
        seconds.push_back(run.seconds);
        frames.push_back(run.frames);
        wakeups.push_back(run.wakeups);
    }
};

} // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string other = argc > 3 ? argv[3] : "";
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs a display (DISPLAY=:N under Xvfb)\n");
        return 1;
    }
    setenv("OVRIN_BINARY_DIR", OVRIN_BENCH_BINARY_DIR, 0);
    const std::string ownBuild = std::getenv("OVRIN_BINARY_DIR");

    char tmpl[] = "/dev/shm/ovrin-sftpprogram-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path base = tmpl;
    fs::create_directories(base / "home");
    setenv("HOME", (base / "home").c_str(), 1);

    std::string error;
    auto server = test::SshdServer::start(error);
    if (!server) {
        std::fprintf(stderr, "sshd: %s\n", error.c_str());
        return 1;
    }
    const fs::path remote = base / "remote", local = base / "local";
    fs::create_directories(remote);
    fs::create_directories(local);
    bench::writeRandomFile(remote / kFileName, mib << 20, 1);
    std::printf("file %llu MiB, %d runs, tmpfs %s\n", static_cast<unsigned long long>(mib), runs, base.c_str());

    Runs ours, others;
    std::vector<double> theirs;
    const auto download = [&](const std::string& binaryDir, Runs& into, bool check) {
        const fs::path saved = local / "saved.bin";
        fs::remove(saved);
        const ProgramRun run = downloadThroughProgram(binaryDir, *server, remote, saved, base);
        if (check && !bench::sameBytes(remote / kFileName, saved)) {
            std::fprintf(stderr, "the program's download differs from its source\n");
            std::exit(1);
        }
        fs::remove(saved);
        into.add(run);
        return run;
    };
    for (int i = 0; i < runs; ++i) {
        const ProgramRun run = download(ownBuild, ours, i == 0);
        const fs::path copy = local / "sftp.bin";
        theirs.push_back(bench::runOpensshSftp(*server, base, "get " + (remote / kFileName).string() + " " +
                                                                  copy.string() + "\n"));
        fs::remove(copy);
        std::printf("run %d: program %.3f s (%.0f frames, %.0f loop wakes)   sftp %.3f s", i + 1, run.seconds,
                    run.frames, run.wakeups, theirs.back());
        if (!other.empty()) {
            const ProgramRun then = download(other, others, i == 0);
            std::printf("   other build %.3f s (%.0f frames, %.0f loop wakes)", then.seconds, then.frames,
                        then.wakeups);
        }
        std::printf("\n");
    }
    const double b = median(theirs);
    const auto summary = [&](const char* what, const Runs& r) {
        const double a = median(r.seconds);
        std::printf("%-12s median %.3f s (%.0f MiB/s), %.0f frames, %.0f loop wakes   sftp median %.3f s (%.0f "
                    "MiB/s)   ratio program/sftp %.2f\n",
                    what, a, static_cast<double>(mib) / a, median(r.frames), median(r.wakeups), b,
                    static_cast<double>(mib) / b, b / a);
    };
    summary("program", ours);
    if (!other.empty()) summary("other build", others);
    server.reset();
    fs::remove_all(base);
    return 0;
}
