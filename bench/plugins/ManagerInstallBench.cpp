// The plug-in manager's address install, from the moment the download worker posts its result to the frame that
// shows the install confirmation (the mailbox drained, the archive validated in the sandbox, its script scanned,
// the dialog built, laid out and painted), against its peer: the same package taken from a local file (validation,
// scan, dialog and frame, no hand-over). A 300 KB plug-in served over loopback HTTPS; medians of 9 interleaved
// runs; the drawing goes to a renderer that measures text and draws nothing.
// Usage: ManagerInstallBench
#include "bench/BenchSupport.h"
#include "bench/NullRenderer.h"
#include "bench/TrustedTlsPeer.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/Renderer.h"
#include "lumo/controls/Overlay.h"
#include "plugins/catalogue/manager/PluginManagerView.h"

#include "tests/support/HttpServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace ovrin;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 9;

using bench::NullRenderer;

// A plug-in whose script runs forty literal commands, padded to about 300 KB with comments.
void writePackage(const fs::path& zip, const fs::path& scratch) {
    const fs::path folder = scratch / "pkg" / "fleet";
    fs::create_directories(folder);
    std::ofstream script(folder / "plugin.lua", std::ios::binary);
    script << "plugin = { id = \"fleet\", name = \"Fleet\", version = \"1.0.0\", permissions = { \"exec\" } }\n"
           << "function collect(ssh)\n  local out = {}\n";
    for (int i = 0; i < 40; ++i) script << "  out[" << i + 1 << "] = ssh:exec(\"cat /proc/stat | head -" << i << "\")\n";
    script << "  return table.concat(out, '\\n')\nend\n";
    for (int i = 0; i < 4000; ++i) script << "-- padding line " << i << " of a long script that the scan reads\n";
    script.close();
    if (test::runCommand({"sh", "-c", "cd '" + (scratch / "pkg").string() + "' && zip -qr '" + zip.string() + "' fleet"}) != 0) {
        std::fprintf(stderr, "zip failed\n");
        std::exit(1);
    }
}

void frame(lumo::Context& context, NullRenderer& renderer) { context.frame(renderer, 1 / 60.0f, -1, -1); }

bool confirmationShown(lumo::Context& context) {
    for (const auto& layer : context.layers())
        if (!layer->isClosed() && layer->content) return true;
    return false;
}

} // namespace

int main() {
    spdlog::set_level(spdlog::level::warn);
    test::TempDir dir{"ovrin-manager-install-bench"};
    const auto server = bench::startTrustedTlsPeer(dir.path() / "tmp");
    if (!server) return 1;
    setenv("OVRIN_CONFIG_DIR", (dir.path() / "config").string().c_str(), 1);
    writePackage(server->root() / "fleet.zip", dir.path());
    const std::string local = (dir.path() / "fleet.zip").string();
    fs::copy_file(server->root() / "fleet.zip", local);

    NullRenderer renderer;
    PluginManagerView view(nullptr, nullptr, nullptr, nullptr, nullptr);
    lumo::Context& context = view.context();
    context.setRoot(std::make_unique<lumo::Box>());
    frame(context, renderer);

    std::vector<double> handOff, peer;
    for (int i = 0; i < kRuns; ++i) {
        view.startUrlInstall(server->baseUrl() + "/files/fleet.zip");
        while (!view.downloadDone) view.tick();
        context.clearLayers();  // the progress dialog; its close is not what is timed
        view.finishUrlInstall();
        while (view.stagingBusy) view.tick();
        if (view.showImportConfirmPending) {
            view.showImportConfirmPending = false;
            view.showImportConfirmDialog();
        }
        frame(context, renderer);
        handOff.push_back(bench::secondsSince(view.downloadPostedAt) * 1e3);
        if (!confirmationShown(context) || !view.pendingValidation.ok) {
            std::fprintf(stderr, "no confirmation: %s\n", view.importError.c_str());
            return 1;
        }
        fs::remove(view.pendingArchivePath);
        context.clearLayers();

        const auto t = bench::Clock::now();
        view.stagePendingPlugin(local, stagePackage(PackageKind::Plugin, local), "", "", false);
        view.showImportConfirmPending = false;
        view.showImportConfirmDialog();
        frame(context, renderer);
        peer.push_back(bench::secondsSince(t) * 1e3);
        context.clearLayers();
    }
    const double ours = bench::median(handOff), theirs = bench::median(peer);
    std::printf("result posted -> confirmation shown: %.2f ms (goal < 50 ms)\n", ours);
    std::printf("peer, local file -> confirmation shown: %.2f ms\n", theirs);
    std::printf("ratio: %.2f\n", ours / theirs);
    return 0;
}
