// Timing program: key pair generation per type, in-process (what the keys view runs) next to the system's
// ssh-keygen making the same key without a passphrase. Medians of several runs, wall time, written to disk both.
// Usage: KeyGenBench [runs-scale]   (1 by default; 2 doubles every run count)
#include "bench/BenchSupport.h"
#include "keys/KeyManager.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ovrin;

namespace {

// Each row becomes one line of the printed table. For every run, main makes a key in-process and
// then one of the same kind with the tool, so a change in machine load falls on both alike. Both
// write into one temporary directory, under names numbered from a shared counter. The first
// failure on either side ends the program with 1, so a row is printed only when all its runs
// succeeded.
struct Row {
    const char* label;
    KeyType type;
    // 0 leaves -b off the tool's command line; the in-process options receive the 0 as it is.
    int bits;
    const char* toolType;
    int runs;
};

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1, so no row is left without samples
    // for its median.
    const int scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    spdlog::set_level(spdlog::level::warn);
    const Row rows[] = {
        {"Ed25519", KeyType::Ed25519, 0, "ed25519", 21},   {"RSA 2048", KeyType::Rsa, 2048, "rsa", 11},
        {"RSA 4096", KeyType::Rsa, 4096, "rsa", 7},         {"ECDSA 256", KeyType::Ecdsa, 256, "ecdsa", 21},
        {"ECDSA 384", KeyType::Ecdsa, 384, "ecdsa", 21},    {"ECDSA 521", KeyType::Ecdsa, 521, "ecdsa", 21},
    };
    test::TempDir dir("ovrin-keygen-bench");
    std::printf("%-10s %6s %14s %16s %8s\n", "type", "runs", "in-process ms", "ssh-keygen ms", "ratio");
    int counter = 0;
    for (const Row& row : rows) {
        const int runs = row.runs * scale;
        std::vector<double> ours, tool;
        for (int i = 0; i < runs; ++i) {
            KeyGenOptions options;
            options.type = row.type;
            options.bits = row.bits;
            options.comment = "bench";
            options.directory = dir.path().string();
            options.fileName = "ours" + std::to_string(counter++);
            auto start = bench::Clock::now();
            const std::string error = KeyManager::generate(options);
            ours.push_back(bench::secondsSince(start) * 1e3);
            if (!error.empty()) {
                std::fprintf(stderr, "%s: %s\n", row.label, error.c_str());
                return 1;
            }
            // The counter moves on for both sides: the first run writes ours0 and tool1, the
            // second ours2 and tool3. A repeated name would make ssh-keygen ask before
            // overwriting.
            const std::string path = (dir / ("tool" + std::to_string(counter++))).string();
            std::vector<std::string> argvTool{"ssh-keygen", "-q", "-t", row.toolType};
            if (row.bits > 0) {
                argvTool.push_back("-b");
                argvTool.push_back(std::to_string(row.bits));
            }
            // Without -N ssh-keygen would prompt for a passphrase. -f stays last because the path
            // pushed next is its value.
            for (const char* a : {"-N", "", "-C", "bench", "-f"}) argvTool.push_back(a);
            argvTool.push_back(path);
            start = bench::Clock::now();
            std::string output;
            if (test::runCommand(argvTool, &output) != 0) {
                std::fprintf(stderr, "ssh-keygen failed: %s\n", output.c_str());
                return 1;
            }
            tool.push_back(bench::secondsSince(start) * 1e3);
        }
        const double a = bench::median(ours), b = bench::median(tool);
        // Medians of 50 ms in-process and 100 ms for the tool print as 0.50x.
        std::printf("%-10s %6d %14.1f %16.1f %7.2fx\n", row.label, runs, a, b, a / b);
    }
    std::printf("ratio: in-process time / ssh-keygen time (below 1: faster). ssh-keygen times include starting "
                "the process.\n");
    return 0;
}
