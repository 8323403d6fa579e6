// Timing program: how long the UI thread spends listing a folder of 10,000 entries in the SFTP browser (the listing
// over SFTP, the filter and the sort), next to OpenSSH's sftp client listing the same folder with "ls -l". The
// sftp figure subtracts a run that lists an empty folder, so that its process start and connect stay out of it.
// Arguments: [entries, 10000] [runs, 5].
#include "bench/sftp/SftpBenchSupport.h"
#include "sftp/browser/SftpBrowserModel.h"
#include "sftp/channel/SftpChannel.h"
#include "ssh/SshSession.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"

#include <spdlog/spdlog.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace ovrin;
using bench::Clock;
namespace fs = std::filesystem;

using bench::median;
using bench::secondsSince;

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    spdlog::set_level(spdlog::level::warn);

    char tmpl[] = "/dev/shm/ovrin-listbench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path base = tmpl;
    fs::create_directories(base / "home");
    setenv("HOME", (base / "home").c_str(), 1);
    const fs::path big = base / "big", empty = base / "empty";
    fs::create_directories(big);
    fs::create_directories(empty);
    for (int i = 0; i < count; ++i) std::ofstream(big / ("file-" + std::to_string(i) + ".log")) << i;

    std::string error;
    auto server = test::SshdServer::start(error);
    if (!server) {
        std::fprintf(stderr, "sshd: %s\n", error.c_str());
        return 1;
    }
    SshSession session(test::keyHop(*server, "bench"));
    session.connect();
    SftpChannel channel(&session);
    SftpFs sftp(&channel);
    SftpBrowserModel model(&sftp);

    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
        model.navigate(empty.string());
        const auto t = Clock::now();
        if (!model.navigate(big.string()) || model.entries().size() != static_cast<size_t>(count)) {
            std::fprintf(stderr, "listing failed: %s\n", model.lastError().c_str());
            return 1;
        }
        ours.push_back(secondsSince(t));
        const double full = bench::runOpensshSftp(*server, base, "ls -l " + big.string() + "\n");
        const double bare = bench::runOpensshSftp(*server, base, "ls -l " + empty.string() + "\n");
        theirs.push_back(std::max(full - bare, 1e-6));
    }
    const double a = median(ours), b = median(theirs);
    std::printf("%d entries, %d runs: UI thread median %.1f ms   sftp ls -l median %.1f ms (connect subtracted)   "
                "ratio sftp/ours %.2f\n",
                count, runs, a * 1000, b * 1000, b / a);
    fs::remove_all(base);
    return 0;
}
