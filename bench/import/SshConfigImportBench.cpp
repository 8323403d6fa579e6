// The SSH-config import at scale: a configuration of 5,000 Host lines with two aliases each (10,000 hosts), spread
// over an included folder, with wildcard blocks as real files have them. Times, in milliseconds: reading and
// resolving it (importSshConfig), the import dialog from open to its first presented frame, and the commit of every
// host into a fresh connections.db; next to `ssh -G` resolving the last host of the same file.
// Usage: SshConfigImportBench [runs] [font path]   (needs a display; under Xvfb: DISPLAY=:N)

#include "bench/lumo/BenchWindow.h"
#include "connections/ConnectionDb.h"
#include "import/SshConfigReader.h"
#include "import/ui/SshConfigImportDialog.h"
#include "lumo/Box.h"
#include "lumo/ViewHost.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using ovrin::bench::Clock;

namespace {

constexpr int kHosts = 5000;
constexpr int kFiles = 50;

double msSince(Clock::time_point t) { return ovrin::bench::secondsSince(t) * 1000.0; }

std::string writeConfig(const fs::path& dir) {
    fs::create_directories(dir / "conf.d");
    for (int f = 0; f < kFiles; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "%03d.conf", f);
        std::ofstream out(dir / "conf.d" / name);
        for (int i = f * (kHosts / kFiles); i < (f + 1) * (kHosts / kFiles); ++i) {
            out << "Host srv" << i << " srv" << i << "-alt\n"
                << "  HostName 10." << (i / 65536) << '.' << (i / 256 % 256) << '.' << (i % 256) << "\n"
                << "  User deploy" << (i % 7) << "\n"
                << "  Port " << (2200 + i % 50) << "\n"
                << "  IdentityFile ~/.ssh/id_%u_%h\n"
                << (i % 10 == 0 ? "  ProxyJump srv0,srv1\n" : "") << "\n";
        }
    }
    std::ofstream top(dir / "config");
    top << "# generated\nHost *.prod\n  User prod\nInclude conf.d/*.conf\nHost *\n  ForwardAgent yes\n"
        << "  ServerAliveInterval 30\n";
    return (dir / "config").string();
}

// Wall time of `ssh -G -F config alias` in ms, its output discarded.
double sshResolveMs(const std::string& config, const std::string& alias) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execl("/usr/bin/ssh", "ssh", "-G", "-F", config.c_str(), alias.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return msSince(start);
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string font = argc > 2 ? argv[2] : "assets/fonts/JetBrainsMono-Regular.ttf";
    auto bench = BenchWindow::open("Ovrin SSH config import bench", font);
    if (!bench) return 1;

    char pattern[] = "/tmp/ovrin-sshcfg-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir(pattern);
    setenv("HOME", dir.c_str(), 1);
    const std::string config = writeConfig(dir);

    // Wall and thread-CPU time: on a machine busy with builds the CPU time is the steadier figure.
    std::vector<double> parseMs, dialogMs, commitMs, sshMs, parseCpu, dialogCpu, commitCpu;
    size_t hosts = 0;
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        double cpu = ovrin::bench::threadCpuMs();
        hosts = ovrin::importSshConfig(config).hosts.size();
        parseMs.push_back(msSince(start));
        parseCpu.push_back(ovrin::bench::threadCpuMs() - cpu);

        const fs::path dbPath = dir / ("connections-" + std::to_string(run) + ".db");
        {
            ovrin::ConnectionDb db(dbPath.string());
            ovrin::SshConfigImportDialog dialog(db);
            lumo::Context context;
            context.setRoot(lumo::makeBox());
            lumo::ViewHost host(context);
            host.add(dialog.dialog());
            std::vector<double> wall, cpuFrame;
            start = Clock::now();
            cpu = ovrin::bench::threadCpuMs();
            // The dialog reads on its worker; the table is there once the frames' polls have taken the result.
            dialog.open(config);
            while (dialog.reading()) {
                host.frame();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            host.frame();
            bench->timedFrame(context, false, wall, cpuFrame);
            dialogMs.push_back(msSince(start));
            dialogCpu.push_back(ovrin::bench::threadCpuMs() - cpu);

            start = Clock::now();
            cpu = ovrin::bench::threadCpuMs();
            dialog.commit(std::vector<bool>(dialog.entries().size(), true), std::nullopt);
            commitMs.push_back(msSince(start));
            commitCpu.push_back(ovrin::bench::threadCpuMs() - cpu);
            if (db.allProfiles().size() != hosts) {
                std::fprintf(stderr, "the commit wrote %zu of %zu hosts\n", db.allProfiles().size(), hosts);
                return 1;
            }
        }
        fs::remove(dbPath);
        sshMs.push_back(sshResolveMs(config, "srv" + std::to_string(kHosts - 1) + "-alt"));
    }
    std::printf("%d Host lines, %zu hosts, %d included files, %d runs (medians):\n", kHosts, hosts, kFiles, runs);
    using ovrin::bench::median;
    std::printf("                                    wall ms   cpu ms\n");
    std::printf("  parse (importSshConfig)          %8.1f %8.1f\n", median(parseMs), median(parseCpu));
    std::printf("  dialog open to first frame       %8.1f %8.1f\n", median(dialogMs), median(dialogCpu));
    std::printf("  commit of every host             %8.1f %8.1f\n", median(commitMs), median(commitCpu));
    std::printf("  ssh -G of the last host          %8.1f\n", median(sshMs));
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
