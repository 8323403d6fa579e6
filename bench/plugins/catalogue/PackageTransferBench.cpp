// The package paths of the catalogue against the common tools on the same input, as ratios (median of 7
// interleaved runs): a 5 MiB archive downloaded over loopback HTTPS and hashed, against curl fetching it from the
// same server; and a 5 MiB archive of 2,000 entries validated (unpacked with every check, its script loaded), against
// unzip -q unpacking it.
#include "bench/BenchSupport.h"
#include "bench/TrustedTlsPeer.h"
#include "plugins/catalogue/PackageInstaller.h"
#include "plugins/catalogue/PluginUrlInstaller.h"

#include "tests/support/HttpServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace ovrin;
namespace fs = std::filesystem;

namespace {

// An odd count, so the median is the time of one real run.
constexpr int kRuns = 7;

// The time includes starting the process. A command that fails ends the bench, since its short run
// would otherwise count as a quick one.
double timeCommand(const std::vector<std::string>& argv) {
    const auto t = bench::Clock::now();
    if (test::runCommand(argv) != 0) {
        std::fprintf(stderr, "failed: %s\n", argv.front().c_str());
        std::exit(1);
    }
    return bench::secondsSince(t);
}

} // namespace

int main() {
    spdlog::set_level(spdlog::level::warn);
    test::TempDir dir{"ovrin-package-bench"};
    const auto server = bench::startTrustedTlsPeer(dir.path());
    if (!server) return 1;

    // Download and hash.
    bench::writeRandomFile(server->root() / "five.zip", PluginUrlInstaller::kMaxArchiveBytes, 7);
    const std::string url = server->baseUrl() + "/files/five.zip";
    const std::string ours = (dir.path() / "ours.zip").string();
    const std::string theirs = (dir.path() / "curl.zip").string();
    std::vector<double> download, curl;
    for (int i = 0; i < kRuns; ++i) {
        const auto t = bench::Clock::now();
        // The limit equals the size of the served file, so this also needs a body of exactly the
        // limit to be accepted.
        const auto r = PluginUrlInstaller::download(url, ours, PluginUrlInstaller::kMaxArchiveBytes, nullptr, nullptr);
        download.push_back(bench::secondsSince(t));
        if (!r.ok) {
            std::fprintf(stderr, "download: %s\n", r.error.c_str());
            return 1;
        }
        // With -f an HTTP error becomes a non-zero exit, which timeCommand treats as fatal;
        // without it, a short error page would be timed as a download. The CA bundle is named
        // because curl runs as a separate process and has to verify the test server's certificate.
        curl.push_back(timeCommand({"curl", "-s", "-f", "--cacert", server->caBundle().string(), "-o", theirs, url}));
    }
    // The ratio printed below is curl's time over ours, so above 1 means ours is faster: 30 ms
    // against 20 ms gives 1.50.
    const double d = bench::median(download), c = bench::median(curl);
    std::printf("download 5 MiB + sha256: %.1f ms, curl -o: %.1f ms, speed ratio (curl time / ours) %.2f\n", d * 1e3,
                c * 1e3, c / d);

    // Validation of a 5 MiB archive of 2,000 entries.
    const fs::path zip = dir.path() / "many.zip";
    // One script plus 1,999 data files make the 2,000 entries. The data is 1,999 * 2,623 =
    // 5,243,377 bytes, just over 5 MiB, and being random it hardly shrinks under deflate, so the
    // archive is about as large as its contents. The fixed seed gives the same bytes on every run.
    // The path after the code arrives as sys.argv[1].
    if (test::runCommand({"python3", "-c",
                          "import os, random, sys, zipfile\n"
                          "random.seed(3)\n"
                          "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                          "    z.writestr('pkg/plugin.lua', 'plugin = { id = \"pkg\", name = \"P\", version = \"1.0.0\" }')\n"
                          "    for i in range(1999):\n"
                          "        z.writestr('pkg/data/f%04d.bin' % i, random.randbytes(2623))\n",
                          zip.string()}) != 0) {
        std::fprintf(stderr, "could not write the archive\n");
        return 1;
    }
    std::vector<double> validate, unzip;
    for (int i = 0; i < kRuns; ++i) {
        const auto t = bench::Clock::now();
        const PluginZipValidation v = validatePluginZip(zip.string());
        validate.push_back(bench::secondsSince(t));
        if (!v.ok) {
            std::fprintf(stderr, "validation: %s\n", v.error.c_str());
            return 1;
        }
        // Each round unpacks into a folder that does not exist yet, so unzip creates every file
        // instead of replacing some. The folder is removed after timeCommand has returned, outside
        // the measured time. The -o option rules out a prompt that would stall the bench.
        const fs::path out = dir.path() / ("unzip-" + std::to_string(i));
        unzip.push_back(timeCommand({"unzip", "-q", "-o", zip.string(), "-d", out.string()}));
        fs::remove_all(out);
    }
    const double v = bench::median(validate), u = bench::median(unzip);
    std::printf("validate 5 MiB / 2,000 entries: %.1f ms, unzip -q: %.1f ms, speed ratio (unzip time / ours) %.2f\n",
                v * 1e3, u * 1e3, u / v);
    return 0;
}
