// How long a large picture takes to decode for a preview and how much memory it costs at its peak: a 64-megapixel
// PNG (8000 × 8000, made with ImageMagick) decoded with the preview's pixel limit, then the same file under a
// limit one pixel smaller, which must be refused from its header without the memory.
//
// Usage: DecodeImageBench [runs]

#include "sftp/preview/ImageDecoder.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

using namespace ovrin;

namespace {

long peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 3;
    test::TempDir dir("ovrin-decode-bench");
    const std::string path = (dir / "big.png").string();
    if (test::runCommand({"convert", "-size", "8000x8000", "plasma:fractal", "-depth", "8", path}) != 0) {
        std::fprintf(stderr, "convert failed (scripts/install-deps.sh installs ImageMagick)\n");
        return 1;
    }
    const std::string bytes = test::readFile(path);
    std::printf("file: %zu bytes, peak RSS before decoding: %ld MiB\n", bytes.size(), peakRssMiB());

    const DecodedImage refused = decodeImage(bytes, 64'000'000 - 1);
    std::printf("limit 63,999,999: status %d, %dx%d, peak RSS %ld MiB\n", static_cast<int>(refused.status),
                refused.width, refused.height, peakRssMiB());

    for (int run = 0; run < runs; ++run) {
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        const DecodedImage image = decodeImage(bytes, 64'000'000);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        std::printf("run %d: status %d, %dx%d, wall %.3f s, CPU %.3f s, peak RSS %ld MiB\n", run + 1,
                    static_cast<int>(image.status), image.width, image.height, wall, cpuSeconds() - cpuStart,
                    peakRssMiB());
    }
    return 0;
}
