// CPU time of listing a 128 MiB gzip-compressed tar (128 files of 1 MiB, half random bytes and half zeros, so the
// stream neither shrinks to nothing nor stays incompressible) next to `tar -tzf` of the same file. The listing reads the whole file here, where a preview reads at most its first 8 MiB.
//
// Usage: ArchiveListingBench [runs]   (default 3; the best run of each is reported)

#include "sftp/preview/ArchiveListing.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace ovrin;

namespace {

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    test::TempDir dir("ovrin-archive-bench");
    std::string folder = dir.path().string();
    std::string make = "cd '" + folder + "' && mkdir d && for i in $(seq 128); do "
                       "head -c 524288 /dev/urandom > d/f$i && head -c 524288 /dev/zero >> d/f$i; done && "
                       "tar -czf big.tar.gz d";
    if (test::runCommand({"sh", "-c", make}) != 0) {
        std::fprintf(stderr, "could not make the archive\n");
        return 1;
    }
    std::string data = test::readFile(dir / "big.tar.gz");

    double best = 1e9, bestTar = 1e9;
    std::size_t entries = 0;
    bool incomplete = true;
    for (int run = 0; run < runs; ++run) {
        double start = cpuSeconds(RUSAGE_SELF);
        auto listing = listArchive(ArchiveKind::TarGz, data, "big.tar.gz", ArchiveLimits{});
        best = std::min(best, cpuSeconds(RUSAGE_SELF) - start);
        entries = listing.entries.size();
        incomplete = listing.incomplete;

        double tarStart = cpuSeconds(RUSAGE_CHILDREN);
        test::runCommand({"sh", "-c", "tar -tzf '" + folder + "/big.tar.gz' > /dev/null"});
        bestTar = std::min(bestTar, cpuSeconds(RUSAGE_CHILDREN) - tarStart);
    }
    std::printf("archive: %.1f MiB compressed, %zu entries listed%s\n", static_cast<double>(data.size()) / 1048576.0,
                entries, incomplete ? " (incomplete!)" : "");
    std::printf("listArchive CPU time: %.3f s (best of %d)\n", best, runs);
    std::printf("tar -tzf CPU time:    %.3f s (best of %d, tar and gzip together)\n", bestTar, runs);
    return 0;
}
