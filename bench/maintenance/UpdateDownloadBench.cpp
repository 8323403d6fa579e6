// The update download from a local TLS peer, timed beside curl fetching the same archive from the same peer, with
// the growth of this process's peak resident memory while it runs (the archive streams to disk, so it stays flat);
// and sha256FileHex beside sha256sum on that archive. Medians of several runs; the ratios are the figures.
// Usage: UpdateDownloadBench [megabytes=200] [runs=3]
#include "app/platform/SigV4Signer.h"
#include "maintenance/UpdateChecker.h"
#include "tests/maintenance/UpdateFeed.h"
#include "tests/support/HttpServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ResidentMemory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace ovrin;
using namespace ovrin::test;
namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}


double timeCommand(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return seconds(std::chrono::steady_clock::now() - start);
}

} // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 200;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    std::string error;
    const auto server = HttpServer::start(HttpServer::Tls::On, error);
    if (!server) {
        std::fprintf(stderr, "no TLS peer: %s\n", error.c_str());
        return 1;
    }
    TempDir work("ovrin-update-bench");
    const ScopedEnv tmpdir("TMPDIR", work.path().string());

    // Random bytes, as a compressed archive is.
    const fs::path archive = server->root() / "release.zip";
    {
        std::ofstream out(archive, std::ios::binary);
        std::mt19937_64 rng(42);
        std::vector<uint64_t> block(1 << 17);  // 1 MiB
        for (long i = 0; i < megabytes; ++i) {
            for (auto& w : block) w = rng();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    const double mb = static_cast<double>(fs::file_size(archive)) / 1e6;
    const std::string digest = http::sha256FileHex(archive.string());
    const std::string url = server->baseUrl() + "/files/release.zip";

    ReleaseKey key;
    SettingsManager settings("", nullptr);
    settings.addSection(makeUpdatesSettings());
    settings.set("updates.signing_public_key", key.publicKeyBase64());
    const std::string manifest = manifestFor("0.31", url, digest).dump();
    writeFile(server->root() / "latest.json", manifest);
    writeFile(server->root() / "latest.json.sig", key.sign(manifest));
    settings.set("updates.manifest_url", server->baseUrl() + "/files/latest.json");

    std::vector<double> ours, theirs, hashOurs, hashTheirs;
    int64_t rssGrowth = 0;
    for (int run = 0; run < runs; ++run) {
        const std::string curlOut = (work.path() / "curl.zip").string();
        theirs.push_back(timeCommand("curl -s --fail --cacert '" + server->caBundle().string() + "' -o '" + curlOut +
                                     "' '" + url + "'"));
        fs::remove(curlOut);

        UpdateChecker checker(settings);
        checker.setCaFileForTesting(server->caBundle().string());
        checker.setInstallForTesting({"/opt/ovrin/ovrin", "/opt/ovrin", "", SelfUpdate::InstallKind::Portable});
        checker.checkNow();
        while (checker.state() == UpdateState::Checking) {
            checker.tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (checker.state() != UpdateState::UpdateAvailable) {
            std::fprintf(stderr, "check failed: %s\n", checker.error().c_str());
            return 1;
        }
        const int64_t rssBefore = (resetPeakResident(), residentKiB("VmHWM:"));
        const auto start = std::chrono::steady_clock::now();
        checker.startDownload();
        while (checker.state() == UpdateState::Downloading) {
            checker.tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Download and digest check together, as the user waits for them.
        ours.push_back(seconds(std::chrono::steady_clock::now() - start));
        rssGrowth = std::max(rssGrowth, residentKiB("VmHWM:") - rssBefore);
        if (checker.state() != UpdateState::ReadyToApply) {
            std::fprintf(stderr, "download failed: %s\n", checker.error().c_str());
            return 1;
        }

        auto hashStart = std::chrono::steady_clock::now();
        if (http::sha256FileHex(archive.string()) != digest) return 1;
        hashOurs.push_back(seconds(std::chrono::steady_clock::now() - hashStart));
        hashTheirs.push_back(timeCommand("sha256sum '" + archive.string() + "' > /dev/null"));
    }

    const double oursMBs = mb / median(ours), curlMBs = mb / median(theirs);
    const double hashMBs = mb / median(hashOurs), sumMBs = mb / median(hashTheirs);
    std::printf("archive %.0f MB over TLS from the local peer, median of %d runs\n", mb, runs);
    std::printf("download+verify  %8.1f MB/s   curl  %8.1f MB/s   ratio %.2f\n", oursMBs, curlMBs, oursMBs / curlMBs);
    std::printf("peak RSS growth during the download: %lld KiB\n", static_cast<long long>(rssGrowth));
    std::printf("sha256FileHex    %8.1f MB/s   sha256sum %8.1f MB/s   ratio %.2f\n", hashMBs, sumMBs,
                hashMBs / sumMBs);
    return 0;
}
