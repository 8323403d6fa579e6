// Cost of the plug-in manager on the UI thread, over real services in a private configuration folder: 200 plug-ins,
// each running (a fake instance that does nothing) on 20 panes, and a cached catalogue of 2,000 entries.
//   idle-closed  a frame of the view host and Context with the manager closed: the peer of the figures below;
//   installed    a frame with the Installed tab open and nothing changing (the status signature formed each frame);
//   update       the manager's `update` alone on that tab (goal: below 0.5 ms);
//   browse       a frame with the Browse tab open on the 2,000 entries, idle (the catalogue signature each frame);
//   populate     one `populateBrowseList` of the 2,000 entries (grouped, 40 categories);
//   search       one `populateBrowseList` with a search that keeps about a tenth of them;
//   snapshot     one `MarketplaceIndex::snapshot` of the 2,000 entries: what the frame would pay each time if it copied
//                the catalogue for its signature instead of reading it in place.
// CPU time of the calling thread, medians of several rounds; frames are laid out and painted with a renderer that
// draws nothing, so the figures are the manager's own work and the toolkit's layout.
// Usage: ManagerViewBench [frames per round] [rounds]

#include "app/EventBus.h"
#include "app/PanePluginViewData.h"
#include "app/PaneStatusBarData.h"
#include "app/platform/NotificationCenter.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "bench/BenchSupport.h"
#include "bench/NullRenderer.h"
#include "connections/ConnectionProfile.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/Renderer.h"
#include "lumo/ViewHost.h"
#include "plugins/catalogue/MarketplaceIndex.h"
#include "plugins/catalogue/PluginUpdateChecker.h"
#include "plugins/catalogue/manager/PluginManagerView.h"
#include "plugins/runtime/IPluginInstance.h"
#include "plugins/runtime/PluginEngine.h"
#include "plugins/runtime/screensaver/ScreensaverEngine.h"
#include "ssh/SshTransport.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/plugins/runtime/RegistryWait.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ovrin;
namespace fs = std::filesystem;

namespace {

constexpr int kPlugins = 200;
constexpr int kPanes = 20;
constexpr int kEntries = 2000;

using bench::NullRenderer;

// A plug-in instance that never collects: the manager reads only its state and health.
class IdleInstance final : public IPluginInstance {
public:
    explicit IdleInstance(PluginMetadata metadata) : metadata_(std::move(metadata)) {}
    bool runCollection() override { return false; }
    StatusbarRender callRenderStatusbar(StatusBarSegment&) override { return StatusbarRender::Unchanged; }
    bool callRender(std::vector<widget::WidgetDesc>&) override { return false; }
    bool reload(std::string&) override { return true; }
    void setConfig(const nlohmann::json&) override {}
    const PluginMetadata& metadata() const override { return metadata_; }
    State state() const override { return State::Active; }
    std::chrono::steady_clock::time_point nextRetryAt() const override { return {}; }
    PluginHealth health(size_t) const override { return {}; }
    void retryNow() override {}
    void pause() override {}
    void resume() override {}
    bool isStreaming() const override { return true; }  // never due: the scheduler leaves it alone

private:
    PluginMetadata metadata_;
};

std::string catalogue() {
    nlohmann::json doc = {{"schema_version", 1}, {"updated_at", "bench"}};
    doc["plugins"] = nlohmann::json::array();
    doc["screensavers"] = nlohmann::json::array();
    for (int i = 0; i < kEntries; ++i) {
        const std::string n = std::to_string(i);
        nlohmann::json e = {{"id", "entry-" + n},
                            {"name", "Entry " + n},
                            {"description", "Watches thing " + n + " on the server"},
                            {"author", "Author " + std::to_string(i % 17)},
                            {"category", "Category " + std::to_string(i % 40)},
                            {"version", "1.0." + n},
                            {"source_url", "https://example.org/" + n + ".zip"},
                            {"sha256", std::string(64, 'a')},
                            {"homepage", "https://example.org/" + n}};
        doc[i % 10 == 9 ? "screensavers" : "plugins"].push_back(e);
    }
    return doc.dump();
}

struct World {
    test::TempDir home{"ovrin-manager-bench"};
    test::ScopedEnv config{"OVRIN_CONFIG_DIR", (home.path() / "config").string()};
    test::ScopedEnv uitest{"OVRIN_UITEST", "1"};
    EventBus bus;
    NotificationCenter center;
    SettingsManager settings{"", nullptr};
    SshTransport transport{nullptr, nullptr};
    std::vector<std::unique_ptr<PaneStatusBarData>> status;
    std::vector<std::unique_ptr<PanePluginViewData>> panels;
    std::unique_ptr<PluginEngine> engine;
    std::unique_ptr<PluginUpdateChecker> updates;
    std::unique_ptr<MarketplaceIndex> index;
    std::unique_ptr<ScreensaverEngine> screensavers;
    NullRenderer renderer;
    lumo::Context context;
    lumo::ViewHost host{context};
    std::unique_ptr<PluginManagerView> view;

    World() {
        const fs::path cfg = home.path() / "config";
        fs::create_directories(cfg / "cache");
        fs::create_directories(cfg / "screensavers");
        for (int i = 0; i < kPlugins; ++i) {
            const std::string id = "plugin-" + std::to_string(i);
            fs::create_directories(cfg / "plugins" / id);
            std::ofstream(cfg / "plugins" / id / "plugin.lua", std::ios::binary)
                << "plugin = { id = \"" << id << "\", name = \"Plugin " << i << "\", version = \"1.0\", category = "
                << "\"Group " << i % 12 << "\" }\nfunction collect(ssh) return '' end\n";
        }
        std::ofstream(cfg / "cache" / "marketplace_index.json", std::ios::binary) << catalogue();
        settings.addSection(makeGeneralSettings());
        settings.addSection(makePluginsSettings());
        settings.set("plugins.update_check.enabled", false);
        settings.set("plugins.marketplace.index_url", std::string("https://127.0.0.1:9/index.json"));

        PluginEngine::Options options;
        options.pluginsDir = (cfg / "plugins").string();
        options.databasePath = (cfg / "plugins.db").string();
        options.factory = [](const PluginMetadata& m, const ConnectionProfile&, const PluginEngine::InstanceContext&) {
            return std::make_shared<IdleInstance>(m);
        };
        engine = std::make_unique<PluginEngine>(&bus, &settings, &center, options);
        test::awaitRegistry(*engine);
        engine->start();
        for (int p = 1; p <= kPanes; ++p) {
            ConnectionProfile profile;
            profile.id = p;
            profile.name = "profile " + std::to_string(p);
            profile.hostname = "host" + std::to_string(p) + ".example";
            status.push_back(std::make_unique<PaneStatusBarData>());
            panels.push_back(std::make_unique<PanePluginViewData>());
            engine->activateForPane(static_cast<uint32_t>(p), p, &transport, profile, status.back().get(),
                                    panels.back().get());
        }
        updates = std::make_unique<PluginUpdateChecker>(settings, engine.get());
        index = std::make_unique<MarketplaceIndex>(settings);
        screensavers = std::make_unique<ScreensaverEngine>(settings, (home.path() / "shipped").string(),
                                                           (cfg / "screensavers").string());
        view = std::make_unique<PluginManagerView>(engine.get(), &settings, updates.get(), index.get(),
                                                   screensavers.get());
        context.setRoot(lumo::makeBox());
        host.add(*view);
    }
    ~World() {
        host.remove(*view);
        view.reset();
        updates->shutdown();
        index->stop();
        engine->stop();
    }

    void frame() {
        host.frame();
        renderer.beginFrame(0);
        context.frame(renderer, 1 / 60.0f, -1, -1);
        renderer.endFrame();
    }
};

// Median over rounds of the CPU milliseconds per call of `work`.
double perCallMs(int calls, int rounds, const std::function<void()>& work) {
    std::vector<double> samples;
    for (int r = 0; r < rounds; ++r) {
        const double start = bench::threadCpuMs();
        for (int i = 0; i < calls; ++i) work();
        samples.push_back((bench::threadCpuMs() - start) / calls);
    }
    return bench::median(samples);
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    World world;
    for (int i = 0; i < 10; ++i) world.frame();
    const double closed = perCallMs(frames, rounds, [&] { world.frame(); });

    world.view->openInstalled();
    for (int i = 0; i < 10; ++i) world.frame();
    const double installed = perCallMs(frames, rounds, [&] { world.frame(); });
    const double update = perCallMs(frames, rounds, [&] { world.view->update(); });

    world.view->openBrowse(0);
    world.view->browseKindFilter.reset();
    for (int i = 0; i < 10; ++i) world.frame();
    // Until the frame builds its scene, the tab is built straight into the window so its own work is measured.
    const bool selfHosted = world.view->browseListBox == nullptr;
    if (selfHosted) {
        auto root = lumo::makeBox();
        root->setPadding(16);
        world.view->buildBrowseTab(*root);
        world.context.setRoot(std::move(root));
        for (int i = 0; i < 10; ++i) world.frame();
    }
    const size_t shown = world.view->browseListBox ? world.view->browseListBox->children.size() : 0;
    const double browse = perCallMs(frames, rounds, [&] { world.frame(); });
    const int populations = std::max(1, frames / 10);
    const double populate = perCallMs(populations, rounds, [&] { world.view->populateBrowseList(); });
    const double snapshot = perCallMs(populations, rounds, [&] { (void)world.index->snapshot(); });
    world.view->browseSearchText = "thing 1";
    const double search = perCallMs(populations, rounds, [&] { world.view->populateBrowseList(); });

    std::printf("plug-ins %d x panes %d, catalogue %d entries (%zu list rows%s), %d frames x %d rounds\n", kPlugins,
                kPanes, kEntries, shown, selfHosted ? ", browse tab hosted by the bench" : "", frames, rounds);
    std::printf("idle-closed   %8.1f us/frame\n", closed * 1000);
    std::printf("installed     %8.1f us/frame  (%.2fx closed)\n", installed * 1000, installed / closed);
    std::printf("update        %8.1f us/call   (goal < 500)\n", update * 1000);
    std::printf("browse        %8.1f us/frame  (%.2fx closed)\n", browse * 1000, browse / closed);
    std::printf("populate      %8.1f us/call\n", populate * 1000);
    std::printf("search        %8.1f us/call\n", search * 1000);
    std::printf("snapshot      %8.1f us/call   (a copy the frame avoids by reading in place)\n", snapshot * 1000);
    return 0;
}
