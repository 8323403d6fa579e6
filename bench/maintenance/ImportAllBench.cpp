// The first-run wizard's Import All at scale: 1,000 hosts of an OpenSSH configuration (a key each, every tenth behind
// a two-hop ProxyJump chain) written into a fresh connections.db through the wizard's button path (one transaction,
// jump hosts resolved). Next to it, in the same run, the same profiles inserted one createProfile at a time, as a
// row-by-row import would: the ratio is the figure, since the machine's load stretches both alike. Also what the
// wizard's construction costs every start-up: reading the findings (that ~/.ssh/config under a temporary HOME, the
// agents, PuTTY's sessions and the logo).
// Usage: ImportAllBench [runs]   (run from the build folder, where assets/icons/logo.png is; no display needed)

#include "bench/BenchSupport.h"
#include "app/EventBus.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "import/SshConfigReader.h"
#include "import/ui/SshConfigImportDialog.h"
#include "maintenance/ui/FirstRunWizard.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ovrin::bench::Clock;

namespace {

constexpr int kHosts = 1000;

double msSince(Clock::time_point t) { return ovrin::bench::secondsSince(t) * 1000.0; }

std::string configText() {
    std::ostringstream out;
    for (int i = 0; i < kHosts; ++i) {
        out << "Host srv" << i << "\n"
            << "  HostName 10." << (i / 65536) << '.' << (i / 256 % 256) << '.' << (i % 256) << "\n"
            << "  User deploy" << (i % 7) << "\n"
            << (i % 3 == 0 ? "" : "  Port " + std::to_string(2200 + i % 50) + "\n")
            << "  IdentityFile /keys/id_srv" << i << "\n"
            << (i % 10 == 9 ? "  ProxyJump srv0,srv1\n" : "") << "\n";
    }
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    spdlog::set_level(spdlog::level::warn);

    char pattern[] = "/tmp/ovrin-importall-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir(pattern);
    fs::create_directories(dir / ".ssh");
    {
        std::ofstream(dir / ".ssh" / "config") << configText();
    }
    setenv("HOME", dir.c_str(), 1);
    unsetenv("SSH_AUTH_SOCK");
    std::vector<double> readMs;
    ovrin::FirstRunFindings findings;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        findings = ovrin::FirstRunFindings::read();
        readMs.push_back(msSince(start));
    }
    if (findings.hosts.size() != static_cast<size_t>(kHosts) || findings.logoPixels.empty()) {
        std::fprintf(stderr, "expected %d hosts and the logo, read %zu hosts\n", kHosts, findings.hosts.size());
        return 1;
    }

    ovrin::EventBus bus;
    ovrin::SettingsManager settings((dir / "settings.json").string(), nullptr);
    settings.addSection(ovrin::makeGeneralSettings());

    std::vector<double> wizardMs, rowMs, ratios;
    for (int run = 0; run < runs; ++run) {
        double wizardRun = 0;
        {
            ovrin::ConnectionDb db((dir / ("wizard-" + std::to_string(run) + ".db")).string());
            ovrin::FirstRunWizard wizard(db, bus, settings, findings);
            wizard.restart();
            wizard.nextPage();
            const auto start = Clock::now();
            wizard.importAllHosts();
            wizardRun = msSince(start);
            if (db.allProfiles().size() != static_cast<size_t>(kHosts) || !wizard.importError().empty()) {
                std::fprintf(stderr, "Import All failed: %s\n", wizard.importError().c_str());
                return 1;
            }
        }
        double rowRun = 0;
        {
            // The same profiles, converted up front, then inserted one statement (one transaction) each.
            ovrin::ConnectionDb db((dir / ("rows-" + std::to_string(run) + ".db")).string());
            ovrin::SshConfigImportDialog dialog(db);
            ovrin::SshConfigImportResult read;
            read.hosts = findings.hosts;
            dialog.load(std::move(read));
            std::vector<ovrin::ConnectionProfile> profiles;
            for (const ovrin::SshConfigImportEntry& entry : dialog.entries())
                profiles.push_back(dialog.profileFor(entry, std::nullopt));
            const auto start = Clock::now();
            for (const ovrin::ConnectionProfile& profile : profiles) db.createProfile(profile);
            rowRun = msSince(start);
        }
        wizardMs.push_back(wizardRun);
        rowMs.push_back(rowRun);
        ratios.push_back(wizardRun / rowRun);
    }

    std::printf("First-run wizard, %d hosts, median of %d runs\n", kHosts, runs);
    std::printf("  findings read (config, agents, PuTTY, logo): %8.2f ms\n", ovrin::bench::median(readMs));
    std::printf("  Import All (one transaction):        %8.2f ms\n", ovrin::bench::median(wizardMs));
    std::printf("  row by row (createProfile each):    %8.2f ms\n", ovrin::bench::median(rowMs));
    std::printf("  ratio wizard / row by row:           %8.3f\n", ovrin::bench::median(ratios));
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
